// Kernel profiling: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
int profile_init(void);
}
