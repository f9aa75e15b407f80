// The scheduler clock for host programs that do not test it: it stands at 0, as before the
// clock starts, so that log time stamps do not depend on the clocks' stand-ins.
#include <quorv/sched_clock.h>

extern "C" {
int sched_clock_running;
int sched_clock_stable;
void sched_clock_init(void) {}
u64 sched_clock_cpu(int) { return 0; }
unsigned long long cpu_clock(int) { return 0; }
void sched_clock_tick(void) {}
void sched_clock_idle_sleep_event(void) {}
void sched_clock_idle_wakeup_event(u64) {}
}
