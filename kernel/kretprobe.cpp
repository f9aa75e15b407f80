// Return probes' running instances: a table by task, each chain with its own lock, and the
// recycling of an instance when its function returns or its task dies.
#include <quorv/kprobes.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

#include "kprobes_internal.h"

namespace {
hlist_head kretprobe_inst_table[KPROBE_TABLE_SIZE];
struct {
	spinlock_t lock;
} __aligned(64) kretprobe_table_locks[KPROBE_TABLE_SIZE];
bool kretprobe_table_ready;

spinlock_t *kretprobe_table_lock_ptr(unsigned int hash) { return &kretprobe_table_locks[hash].lock; }
}  // namespace

extern "C" {
void kretprobe_table_init(void)
{
	for (int i = 0; i < KPROBE_TABLE_SIZE; i++) {
		kretprobe_inst_table[i].first = nullptr;
		spin_lock_init(&kretprobe_table_locks[i].lock);
	}
	kretprobe_table_ready = true;
}

void __kprobes kretprobe_hash_lock(task_struct *tsk, hlist_head **head, unsigned long *flags)
{
	unsigned int hash = kprobe_hash(tsk);
	*head = &kretprobe_inst_table[hash];
	spin_lock_irqsave(kretprobe_table_lock_ptr(hash), *flags);
}

void __kprobes kretprobe_hash_unlock(task_struct *tsk, unsigned long *flags)
{
	spin_unlock_irqrestore(kretprobe_table_lock_ptr(kprobe_hash(tsk)), *flags);
}

void __kprobes recycle_rp_inst(kretprobe_instance *ri, hlist_head *head)
{
	__hlist_del(&ri->hlist);
	INIT_HLIST_NODE(&ri->hlist);
	if (ri->rp) {
		spin_lock(&ri->rp->lock);
		hlist_add_head(&ri->hlist, &ri->rp->free_instances);
		spin_unlock(&ri->rp->lock);
	} else
		hlist_add_head(&ri->hlist, head);
}

void kretprobe_free_list(hlist_head *head)
{
	while (hlist_node *n = head->first) {
		__hlist_del(n);
		kfree(container_of(n, kretprobe_instance, hlist));
	}
}

// Instances still running outlive their kretprobe: they are freed when their function returns.
void kretprobe_forget(kretprobe *rp)
{
	for (int i = 0; i < KPROBE_TABLE_SIZE; i++) {
		unsigned long flags;
		spin_lock_irqsave(kretprobe_table_lock_ptr(i), flags);
		for (hlist_node *n = kretprobe_inst_table[i].first; n; n = n->next) {
			kretprobe_instance *ri = container_of(n, kretprobe_instance, hlist);
			if (ri->rp == rp)
				ri->rp = nullptr;
		}
		spin_unlock_irqrestore(kretprobe_table_lock_ptr(i), flags);
	}
	kretprobe_free_list(&rp->free_instances);
}

// A dead task's functions never return: its instances go back.
void __kprobes kprobe_flush_task(task_struct *tk)
{
	if (!kretprobe_table_ready)
		return;
	hlist_head empty = {nullptr};
	hlist_head *head;
	unsigned long flags;
	kretprobe_hash_lock(tk, &head, &flags);
	hlist_node *n = head->first;
	while (n) {
		hlist_node *next = n->next;
		kretprobe_instance *ri = container_of(n, kretprobe_instance, hlist);
		if (ri->task == tk)
			recycle_rp_inst(ri, &empty);
		n = next;
	}
	kretprobe_hash_unlock(tk, &flags);
	kretprobe_free_list(&empty);
}
}
