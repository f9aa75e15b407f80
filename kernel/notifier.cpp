// Notifier chains of the four flavours, and the two chains that live here: the die chain
// (trap and oops events) and the reboot chain.
#include <quorv/errno.h>
#include <quorv/kdebug.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/rcupdate.h>
#include <quorv/vmalloc.h>

namespace {

// Behind every block of a higher or equal priority: equal priorities run in the order
// they were registered. The block is complete before readers can reach it.
int notifier_chain_register(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (n->priority > (*nl)->priority)
			break;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

int notifier_chain_cond_register(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (*nl == n)
			return 0;
		if (n->priority > (*nl)->priority)
			break;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

int notifier_chain_unregister(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

// nr_to_call -1 calls every block; nr_calls, if given, grows by the number of calls made.
int notifier_call_chain(notifier_block **nl, unsigned long val, void *v, int nr_to_call,
			int *nr_calls)
{
	int ret = NOTIFY_DONE;
	notifier_block *nb = rcu_dereference(*nl);

	while (nb && nr_to_call) {
		// The callback may unregister itself.
		notifier_block *next_nb = rcu_dereference(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

// Only one CPU runs during start-up, before the lock primitives may be usable.
bool booting() { return system_state == SYSTEM_BOOTING; }

// A change of a chain's list (register, cond_register or unregister) under its flavour's lock.
using chain_change = int (*)(notifier_block **nl, notifier_block *n);

int atomic_chain_change(atomic_notifier_head *nh, notifier_block *n, chain_change change)
{
	unsigned long flags;
	spin_lock_irqsave(&nh->lock, flags);
	int ret = change(&nh->head, n);
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

int blocking_chain_change(blocking_notifier_head *nh, notifier_block *n, chain_change change)
{
	if (booting())
		return change(&nh->head, n);
	down_write(&nh->rwsem);
	int ret = change(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int srcu_chain_change(srcu_notifier_head *nh, notifier_block *n, chain_change change)
{
	if (booting())
		return change(&nh->head, n);
	mutex_lock(&nh->mutex);
	int ret = change(&nh->head, n);
	mutex_unlock(&nh->mutex);
	return ret;
}
}

extern "C" {

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *n)
{
	return atomic_chain_change(nh, n, notifier_chain_register);
}

int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *n)
{
	int ret = atomic_chain_change(nh, n, notifier_chain_unregister);
	// No CPU may still be inside the removed callback when the caller frees it (readers
	// are of the sched flavour, so this is its grace period).
	synchronize_rcu();
	return ret;
}

int __atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v,
				 int nr_to_call, int *nr_calls)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
	rcu_read_unlock();
	return ret;
}

int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v)
{
	return __atomic_notifier_call_chain(nh, val, v, -1, nullptr);
}

int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *n)
{
	return blocking_chain_change(nh, n, notifier_chain_register);
}

int blocking_notifier_chain_cond_register(blocking_notifier_head *nh, notifier_block *n)
{
	return blocking_chain_change(nh, n, notifier_chain_cond_register);
}

int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *n)
{
	return blocking_chain_change(nh, n, notifier_chain_unregister);
}

int __blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v,
				   int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	// An empty chain costs no trip through the semaphore.
	if (rcu_dereference(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
		up_read(&nh->rwsem);
	}
	return ret;
}

int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v)
{
	return __blocking_notifier_call_chain(nh, val, v, -1, nullptr);
}

int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_register(&nh->head, n);
}

int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int __raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v,
			      int nr_to_call, int *nr_calls)
{
	return notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
}

int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v)
{
	return __raw_notifier_call_chain(nh, val, v, -1, nullptr);
}

void srcu_init_notifier_head(srcu_notifier_head *nh)
{
	mutex_init(&nh->mutex);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

int srcu_notifier_chain_register(srcu_notifier_head *nh, notifier_block *n)
{
	return srcu_chain_change(nh, n, notifier_chain_register);
}

int srcu_notifier_chain_unregister(srcu_notifier_head *nh, notifier_block *n)
{
	int ret = srcu_chain_change(nh, n, notifier_chain_unregister);
	// During start-up no other CPU can be walking the chain.
	if (!booting())
		synchronize_srcu(&nh->srcu);
	return ret;
}

int __srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v,
			       int nr_to_call, int *nr_calls)
{
	int idx = srcu_read_lock(&nh->srcu);
	int ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

int srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v)
{
	return __srcu_notifier_call_chain(nh, val, v, -1, nullptr);
}

static ATOMIC_NOTIFIER_HEAD(die_chain);

int notify_die(die_val val, const char *str, pt_regs *regs, long err, int trap, int sig)
{
	die_args args = {
		.regs = regs,
		.str = str,
		.err = err,
		.trapnr = trap,
		.signr = sig,
	};
	return atomic_notifier_call_chain(&die_chain, val, &args);
}

int register_die_notifier(notifier_block *nb)
{
	// A handler in module memory must run from a fault or NMI without a vmalloc fault.
	vmalloc_sync_all();
	return atomic_notifier_chain_register(&die_chain, nb);
}

int unregister_die_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}

BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);

int register_reboot_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}
}
