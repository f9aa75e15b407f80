// RT-mutexes: sleeping locks with priority inheritance, the chain walk that carries a boost
// along blocked owners, and the proxy operations of the priority-inheritance futexes.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/printk.h>
#include <quorv/rtmutex.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" {
int max_lock_depth = 1024;
}

namespace {
int reported_max_lock_depth;  // the limit the chain walk last complained about

inline void cpu_pause() { __asm__ __volatile__("rep; nop" : : : "memory"); }

inline bool rt_mutex_has_waiters(const rt_mutex *lock) { return !plist_head_empty(&lock->wait_list); }

inline rt_mutex_waiter *rt_mutex_top_waiter(rt_mutex *lock)
{
	return plist_first_entry(&lock->wait_list, rt_mutex_waiter, list_entry);
}

inline bool task_has_pi_waiters(task_struct *p) { return !plist_head_empty(&p->pi_waiters); }

inline rt_mutex_waiter *task_top_pi_waiter(task_struct *p)
{
	return plist_first_entry(&p->pi_waiters, rt_mutex_waiter, pi_list_entry);
}

inline bool rt_mutex_owner_pending(const rt_mutex *lock)
{
	return (unsigned long)READ_ONCE(lock->owner) & RT_MUTEX_OWNER_PENDING;
}

inline bool rt_mutex_cmpxchg(rt_mutex *lock, task_struct *old, task_struct *n)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, n, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_SEQ_CST);
}

inline void rt_mutex_store_owner(rt_mutex *lock, unsigned long val)
{
	__atomic_store_n(&lock->owner, (task_struct *)val, __ATOMIC_SEQ_CST);
}

// Owner with the given flag bits, plus the has-waiters bit while anybody is queued.
void rt_mutex_set_owner(rt_mutex *lock, task_struct *owner, unsigned long mask)
{
	unsigned long val = (unsigned long)owner | mask;
	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	rt_mutex_store_owner(lock, val);
}

// Set atomically so that a concurrent fast unlock fails and takes the slow path.
void mark_rt_mutex_waiters(rt_mutex *lock)
{
	task_struct *owner = READ_ONCE(lock->owner);
	while (!__atomic_compare_exchange_n(&lock->owner, &owner,
					    (task_struct *)((unsigned long)owner | RT_MUTEX_HAS_WAITERS),
					    false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		;
}

void fixup_rt_mutex_waiters(rt_mutex *lock)
{
	if (!rt_mutex_has_waiters(lock))
		rt_mutex_store_owner(lock, (unsigned long)READ_ONCE(lock->owner) & ~RT_MUTEX_HAS_WAITERS);
}

// Queue a lock's top waiter among the owner's boosting waiters, at its current priority.
void enqueue_pi_waiter(task_struct *owner, rt_mutex_waiter *waiter)
{
	waiter->pi_list_entry.prio = waiter->list_entry.prio;
	plist_add(&waiter->pi_list_entry, &owner->pi_waiters);
}

// Caller holds task->pi_lock.
void __rt_mutex_adjust_prio(task_struct *task)
{
	int prio = rt_mutex_getprio(task);
	if (task->prio != prio)
		rt_mutex_setprio(task, prio);
}

bool chain_too_long(int depth, task_struct *top_task)
{
	if (depth <= max_lock_depth)
		return false;
	if (reported_max_lock_depth != max_lock_depth) {
		reported_max_lock_depth = max_lock_depth;
		printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
		       top_task->comm, top_task->pid);
	}
	return true;
}

// Carry the priority of orig_waiter (or of task's own change) along the chain of blocked
// owners starting at task, whose reference the walk takes over. Called without any lock
// held; holds at most one pi_lock and one wait_lock at a time.
int rt_mutex_adjust_prio_chain(task_struct *task, int deadlock_detect, rt_mutex *orig_lock,
			       rt_mutex_waiter *orig_waiter, task_struct *top_task)
{
	rt_mutex_waiter *top_waiter = orig_waiter;
	unsigned long flags;
	int depth = 0, ret = 0;

	for (;;) {
		if (chain_too_long(++depth, top_task)) {
			ret = deadlock_detect ? -EDEADLK : 0;
			goto out_put_task;
		}

		rt_mutex_waiter *waiter;
		rt_mutex *lock;
		for (;;) {
			spin_lock_irqsave(&task->pi_lock, flags);
			waiter = task->pi_blocked_on;
			// The chain ends where the task no longer waits, or was handed a lock meanwhile.
			if (!waiter || !waiter->task)
				goto out_unlock_pi;
			if (orig_waiter && !orig_waiter->task)
				goto out_unlock_pi;
			// Only the waiter that boosts this task may carry the change on.
			if (top_waiter && (!task_has_pi_waiters(task) || top_waiter != task_top_pi_waiter(task)))
				goto out_unlock_pi;
			if (!deadlock_detect && waiter->list_entry.prio == task->prio)
				goto out_unlock_pi;
			lock = waiter->lock;
			if (spin_trylock(&lock->wait_lock))
				break;
			spin_unlock_irqrestore(&task->pi_lock, flags);
			cpu_pause();
		}

		if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
			spin_unlock(&lock->wait_lock);
			ret = deadlock_detect ? -EDEADLK : 0;
			goto out_unlock_pi;
		}

		// Requeue the task's waiter at the task's current priority.
		top_waiter = rt_mutex_top_waiter(lock);
		plist_del(&waiter->list_entry, &lock->wait_list);
		waiter->list_entry.prio = task->prio;
		plist_add(&waiter->list_entry, &lock->wait_list);
		spin_unlock_irqrestore(&task->pi_lock, flags);
		put_task_struct(task);

		// On to the lock's owner.
		task = rt_mutex_owner(lock);
		if (!task) {
			spin_unlock(&lock->wait_lock);
			return 0;
		}
		get_task_struct(task);
		spin_lock_irqsave(&task->pi_lock, flags);
		bool changed = true;
		if (waiter == rt_mutex_top_waiter(lock)) {
			// Boost: the requeued waiter now leads the lock.
			plist_del(&top_waiter->pi_list_entry, &task->pi_waiters);
			enqueue_pi_waiter(task, waiter);
		} else if (top_waiter == waiter) {
			// Deboost: it led the lock and no longer does.
			plist_del(&waiter->pi_list_entry, &task->pi_waiters);
			waiter = rt_mutex_top_waiter(lock);
			enqueue_pi_waiter(task, waiter);
		} else {
			changed = false;
		}
		if (changed)
			__rt_mutex_adjust_prio(task);
		spin_unlock_irqrestore(&task->pi_lock, flags);

		top_waiter = rt_mutex_top_waiter(lock);
		spin_unlock(&lock->wait_lock);

		if (!deadlock_detect && waiter != top_waiter)
			goto out_put_task;
	}

out_unlock_pi:
	spin_unlock_irqrestore(&task->pi_lock, flags);
out_put_task:
	put_task_struct(task);
	return ret;
}

// A pending owner loses the lock to a strictly more important task. Caller holds wait_lock.
bool try_to_steal_lock(rt_mutex *lock, task_struct *task)
{
	task_struct *pendowner = rt_mutex_owner(lock);
	unsigned long flags;

	if (!rt_mutex_owner_pending(lock))
		return false;
	if (pendowner == task)
		return true;

	spin_lock_irqsave(&pendowner->pi_lock, flags);
	if (task->prio >= pendowner->prio) {
		spin_unlock_irqrestore(&pendowner->pi_lock, flags);
		return false;
	}
	if (!rt_mutex_has_waiters(lock)) {
		spin_unlock_irqrestore(&pendowner->pi_lock, flags);
		return true;
	}
	// The lock's top waiter now boosts the thief instead of the pending owner.
	rt_mutex_waiter *next = rt_mutex_top_waiter(lock);
	plist_del(&next->pi_list_entry, &pendowner->pi_waiters);
	__rt_mutex_adjust_prio(pendowner);
	spin_unlock_irqrestore(&pendowner->pi_lock, flags);

	if (next->task != task) {
		spin_lock_irqsave(&task->pi_lock, flags);
		enqueue_pi_waiter(task, next);
		__rt_mutex_adjust_prio(task);
		spin_unlock_irqrestore(&task->pi_lock, flags);
	}
	return true;
}

// Caller holds wait_lock.
bool try_to_take_rt_mutex(rt_mutex *lock, task_struct *task)
{
	mark_rt_mutex_waiters(lock);
	if (rt_mutex_owner(lock) && !try_to_steal_lock(lock, task))
		return false;
	rt_mutex_set_owner(lock, task, 0);
	return true;
}

// Queue task's waiter on the lock and boost the owner. Caller holds wait_lock; it is
// released around the chain walk.
int task_blocks_on_rt_mutex(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task,
			    int detect_deadlock)
{
	task_struct *owner = rt_mutex_owner(lock);
	rt_mutex_waiter *top_waiter = waiter;
	unsigned long flags;
	bool chain_walk = false;

	spin_lock_irqsave(&task->pi_lock, flags);
	__rt_mutex_adjust_prio(task);
	waiter->task = task;
	waiter->lock = lock;
	plist_node_init(&waiter->list_entry, task->prio);
	plist_node_init(&waiter->pi_list_entry, task->prio);
	if (rt_mutex_has_waiters(lock))
		top_waiter = rt_mutex_top_waiter(lock);
	plist_add(&waiter->list_entry, &lock->wait_list);
	task->pi_blocked_on = waiter;
	spin_unlock_irqrestore(&task->pi_lock, flags);

	if (waiter == rt_mutex_top_waiter(lock)) {
		spin_lock_irqsave(&owner->pi_lock, flags);
		plist_del(&top_waiter->pi_list_entry, &owner->pi_waiters);
		enqueue_pi_waiter(owner, waiter);
		__rt_mutex_adjust_prio(owner);
		if (owner->pi_blocked_on)
			chain_walk = true;
		spin_unlock_irqrestore(&owner->pi_lock, flags);
	}
	if (detect_deadlock)
		chain_walk = true;
	if (!chain_walk)
		return 0;

	get_task_struct(owner);
	spin_unlock(&lock->wait_lock);
	int res = rt_mutex_adjust_prio_chain(owner, detect_deadlock, lock, waiter, task);
	spin_lock(&lock->wait_lock);
	return res;
}

// Hand the lock to the top waiter as pending owner and wake it. Caller (the owner) holds
// wait_lock.
void wakeup_next_waiter(rt_mutex *lock)
{
	task_struct *self = current;
	unsigned long flags;

	spin_lock_irqsave(&self->pi_lock, flags);
	rt_mutex_waiter *waiter = rt_mutex_top_waiter(lock);
	plist_del(&waiter->list_entry, &lock->wait_list);
	plist_del(&waiter->pi_list_entry, &self->pi_waiters);
	task_struct *pendowner = waiter->task;
	waiter->task = nullptr;
	rt_mutex_set_owner(lock, pendowner, RT_MUTEX_OWNER_PENDING);
	spin_unlock_irqrestore(&self->pi_lock, flags);

	spin_lock_irqsave(&pendowner->pi_lock, flags);
	WARN_ON(!pendowner->pi_blocked_on);
	WARN_ON(pendowner->pi_blocked_on != waiter);
	WARN_ON(pendowner->pi_blocked_on && pendowner->pi_blocked_on->lock != lock);
	pendowner->pi_blocked_on = nullptr;
	if (rt_mutex_has_waiters(lock))
		enqueue_pi_waiter(pendowner, rt_mutex_top_waiter(lock));
	spin_unlock_irqrestore(&pendowner->pi_lock, flags);

	wake_up_process(pendowner);
}

// Take task's still-queued waiter off the lock and undo its boost. Caller holds wait_lock;
// it is released around the chain walk.
void remove_waiter(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task)
{
	bool first = rt_mutex_top_waiter(lock) == waiter;
	task_struct *owner = rt_mutex_owner(lock);
	unsigned long flags;
	bool chain_walk = false;

	spin_lock_irqsave(&task->pi_lock, flags);
	plist_del(&waiter->list_entry, &lock->wait_list);
	waiter->task = nullptr;
	task->pi_blocked_on = nullptr;
	spin_unlock_irqrestore(&task->pi_lock, flags);

	if (first && owner) {
		// The new top waiter boosts the owner in its place; when task itself became the
		// owner by a steal, it is the one to inherit the remaining waiters' priority.
		spin_lock_irqsave(&owner->pi_lock, flags);
		plist_del(&waiter->pi_list_entry, &owner->pi_waiters);
		if (rt_mutex_has_waiters(lock))
			enqueue_pi_waiter(owner, rt_mutex_top_waiter(lock));
		__rt_mutex_adjust_prio(owner);
		if (owner != task && owner->pi_blocked_on)
			chain_walk = true;
		spin_unlock_irqrestore(&owner->pi_lock, flags);
	}
	WARN_ON(!plist_node_empty(&waiter->pi_list_entry));
	if (!chain_walk)
		return;

	get_task_struct(owner);
	spin_unlock(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, 0, lock, nullptr, task);
	spin_lock(&lock->wait_lock);
}

// The sleeping loop; caller holds wait_lock and has set the task state.
int __rt_mutex_slowlock(rt_mutex *lock, int state, hrtimer_sleeper *timeout,
			rt_mutex_waiter *waiter, int detect_deadlock)
{
	int ret = 0;

	for (;;) {
		if (try_to_take_rt_mutex(lock, current))
			break;
		if (state == TASK_INTERRUPTIBLE) {
			if (signal_pending(current))
				ret = -EINTR;
			if (timeout && !READ_ONCE(timeout->task))
				ret = -ETIMEDOUT;
			if (ret)
				break;
		}
		if (!waiter->task) {
			ret = task_blocks_on_rt_mutex(lock, waiter, current, detect_deadlock);
			if (ret && !waiter->task) {
				// Made pending owner during the walk: try again.
				ret = 0;
				continue;
			}
			if (ret)
				break;
		}
		spin_unlock(&lock->wait_lock);
		if (waiter->task)
			schedule();
		spin_lock(&lock->wait_lock);
		set_current_state(state);
	}
	return ret;
}

int rt_mutex_slowlock(rt_mutex *lock, int state, hrtimer_sleeper *timeout, int detect_deadlock)
{
	rt_mutex_waiter waiter;
	waiter.task = nullptr;

	spin_lock(&lock->wait_lock);
	if (try_to_take_rt_mutex(lock, current)) {
		spin_unlock(&lock->wait_lock);
		return 0;
	}
	set_current_state(state);
	if (timeout) {
		hrtimer_start_expires(&timeout->timer, HRTIMER_MODE_ABS);
		if (!hrtimer_active(&timeout->timer))
			timeout->task = nullptr;
	}

	int ret = __rt_mutex_slowlock(lock, state, timeout, &waiter, detect_deadlock);

	set_current_state(TASK_RUNNING);
	if (waiter.task)
		remove_waiter(lock, &waiter, current);
	fixup_rt_mutex_waiters(lock);
	spin_unlock(&lock->wait_lock);

	if (timeout)
		hrtimer_cancel(&timeout->timer);
	// A failed attempt may have left a boost behind.
	if (ret)
		rt_mutex_adjust_prio(current);
	return ret;
}

int rt_mutex_slowtrylock(rt_mutex *lock)
{
	int ret = 0;
	spin_lock(&lock->wait_lock);
	if (rt_mutex_owner(lock) != current) {
		ret = try_to_take_rt_mutex(lock, current);
		fixup_rt_mutex_waiters(lock);
	}
	spin_unlock(&lock->wait_lock);
	return ret;
}

void rt_mutex_slowunlock(rt_mutex *lock)
{
	spin_lock(&lock->wait_lock);
	if (!rt_mutex_has_waiters(lock)) {
		rt_mutex_store_owner(lock, 0);
		spin_unlock(&lock->wait_lock);
		return;
	}
	wakeup_next_waiter(lock);
	spin_unlock(&lock->wait_lock);
	// The waiter that boosted us is gone.
	rt_mutex_adjust_prio(current);
}

inline bool rt_mutex_fast_lock(rt_mutex *lock, int detect_deadlock)
{
	return !detect_deadlock && rt_mutex_cmpxchg(lock, nullptr, current);
}
}

extern "C" {

int rt_mutex_getprio(task_struct *task)
{
	if (!task_has_pi_waiters(task))
		return task->normal_prio;
	return min(task_top_pi_waiter(task)->pi_list_entry.prio, task->normal_prio);
}

void rt_mutex_adjust_prio(task_struct *task)
{
	unsigned long flags;
	spin_lock_irqsave(&task->pi_lock, flags);
	__rt_mutex_adjust_prio(task);
	spin_unlock_irqrestore(&task->pi_lock, flags);
}

void rt_mutex_adjust_pi(task_struct *task)
{
	unsigned long flags;
	spin_lock_irqsave(&task->pi_lock, flags);
	rt_mutex_waiter *waiter = task->pi_blocked_on;
	if (!waiter || waiter->list_entry.prio == task->prio) {
		spin_unlock_irqrestore(&task->pi_lock, flags);
		return;
	}
	spin_unlock_irqrestore(&task->pi_lock, flags);
	get_task_struct(task);
	rt_mutex_adjust_prio_chain(task, 0, nullptr, nullptr, task);
}

void __rt_mutex_init(rt_mutex *lock, const char *name)
{
	lock->owner = nullptr;
	spin_lock_init(&lock->wait_lock);
	plist_head_init(&lock->wait_list);
}

void rt_mutex_destroy(rt_mutex *lock)
{
	WARN_ON(rt_mutex_is_locked(lock));
}

void rt_mutex_lock(rt_mutex *lock)
{
	if (!rt_mutex_fast_lock(lock, 0))
		rt_mutex_slowlock(lock, TASK_UNINTERRUPTIBLE, nullptr, 0);
}

int rt_mutex_lock_interruptible(rt_mutex *lock, int detect_deadlock)
{
	if (rt_mutex_fast_lock(lock, detect_deadlock))
		return 0;
	return rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, nullptr, detect_deadlock);
}

int rt_mutex_timed_lock(rt_mutex *lock, hrtimer_sleeper *timeout, int detect_deadlock)
{
	if (rt_mutex_fast_lock(lock, detect_deadlock))
		return 0;
	return rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, timeout, detect_deadlock);
}

int rt_mutex_trylock(rt_mutex *lock)
{
	if (rt_mutex_cmpxchg(lock, nullptr, current))
		return 1;
	return rt_mutex_slowtrylock(lock);
}

void rt_mutex_unlock(rt_mutex *lock)
{
	if (!rt_mutex_cmpxchg(lock, current, nullptr))
		rt_mutex_slowunlock(lock);
}

void rt_mutex_init_proxy_locked(rt_mutex *lock, task_struct *proxy_owner)
{
	__rt_mutex_init(lock, nullptr);
	rt_mutex_set_owner(lock, proxy_owner, 0);
}

void rt_mutex_proxy_unlock(rt_mutex *lock, task_struct *proxy_owner)
{
	rt_mutex_set_owner(lock, nullptr, 0);
}

int rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task,
			      int detect_deadlock)
{
	spin_lock(&lock->wait_lock);
	mark_rt_mutex_waiters(lock);
	if (!rt_mutex_owner(lock) || try_to_steal_lock(lock, task)) {
		rt_mutex_set_owner(lock, task, 0);
		spin_unlock(&lock->wait_lock);
		return 1;
	}

	int ret = task_blocks_on_rt_mutex(lock, waiter, task, detect_deadlock);
	if (ret && !waiter->task) {
		// Made pending owner while the chain was walked.
		ret = 0;
	} else if (ret) {
		// The waiter lives on the caller's side: leave nothing of it on the lock.
		remove_waiter(lock, waiter, task);
		fixup_rt_mutex_waiters(lock);
	}
	spin_unlock(&lock->wait_lock);
	return ret;
}

int rt_mutex_finish_proxy_lock(rt_mutex *lock, hrtimer_sleeper *to, rt_mutex_waiter *waiter,
			       int detect_deadlock)
{
	spin_lock(&lock->wait_lock);
	set_current_state(TASK_INTERRUPTIBLE);
	int ret = __rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, to, waiter, detect_deadlock);
	set_current_state(TASK_RUNNING);
	if (waiter->task)
		remove_waiter(lock, waiter, current);
	fixup_rt_mutex_waiters(lock);
	spin_unlock(&lock->wait_lock);
	if (ret)
		rt_mutex_adjust_prio(current);
	return ret;
}

task_struct *rt_mutex_next_owner(rt_mutex *lock)
{
	if (!rt_mutex_has_waiters(lock))
		return nullptr;
	return rt_mutex_top_waiter(lock)->task;
}
}
