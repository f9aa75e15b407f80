// Host twins of the tickless hooks the interrupt layer calls, for tests that keep the idle
// tick code out.
#include "tick_idle_off_host.h"

#include <quorv/tick.h>

extern "C" {
void tick_check_idle(int) {}
void tick_nohz_stop_sched_tick(int) {}
}
