// MMU notifiers: secondary users of an address space's translations (drivers mirroring the
// page tables) are told about every change. Readers walk the list under RCU; it changes only
// under mmap_sem with all reverse-map locks (registration) or under the list lock.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/rcupdate.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

// Keeps a list of notifiers for each address space and calls their optional callbacks when
// translations change. The list head is created by the first registration and freed by
// __mmu_notifier_mm_destroy, while each registration also pins the mm_struct until its unregister.
// Release and unregister both unhash an entry under the list lock before calling it, so whichever
// comes first makes the one release call. The functions with leading underscores that walk the
// list use the head without a null test, so it must exist before they are called.
mmu_notifier *notifier_of(hlist_node *n) { return container_of(n, mmu_notifier, hlist); }

#define for_each_notifier(mn, mm) \
	for (hlist_node *pos_ = (mm)->mmu_notifier_mm->list.first; pos_ && ((mn) = notifier_of(pos_)); pos_ = pos_->next)

int do_mmu_notifier_register(mmu_notifier *mn, mm_struct *mm, bool take_mmap_sem)
{
	BUG_ON(__atomic_load_n(&mm->mm_users.counter, __ATOMIC_RELAXED) <= 0);
	// Allocated before any lock is taken, because GFP_KERNEL may sleep and reclaim may need the
	// reverse-map locks.
	auto *mmu_notifier_mm = (struct mmu_notifier_mm *)kmalloc(sizeof(struct mmu_notifier_mm), GFP_KERNEL);
	if (unlikely(!mmu_notifier_mm))
		return -ENOMEM;
	if (take_mmap_sem)
		down_write(&mm->mmap_sem);
	// No reverse-map walk or fault may run while the list appears.
	int ret = mm_take_all_locks(mm);
	if (unlikely(ret))
		goto out_cleanup;
	// Only the first registration installs the new head. Clearing the local pointer then makes the
	// kfree below a no-op; later registrations free their spare there.
	if (!mm_has_notifiers(mm)) {
		mmu_notifier_mm->list.first = nullptr;
		spin_lock_init(&mmu_notifier_mm->lock);
		mm->mmu_notifier_mm = mmu_notifier_mm;
		mmu_notifier_mm = nullptr;
	}
	// Pins the structure, not its users, so the address space can still be torn down while a
	// notifier is registered.
	__atomic_add_fetch(&mm->mm_count.counter, 1, __ATOMIC_SEQ_CST);
	// Needed even with all the reverse-map locks held, since release and unregister change the
	// list under this lock alone.
	spin_lock(&mm->mmu_notifier_mm->lock);
	hlist_add_head(&mn->hlist, &mm->mmu_notifier_mm->list);
	spin_unlock(&mm->mmu_notifier_mm->lock);
	mm_drop_all_locks(mm);
out_cleanup:
	if (take_mmap_sem)
		up_write(&mm->mmap_sem);
	kfree(mmu_notifier_mm);
	BUG_ON(__atomic_load_n(&mm->mm_users.counter, __ATOMIC_RELAXED) <= 0);
	return ret;
}

}  // namespace

extern "C" {
int mmu_notifier_register(mmu_notifier *mn, mm_struct *mm) { return do_mmu_notifier_register(mn, mm, true); }
int __mmu_notifier_register(mmu_notifier *mn, mm_struct *mm) { return do_mmu_notifier_register(mn, mm, false); }

void __mmu_notifier_release(mm_struct *mm)
{
	spin_lock(&mm->mmu_notifier_mm->lock);
	while (!hlist_empty(&mm->mmu_notifier_mm->list)) {
		// The first entry is read afresh each turn, because the list may change while the lock is
		// dropped for the callback. The reference from registration stays until unregister.
		mmu_notifier *mn = notifier_of(mm->mmu_notifier_mm->list.first);
		// Unhashed: a concurrent unregister sees it gone and does not call release again.
		hlist_del_init(&mn->hlist);
		spin_unlock(&mm->mmu_notifier_mm->lock);
		if (mn->ops->release)
			mn->ops->release(mn, mm);
		spin_lock(&mm->mmu_notifier_mm->lock);
	}
	spin_unlock(&mm->mmu_notifier_mm->lock);
	// A concurrent unregister's release has finished after this.
	synchronize_sched();
}

void mmu_notifier_unregister(mmu_notifier *mn, mm_struct *mm)
{
	BUG_ON(__atomic_load_n(&mm->mm_count.counter, __ATOMIC_RELAXED) <= 0);
	spin_lock(&mm->mmu_notifier_mm->lock);
	if (!hlist_unhashed(&mn->hlist)) {
		hlist_del_init(&mn->hlist);
		spin_unlock(&mm->mmu_notifier_mm->lock);
		if (mn->ops->release)
			mn->ops->release(mn, mm);
	} else {
		spin_unlock(&mm->mmu_notifier_mm->lock);
	}
	synchronize_sched();
	// Drops the reference taken at registration; it comes last because it may free mm.
	mmdrop(mm);
}

int __mmu_notifier_clear_flush_young(mm_struct *mm, unsigned long address)
{
	int young = 0;
	mmu_notifier *mn;
	rcu_read_lock();
	// No early exit at the first young answer: each notifier has to clear its own accessed state.
	for_each_notifier(mn, mm)
		if (mn->ops->clear_flush_young)
			young |= mn->ops->clear_flush_young(mn, mm, address);
	rcu_read_unlock();
	return young;
}

void __mmu_notifier_change_pte(mm_struct *mm, unsigned long address, pte_t pte)
{
	mmu_notifier *mn;
	rcu_read_lock();
	for_each_notifier(mn, mm) {
		// A notifier that cannot take the new entry directly drops its old translation instead.
		if (mn->ops->change_pte)
			mn->ops->change_pte(mn, mm, address, pte);
		else if (mn->ops->invalidate_page)
			mn->ops->invalidate_page(mn, mm, address);
	}
	rcu_read_unlock();
}

void __mmu_notifier_invalidate_page(mm_struct *mm, unsigned long address)
{
	mmu_notifier *mn;
	rcu_read_lock();
	for_each_notifier(mn, mm)
		if (mn->ops->invalidate_page)
			mn->ops->invalidate_page(mn, mm, address);
	rcu_read_unlock();
}

// Called before the entries of the range change, and paired with the end call for the same range
// afterwards, as mprotect_fixup does. The callbacks run inside an RCU read section.
void __mmu_notifier_invalidate_range_start(mm_struct *mm, unsigned long start, unsigned long end)
{
	mmu_notifier *mn;
	rcu_read_lock();
	for_each_notifier(mn, mm)
		if (mn->ops->invalidate_range_start)
			mn->ops->invalidate_range_start(mn, mm, start, end);
	rcu_read_unlock();
}

void __mmu_notifier_invalidate_range_end(mm_struct *mm, unsigned long start, unsigned long end)
{
	mmu_notifier *mn;
	rcu_read_lock();
	for_each_notifier(mn, mm)
		if (mn->ops->invalidate_range_end)
			mn->ops->invalidate_range_end(mn, mm, start, end);
	rcu_read_unlock();
}

void __mmu_notifier_mm_destroy(mm_struct *mm)
{
	BUG_ON(!hlist_empty(&mm->mmu_notifier_mm->list));
	kfree(mm->mmu_notifier_mm);
	// A poisoned pointer makes a late use fault instead of reading freed memory.
	mm->mmu_notifier_mm = (struct mmu_notifier_mm *)LIST_POISON1;
}
}
