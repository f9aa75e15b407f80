// The trap table.
#pragma once

#include <quorv/types.h>

extern "C" {
void trap_init(void);
}
