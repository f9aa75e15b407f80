// Host high-resolution timers run on a clock the test moves: nothing fires until the test
// advances the time past a timer's expiry.
#pragma once

#include <quorv/hrtimer.h>

// Moves the host clock forward and runs the callbacks of every timer that expired.
void host_hrtimer_advance(ktime_t ns);
// The host clock.
ktime_t host_hrtimer_now();
// Calls of clock_was_set since the test began.
int host_clock_was_set_calls();
