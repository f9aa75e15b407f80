// The kernel's clocks as the rest of the kernel reads them.
#pragma once

#include <quorv/types.h>

extern "C" {
void timekeeping_init(void);
// Monotonic time since boot in nanoseconds.
s64 ktime_get_ns(void);
}
