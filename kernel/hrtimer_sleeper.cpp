// Setting up a high-resolution timer, and the sleeper whose expiry wakes its task.
#include <quorv/hrtimer.h>
#include <quorv/kernel.h>
#include <quorv/sched.h>

namespace {
// The task is taken once: the sleeper may clear it at the same time when it stops waiting.
hrtimer_restart hrtimer_wakeup(hrtimer *timer)
{
	auto *t = container_of(timer, hrtimer_sleeper, timer);
	task_struct *task = __atomic_exchange_n(&t->task, nullptr, __ATOMIC_SEQ_CST);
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
}
