// Virtual-memory pages of a beancounter: locked pages, private writable mappings (charged
// whole when mapped, split into unused and held pages as they fault), and the overcommit
// answer from the container's guarantee.
#include <asm/pgtable.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/pte_map.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/virtinfo.h>

#include "held_pages.h"

namespace {
// Private writable: VM_WRITE and not a shared mapping of a file.
bool vm_ub_private(unsigned long flags, file *f) { return (flags & VM_WRITE) && !(f && (flags & VM_SHARED)); }

// Caller holds top's ub_lock. The amount taken off is what ub_uncharge_clamp returns, not pages
// itself, since unused is unsigned and would wrap below zero. The privvmpages total is recomputed
// afterwards from the lowered count.
void unused_privvm_dec_locked(user_beancounter *top, unsigned long pages)
{
	unsigned long &unused = top->ppriv.ubp_unused_privvmpages;
	unused -= ub_uncharge_clamp(top, UB_UNUSED_PRIVVMPAGES, unused, pages);
	ub_update_privvm_locked(top);
}

int vmguar_enough_memory(vnotifier_block *, unsigned long event, void *, int old_ret)
{
	if (event != VIRTINFO_ENOUGHMEM)
		return old_ret;
	mm_struct *mm = current->mm;
	// A task without an address space gets 0, while one whose mm has no beancounter passes the
	// earlier answer through.
	if (!mm)
		return 0;
	user_beancounter *ub = mm->mm_ub;
	if (!ub)
		return old_ret;
	ub = top_beancounter(ub);
	unsigned long flags;
	spin_lock_irqsave(&ub->ub_lock, flags);
	// The barrier itself still counts as guaranteed: with a barrier of 1000 pages, 1000 held gives
	// NOTIFY_OK and 1001 leaves old_ret to decide.
	bool within = ub->ub_parms[UB_PRIVVMPAGES].held <= ub->ub_parms[UB_VMGUARPAGES].barrier;
	spin_unlock_irqrestore(&ub->ub_lock, flags);
	return within ? NOTIFY_OK : old_ret;
}

vnotifier_block vmguar_notifier_block = {
	.notifier_call = vmguar_enough_memory,
	.next = nullptr,
	.priority = 0,
};

int vmguar_initcall(void) { return init_vmguar_notifier(); }
core_initcall(vmguar_initcall);
}  // namespace

extern "C" {
// Size is in bytes and is shifted down to whole pages, so 0x3000 with 4 KB pages charges 3. Locked
// pages go to the mm's own beancounter, private writable ones to the top one. Returns 0 or
// -ENOMEM, and a failure leaves neither charge behind.
int ub_memory_charge(mm_struct *mm, unsigned long size, unsigned long vm_flags, file *vm_file, int strict)
{
	user_beancounter *ub = mm->mm_ub;
	if (!ub)
		return 0;
	BUG_ON(strict != UB_HARD && strict != UB_SOFT);
	size >>= PAGE_SHIFT;
	auto sv = (enum ub_severity)strict;

	if ((vm_flags & VM_LOCKED) && charge_beancounter(ub, UB_LOCKEDPAGES, size, sv))
		return -ENOMEM;
	if (vm_ub_private(vm_flags, vm_file)) {
		user_beancounter *top = top_beancounter(ub);
		unsigned long flags;
		spin_lock_irqsave(&top->ub_lock, flags);
		if (__charge_beancounter_locked(top, UB_PRIVVMPAGES, size, sv)) {
			spin_unlock_irqrestore(&top->ub_lock, flags);
			// The locked charge made above must be undone here. The top lock is released first
			// because ub may be top itself, and uncharge_beancounter is not a _locked variant.
			if (vm_flags & VM_LOCKED)
				uncharge_beancounter(ub, UB_LOCKEDPAGES, size);
			return -ENOMEM;
		}
		// Nothing has faulted in yet, so the whole mapping starts as unused. Same lock hold as the
		// charge, so nobody recomputes privvmpages between the two.
		top->ppriv.ubp_unused_privvmpages += size;
		spin_unlock_irqrestore(&top->ub_lock, flags);
	}
	return 0;
}

void ub_memory_uncharge(mm_struct *mm, unsigned long size, unsigned long vm_flags, file *vm_file)
{
	user_beancounter *ub = mm->mm_ub;
	if (!ub)
		return;
	size >>= PAGE_SHIFT;
	if (vm_flags & VM_LOCKED)
		uncharge_beancounter(ub, UB_LOCKEDPAGES, size);
	if (vm_ub_private(vm_flags, vm_file)) {
		user_beancounter *top = top_beancounter(ub);
		unsigned long flags;
		spin_lock_irqsave(&top->ub_lock, flags);
		// The full size comes off unused, so pages of the area that had faulted in must be counted
		// there again by now, or the count loses pages of other areas.
		unused_privvm_dec_locked(top, size);
		spin_unlock_irqrestore(&top->ub_lock, flags);
	}
}

int ub_locked_charge(mm_struct *mm, unsigned long size)
{
	if (!mm->mm_ub)
		return 0;
	return charge_beancounter(mm->mm_ub, UB_LOCKEDPAGES, size >> PAGE_SHIFT, UB_HARD);
}

void ub_locked_uncharge(mm_struct *mm, unsigned long size)
{
	if (mm->mm_ub)
		uncharge_beancounter(mm->mm_ub, UB_LOCKEDPAGES, size >> PAGE_SHIFT);
}

void ub_unused_privvm_add(mm_struct *mm, vm_area_struct *vma, unsigned long pages)
{
	if (!mm->mm_ub || !vm_ub_private(vma->vm_flags, vma->vm_file))
		return;
	user_beancounter *top = top_beancounter(mm->mm_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	top->ppriv.ubp_unused_privvmpages += pages;
	spin_unlock_irqrestore(&top->ub_lock, flags);
}

void ub_unused_privvm_sub(mm_struct *mm, vm_area_struct *vma, unsigned long pages)
{
	if (!mm->mm_ub || !vm_ub_private(vma->vm_flags, vma->vm_file))
		return;
	user_beancounter *top = top_beancounter(mm->mm_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	unused_privvm_dec_locked(top, pages);
	spin_unlock_irqrestore(&top->ub_lock, flags);
}

// Tells the caller what a protection change means: 0 nothing to account, 1 pages charged as
// unused, 2 the area loses write access, -1 charge refused. Only result 1 changes a counter, and
// ub_protected_uncharge takes such a charge back.
int ub_protected_charge(mm_struct *mm, unsigned long pages, unsigned long newflags, vm_area_struct *vma)
{
	if (!mm->mm_ub)
		return 0;
	// XOR keeps the bits that differ, so a change that leaves VM_WRITE alone, such as adding
	// execute, ends here.
	if (!((newflags ^ vma->vm_flags) & VM_WRITE))
		return 0;
	if (vma->vm_file && (newflags & VM_SHARED))
		return 0;
	if (vma->vm_flags & VM_WRITE)
		return 2;
	user_beancounter *top = top_beancounter(mm->mm_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	if (__charge_beancounter_locked(top, UB_PRIVVMPAGES, pages, UB_SOFT)) {
		spin_unlock_irqrestore(&top->ub_lock, flags);
		return -1;
	}
	top->ppriv.ubp_unused_privvmpages += pages;
	spin_unlock_irqrestore(&top->ub_lock, flags);
	return 1;
}

void ub_protected_uncharge(mm_struct *mm, unsigned long pages)
{
	if (!mm->mm_ub)
		return;
	user_beancounter *top = top_beancounter(mm->mm_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	unused_privvm_dec_locked(top, pages);
	spin_unlock_irqrestore(&top->ub_lock, flags);
}

// Counts the pages mapped in [start, end). Both ends must be page-aligned, because the innermost
// loop stops only when p equals pmd_end exactly. It takes no page-table lock itself.
unsigned long pages_in_vma_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	BUG_ON(start >= end);
	mm_struct *mm = vma->vm_mm;
	unsigned long count = 0;
	pgd_t *pgd = mm->pgd + pgd_index(start);
	unsigned long addr = start;
	do {
		// Each level's end is cut to the range. From 0x3ff000 to 0x401000 with 4 KB pages, the
		// walk splits at 0x400000 and looks at one entry on either side.
		unsigned long pgd_end = pgd_addr_end(addr, end);
		pud_t *pud = pud_offset(pgd, addr);
		if (!pud_none_or_clear_bad(pud)) {
			pmd_t *pmd = pmd_offset(pud, addr);
			unsigned long a = addr;
			do {
				unsigned long pmd_end = pmd_addr_end(a, pgd_end);
				if (!pmd_none_or_clear_bad(pmd)) {
					pte_t *first = pte_offset_map(pmd, a);
					pte_t *pte = first;
					// A PROT_NONE page has no present bit but still occupies memory, hence the
					// test for either bit.
					for (unsigned long p = a; p != pmd_end; p += PAGE_SIZE, pte++) {
						// The zero page holds no page of the area: it stays
						// unused until its first write, like an empty entry.
						if ((pte->pte_low & (_PAGE_PRESENT | _PAGE_PROTNONE)) &&
						    !(pte->pte_low & _PAGE_SPECIAL))
							count++;
					}
					// Unmapping needs the pointer that was mapped: pte has moved past the last
					// entry and may already point beyond the table.
					pte_unmap(first);
				}
				pmd++;
				a = pmd_end;
			} while (a != pgd_end);
		}
		pgd++;
		addr = pgd_end;
	} while (addr != end);
	return count;
}

int init_vmguar_notifier(void)
{
	virtinfo_notifier_register(VITYPE_GENERAL, &vmguar_notifier_block);
	return 0;
}

void fini_vmguar_notifier(void) { virtinfo_notifier_unregister(VITYPE_GENERAL, &vmguar_notifier_block); }
}
