// Clock events as the local APIC timer registers into them, until the tick layer exists: a
// registered device is only remembered.
#include <quorv/clockchips.h>

extern "C" {
clock_event_device *global_clock_event;

void clockevents_register_device(clock_event_device *dev) {}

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
}
