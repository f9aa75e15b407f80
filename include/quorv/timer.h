// The timer wheel: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void init_timers(void);
// The per-CPU part of the tick; user_tick is 1 when the tick interrupted user mode.
void update_process_times(int user_tick);
}
