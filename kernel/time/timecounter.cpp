// Nanoseconds from a free-running hardware counter of any width.
#include <quorv/export.h>
#include <quorv/timecounter.h>

extern "C" {

void timecounter_init(timecounter *tc, const cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
}
EXPORT_SYMBOL(timecounter_init);

u64 timecounter_read(timecounter *tc)
{
	cycle_t cycle_now = tc->cc->read(tc->cc);
	cycle_t cycle_delta = (cycle_now - tc->cycle_last) & tc->cc->mask;
	tc->cycle_last = cycle_now;
	tc->nsec += cyclecounter_cyc2ns(tc->cc, cycle_delta);
	return tc->nsec;
}
EXPORT_SYMBOL(timecounter_read);

u64 timecounter_cyc2time(timecounter *tc, cycle_t cycle_tstamp)
{
	u64 cycle_delta = (cycle_tstamp - tc->cycle_last) & tc->cc->mask;
	// More than half the counter's range ahead: the stamp is older than the last update.
	if (cycle_delta > tc->cc->mask / 2) {
		cycle_delta = (tc->cycle_last - cycle_tstamp) & tc->cc->mask;
		return tc->nsec - cyclecounter_cyc2ns(tc->cc, cycle_delta);
	}
	return tc->nsec + cyclecounter_cyc2ns(tc->cc, cycle_delta);
}
EXPORT_SYMBOL(timecounter_cyc2time);
}
