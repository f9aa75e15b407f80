// Priority-inheritance hook of the scheduler for the image until run queues exist: with one
// task running there is nothing to requeue.
#include <quorv/bug.h>
#include <quorv/sched.h>

extern "C" void rt_mutex_setprio(task_struct *p, int prio)
{
	BUG_ON(prio < 0 || prio > MAX_PRIO);
	p->prio = prio;
}
