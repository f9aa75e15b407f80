// The timer wheel: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void init_timers(void);
}
