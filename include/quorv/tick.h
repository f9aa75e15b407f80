// The tick: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void tick_init(void);
}
