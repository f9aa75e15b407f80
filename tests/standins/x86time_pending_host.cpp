// Host twins of the services the clock drivers call before those services exist (see
// x86time_pending_host.h).
#include "host_kernel.h"
#include "x86time_pending_host.h"

#include <asm/i8259.h>
#include <quorv/math64.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

namespace {
std::vector<clocksource *> clocksources;
std::vector<clock_event_device *> clockevents;
std::vector<host_irq_setup> irq_setups;
int idle_events;

void reset()
{
	clocksources.clear();
	clockevents.clear();
	irq_setups.clear();
	idle_events = 0;
	sched_clock_stable = 0;
}
HOST_RESET_HOOK(reset);
}  // namespace

std::vector<clocksource *> &host_registered_clocksources() { return clocksources; }
std::vector<clock_event_device *> &host_registered_clockevents() { return clockevents; }
std::vector<host_irq_setup> &host_irq_setups() { return irq_setups; }
int host_sched_clock_idle_events() { return idle_events; }

extern "C" {
DEFINE_SPINLOCK(i8259A_lock);
int sched_clock_stable;

int clocksource_register(clocksource *cs)
{
	clocksources.push_back(cs);
	return 0;
}

void clocksource_mark_unstable(clocksource *cs)
{
	cs->flags |= CLOCK_SOURCE_UNSTABLE;
	cs->rating = 0;
}

void clockevents_register_device(clock_event_device *dev)
{
	dev->mode = CLOCK_EVT_MODE_UNUSED;
	clockevents.push_back(dev);
}

unsigned long clockevent_delta2ns(unsigned long latch, clock_event_device *evt)
{
	if (!evt->mult)
		evt->mult = 1;
	u64 clc = ((u64)latch << evt->shift) / evt->mult;
	if (clc < 1000)
		clc = 1000;
	if (clc > 0x7fffffffULL)
		clc = 0x7fffffffULL;
	return (unsigned long)clc;
}

int setup_irq(unsigned int irq, irqaction *act)
{
	act->irq = (int)irq;
	irq_setups.push_back({irq, act});
	return 0;
}

void sched_clock_idle_sleep_event(void) { idle_events++; }
void sched_clock_idle_wakeup_event(u64) { idle_events++; }
}
