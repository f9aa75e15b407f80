// Priority-inheritance futexes: the kernel state of a contended PI futex, shared by its
// waiters and linked to its owner, and its hand-over when the owner dies.
#include "futex_internal.h"

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/futex.h>
#include <quorv/list.h>
#include <quorv/pid.h>
#include <quorv/rcupdate.h>
#include <quorv/rtmutex.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace futex_internal {

int refill_pi_state_cache(void)
{
	if (likely(current->pi_state_cache))
		return 0;
	auto *pi_state = (futex_pi_state *)kzalloc(sizeof(futex_pi_state), GFP_KERNEL);
	if (!pi_state)
		return -ENOMEM;
	INIT_LIST_HEAD(&pi_state->list);
	pi_state->refcount.counter = 1;
	current->pi_state_cache = pi_state;
	return 0;
}

futex_pi_state *alloc_pi_state(void)
{
	futex_pi_state *pi_state = current->pi_state_cache;
	WARN_ON(!pi_state);
	current->pi_state_cache = nullptr;
	return pi_state;
}

void free_pi_state(futex_pi_state *pi_state)
{
	if (__atomic_sub_fetch(&pi_state->refcount.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	// Nobody waits any more: the owner keeps the futex through its user word alone.
	if (task_struct *owner = pi_state->owner) {
		spin_lock_irq(&owner->pi_lock);
		list_del_init(&pi_state->list);
		spin_unlock_irq(&owner->pi_lock);
		rt_mutex_proxy_unlock(&pi_state->pi_mutex, owner);
	}
	if (current->pi_state_cache) {
		kfree(pi_state);
		return;
	}
	pi_state->owner = nullptr;
	pi_state->refcount.counter = 1;
	current->pi_state_cache = pi_state;
}

int lookup_pi_state(u32 uval, futex_hash_bucket *hb, const futex_key *key, futex_pi_state **ps)
{
	pid_t pid = (pid_t)(uval & FUTEX_TID_MASK);
	int ret = 1;

	// A waiter already queued holds the state.
	for_each_waiter(hb, key, [&](futex_q *q) {
		futex_pi_state *pi_state = q->pi_state;
		// A plain waiter on a PI word: the word is misused.
		if (unlikely(!pi_state)) {
			ret = -EINVAL;
			return false;
		}
		if (pid && pi_state->owner && pid != task_pid_vnr(pi_state->owner)) {
			ret = -EINVAL;
			return false;
		}
		__atomic_add_fetch(&pi_state->refcount.counter, 1, __ATOMIC_SEQ_CST);
		*ps = pi_state;
		ret = 0;
		return false;
	});
	if (ret <= 0)
		return ret;

	// The first waiter: a state owned by the task the word names.
	if (!pid)
		return -ESRCH;
	rcu_read_lock();
	task_struct *p = find_task_by_vpid(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	if (!p)
		return -ESRCH;

	// An exiting owner may still hand its states on; once that is done it owns nothing.
	spin_lock_irq(&p->pi_lock);
	if (unlikely(p->flags & TASKF_EXITING)) {
		ret = (p->flags & TASKF_EXIT_PI_DONE) ? -ESRCH : -EAGAIN;
		spin_unlock_irq(&p->pi_lock);
		put_task_struct(p);
		return ret;
	}
	futex_pi_state *pi_state = alloc_pi_state();
	rt_mutex_init_proxy_locked(&pi_state->pi_mutex, p);
	pi_state->key = *key;
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &p->pi_state_list);
	pi_state->owner = p;
	spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	*ps = pi_state;
	return 0;
}

}  // namespace futex_internal

using namespace futex_internal;

extern "C" void exit_pi_state_list(task_struct *curr)
{
	list_head *head = &curr->pi_state_list;
	if (!futex_cmpxchg_enabled)
		return;

	// The bucket lock comes before pi_lock: drop pi_lock to take it, then check that the
	// state is still the first one.
	spin_lock_irq(&curr->pi_lock);
	while (!list_empty(head)) {
		list_head *next = head->next;
		futex_pi_state *pi_state = container_of(next, futex_pi_state, list);
		futex_key key = pi_state->key;
		futex_hash_bucket *hb = hash_futex(&key);
		spin_unlock_irq(&curr->pi_lock);

		spin_lock(&hb->lock);
		spin_lock_irq(&curr->pi_lock);
		if (head->next != next) {
			spin_unlock(&hb->lock);
			continue;
		}
		WARN_ON(pi_state->owner != curr);
		list_del_init(&pi_state->list);
		pi_state->owner = nullptr;
		spin_unlock_irq(&curr->pi_lock);

		// The top waiter becomes the owner and fixes the user word.
		rt_mutex_unlock(&pi_state->pi_mutex);
		spin_unlock(&hb->lock);
		spin_lock_irq(&curr->pi_lock);
	}
	spin_unlock_irq(&curr->pi_lock);
}
