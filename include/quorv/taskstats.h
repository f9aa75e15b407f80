// Task statistics: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void taskstats_init_early(void);
}
