// Host twins of the services the clock drivers call before those services exist: the
// scheduler clock's hooks (the calendar conversion is in x86time_calendar_host.cpp).
#pragma once

#include <quorv/interrupt.h>

// IRQ 0 with a chip, so that the timer's action can be installed on it, for one test; the
// line is emptied and left chipless again afterwards.
struct host_irq0_line {
	host_irq0_line();
	~host_irq0_line();
	irqaction *action() const;
};

int host_sched_clock_idle_events();
