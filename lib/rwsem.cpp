// Reader-writer semaphores: the fast paths are single atomic additions (asm/rwsem.h); the
// slow paths queue waiters in arrival order and hand the lock over to them directly.
#include <asm/rwsem.h>
#include <quorv/export.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>

namespace {

long rwsem_atomic_update(long delta, rw_semaphore *sem)
{
	return __atomic_add_fetch(&sem->count, delta, __ATOMIC_SEQ_CST);
}

// Grants the lock to one waiter: its record may vanish as soon as task is cleared.
void rwsem_grant(rwsem_waiter *waiter)
{
	list_del(&waiter->list);
	task_struct *tsk = waiter->task;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&waiter->task, nullptr, __ATOMIC_SEQ_CST);
	wake_up_process(tsk);
	put_task_struct(tsk);
}

// Called with wait_lock held and a non-empty queue. Hands the lock to the writer at the
// head, or to every reader up to the first writer in one addition.
rw_semaphore *__rwsem_do_wake(rw_semaphore *sem, bool downgrading)
{
	if (!downgrading) {
		// Claim the lock for the waiters; an active locker left will wake them itself.
		for (;;) {
			long old = rwsem_atomic_update(RWSEM_ACTIVE_BIAS, sem) - RWSEM_ACTIVE_BIAS;
			if (!(old & RWSEM_ACTIVE_MASK))
				break;
			if (rwsem_atomic_update(-RWSEM_ACTIVE_BIAS, sem) != 0)
				return sem;
		}
	}

	rwsem_waiter *waiter = list_first_entry(&sem->wait_list, rwsem_waiter, list);
	if (waiter->flags & RWSEM_WAITING_FOR_WRITE) {
		// Downgrading keeps the lock shared: a writer must wait for the readers.
		if (!downgrading)
			rwsem_grant(waiter);
		return sem;
	}

	long readers = 0;
	for (rwsem_waiter *w : list_entries(&sem->wait_list, &rwsem_waiter::list)) {
		if (!(w->flags & RWSEM_WAITING_FOR_READ))
			break;
		readers++;
	}

	// Each reader's waiting bias becomes an active read bias; our claim counts for one.
	long delta = readers * (RWSEM_ACTIVE_BIAS - RWSEM_WAITING_BIAS);
	if (!downgrading)
		delta -= RWSEM_ACTIVE_BIAS;
	rwsem_atomic_update(delta, sem);

	while (readers--)
		rwsem_grant(list_first_entry(&sem->wait_list, rwsem_waiter, list));
	return sem;
}

// Queue, turn this locker's share of the count into one waiting bias, and sleep until a
// releaser grants the lock.
rw_semaphore *rwsem_down_failed_common(rw_semaphore *sem, rwsem_waiter *waiter, long adjustment)
{
	task_struct *tsk = current;
	set_current_state(TASK_UNINTERRUPTIBLE);

	spin_lock_irq(&sem->wait_lock);
	waiter->task = tsk;
	get_task_struct(tsk);
	list_add_tail(&waiter->list, &sem->wait_list);

	long count = rwsem_atomic_update(adjustment, sem);
	if (!(count & RWSEM_ACTIVE_MASK))
		sem = __rwsem_do_wake(sem, false);
	spin_unlock_irq(&sem->wait_lock);

	while (__atomic_load_n(&waiter->task, __ATOMIC_SEQ_CST)) {
		schedule();
		set_current_state(TASK_UNINTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
	return sem;
}

} // namespace

extern "C" {

void __init_rwsem(rw_semaphore *sem, const char *, lock_class_key *)
{
	sem->count = RWSEM_UNLOCKED_VALUE;
	spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}
EXPORT_SYMBOL(__init_rwsem);

rw_semaphore *rwsem_down_read_failed(rw_semaphore *sem)
{
	rwsem_waiter waiter;
	waiter.flags = RWSEM_WAITING_FOR_READ;
	return rwsem_down_failed_common(sem, &waiter, RWSEM_WAITING_BIAS - RWSEM_ACTIVE_BIAS);
}

rw_semaphore *rwsem_down_write_failed(rw_semaphore *sem)
{
	rwsem_waiter waiter;
	waiter.flags = RWSEM_WAITING_FOR_WRITE;
	return rwsem_down_failed_common(sem, &waiter, -RWSEM_ACTIVE_BIAS);
}

rw_semaphore *rwsem_wake(rw_semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		sem = __rwsem_do_wake(sem, false);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	return sem;
}

rw_semaphore *rwsem_downgrade_wake(rw_semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		sem = __rwsem_do_wake(sem, true);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	return sem;
}

void down_read(rw_semaphore *sem)
{
	_cond_resched();
	__down_read(sem);
}
EXPORT_SYMBOL(down_read);

void down_write(rw_semaphore *sem)
{
	_cond_resched();
	__down_write(sem);
}
EXPORT_SYMBOL(down_write);

int down_read_trylock(rw_semaphore *sem)
{
	long count = READ_ONCE(sem->count);
	while (count >= 0) {
		if (__atomic_compare_exchange_n(&sem->count, &count, count + RWSEM_ACTIVE_READ_BIAS, false,
						__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return 1;
	}
	return 0;
}

int down_write_trylock(rw_semaphore *sem)
{
	long expected = RWSEM_UNLOCKED_VALUE;
	return __atomic_compare_exchange_n(&sem->count, &expected, RWSEM_ACTIVE_WRITE_BIAS, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void up_read(rw_semaphore *sem) { __up_read(sem); }
EXPORT_SYMBOL(up_read);
void up_write(rw_semaphore *sem) { __up_write(sem); }
EXPORT_SYMBOL(up_write);
void downgrade_write(rw_semaphore *sem) { __downgrade_write(sem); }
}
