// Host twins of the services the clock drivers call before those services exist (see
// x86time_pending_host.h).
#include "host_kernel.h"
#include "x86time_pending_host.h"

#include <asm/i8259.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

namespace {
std::vector<host_irq_setup> irq_setups;
int idle_events;

void reset()
{
	irq_setups.clear();
	idle_events = 0;
	sched_clock_stable = 0;
}
HOST_RESET_HOOK(reset);
}  // namespace

std::vector<host_irq_setup> &host_irq_setups() { return irq_setups; }
int host_sched_clock_idle_events() { return idle_events; }

extern "C" {
DEFINE_SPINLOCK(i8259A_lock);
int sched_clock_stable;

int setup_irq(unsigned int irq, irqaction *act)
{
	act->irq = (int)irq;
	irq_setups.push_back({irq, act});
	return 0;
}

void sched_clock_idle_sleep_event(void) { idle_events++; }
void sched_clock_idle_wakeup_event(u64) { idle_events++; }
}
