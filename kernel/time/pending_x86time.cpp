// Registration of clock sources and clock-event devices until their frameworks exist: the
// records are accepted and nothing uses them, so no tick runs and time keeps to jiffies.
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/math64.h>

extern "C" {
int clocksource_register(clocksource *) { return 0; }

void clocksource_mark_unstable(clocksource *cs)
{
	cs->flags |= CLOCK_SOURCE_UNSTABLE;
	cs->rating = 0;
}

void clockevents_register_device(clock_event_device *dev) { dev->mode = CLOCK_EVT_MODE_UNUSED; }

unsigned long clockevent_delta2ns(unsigned long latch, clock_event_device *evt)
{
	if (!evt->mult)
		evt->mult = 1;
	u64 clc = div64_u64((u64)latch << evt->shift, evt->mult);
	if (clc < 1000)
		clc = 1000;
	if (clc > 0x7fffffffULL)
		clc = 0x7fffffffULL;
	return (unsigned long)clc;
}
}
