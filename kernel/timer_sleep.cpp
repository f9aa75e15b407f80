// Sleeping for a number of jiffies on the timer wheel: the timed form of schedule() and the
// millisecond sleeps built on it.
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/timer.h>

namespace {

void process_timeout(unsigned long data) { wake_up_process((task_struct *)data); }

}  // namespace

extern "C" {

// Sleeps in the state the caller set, at most timeout jiffies; the result is what is left
// (0 when the time ran out).
__sched long schedule_timeout(long timeout)
{
	switch (timeout) {
	case MAX_SCHEDULE_TIMEOUT:
		schedule();
		return timeout;
	default:
		if (timeout < 0) {
			printk("<3>schedule_timeout: wrong timeout value %lx\n", timeout);
			dump_stack();
			current->state = TASK_RUNNING;
			return 0;
		}
	}
	unsigned long expire = timeout + jiffies;
	timer_list timer;
	setup_timer(&timer, process_timeout, (unsigned long)current);
	mod_timer_pinned(&timer, expire);
	schedule();
	del_timer_sync(&timer);
	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}
EXPORT_SYMBOL(schedule_timeout);

__sched long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

// One jiffy more than the milliseconds convert to: the current jiffy is already partly over.
__sched void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = schedule_timeout_uninterruptible(timeout);
}
EXPORT_SYMBOL(msleep);

__sched unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending(current))
		timeout = schedule_timeout_interruptible(timeout);
	return jiffies_to_msecs(timeout);
}
}
