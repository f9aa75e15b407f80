// Host twins of the tickless hooks the interrupt layer calls, for tests that keep the idle
// tick code out.
#include "tick_idle_off_host.h"

#include "host_kernel.h"

#include <quorv/tick.h>

namespace {
ktime_t sleep_length;
void reset_sleep_length() { sleep_length = 0; }
HOST_RESET_HOOK(reset_sleep_length);
}  // namespace

void host_set_sleep_length(ktime_t ns) { sleep_length = ns; }

extern "C" {
void tick_check_idle(int) {}
void tick_nohz_stop_sched_tick(int) {}
ktime_t tick_nohz_get_sleep_length(void) { return sleep_length; }
// No tickless idle statistics: callers count idle time from the tick's usage counters.
u64 get_cpu_idle_time_us(int, u64 *) { return (u64)-1; }
}
