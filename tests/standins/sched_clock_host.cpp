// The scheduler clock for host programs that do not test it: it stands at 0, as before the
// clock starts, so that log time stamps do not depend on the clocks' stand-ins. The run-queue
// clock (sched_clock_cpu) is the tests' to set. The idle
// events are counted for the tests of their callers.
#include "host_kernel.h"
#include "sched_clock_host.h"

#include <quorv/sched_clock.h>

namespace {
int idle_events;
u64 clock_ns;

void reset()
{
	idle_events = 0;
	clock_ns = 0;
}
HOST_RESET_HOOK(reset);
}  // namespace

int host_sched_clock_idle_events() { return idle_events; }
void host_set_sched_clock(u64 ns) { clock_ns = ns; }
u64 host_sched_clock() { return clock_ns; }

extern "C" {
int sched_clock_running;
int sched_clock_stable;
void sched_clock_init(void) {}
u64 sched_clock_cpu(int) { return clock_ns; }
unsigned long long cpu_clock(int) { return 0; }
void sched_clock_tick(void) {}
void sched_clock_idle_sleep_event(void) { idle_events++; }
void sched_clock_idle_wakeup_event(u64) { idle_events++; }
}
