// Changing a task's policy, real-time priority and nice value, the priority-inheritance hook,
// and the kernel forms of the affinity calls.
#define QUORV_SCHED_POLICY_IMPL
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cpumask.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/rtmutex.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

#include "sched_internal.h"

namespace {
// Validates requests to change how a task is scheduled and applies them to the live run queue. The
// policy, nice and priority-inheritance paths share one pattern: lock the run queue, take the task
// off it, rewrite the fields, put it back, then see whether a reschedule is due. The order matters
// because queue position and load totals follow from the fields being changed. static_prio holds
// the nice value, normal_prio is derived from policy and settings, and prio is what the task
// competes with, so a boost changes prio and leaves the other two alone.
bool valid_policy(int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_FIFO || policy == SCHED_RR ||
	       policy == SCHED_BATCH || policy == SCHED_IDLE;
}

// Nice -20..19 corresponds to static priorities 100..139: nice 0 is stored as 120, and 120 - 100 -
// 20 gives 0 back.
inline long task_nice_of(const task_struct *p) { return p->static_prio - MAX_RT_PRIO - 20; }
inline int nice_to_prio(long nice) { return (int)(MAX_RT_PRIO + 20 + nice); }

// p's run queue, locked; interrupts are already off.
rq *__task_rq_lock(task_struct *p)
{
	// p can migrate while we wait for the lock, which would leave us holding the lock of a queue
	// it has left. Only a match read after locking proves the right queue is held.
	for (;;) {
		rq *rq = task_rq(p);
		_spin_lock(&rq->lock);
		if (rq == task_rq(p))
			return rq;
		spin_unlock(&rq->lock);
	}
}

void __task_rq_unlock(rq *rq) { spin_unlock(&rq->lock); }

bool is_rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

// p's real-time priority ceiling, read under its handler lock; false when p has gone (its
// handler table released). The table may change under a racing exec: lock the one p holds.
bool task_rt_prio_limit(task_struct *p, unsigned long *limit)
{
	for (;;) {
		rcu_read_lock();
		sighand_struct *sighand = rcu_dereference(p->sighand);
		if (!sighand) {
			rcu_read_unlock();
			return false;
		}
		// The RCU section covers the gap between loading the pointer and locking the table, and
		// ends only after the comparison has settled whether this is still p's table.
		unsigned long flags = _spin_lock_irqsave(&sighand->siglock);
		if (sighand == p->sighand) {
			rcu_read_unlock();
			*limit = task_rlimit(p, RLIMIT_RTPRIO);
			_spin_unlock_irqrestore(&sighand->siglock, flags);
			return true;
		}
		_spin_unlock_irqrestore(&sighand->siglock, flags);
		rcu_read_unlock();
	}
}

unsigned long task_nice_limit(const task_struct *p) { return task_rlimit(p, RLIMIT_NICE); }

// Lower numbers win, so a real-time priority is turned round: rt_priority 50 becomes 100 - 1 - 50
// = 49, and 99 becomes 0. Other policies use the static priority.
int effective_normal_prio(const task_struct *p)
{
	if (is_rt_policy(p->policy))
		return MAX_RT_PRIO - 1 - (int)p->rt_priority;
	return p->static_prio;
}

bool same_user(const task_struct *p)
{
	const cred *mine = current->cred;
	const cred *theirs = p->cred;
	if (!mine || !theirs)
		return true;
	return mine->euid == theirs->euid || mine->euid == theirs->uid;
}
}  // namespace

extern "C" {
void __setscheduler(rq *rq, task_struct *p, int policy, int prio)
{
	// The caller must have dequeued p, since the queue files it under the old prio.
	BUG_ON(p->se.on_rq);
	p->policy = policy;
	p->sched_class = is_rt_policy(policy) ? &rt_sched_class : &fair_sched_class;
	p->rt_priority = prio;
	// Reads policy and rt_priority, so both must be set by now. prio follows last, as it may
	// differ from normal_prio while p is boosted.
	p->normal_prio = effective_normal_prio(p);
	p->prio = rt_mutex_getprio(p);
	set_load_weight(p);
	(void)rq;
}

int __sched_setscheduler(task_struct *p, int policy, const sched_param *param, bool user)
{
	BUG_ON(in_interrupt());
	int oldpolicy = -1;
	bool reset_on_fork;
recheck:
	if (policy < 0) {
		// A negative policy means "keep the current one". It is sampled without a lock, so
		// oldpolicy remembers it for the comparison made under the locks.
		policy = oldpolicy = p->policy;
		reset_on_fork = p->sched_reset_on_fork;
	} else {
		reset_on_fork = policy & SCHED_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}

	if (param->sched_priority < 0 || param->sched_priority > MAX_USER_RT_PRIO - 1)
		return -EINVAL;
	// Real-time policies need a priority of at least 1 and the others need exactly 0: SCHED_FIFO
	// with 0 and SCHED_NORMAL with 5 are both refused.
	if (is_rt_policy(policy) != (param->sched_priority != 0))
		return -EINVAL;

	if (user && !capable(CAP_SYS_ADMIN)) {
		if (is_rt_policy(policy)) {
			unsigned long limit;
			if (!task_rt_prio_limit(p, &limit))
				return -ESRCH;
			// A zero limit bars a switch to another real-time policy, yet a task already there may
			// stay or step down. With SCHED_FIFO at 50 and limit 0, a request for 40 passes and
			// one for 51 fails the next test.
			if ((int)p->policy != policy && !limit)
				return -EPERM;
			if ((unsigned long)param->sched_priority > p->rt_priority &&
			    (unsigned long)param->sched_priority > limit)
				return -EPERM;
		}
		if (p->policy == SCHED_IDLE && policy != SCHED_IDLE)
			return -EPERM;
		if (!same_user(p))
			return -EPERM;
		if (p->sched_reset_on_fork && !reset_on_fork)
			return -EPERM;
	}
	if (user) {
		int retval = cap_task_setscheduler(p, policy, param);
		if (retval)
			return retval;
	}

	// pi_lock is the outer lock and the run-queue lock the inner one. Interrupts go off here
	// because __task_rq_lock does not disable them.
	unsigned long flags = _spin_lock_irqsave(&p->pi_lock);
	rq *rq = __task_rq_lock(p);
	// The policy changed after it was sampled, so the checks were made for the wrong one. Both
	// locks are dropped and everything is redone with a fresh sample.
	if (oldpolicy != -1 && oldpolicy != (int)p->policy) {
		policy = oldpolicy = -1;
		__task_rq_unlock(rq);
		_spin_unlock_irqrestore(&p->pi_lock, flags);
		goto recheck;
	}
	update_rq_clock(rq);
	int on_rq = p->se.on_rq;
	int running = task_current(rq, p);
	// p must leave through its old class while the old priority still tells where it is queued.
	if (on_rq)
		deactivate_task(rq, p, 0);
	if (running)
		p->sched_class->put_prev_task(rq, p);

	p->sched_reset_on_fork = reset_on_fork;
	int oldprio = p->prio;
	const sched_class *prev_class = p->sched_class;
	__setscheduler(rq, p, policy, param->sched_priority);

	if (running)
		p->sched_class->set_curr_task(rq);
	if (on_rq) {
		activate_task(rq, p, 0);
		check_class_changed(rq, p, prev_class, oldprio, running);
	}
	__task_rq_unlock(rq);
	_spin_unlock_irqrestore(&p->pi_lock, flags);

	rt_mutex_adjust_pi(p);
	return 0;
}

int sched_setscheduler(task_struct *p, int policy, const sched_param *param)
{
	return __sched_setscheduler(p, policy, param, true);
}
EXPORT_SYMBOL(sched_setscheduler);

int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param)
{
	return __sched_setscheduler(p, policy, param, false);
}

void set_user_nice(task_struct *p, long nice)
{
	// An out-of-range value is dropped silently, as there is no return code.
	if (task_nice_of(p) == nice || nice < -20 || nice > 19)
		return;
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	update_rq_clock(rq);
	// A real-time task keeps its priority; the nice value counts once it turns normal.
	if (is_rt_policy(p->policy)) {
		p->static_prio = nice_to_prio(nice);
		task_rq_unlock(rq, &flags);
		return;
	}
	int on_rq = p->se.on_rq;
	// p leaves the queue before its weight changes, so that the load removed equals the load once
	// added.
	if (on_rq)
		dequeue_task(rq, p, 0);
	p->static_prio = nice_to_prio(nice);
	set_load_weight(p);
	int old_prio = p->prio;
	p->normal_prio = effective_normal_prio(p);
	// A boosted task has a prio below 100 and keeps it. delta is then 0 and nothing is
	// rescheduled.
	if (p->prio >= MAX_RT_PRIO)
		p->prio = p->normal_prio;
	int delta = p->prio - old_prio;
	if (on_rq) {
		enqueue_task(rq, p, 0, false);
		// Better priority: the current task may have to give way; worse and running: it
		// may have to give way itself.
		if (delta < 0 || (delta > 0 && task_running(rq, p)))
			resched_task(rq->curr);
	}
	task_rq_unlock(rq, &flags);
}
EXPORT_SYMBOL(set_user_nice);

int can_nice(const task_struct *p, const int nice)
{
	// Maps nice 19..-20 to 1..40, the scale of RLIMIT_NICE: nice -5 needs a limit of at least 25.
	unsigned long nice_rlim = 20 - nice;
	return nice_rlim <= task_nice_limit(p) || capable(CAP_SYS_NICE);
}

void rt_mutex_setprio(task_struct *p, int prio)
{
	BUG_ON(prio < 0 || prio > MAX_PRIO);
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	update_rq_clock(rq);
	int oldprio = p->prio;
	const sched_class *prev_class = p->sched_class;
	int on_rq = p->se.on_rq;
	int running = task_current(rq, p);
	if (on_rq)
		dequeue_task(rq, p, 0);
	if (running)
		p->sched_class->put_prev_task(rq, p);
	// The class follows the effective priority and not the policy, so a boosted normal task runs
	// as real-time until it is set back.
	p->sched_class = prio < MAX_RT_PRIO ? &rt_sched_class : &fair_sched_class;
	p->prio = prio;
	if (running)
		p->sched_class->set_curr_task(rq);
	if (on_rq) {
		// A task that lost its boost goes first among its new peers.
		enqueue_task(rq, p, 0, oldprio < prio);
		check_class_changed(rq, p, prev_class, oldprio, running);
	}
	task_rq_unlock(rq, &flags);
}
}
