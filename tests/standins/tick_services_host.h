// Host versions of what the tick and timekeeping call, for tests that keep it out: counters of the
// per-CPU tick work, a settable persistent clock, interrupt frame and affinity answer.
#pragma once

#include <quorv/time.h>

#include "hrtimer_host.h"

// Calls of update_process_times since the test began, and the last user_tick argument.
int host_update_process_times_calls();
int host_update_process_times_last_user();
// What read_persistent_clock returns (0 s at the start of each test).
void host_set_persistent_clock(timespec ts);
// What irq_can_set_affinity answers (0 at the start of each test), and the last line steered.
void host_set_irq_can_set_affinity(int can);
int host_irq_set_affinity_calls();
