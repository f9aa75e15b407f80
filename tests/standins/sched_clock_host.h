// The host scheduler clock stand-in: what the tests can read of it.
#pragma once

#include <quorv/types.h>

// Idle sleep and wake-up events reported since the test began.
int host_sched_clock_idle_events();
// The run-queue clock every CPU reads (sched_clock_cpu), in nanoseconds; 0 at each test start.
void host_set_sched_clock(u64 ns);
u64 host_sched_clock();
