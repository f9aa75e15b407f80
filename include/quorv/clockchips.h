// Clock event devices: timers that interrupt after a programmed delay or periodically.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/list.h>
#include <quorv/types.h>

#define CLOCK_EVT_FEAT_PERIODIC 0x000001
#define CLOCK_EVT_FEAT_ONESHOT 0x000002
#define CLOCK_EVT_FEAT_C3STOP 0x000004
#define CLOCK_EVT_FEAT_DUMMY 0x000008

extern "C" {
enum clock_event_mode {
	CLOCK_EVT_MODE_UNUSED = 0,
	CLOCK_EVT_MODE_SHUTDOWN,
	CLOCK_EVT_MODE_PERIODIC,
	CLOCK_EVT_MODE_ONESHOT,
	CLOCK_EVT_MODE_RESUME,
};

struct clock_event_device {
	const char *name;
	unsigned int features;
	unsigned long max_delta_ns;
	unsigned long min_delta_ns;
	unsigned long mult;
	int shift;
	int rating;
	int irq;
	const cpumask *cpumask;
	int (*set_next_event)(unsigned long evt, clock_event_device *dev);
	void (*set_mode)(clock_event_mode mode, clock_event_device *dev);
	void (*event_handler)(clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	list_head list;
	clock_event_mode mode;
	s64 next_event;
};

// The device that drives the global tick (the PIT or the HPET).
extern clock_event_device *global_clock_event;

void clockevents_register_device(clock_event_device *dev);
unsigned long clockevent_delta2ns(unsigned long latch, clock_event_device *evt);
}

// Factor to convert from one frequency to another with the given shift.
inline unsigned long div_sc(unsigned long ticks, unsigned long nsec, int shift)
{
	u64 tmp = ((u64)ticks) << shift;
	return (unsigned long)(tmp / nsec);
}
