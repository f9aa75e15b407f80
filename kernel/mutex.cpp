// Mutexes: an atomic fast path, spinning on a running owner, then a FIFO of sleepers that
// the unlocker wakes one at a time.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>

namespace {

// The holder's thread record sits at the base of its kernel stack.
thread_info *current_thread_record() { return (thread_info *)current->stack; }

void mutex_set_owner(mutex *lock) { lock->owner = current_thread_record(); }

int mutex_count_xchg(mutex *lock, int value)
{
	return __atomic_exchange_n(&lock->count.counter, value, __ATOMIC_SEQ_CST);
}

bool mutex_count_claim(mutex *lock)
{
	int expected = 1;
	return __atomic_compare_exchange_n(&lock->count.counter, &expected, 0, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_SEQ_CST);
}

// Spin while the owner runs: handing over between running tasks costs less than two
// context switches. Returns true when the lock was taken.
bool mutex_optimistic_spin(mutex *lock, task_struct *task)
{
	for (;;) {
		// The owner may be waiting for the big kernel lock we hold.
		if (task->lock_depth >= 0)
			return false;
		thread_info *owner = READ_ONCE(lock->owner);
		if (owner && !mutex_spin_on_owner(lock, owner))
			return false;
		if (mutex_count_claim(lock)) {
			mutex_set_owner(lock);
			return true;
		}
		// No owner yet: the lock may be between its acquisition and the owner store.
		if (!owner && (need_resched() || task->prio < MAX_RT_PRIO))
			return false;
		__asm__ __volatile__("rep; nop" : : : "memory");
	}
}

__sched int __mutex_lock_common(mutex *lock, long state)
{
	task_struct *task = current;
	if (mutex_optimistic_spin(lock, task))
		return 0;

	spin_lock(&lock->wait_lock);
	mutex_waiter waiter;
	list_add_tail(&waiter.list, &lock->wait_list);
	waiter.task = task;

	// -1, not 0: others may be queued, so the unlock must take the slow path.
	if (mutex_count_xchg(lock, -1) != 1) {
		for (;;) {
			if (mutex_count_xchg(lock, -1) == 1)
				break;
			if (unlikely(signal_pending_state(state, task))) {
				list_del(&waiter.list);
				spin_unlock(&lock->wait_lock);
				return -EINTR;
			}
			__atomic_store_n(&task->state, state, __ATOMIC_SEQ_CST);
			spin_unlock(&lock->wait_lock);
			schedule();
			spin_lock(&lock->wait_lock);
		}
	}

	list_del(&waiter.list);
	mutex_set_owner(lock);
	if (list_empty(&lock->wait_list))
		__atomic_store_n(&lock->count.counter, 0, __ATOMIC_SEQ_CST);
	spin_unlock(&lock->wait_lock);
	return 0;
}

__sched noinline void __mutex_lock_slowpath(mutex *lock) { __mutex_lock_common(lock, TASK_UNINTERRUPTIBLE); }

// The woken task competes again; a spinner or a newcomer may take the lock first.
noinline void __mutex_unlock_slowpath(mutex *lock)
{
	spin_lock(&lock->wait_lock);
	__atomic_store_n(&lock->count.counter, 1, __ATOMIC_SEQ_CST);
	if (!list_empty(&lock->wait_list)) {
		mutex_waiter *waiter = list_first_entry(&lock->wait_list, mutex_waiter, list);
		wake_up_process(waiter->task);
	}
	spin_unlock(&lock->wait_lock);
}

bool mutex_fastpath_lock(mutex *lock)
{
	return __atomic_sub_fetch(&lock->count.counter, 1, __ATOMIC_SEQ_CST) >= 0;
}

__sched int mutex_lock_state(mutex *lock, long state)
{
	_cond_resched();
	int ret = mutex_fastpath_lock(lock) ? 0 : __mutex_lock_common(lock, state);
	if (!ret)
		mutex_set_owner(lock);
	return ret;
}

} // namespace

extern "C" {

void __mutex_init(mutex *lock, const char *, lock_class_key *)
{
	lock->count.counter = 1;
	spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
	lock->owner = nullptr;
}
EXPORT_SYMBOL(__mutex_init);

__sched void mutex_lock(mutex *lock)
{
	_cond_resched();
	if (!mutex_fastpath_lock(lock))
		__mutex_lock_slowpath(lock);
	mutex_set_owner(lock);
}
EXPORT_SYMBOL(mutex_lock);

__sched int mutex_lock_interruptible(mutex *lock) { return mutex_lock_state(lock, TASK_INTERRUPTIBLE); }
__sched int mutex_lock_killable(mutex *lock) { return mutex_lock_state(lock, TASK_KILLABLE); }

int mutex_trylock(mutex *lock)
{
	if (!mutex_count_claim(lock))
		return 0;
	mutex_set_owner(lock);
	return 1;
}

void mutex_unlock(mutex *lock)
{
	lock->owner = nullptr;
	if (__atomic_add_fetch(&lock->count.counter, 1, __ATOMIC_SEQ_CST) <= 0)
		__mutex_unlock_slowpath(lock);
}
EXPORT_SYMBOL(mutex_unlock);

int atomic_dec_and_mutex_lock(atomic_t *cnt, mutex *lock)
{
	int count = READ_ONCE(cnt->counter);
	while (count != 1) {
		if (__atomic_compare_exchange_n(&cnt->counter, &count, count - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return 0;
	}
	mutex_lock(lock);
	if (__atomic_sub_fetch(&cnt->counter, 1, __ATOMIC_SEQ_CST) == 0)
		return 1;
	mutex_unlock(lock);
	return 0;
}
}
