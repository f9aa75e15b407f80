// Counting semaphores. Every operation holds the internal lock with interrupts off, so up
// may be called from interrupt context.
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/semaphore.h>

namespace {

// Called with sem->lock held and interrupts off; returns with both again.
__sched int __down_common(semaphore *sem, long state, long timeout)
{
	task_struct *task = current;
	semaphore_waiter waiter;
	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = task;
	waiter.up = 0;

	for (;;) {
		if (signal_pending_state(state, task)) {
			list_del(&waiter.list);
			return -EINTR;
		}
		if (timeout <= 0) {
			list_del(&waiter.list);
			return -ETIME;
		}
		__atomic_store_n(&task->state, state, __ATOMIC_SEQ_CST);
		spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		spin_lock_irq(&sem->lock);
		// The waker already took us off the list.
		if (READ_ONCE(waiter.up))
			return 0;
	}
}

__sched int down_state(semaphore *sem, long state, long timeout)
{
	unsigned long flags;
	int ret = 0;
	spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		ret = __down_common(sem, state, timeout);
	spin_unlock_irqrestore(&sem->lock, flags);
	return ret;
}

} // namespace

extern "C" {

__sched void down(semaphore *sem) { down_state(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
__sched int down_interruptible(semaphore *sem) { return down_state(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
__sched int down_killable(semaphore *sem) { return down_state(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT); }
__sched int down_timeout(semaphore *sem, long jiffies) { return down_state(sem, TASK_UNINTERRUPTIBLE, jiffies); }

// 0 when a unit was taken, 1 when none was free.
int down_trylock(semaphore *sem)
{
	unsigned long flags;
	int taken = 0;
	spin_lock_irqsave(&sem->lock, flags);
	if (sem->count > 0) {
		sem->count--;
		taken = 1;
	}
	spin_unlock_irqrestore(&sem->lock, flags);
	return !taken;
}

void up(semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list))) {
		sem->count++;
	} else {
		semaphore_waiter *waiter = list_first_entry(&sem->wait_list, semaphore_waiter, list);
		list_del(&waiter->list);
		waiter->up = 1;
		wake_up_process(waiter->task);
	}
	spin_unlock_irqrestore(&sem->lock, flags);
}
}
