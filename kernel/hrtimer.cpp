// High-resolution timers for the image until clock events, timekeeping and the timer trees
// exist: timers are recorded as armed but nothing expires them yet.
#include <quorv/boot_services.h>
#include <quorv/hrtimer.h>
#include <quorv/sched.h>

namespace {
hrtimer_restart hrtimer_wakeup(hrtimer *timer)
{
	auto *t = container_of(timer, hrtimer_sleeper, timer);
	task_struct *task = t->task;
	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}
}

extern "C" {

void hrtimer_init(hrtimer *timer, int clock_id, hrtimer_mode mode)
{
	*timer = hrtimer{};
}

void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task)
{
	sl->timer.function = hrtimer_wakeup;
	sl->task = task;
}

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
