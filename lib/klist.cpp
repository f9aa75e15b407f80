// klists: a deleted node stays linked, marked dead, until the last iterator holding it moves on.
#include <quorv/klist.h>

#include <quorv/bug.h>
#include <quorv/kernel.h>
#include <quorv/task_state.h>

namespace {

// Keeps linked lists that can be walked while nodes are being deleted. Adding a node gives it one
// reference for the list, and an iterator takes another on the node it stands on; klist_del marks
// the node dead and drops the list's reference, and klist_release unlinks it when the last one
// goes. The dead mark is bit 0 of n_klist, so the list pointer is read through knode_klist. Links
// and marks change under k_lock, while the list's get and put callbacks run outside it.
constexpr unsigned long KNODE_DEAD = 1;
constexpr unsigned long KNODE_KLIST_MASK = ~KNODE_DEAD;

klist *knode_klist(klist_node *knode) { return (klist *)((unsigned long)knode->n_klist & KNODE_KLIST_MASK); }
bool knode_dead(klist_node *knode) { return (unsigned long)knode->n_klist & KNODE_DEAD; }

void knode_set_klist(klist_node *knode, klist *k)
{
	knode->n_klist = k;
	WARN_ON(knode_dead(knode));
}

void knode_kill(klist_node *knode)
{
	// a node is deleted once
	WARN_ON(knode_dead(knode));
	knode->n_klist = (void *)((unsigned long)knode->n_klist | KNODE_DEAD);
}

void add_head(klist *k, klist_node *n)
{
	spin_lock(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
	spin_unlock(&k->k_lock);
}

void add_tail(klist *k, klist_node *n)
{
	spin_lock(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
	spin_unlock(&k->k_lock);
}

// The count starts at 1, the list's own reference. The get callback runs before the node is
// linked, so no walker can meet a node that is not yet set up.
void klist_node_init(klist *k, klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

struct klist_waiter {
	list_head list;
	klist_node *node;
	task_struct *process;
	int woken;
};

DEFINE_SPINLOCK(klist_remove_lock);
LIST_HEAD(klist_remove_waiters);

void klist_release(kref *kref)
{
	klist_node *n = container_of(kref, klist_node, n_ref);

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	spin_lock(&klist_remove_lock);
	list_head *pos = klist_remove_waiters.next;
	while (pos != &klist_remove_waiters) {
		klist_waiter *waiter = container_of(pos, klist_waiter, list);
		pos = pos->next;
		if (waiter->node != n)
			continue;
		// The waiter lives on klist_remove's stack, so it is unlinked before woken lets that
		// function return.
		list_del(&waiter->list);
		waiter->woken = 1;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_process(waiter->process);
	}
	spin_unlock(&klist_remove_lock);
	knode_set_klist(n, nullptr);
}

// Drops one reference under the list lock; true when the node went with it.
bool klist_dec_and_del(klist_node *n) { return kref_put(&n->n_ref, klist_release); }

void klist_put(klist_node *n, bool kill)
{
	// Both are read up front: klist_release clears n_klist, after which the node no longer leads
	// to its list.
	klist *k = knode_klist(n);
	void (*put)(klist_node *) = k->put;

	spin_lock(&k->k_lock);
	if (kill)
		knode_kill(n);
	if (!klist_dec_and_del(n))
		put = nullptr;
	spin_unlock(&k->k_lock);
	if (put)
		put(n);
}

klist_node *to_klist_node(list_head *n) { return container_of(n, klist_node, n_node); }

} // namespace

void klist_init(klist *k, void (*get)(klist_node *), void (*put)(klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

void klist_add_head(klist_node *n, klist *k)
{
	klist_node_init(k, n);
	add_head(k, n);
}

void klist_add_tail(klist_node *n, klist *k)
{
	klist_node_init(k, n);
	add_tail(k, n);
}

void klist_add_after(klist_node *n, klist_node *pos)
{
	klist *k = knode_klist(pos);
	klist_node_init(k, n);
	spin_lock(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
	spin_unlock(&k->k_lock);
}

void klist_add_before(klist_node *n, klist_node *pos)
{
	klist *k = knode_klist(pos);
	klist_node_init(k, n);
	spin_lock(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
	spin_unlock(&k->k_lock);
}

void klist_del(klist_node *n) { klist_put(n, true); }

// The waiter is registered before klist_del, since the last reference may go inside that call. A
// caller whose own iterator stands on n would sleep forever.
void klist_remove(klist_node *n)
{
	klist_waiter waiter;
	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	spin_lock(&klist_remove_lock);
	list_add(&waiter.list, &klist_remove_waiters);
	spin_unlock(&klist_remove_lock);

	klist_del(n);

	for (;;) {
		// Set before woken is tested, so a wake-up arriving between the test and schedule is not
		// lost.
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&waiter.woken, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// A dead node still counts as attached while an iterator holds it; klist_release is what clears
// n_klist.
int klist_node_attached(klist_node *n) { return n->n_klist != nullptr; }

void klist_iter_init_node(klist *k, klist_iter *i, klist_node *n)
{
	i->i_klist = k;
	i->i_cur = n;
	if (n)
		kref_get(&n->n_ref);
}

void klist_iter_init(klist *k, klist_iter *i) { klist_iter_init_node(k, i, nullptr); }

void klist_iter_exit(klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

// Reaching the end leaves i_cur null, so a further call starts again at the first node.
klist_node *klist_next(klist_iter *i)
{
	klist *k = i->i_klist;
	void (*put)(klist_node *) = k->put;
	klist_node *last = i->i_cur;
	klist_node *next;

	spin_lock(&k->k_lock);
	if (last) {
		// The link is read before last's reference is dropped, as the drop may unlink last.
		next = to_klist_node(last->n_node.next);
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		next = to_klist_node(k->k_list.next);
	}

	i->i_cur = nullptr;
	while (&next->n_node != &k->k_list) {
		if (likely(!knode_dead(next))) {
			kref_get(&next->n_ref);
			i->i_cur = next;
			break;
		}
		next = to_klist_node(next->n_node.next);
	}
	spin_unlock(&k->k_lock);

	if (put && last)
		put(last);
	return i->i_cur;
}
