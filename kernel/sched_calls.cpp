// The system calls that read and change a task's scheduling policy, real-time priority, nice
// value and CPU affinity, the yield call, and the reset of every real-time task.
#define QUORV_SCHED_CALLS_IMPL
#include <quorv/capability.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

#include "sched_internal.h"

namespace {
// The affinity masks of user space: 32 CPUs in one word.
constexpr unsigned user_mask_bytes = sizeof(unsigned long);

// p by number in the caller's namespace (0: the caller), with a reference; null if none.
task_struct *get_target(pid_t pid)
{
	// The running task cannot vanish under its own call, so it needs no lookup or lock. It still
	// gets a reference, so callers can drop one without knowing which path was taken.
	if (pid == 0) {
		get_task_struct(current);
		return current;
	}
	// The lock spans both the lookup and the taking of the reference; otherwise the task could
	// exit and be freed between the two.
	read_lock(&tasklist_lock);
	task_struct *p = find_task_by_vpid(pid);
	if (p)
		get_task_struct(p);
	read_unlock(&tasklist_lock);
	return p;
}

long do_sched_setscheduler(pid_t pid, int policy, sched_param __user *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	sched_param lparam;
	// Copied before the target is looked up, so a fault leaves no reference to drop.
	if (copy_from_user(&lparam, param, sizeof(lparam)))
		return -EFAULT;
	task_struct *p = get_target(pid);
	if (!p)
		return -ESRCH;
	long ret = sched_setscheduler(p, policy, &lparam);
	put_task_struct(p);
	return ret;
}

// The caller acts on p as its owner: same effective user as p's effective or real one.
bool same_owner(const task_struct *p)
{
	// Example: a caller with effective user 1000 matches a set-user-ID program it started, with
	// effective user 0 and real user 1000, through the second comparison.
	const cred *mine = current->cred;
	const cred *theirs = p->real_cred;
	return mine->euid == theirs->euid || mine->euid == theirs->uid;
}

bool is_rt_policy(unsigned policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
}  // namespace

extern "C" {

long sys_sched_setscheduler(pid_t pid, int policy, sched_param __user *param)
{
	// A negative policy is kept for sys_sched_setparam, which passes -1 because it has no policy
	// to give; user space must not be able to send it through this call.
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

long sys_sched_setparam(pid_t pid, sched_param __user *param) { return do_sched_setscheduler(pid, -1, param); }

long sys_sched_getscheduler(pid_t pid)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = get_target(pid);
	if (!p)
		return -ESRCH;
	long ret = p->policy;
	if (p->sched_reset_on_fork)
		ret |= SCHED_RESET_ON_FORK;
	put_task_struct(p);
	return ret;
}

long sys_sched_getparam(pid_t pid, sched_param __user *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	task_struct *p = get_target(pid);
	if (!p)
		return -ESRCH;
	sched_param lp = {};
	lp.sched_priority = (int)p->rt_priority;
	put_task_struct(p);
	return copy_to_user(param, &lp, sizeof(lp)) ? -EFAULT : 0;
}

long sched_setaffinity(pid_t pid, const cpumask *in_mask)
{
	// Holds off CPU hotplug until the new mask is in place. Each exit below must release it, as
	// well as the task reference once that is held.
	get_online_cpus();
	task_struct *p = get_target(pid);
	if (!p) {
		put_online_cpus();
		return -ESRCH;
	}
	long retval = -EPERM;
	if (!same_owner(p) && !capable(CAP_SYS_NICE))
		goto out;
	// Asked even of an owner or a capable caller: passing the test above is not enough.
	retval = cap_task_setscheduler(p, 0, nullptr);
	if (retval)
		goto out;
	{
		cpumask new_mask;
		// Bits for CPUs that cannot exist are dropped without an error: with CPUs 0 to 3 possible,
		// a request for 2 to 5 becomes 2 to 3.
		cpumask_and(&new_mask, in_mask, cpu_possible_mask);
		for (;;) {
			retval = set_cpus_allowed_ptr(p, &new_mask);
			if (retval || cpumask_subset(&new_mask, cpu_possible_mask))
				break;
			cpumask_copy(&new_mask, cpu_possible_mask);
		}
	}
out:
	put_task_struct(p);
	put_online_cpus();
	return retval;
}

long sched_getaffinity(pid_t pid, cpumask *mask)
{
	get_online_cpus();
	task_struct *p = get_target(pid);
	if (!p) {
		put_online_cpus();
		return -ESRCH;
	}
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	// Only online CPUs are reported, so the result can be smaller than the stored mask: a task
	// allowed on 0 to 3 while 2 is offline shows 0, 1 and 3. The run-queue lock keeps the mask
	// from changing during the read.
	cpumask_and(mask, &p->cpus_allowed, cpu_online_mask);
	task_rq_unlock(rq, &flags);
	put_task_struct(p);
	put_online_cpus();
	return 0;
}

long sys_sched_setaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	cpumask new_mask;
	cpumask_clear(&new_mask);
	// A short mask leaves the CPUs it does not name cleared; a long one is cut.
	if (len > user_mask_bytes)
		len = user_mask_bytes;
	if (copy_from_user(cpumask_bits(&new_mask), user_mask_ptr, len))
		return -EFAULT;
	return sched_setaffinity(pid, &new_mask);
}

long sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	// The buffer must have a bit for every CPU number and be whole words long. With 32 CPU ids and
	// 4-byte words, 3 is too short, 6 is not a multiple, and 8 passes but gets 4 bytes.
	if ((unsigned long)len * 8 < (unsigned long)nr_cpu_ids || (len & (sizeof(unsigned long) - 1)))
		return -EINVAL;
	cpumask mask;
	cpumask_clear(&mask);
	long ret = sched_getaffinity(pid, &mask);
	if (ret)
		return ret;
	unsigned retlen = len < user_mask_bytes ? len : user_mask_bytes;
	if (copy_to_user(user_mask_ptr, cpumask_bits(&mask), retlen))
		return -EFAULT;
	// Success returns the number of bytes written, not 0.
	return retlen;
}

long sys_nice(int increment)
{
	// Limiting the step first keeps the sum below from overflowing, yet 40 still spans the whole
	// range of -20 to 19. Example: nice 5 with increment 100 gives 45, then 19.
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	long nice = task_nice(current) + increment;
	if (nice < -20)
		nice = -20;
	if (nice > 19)
		nice = 19;
	// Only a request for a lower nice value needs this permission.
	if (increment < 0 && !can_nice(current, (int)nice))
		return -EPERM;
	int retval = cap_task_setnice(current, (int)nice);
	if (retval)
		return retval;
	set_user_nice(current, nice);
	return 0;
}

long sys_sched_yield(void)
{
	rq *rq = this_rq();
	spin_lock_irq(&rq->lock);
	current->sched_class->yield_task(rq);
	// Drop the lock without a preemption point: schedule() comes next anyway.
	spin_unlock(&rq->lock);
	// spin_unlock leaves interrupts off, as spin_lock_irq set them, so they are turned on
	// separately.
	local_irq_enable();
	schedule();
	return 0;
}

long sys_sched_get_priority_max(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return MAX_USER_RT_PRIO - 1;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	default:
		return -EINVAL;
	}
}

long sys_sched_get_priority_min(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return 1;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	default:
		return -EINVAL;
	}
}

long sys_sched_rr_get_interval(pid_t pid, timespec __user *interval)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = get_target(pid);
	if (!p)
		return -ESRCH;
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	unsigned int time_slice = p->sched_class->get_rr_interval(rq, p);
	task_rq_unlock(rq, &flags);
	// The slice is already in a local variable, so neither lock nor reference is held during the
	// copy to user space, which may sleep.
	put_task_struct(p);

	timespec t;
	jiffies_to_timespec(time_slice, &t);
	return copy_to_user(interval, &t, sizeof(t)) ? -EFAULT : 0;
}

void normalize_rt_tasks(void)
{
	unsigned long flags;
	read_lock_irqsave(&tasklist_lock, flags);
	for (task_struct *g : list_entries(&init_task.tasks, &task_struct::tasks)) {
		task_struct *p = g;
		// The outer loop visits group leaders and this one their threads, in a ring back to g. A
		// continue here jumps to the loop condition, so it still advances to the next thread.
		do {
			// Kernel threads keep what they chose.
			if (!p->mm)
				continue;
			p->se.exec_start = 0;
			if (!is_rt_policy(p->policy) && !rt_task(p)) {
				// Only favoured tasks are reset: nice -5 becomes 0, while nice 5 stays.
				if (task_nice(p) < 0)
					set_user_nice(p, 0);
				continue;
			}
			// Interrupts are already off from the tasklist lock, so the plain form suffices.
			// pi_lock is taken before the run-queue lock and released after it.
			_spin_lock(&p->pi_lock);
			unsigned long rq_flags;
			rq *rq = task_rq_lock(p, &rq_flags);
			update_rq_clock(rq);
			// A queued task must leave the queue under its old class and priority and rejoin under
			// the new ones, or the queue's bookkeeping would no longer match it.
			int on_rq = p->se.on_rq;
			if (on_rq)
				deactivate_task(rq, p, 0);
			__setscheduler(rq, p, SCHED_NORMAL, 0);
			if (on_rq) {
				activate_task(rq, p, 0);
				// The requeued task may change who should run, so the CPU's current task is told
				// to reschedule.
				resched_task(rq->curr);
			}
			task_rq_unlock(rq, &rq_flags);
			spin_unlock(&p->pi_lock);
		} while ((p = next_thread(p)) != g);
	}
	read_unlock_irqrestore(&tasklist_lock, flags);
}

}
