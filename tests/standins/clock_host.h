// Host clocks: monotonic and wall-clock time stand still until the test moves them.
#pragma once

#include <quorv/ktime.h>

// Sets monotonic time; wall-clock time follows at the current offset.
void host_clock_set(ktime_t monotonic_ns);
void host_clock_advance(ktime_t ns);
// Sets the wall clock to monotonic time + offset (wall_to_monotonic becomes its negation).
void host_clock_set_wall_offset(ktime_t offset_ns);
