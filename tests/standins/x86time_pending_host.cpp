// Host twins of the services the clock drivers call before those services exist (see
// x86time_pending_host.h).
#include "host_kernel.h"
#include "x86time_pending_host.h"

#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/sched.h>

namespace {
int idle_events;

void reset()
{
	idle_events = 0;
	sched_clock_stable = 0;
}
HOST_RESET_HOOK(reset);
}  // namespace

host_irq0_line::host_irq0_line() { set_irq_chip(0, &dummy_irq_chip); }

host_irq0_line::~host_irq0_line()
{
	irq_desc *desc = irq_to_desc(0);
	while (desc->action)
		remove_irq(0, desc->action);
	set_irq_chip(0, &no_irq_chip);
}

irqaction *host_irq0_line::action() const { return irq_to_desc(0)->action; }
int host_sched_clock_idle_events() { return idle_events; }

extern "C" {
int sched_clock_stable;

void sched_clock_idle_sleep_event(void) { idle_events++; }
void sched_clock_idle_wakeup_event(u64) { idle_events++; }
}
