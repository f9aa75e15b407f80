// Host twins of the services the clock drivers call before those services exist: early
// interrupt actions, the scheduler clock's hooks and the 8259A's lock (the calendar conversion
// is in x86time_calendar_host.cpp). Interrupt actions are recorded for the tests.
#pragma once

#include <vector>

#include <quorv/interrupt.h>

struct host_irq_setup {
	unsigned int irq;
	irqaction *action;
};

std::vector<host_irq_setup> &host_irq_setups();
int host_sched_clock_idle_events();
