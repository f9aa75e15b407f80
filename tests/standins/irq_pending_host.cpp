// Host twins of the services the interrupt layer calls that are not built yet: the tickless
// hooks.
#include "irq_pending_host.h"

#include <quorv/tick.h>

extern "C" {
void tick_check_idle(int) {}
void tick_nohz_stop_sched_tick(int) {}
}
