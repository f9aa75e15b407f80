// Host clocks for what reads time (the scheduler clock, the timers): monotonic time and the
// wall-clock offset are variables the test sets; both start at 0 in every test. Stands for the
// readers of timekeeping: a program that links it must reach nothing else of timekeeping.
#include "clock_host.h"
#include "host_kernel.h"

#include <quorv/timekeeping.h>

namespace {
ktime_t host_mono;
ktime_t host_wall_offset;

void clock_host_reset()
{
	host_mono = 0;
	host_wall_offset = 0;
	wall_to_monotonic = timespec{0, 0};
	timekeeping_suspended = 0;
	seqlock_init(&xtime_lock);
}
HOST_RESET_HOOK(clock_host_reset);
}

void host_clock_set(ktime_t monotonic_ns) { host_mono = monotonic_ns; }
void host_clock_advance(ktime_t ns) { host_mono += ns; }
void host_clock_set_wall_offset(ktime_t offset_ns)
{
	host_wall_offset = offset_ns;
	timespec off = ns_to_timespec(offset_ns);
	set_normalized_timespec(&wall_to_monotonic, -off.tv_sec, -(s64)off.tv_nsec);
}

extern "C" {
DEFINE_SEQLOCK(xtime_lock);
timespec wall_to_monotonic;
int timekeeping_suspended;

ktime_t ktime_get(void) { return host_mono; }
bool ktime_get_nowait(ktime_t *now)
{
	*now = host_mono;
	return true;
}
void ktime_get_ts(timespec *ts) { *ts = ns_to_timespec(host_mono); }
ktime_t ktime_get_real(void) { return host_mono + host_wall_offset; }
timespec __current_kernel_time(void) { return ns_to_timespec(ktime_get_real()); }
}
