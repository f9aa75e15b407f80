// What users of high-resolution timers build on starting and cancelling one: a sleeper woken by
// its timer, sleeping with a time-out, and moving a periodic timer past the present.
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/task_state.h>

namespace {
hrtimer_restart hrtimer_wakeup(hrtimer *timer)
{
	auto *t = container_of(timer, hrtimer_sleeper, timer);
	// Taken once: the sleeper may clear it at the same time when it stops waiting.
	task_struct *task = __atomic_exchange_n(&t->task, nullptr, __ATOMIC_SEQ_CST);
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}
}  // namespace

extern "C" {
void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task)
{
	sl->timer.function = hrtimer_wakeup;
	sl->task = task;
}

u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));
	if (delta < 0)
		return 0;

	if (interval < timer->base->resolution)
		interval = timer->base->resolution;

	if (unlikely(delta >= interval)) {
		s64 incr = ktime_to_ns(interval);
		// 64-by-32 division: a wide divisor loses low bits together with the dividend.
		u64 dividend = (u64)delta;
		u64 divisor = (u64)incr;
		while (divisor >> 32) {
			divisor >>= 1;
			dividend >>= 1;
		}
		orun = div_u64(dividend, (u32)divisor);
		timer->_expires = ktime_add(timer->_expires, (ktime_t)((u64)incr * orun));
		timer->_softexpires = ktime_add(timer->_softexpires, (ktime_t)((u64)incr * orun));
		if (hrtimer_get_expires(timer) > now)
			return orun;
		// The division was short by one: this makes sure the timer ends after now.
		orun++;
	}
	timer->_expires = ktime_add_safe(timer->_expires, interval);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	return orun;
}

long schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, const hrtimer_mode mode)
{
	// A zero time-out only checks, whatever the mode.
	if (expires && !*expires) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		__set_current_state(TASK_RUNNING);
		return -EINTR;
	}

	hrtimer_sleeper t;
	hrtimer_init(&t.timer, CLOCK_MONOTONIC, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_init_sleeper(&t, current);
	hrtimer_start_expires(&t.timer, mode);
	if (!hrtimer_active(&t.timer))
		t.task = nullptr;
	if (likely(t.task))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !t.task ? 0 : -EINTR;
}

long schedule_hrtimeout(ktime_t *expires, const hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

}
