// Waking a wait queue: the walk that calls each entry's wake function, the default wake
// function that wakes the entry's task, and the completions built on them.
#include <quorv/completion.h>
#include <quorv/export.h>
#include <quorv/sched.h>
#include <quorv/wait.h>

extern "C" {

// The entry's private_ must hold the task to wake. The result goes back to the walk: a zero means
// this entry does not use up one of the exclusive wake-ups.
int default_wake_function(wait_queue_t *curr, unsigned mode, int sync, void *key)
{
	return try_to_wake_up((task_struct *)curr->private_, mode, sync);
}

// Walks from the head; the next link is taken first so that a wake function may unlink.
void __wake_up_common(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, int wake_flags, void *key)
{
	list_head *next;
	for (list_head *pos = q->task_list.next; pos != &q->task_list; pos = next) {
		next = pos->next;
		wait_queue_t *curr = container_of(pos, wait_queue_t, task_list);
		// Read before the call, because the wake function may unlink the entry and its owner may
		// then reuse the memory.
		unsigned int flags = curr->flags;
		// The count drops only for an exclusive entry that was really woken. With nr_exclusive 1
		// and entries shared, shared, exclusive, exclusive, the walk stops after the third. With 0
		// the first decrement gives -1, so the walk never stops early and wakes everyone.
		if (curr->func(curr, mode, wake_flags, key) && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_common(q, mode, nr_exclusive, 0, key);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(__wake_up);

// For callers that already hold q->lock; taking it again here would deadlock. At most one
// exclusive waiter is woken.
void __wake_up_locked(wait_queue_head_t *q, unsigned int mode) { __wake_up_common(q, mode, 1, 0, nullptr); }

// The waker is about to sleep: the woken task may run on its CPU. Waking several at once
// gives no such hint.
void __wake_up_sync_key(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	if (!q)
		return;
	// Any non-zero count sets the hint; 0, which wakes everyone, clears it.
	int wake_flags = nr_exclusive ? 1 : 0;
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_common(q, mode, nr_exclusive, wake_flags, key);
	spin_unlock_irqrestore(&q->lock, flags);
}

void __wake_up_sync(wait_queue_head_t *q, unsigned int mode, int nr_exclusive)
{
	__wake_up_sync_key(q, mode, nr_exclusive, nullptr);
}
void __wake_up_locked_key(wait_queue_head_t *q, unsigned int mode, void *key) { __wake_up_common(q, mode, 1, 0, key); }
}

extern "C" {

void complete(completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	// Raised before the wake and under the same lock, so the woken waiter finds it. With nobody
	// waiting it stays, and the next wait returns at once.
	x->done++;
	__wake_up_common(&x->wait, TASK_NORMAL, 1, 0, nullptr);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}
EXPORT_SYMBOL(complete);

void complete_all(completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	// A count large enough for all waiters, not a flag: each waiter still takes one off, so the
	// completion must be initialised again before it is reused.
	x->done += 0x7fffffffU;
	__wake_up_common(&x->wait, TASK_NORMAL, 0, 0, nullptr);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

int completion_done(completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	// Read under the lock, so a non-zero answer cannot come from the middle of a complete() that
	// still holds it.
	int ret = x->done != 0;
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

int try_wait_for_completion(completion *x)
{
	unsigned long flags;
	int ret = 0;
	spin_lock_irqsave(&x->wait.lock, flags);
	// Takes one completion if there is one and never sleeps for it; 0 leaves the count alone.
	if (x->done) {
		x->done--;
		ret = 1;
	}
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}
}

namespace {

bool completion_wait_interrupted(long state)
{
	task_struct *me = current;
	// A killable wait ends on a fatal signal alone; other states are judged by
	// signal_pending_state.
	if (state == TASK_KILLABLE)
		return fatal_signal_pending(me);
	return signal_pending_state(state, me);
}

// Waits for one completion in the given task state; the result is what is left of timeout
// (at least 1) when one was consumed, 0 on time-out, -ERESTARTSYS on a signal.
__sched long wait_for_common(completion *x, long timeout, long state)
{
	// May reschedule even when the completion is already done, so callers must be able to sleep.
	_cond_resched();
	spin_lock_irq(&x->wait.lock);
	if (!x->done) {
		DECLARE_WAITQUEUE(wait, current);
		// Exclusive and at the tail: one complete() wakes one waiter, in order of arrival.
		wait.flags |= WQ_FLAG_EXCLUSIVE;
		__add_wait_queue_tail(&x->wait, &wait);
		do {
			if (completion_wait_interrupted(state)) {
				timeout = -ERESTARTSYS;
				break;
			}
			// Set while the lock is still held. A complete() that follows the test of done then
			// finds the task in its sleeping state, and the wake-up is not lost.
			set_current_state(state);
			spin_unlock_irq(&x->wait.lock);
			timeout = schedule_timeout(timeout);
			spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__remove_wait_queue(&x->wait, &wait);
		__set_current_state(TASK_RUNNING);
		// A completion wins over a time-out: if the timer ran out (timeout 0) but done is 1, it is
		// consumed and the result is 1.
		if (!x->done) {
			spin_unlock_irq(&x->wait.lock);
			return timeout;
		}
	}
	x->done--;
	spin_unlock_irq(&x->wait.lock);
	return timeout ? timeout : 1;
}

}  // namespace

extern "C" {

__sched void wait_for_completion(completion *x) { wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE); }
EXPORT_SYMBOL(wait_for_completion);

__sched unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout)
{
	// An uninterruptible wait never yields -ERESTARTSYS, so the unsigned result is 0 or the time
	// left.
	return wait_for_common(x, timeout, TASK_UNINTERRUPTIBLE);
}

__sched int wait_for_completion_interruptible(completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	// The time left means nothing without a limit, so success becomes 0.
	return t == -ERESTARTSYS ? (int)t : 0;
}

__sched long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, timeout, TASK_INTERRUPTIBLE);
}

__sched int wait_for_completion_killable(completion *x)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -ERESTARTSYS ? (int)t : 0;
}
}

namespace {

__sched long sleep_on_common(wait_queue_head_t *q, int state, long timeout)
{
	wait_queue_t wait;
	init_waitqueue_entry(&wait, current);
	// Set before the entry is queued, so a waker that finds the entry also finds a task it can
	// wake.
	__set_current_state(state);
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue(q, &wait);
	// Releases the lock without restoring interrupts; the saved flags are put back by the last
	// unlock.
	spin_unlock(&q->lock);
	timeout = schedule_timeout(timeout);
	spin_lock_irq(&q->lock);
	__remove_wait_queue(q, &wait);
	spin_unlock_irqrestore(&q->lock, flags);
	return timeout;
}

}  // namespace

extern "C" {

__sched void interruptible_sleep_on(wait_queue_head_t *q) { sleep_on_common(q, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }

__sched long interruptible_sleep_on_timeout(wait_queue_head_t *q, long timeout)
{
	return sleep_on_common(q, TASK_INTERRUPTIBLE, timeout);
}

__sched void sleep_on(wait_queue_head_t *q) { sleep_on_common(q, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }

__sched long sleep_on_timeout(wait_queue_head_t *q, long timeout) { return sleep_on_common(q, TASK_UNINTERRUPTIBLE, timeout); }
}
