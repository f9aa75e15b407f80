// The kernel's clocks as the rest of the kernel reads them.
#pragma once

#include <quorv/ktime.h>
#include <quorv/seqlock.h>
#include <quorv/time.h>
#include <quorv/types.h>

extern "C" {
void timekeeping_init(void);
// Monotonic time since boot in nanoseconds.
s64 ktime_get_ns(void);
// Monotonic and wall-clock time now.
ktime_t ktime_get(void);
ktime_t ktime_get_real(void);
// The coarse wall-clock time of the last tick; the caller holds xtime_lock.
timespec __current_kernel_time(void);
// Guards jiffies_64, the wall time and wall_to_monotonic.
extern seqlock_t xtime_lock;
// Added to wall time to give monotonic time.
extern timespec wall_to_monotonic;
// 1 between suspend and resume.
extern int timekeeping_suspended;
}
