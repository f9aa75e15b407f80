// The per-CPU scheduler clock: nanoseconds that never go backwards on a CPU and stay within a
// tick of global time, filtered from the raw counter.
#pragma once

#include <quorv/types.h>

extern "C" {
struct sched_clock_data {
	u64 tick_raw;   // raw counter at the last tick
	u64 tick_gtod;  // monotonic time at the last tick
	u64 clock;      // the filtered clock, changed by compare-and-exchange only
};

extern int sched_clock_running;
// The raw counter is the same on every CPU and never stops: no filtering needed.
extern int sched_clock_stable;

void sched_clock_init(void);
u64 sched_clock_cpu(int cpu);
// Nanoseconds of the scheduler clock of a CPU (the log's time stamps).
unsigned long long cpu_clock(int cpu);
void sched_clock_tick(void);
// Around a change of the platform clock's scale, so that the per-CPU clocks resynchronise.
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(u64 delta_ns);
}
