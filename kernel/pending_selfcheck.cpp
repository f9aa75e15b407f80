// Stand-ins for scheduler, timer and workqueue calls the boot self-checks make, until the
// real ones exist.
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/workqueue.h>

extern "C" {
void msleep(unsigned int msecs)
{
	long timeout = (long)msecs_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = schedule_timeout_uninterruptible(timeout);
}

// No queue can be created yet, so no item is ever pending or running.
int cancel_work_sync(work_struct *) { return 0; }

// Without run queues there is no class to move a task to.
int sched_setscheduler_nocheck(task_struct *, int, const sched_param *) { return -ENOSYS; }

// Nothing is queued, so only the priorities change.
void set_user_nice(task_struct *p, long nice)
{
	if (nice < -20 || nice > 19)
		return;
	p->static_prio = DEFAULT_PRIO + (int)nice;
	if (p->policy == SCHED_FIFO || p->policy == SCHED_RR)
		return;
	p->normal_prio = p->static_prio;
	if (p->prio >= MAX_RT_PRIO)
		p->prio = p->normal_prio;
}
}
