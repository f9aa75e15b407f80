// Kernel profiling: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
#define CPU_PROFILING 1
int profile_init(void);
// One profiling hit of the given type at the interrupted program counter.
void profile_tick(int type);
}
