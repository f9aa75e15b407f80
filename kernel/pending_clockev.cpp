// Services the tick and timekeeping call that are not built yet, in their simplest sound form.
#include <quorv/hrtimer.h>
#include <quorv/math64.h>
#include <quorv/time.h>
#include <quorv/timer.h>

extern "C" {

// No timers, scheduler statistics or RCU to serve yet.
void update_process_times(int) {}

void set_normalized_timespec(timespec *ts, long sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

timespec timespec_add_safe(const timespec lhs, const timespec rhs)
{
	timespec res;
	set_normalized_timespec(&res, (long)((unsigned long)lhs.tv_sec + (unsigned long)rhs.tv_sec),
				(s64)lhs.tv_nsec + rhs.tv_nsec);
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)
		res.tv_sec = 0x7fffffff;
	return res;
}

u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = now - hrtimer_get_expires(timer);
	if (delta < 0 || interval <= 0)
		return 0;

	u64 orun = 1;
	if (delta >= interval) {
		orun = div64_u64((u64)delta, (u64)interval);
		hrtimer_set_expires(timer, hrtimer_get_expires(timer) + interval * (ktime_t)orun);
		if (hrtimer_get_expires(timer) > now)
			return orun;
		orun++;
	}
	hrtimer_set_expires(timer, hrtimer_get_expires(timer) + interval);
	return orun;
}

// High resolution is never switched on while the hrtimer queues do not exist.
void hrtimer_interrupt(clock_event_device *) {}
void clock_was_set(void) {}
void hres_timers_resume(void) {}
}
