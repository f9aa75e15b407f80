// Policy and priority changes for host programs without run queues: the task's fields change
// as the real code would leave them, with the same argument checks, and nothing is requeued.
#define QUORV_SCHED_POLICY_IMPL
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/sched.h>

#include "../../kernel/sched_internal.h"

namespace {
bool host_rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
}

extern "C" {
void __setscheduler(struct rq *, task_struct *p, int policy, int prio)
{
	p->policy = policy;
	p->rt_priority = prio;
	p->normal_prio = host_rt_policy(policy) ? MAX_RT_PRIO - 1 - prio : p->static_prio;
	__atomic_store_n(&p->prio, p->normal_prio, __ATOMIC_SEQ_CST);
}

int __sched_setscheduler(task_struct *p, int policy, const sched_param *param, bool)
{
	if (policy < 0)
		policy = p->policy;
	policy &= ~SCHED_RESET_ON_FORK;
	if (policy != SCHED_NORMAL && policy != SCHED_BATCH && policy != SCHED_IDLE && !host_rt_policy(policy))
		return -EINVAL;
	if (param->sched_priority < 0 || param->sched_priority > MAX_USER_RT_PRIO - 1 ||
	    host_rt_policy(policy) != (param->sched_priority != 0))
		return -EINVAL;
	__setscheduler(nullptr, p, policy, param->sched_priority);
	return 0;
}

int sched_setscheduler(task_struct *p, int policy, const sched_param *param)
{
	return __sched_setscheduler(p, policy, param, true);
}

int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param)
{
	return __sched_setscheduler(p, policy, param, false);
}

void set_user_nice(task_struct *p, long nice)
{
	if (nice < -20 || nice > 19)
		return;
	p->static_prio = (int)(DEFAULT_PRIO + nice);
	if (!host_rt_policy(p->policy))
		p->normal_prio = p->prio = p->static_prio;
}

int can_nice(const task_struct *, const int) { return 1; }

// There are no run queues to requeue on: only the effective priority is recorded.
void rt_mutex_setprio(task_struct *p, int prio)
{
	BUG_ON(prio < 0 || prio > MAX_PRIO);
	__atomic_store_n(&p->prio, prio, __ATOMIC_SEQ_CST);
}
}
