// Host priority-inheritance hook: the fake scheduler has no run queues, so only the
// effective priority is recorded for tests to read.
#include <quorv/bug.h>
#include <quorv/sched.h>

extern "C" void rt_mutex_setprio(task_struct *p, int prio)
{
	BUG_ON(prio < 0 || prio > MAX_PRIO);
	__atomic_store_n(&p->prio, prio, __ATOMIC_SEQ_CST);
}
