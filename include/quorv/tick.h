// The tick: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void tick_init(void);
// An interrupt ends the idle period of a CPU: idle time and jiffies are brought up to date.
void tick_check_idle(int cpu);
// The CPU goes (back) to idle: the tick stops when nothing needs it.
void tick_nohz_stop_sched_tick(int inidle);
}
