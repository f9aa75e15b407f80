// Installing and removing handlers on a line, threaded handlers with their kernel threads,
// nested disabling, wake-up arming and affinity.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>
#include <quorv/wait.h>

#include "internals.h"

namespace {
// Requests build an action, and __setup_irq creates its thread, appends it to the line's chain and
// starts the line for the first handler. Freeing unlinks the action, waits for running handlers,
// then stops the thread. Disabling nests through desc->depth. The hard handler and its thread talk
// through bits in thread_flags, and synchronize_irq watches IRQ_INPROGRESS and threads_active.
// Status and chain change under desc->lock, and where the chip's bus lock is used it is taken
// outside that lock.
void bus_lock(struct irq_desc *desc)
{
	if (desc->chip->bus_lock)
		desc->chip->bus_lock(desc->irq);
}

void bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->chip->bus_sync_unlock)
		desc->chip->bus_sync_unlock(desc->irq);
}

// Lock held.
int setup_affinity(unsigned int irq, struct irq_desc *desc)
{
	if (!desc->chip->set_affinity)
		return 0;
	// A mask chosen earlier is kept only while one of its CPUs is online. An affinity of CPU 3
	// with just CPUs 0 and 1 online loses its mark and is replaced by the online part of the
	// default mask.
	if (desc->status & (IRQ_AFFINITY_SET | IRQ_NO_BALANCING)) {
		if (cpumask_intersects(&desc->affinity, cpu_online_mask))
			goto set;
		desc->status &= ~IRQ_AFFINITY_SET;
	}
	cpumask_and(&desc->affinity, cpu_online_mask, &irq_default_affinity);
set:
	desc->chip->set_affinity(irq, &desc->affinity);
	return 0;
}

// Threads are only flagged here, because callers hold desc->lock and moving a task may sleep. Each
// thread moves itself in irq_thread_check_affinity before its next run.
void mark_threads_affinity(struct irq_desc *desc)
{
	for (irqaction *a = desc->action; a; a = a->next)
		if (a->thread)
			set_bit(IRQTF_AFFINITY, &a->thread_flags);
}

// The primary handler of an action that only has a thread function.
irqreturn_t irq_default_primary_handler(int, void *) { return IRQ_WAKE_THREAD; }

// A nested-thread line's parent calls the thread function itself; the primary never runs.
irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

// Sleeps until the hard handler asks for a run; -1 when the thread is to stop. The state is
// set before the stop request is looked at: a kthread_stop() whose wake-up came between the
// two would otherwise find the thread still running and leave it asleep for good.
int irq_wait_for_interrupt(irqaction *action)
{
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		// Testing and clearing are one step. Several interrupts before this point fold into a
		// single run, and one that arrives after it causes another run.
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return 0;
		}
		schedule();
		// Set again before the loop repeats its tests, so that a wake-up between those tests and
		// schedule() is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
	return -1;
}

// A one-shot line stays masked while its thread runs: unmask it unless it was disabled.
void irq_finalize_oneshot(unsigned int irq, struct irq_desc *desc)
{
	bus_lock(desc);
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	if (!(desc->status & IRQ_DISABLED) && (desc->status & IRQ_MASKED)) {
		desc->status &= ~IRQ_MASKED;
		desc->chip->unmask(irq);
	}
	_spin_unlock_irqrestore(&desc->lock, flags);
	bus_sync_unlock(desc);
}

void irq_thread_check_affinity(struct irq_desc *desc, irqaction *action)
{
	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	cpumask mask;
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	// Copied under the lock so the mask is consistent, and applied after the unlock because
	// set_cpus_allowed_ptr may sleep.
	cpumask_copy(&mask, &desc->affinity);
	_spin_unlock_irqrestore(&desc->lock, flags);
	set_cpus_allowed_ptr(current, &mask);
}

int irq_thread(void *data)
{
	auto *action = (irqaction *)data;
	struct irq_desc *desc = irq_to_desc(action->irq);
	sched_param param = {.sched_priority = MAX_USER_RT_PRIO / 2};
	sched_setscheduler(current, SCHED_FIFO, &param);
	// Read once for the thread's life. __setup_irq settles IRQ_ONESHOT before it first wakes the
	// thread.
	bool oneshot = desc->status & IRQ_ONESHOT;
	// Marks the task as a handler thread for exit_irq_thread, and is cleared on the normal way
	// out.
	current->irqaction = action;

	while (!irq_wait_for_interrupt(action)) {
		irq_thread_check_affinity(desc, action);
		// The count covers the thread function and the unmasking after it, and synchronize_irq
		// waits for it to reach zero.
		__atomic_add_fetch(&desc->threads_active.counter, 1, __ATOMIC_SEQ_CST);

		unsigned long flags = _spin_lock_irqsave(&desc->lock);
		if (desc->status & IRQ_DISABLED) {
			// Replayed when the line is enabled again.
			desc->status |= IRQ_PENDING;
			_spin_unlock_irqrestore(&desc->lock, flags);
		} else {
			_spin_unlock_irqrestore(&desc->lock, flags);
			action->thread_fn(action->irq, action->dev_id);
			if (oneshot)
				irq_finalize_oneshot(action->irq, desc);
		}

		// Only the last active thread wakes the waiters: with two running, going from 2 to 1 wakes
		// nobody and from 1 to 0 does.
		if (__atomic_sub_fetch(&desc->threads_active.counter, 1, __ATOMIC_SEQ_CST) == 0 &&
		    waitqueue_active(&desc->wait_for_threads))
			wake_up(&desc->wait_for_threads);
	}
	current->irqaction = nullptr;
	return 0;
}

void irq_thread_release(irqaction *action)
{
	task_struct *t = action->thread;
	if (!t)
		return;
	// A thread that died by itself is not stopped again, but the reference taken in __setup_irq
	// still has to be dropped.
	if (!test_bit(IRQTF_DIED, &action->thread_flags))
		kthread_stop(t);
	put_task_struct(t);
	action->thread = nullptr;
}

// Call without desc->lock, since creating the thread may sleep. The thread is made before the lock
// is taken, so failures after that point release it again. On an error the action is not linked
// and stays the caller's to free.
int __setup_irq(unsigned int irq, struct irq_desc *desc, irqaction *newa)
{
	if (!desc)
		return -EINVAL;
	if (desc->chip == &no_irq_chip)
		return -ENOSYS;

	if (newa->flags & IRQF_SAMPLE_RANDOM)
		rand_initialize_irq(irq);
	// irq_finalize_oneshot unmasks the line after any one thread has finished, so it could not
	// keep a line masked for several handlers.
	if ((newa->flags & IRQF_ONESHOT) && (newa->flags & IRQF_SHARED))
		return -EINVAL;
	if (desc->status & IRQ_NESTED_THREAD) {
		if (!newa->thread_fn)
			return -EINVAL;
		newa->handler = irq_nested_primary_handler;
	} else if (newa->thread_fn) {
		task_struct *t = kthread_create_ve(&ve0, irq_thread, newa, "irq/%d-%s", irq, newa->name);
		if (IS_ERR(t))
			return PTR_ERR(t);
		// Keeps the task_struct valid until irq_thread_release, even if the thread exits earlier.
		get_task_struct(t);
		newa->thread = t;
	}

	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	irqaction **p = &desc->action;
	irqaction *old = *p;
	int shared = 0;
	if (old) {
		// Both sides must allow sharing, and the XOR must leave no trigger bit: a rising-edge
		// request on a falling-edge line leaves two and gets -EBUSY. Comparing with the head is
		// enough, because later entries had to pass this same test.
		if (!((old->flags & newa->flags) & IRQF_SHARED) ||
		    ((old->flags ^ newa->flags) & IRQF_TRIGGER_MASK)) {
			_spin_unlock_irqrestore(&desc->lock, flags);
			irq_thread_release(newa);
			return -EBUSY;
		}
		// Moves p to the null link at the end, so the new handler is appended and runs last.
		do {
			p = &old->next;
			old = *p;
		} while (old);
		shared = 1;
	}

	if (!shared) {
		irq_chip_set_defaults(desc->chip);
		init_waitqueue_head(&desc->wait_for_threads);
		if (newa->flags & IRQF_TRIGGER_MASK) {
			int ret = __irq_set_trigger(desc, irq, newa->flags & IRQF_TRIGGER_MASK);
			if (ret) {
				_spin_unlock_irqrestore(&desc->lock, flags);
				irq_thread_release(newa);
				return ret;
			}
		}
		// State left from the line's previous use must be gone before the chip starts it.
		desc->status &= ~(IRQ_AUTODETECT | IRQ_WAITING | IRQ_ONESHOT | IRQ_INPROGRESS |
				  IRQ_SPURIOUS_DISABLED);
		if (newa->flags & IRQF_ONESHOT)
			desc->status |= IRQ_ONESHOT;
		// Makes handle_IRQ_event leave interrupts off while the handlers of a message-signalled
		// line run.
		if (desc->msi_desc)
			newa->flags |= IRQF_DISABLED;
		// Depth 0 means enabled. An IRQ_NOAUTOEN line is left disabled at depth 1, so a single
		// enable_irq() turns it on.
		if (!(desc->status & IRQ_NOAUTOEN)) {
			desc->depth = 0;
			desc->status &= ~IRQ_DISABLED;
			desc->chip->startup(irq);
		} else {
			desc->depth = 1;
		}
		// Has to come before setup_affinity, which tests this bit to decide whether to keep the
		// present mask.
		if (newa->flags & IRQF_NOBALANCING)
			desc->status |= IRQ_NO_BALANCING;
		setup_affinity(irq, desc);
	} else if ((newa->flags & IRQF_TRIGGER_MASK) &&
		   (newa->flags & IRQF_TRIGGER_MASK) != (desc->status & IRQ_TYPE_SENSE_MASK)) {
		// A trigger that differs from the line's setting is only reported, and the handler is
		// still added.
		printk(KERN_WARNING "IRQ %d uses trigger mode %d; requested %d\n", irq,
		       (int)(desc->status & IRQ_TYPE_SENSE_MASK), (int)(newa->flags & IRQF_TRIGGER_MASK));
	}

	// irq_thread finds its descriptor through this field, so it is set before the thread is first
	// woken.
	newa->irq = irq;
	*p = newa;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;

	// A line switched off as unhandled may have got the handler it was missing.
	if (shared && (desc->status & IRQ_SPURIOUS_DISABLED)) {
		// Takes back one disable level. The counts were zeroed just above, so the enlarged chain
		// starts with a fresh record.
		desc->status &= ~IRQ_SPURIOUS_DISABLED;
		__enable_irq(desc, irq, false);
	}
	_spin_unlock_irqrestore(&desc->lock, flags);
	if (newa->thread)
		wake_up_process(newa->thread);
	// The /proc calls wait for the unlock because register_handler_proc takes desc->lock itself,
	// in name_unique.
	register_irq_proc(irq, desc);
	// register_handler_proc skips an action whose dir is already set.
	newa->dir = nullptr;
	register_handler_proc(irq, newa);
	return 0;
}

// Returns the unlinked action, or null if no action has this dev_id. free_irq frees the result,
// while remove_irq ignores it because that action belongs to its caller.
irqaction *__free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	// p addresses the link that leads to the action, so the head and later entries are unlinked
	// the same way.
	irqaction **p = &desc->action;
	irqaction *action;
	for (;;) {
		action = *p;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			_spin_unlock_irqrestore(&desc->lock, flags);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		p = &action->next;
	}
	*p = action->next;
	if (!desc->action) {
		desc->status |= IRQ_DISABLED;
		if (desc->chip->shutdown)
			desc->chip->shutdown(irq);
		else
			desc->chip->disable(irq);
	}
	_spin_unlock_irqrestore(&desc->lock, flags);
	unregister_handler_proc(irq, action);
	// A handler on another CPU may still be using the unlinked action, so the wait comes before
	// its thread is stopped and the action is handed back.
	synchronize_irq(irq);
	irq_thread_release(action);
	return action;
}
}  // namespace

extern "C" {
void __disable_irq(struct irq_desc *desc, unsigned int irq, bool suspend)
{
	if (suspend) {
		// Such a line gets neither the mark nor a disable level, and resume_device_irqs passes it
		// over for lack of the mark.
		if (!desc->action || (desc->action->flags & IRQF_NO_SUSPEND))
			return;
		desc->status |= IRQ_SUSPENDED;
	}
	// Only the step from 0 to 1 reaches the chip. Two disables give depth 2, and two enables are
	// then needed.
	if (!desc->depth++) {
		desc->status |= IRQ_DISABLED;
		desc->chip->disable(irq);
	}
}

void __enable_irq(struct irq_desc *desc, unsigned int irq, bool resume)
{
	if (resume)
		desc->status &= ~IRQ_SUSPENDED;
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(1, KERN_WARNING "Unbalanced enable for IRQ %d\n", irq);
		break;
	case 1:
		// The remaining level belongs to suspend. A driver's enable_irq() in that state is refused
		// with the warning, while the resume form has cleared the bit above and gets through.
		if (desc->status & IRQ_SUSPENDED)
			goto err_out;
		desc->status = (desc->status & ~IRQ_DISABLED) | IRQ_NOPROBE;
		// Replays an interrupt recorded as IRQ_PENDING while the line was off.
		check_irq_resend(desc, irq);
		desc->depth--;
		break;
	default:
		desc->depth--;
	}
}

// Waits for hard handlers first, then sleeps until the threads are done. Neither this nor
// disable_irq() may be called from the line's own handler, which would wait for itself.
void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	bool inprogress;
	do {
		// Spins without the lock, and the memory clobber makes the compiler reload status on each
		// turn. The locked read below then confirms what was seen.
		while (desc->status & IRQ_INPROGRESS)
			__asm__ __volatile__("pause" ::: "memory");
		unsigned long flags = _spin_lock_irqsave(&desc->lock);
		inprogress = desc->status & IRQ_INPROGRESS;
		_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
	wait_event(desc->wait_for_threads, !__atomic_load_n(&desc->threads_active.counter, __ATOMIC_SEQ_CST));
}
EXPORT_SYMBOL(synchronize_irq);

// Returns while a handler may still be running; disable_irq adds the wait.
void disable_irq_nosync(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	bus_lock(desc);
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	__disable_irq(desc, irq, false);
	_spin_unlock_irqrestore(&desc->lock, flags);
	bus_sync_unlock(desc);
}
EXPORT_SYMBOL(disable_irq_nosync);

void disable_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	disable_irq_nosync(irq);
	if (desc->action)
		synchronize_irq(irq);
}
EXPORT_SYMBOL(disable_irq);

void enable_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	bus_lock(desc);
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	__enable_irq(desc, irq, false);
	_spin_unlock_irqrestore(&desc->lock, flags);
	bus_sync_unlock(desc);
}
EXPORT_SYMBOL(enable_irq);

// wake_depth counts requests separately from the disable depth, and only 0 to 1 and 1 to 0 reach
// the chip. If the chip refuses, the count goes back to what it was: 0 after a failed arming, 1
// after a failed disarming.
int set_irq_wake(unsigned int irq, unsigned int on)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = desc->chip->set_wake ? desc->chip->set_wake(irq, 1) : -ENXIO;
			if (ret)
				desc->wake_depth = 0;
			else
				desc->status |= IRQ_WAKEUP;
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = desc->chip->set_wake ? desc->chip->set_wake(irq, 0) : -ENXIO;
			if (ret)
				desc->wake_depth = 1;
			else
				desc->status &= ~IRQ_WAKEUP;
		}
	}
	_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}
EXPORT_SYMBOL(set_irq_wake);

int irq_can_set_affinity(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->chip && desc->chip->set_affinity;
}

int irq_set_affinity(unsigned int irq, const cpumask *mask)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->chip->set_affinity)
		return -EINVAL;
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	// A chip that can be reprogrammed from any context gets the mask at once. Otherwise it is
	// parked in pending_mask until move_masked_irq applies it.
	if (desc->status & IRQ_MOVE_PCNTXT) {
		if (!desc->chip->set_affinity(irq, mask)) {
			desc->affinity = *mask;
			mark_threads_affinity(desc);
		}
	} else {
		desc->status |= IRQ_MOVE_PENDING;
		desc->pending_mask = *mask;
	}
	desc->status |= IRQ_AFFINITY_SET;
	_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

int irq_select_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return 0;
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	int ret = setup_affinity(irq, desc);
	if (!ret)
		mark_threads_affinity(desc);
	_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

// Yields 1 for a line without handlers, or when the request and the first action both allow
// sharing. The answer is advisory, as __setup_irq tests again under the lock.
int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST))
		return 0;
	irqaction *action = desc->action;
	if (action && (irqflags & action->flags & IRQF_SHARED))
		action = nullptr;
	return !action;
}

int setup_irq(unsigned int irq, irqaction *act) { return __setup_irq(irq, irq_to_desc(irq), act); }
EXPORT_SYMBOL(setup_irq);

void remove_irq(unsigned int irq, irqaction *act) { __free_irq(irq, act->dev_id); }
EXPORT_SYMBOL(remove_irq);

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long irqflags, const char *devname, void *dev_id)
{
	if ((irqflags & (IRQF_SHARED | IRQF_DISABLED)) == (IRQF_SHARED | IRQF_DISABLED))
		printk(KERN_WARNING "IRQ %d/%s: IRQF_DISABLED is not guaranteed on shared IRQs\n", irq,
		       devname);
	// __free_irq finds an action by dev_id, so sharers need one that tells them apart.
	if ((irqflags & IRQF_SHARED) && !dev_id)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	auto *action = (irqaction *)kzalloc(sizeof(irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	bus_lock(desc);
	int ret = __setup_irq(irq, desc, action);
	bus_sync_unlock(desc);
	if (ret)
		kfree(action);
	return ret;
}
EXPORT_SYMBOL(request_threaded_irq);

void free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	bus_lock(desc);
	// An unknown dev_id gives null here, which kfree ignores.
	kfree(__free_irq(irq, dev_id));
	bus_sync_unlock(desc);
}
EXPORT_SYMBOL(free_irq);

// Does nothing after a normal return, since irq_thread has cleared current->irqaction by then.
void exit_irq_thread(void)
{
	task_struct *tsk = current;
	if (!tsk->irqaction)
		return;
	printk(KERN_ERR "exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm,
	       tsk->pid, tsk->irqaction->irq);
	// Interrupts no longer wake it, and free_irq does not stop it.
	set_bit(IRQTF_DIED, &tsk->irqaction->thread_flags);
}
}
