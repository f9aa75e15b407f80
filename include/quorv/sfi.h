// The simple firmware interface: its late start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void sfi_init_late(void);
}
