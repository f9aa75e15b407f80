// MMU notifiers: a driver that mirrors an address space's page tables hears about every change
// to its entries. An address space without notifiers has a null record, and every hook tests
// that first.
#pragma once

#include <asm/pgtable_types.h>
#include <quorv/list.h>
#include <quorv/mm_types.h>
#include <quorv/spinlock_types.h>

extern "C" {
struct mmu_notifier;

struct mmu_notifier_mm {
	hlist_head list;  // registered notifiers
	spinlock_t lock;  // guards unlinking at release and unregister
};

// Each slot may be null.
struct mmu_notifier_ops {
	void (*release)(mmu_notifier *mn, mm_struct *mm);
	int (*clear_flush_young)(mmu_notifier *mn, mm_struct *mm, unsigned long address);
	void (*change_pte)(mmu_notifier *mn, mm_struct *mm, unsigned long address, pte_t pte);
	void (*invalidate_page)(mmu_notifier *mn, mm_struct *mm, unsigned long address);
	void (*invalidate_range_start)(mmu_notifier *mn, mm_struct *mm, unsigned long start, unsigned long end);
	void (*invalidate_range_end)(mmu_notifier *mn, mm_struct *mm, unsigned long start, unsigned long end);
};

// Owned by the registering driver.
struct mmu_notifier {
	hlist_node hlist;
	const mmu_notifier_ops *ops;
};

// 0, -ENOMEM, or -EINTR when a signal interrupts the locking. The first takes mmap_sem for
// writing itself; the second expects the caller to hold it.
int mmu_notifier_register(mmu_notifier *mn, mm_struct *mm);
int __mmu_notifier_register(mmu_notifier *mn, mm_struct *mm);
void mmu_notifier_unregister(mmu_notifier *mn, mm_struct *mm);

void __mmu_notifier_release(mm_struct *mm);
int __mmu_notifier_clear_flush_young(mm_struct *mm, unsigned long address);
void __mmu_notifier_change_pte(mm_struct *mm, unsigned long address, pte_t pte);
void __mmu_notifier_invalidate_page(mm_struct *mm, unsigned long address);
void __mmu_notifier_invalidate_range_start(mm_struct *mm, unsigned long start, unsigned long end);
void __mmu_notifier_invalidate_range_end(mm_struct *mm, unsigned long start, unsigned long end);
// When the mm_struct itself is freed.
void __mmu_notifier_mm_destroy(mm_struct *mm);
}

// The hooks as call sites use them: nothing unless a notifier was ever registered.
inline bool mm_has_notifiers(const mm_struct *mm) { return mm->mmu_notifier_mm != nullptr; }
inline void mmu_notifier_release(mm_struct *mm)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_release(mm);
}
inline int mmu_notifier_clear_flush_young(mm_struct *mm, unsigned long address)
{
	return mm_has_notifiers(mm) ? __mmu_notifier_clear_flush_young(mm, address) : 0;
}
inline void mmu_notifier_change_pte(mm_struct *mm, unsigned long address, pte_t pte)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_change_pte(mm, address, pte);
}
inline void mmu_notifier_invalidate_page(mm_struct *mm, unsigned long address)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_invalidate_page(mm, address);
}
inline void mmu_notifier_invalidate_range_start(mm_struct *mm, unsigned long start, unsigned long end)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_invalidate_range_start(mm, start, end);
}
inline void mmu_notifier_invalidate_range_end(mm_struct *mm, unsigned long start, unsigned long end)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_invalidate_range_end(mm, start, end);
}
// A new address space has none.
inline void mmu_notifier_mm_init(mm_struct *mm) { mm->mmu_notifier_mm = nullptr; }
inline void mmu_notifier_mm_destroy(mm_struct *mm)
{
	if (mm_has_notifiers(mm))
		__mmu_notifier_mm_destroy(mm);
}
