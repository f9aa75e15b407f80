// High-resolution timers for the image until clock events, timekeeping and the timer trees
// exist: timers are recorded as armed but nothing expires them yet.
#include <quorv/hrtimer.h>

extern "C" {

int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, hrtimer_mode mode)
{
	int was_enqueued = timer->state & HRTIMER_STATE_ENQUEUED;
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);
	timer->state |= HRTIMER_STATE_ENQUEUED;
	return was_enqueued ? 1 : 0;
}

int hrtimer_try_to_cancel(hrtimer *timer)
{
	if (timer->state & HRTIMER_STATE_CALLBACK)
		return -1;
	int was_enqueued = timer->state & HRTIMER_STATE_ENQUEUED;
	timer->state = HRTIMER_STATE_INACTIVE;
	return was_enqueued ? 1 : 0;
}

int hrtimer_cancel(hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);
		if (ret >= 0)
			return ret;
	}
}

void hrtimers_init(void) {}
}
