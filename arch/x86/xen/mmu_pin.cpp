// Pinning an address space's page tables: Xen validates them once and keeps them read-only to
// the guest, so every table page is made read-only and pinned in one batch, the top level last
// so that its flush covers the rest; unpinning undoes it in reverse.
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/multicalls.h>
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <asm/tlbflush.h>
#include <quorv/spinlock.h>
#include <quorv/vmalloc.h>


namespace {

void queue_pin(u32 cmd, unsigned long pfn) { xen_queue_mmuext(cmd, (u32)pfn_to_mfn(pfn), 0); }

u64 kernel_entry(unsigned long pfn, u64 prot) { return xen_make_pte(((u64)pfn << PAGE_SHIFT) | prot); }

// A PTE page's split lock is held from the moment its mapping turns read-only until the
// batch that pins it has gone out, so that no other CPU writes it in between.
void unlock_ptl(void *ptl) { spin_unlock((spinlock_t *)ptl); }

page *table_page(u64 entry) { return pfn_to_page((unsigned long)(xen_pte_val(entry) >> PAGE_SHIFT)); }

}  // namespace

extern "C" {

int xen_pin_page(mm_struct *, page *pg, xen_pt_level level)
{
	if (TestSetPagePinned(pg))
		return 0;
	if (PageHighMem(pg))
		return 1;  // only a flush of the atomic maps is needed
	unsigned long pfn = page_to_pfn(pg);
	spinlock_t *ptl = nullptr;
	if (level == PT_PTE) {
		ptl = &pg->ptl;
		spin_lock(ptl);
	}
	xen_queue_va_mapping((unsigned long)page_address(pg), kernel_entry(pfn, XEN_PAGE_KERNEL_RO),
			 level == PT_PGD ? UVMF_INVLPG : 0);
	if (level == PT_PTE) {
		queue_pin(MMUEXT_PIN_L1_TABLE, pfn);
		xen_mc_callback(unlock_ptl, ptl);
	}
	return 0;
}

int xen_unpin_page(mm_struct *, page *pg, xen_pt_level level)
{
	if (!TestClearPagePinned(pg) || PageHighMem(pg))
		return 0;
	unsigned long pfn = page_to_pfn(pg);
	spinlock_t *ptl = nullptr;
	if (level == PT_PTE) {
		ptl = &pg->ptl;
		spin_lock(ptl);
		queue_pin(MMUEXT_UNPIN_TABLE, pfn);
	}
	xen_queue_va_mapping((unsigned long)page_address(pg), kernel_entry(pfn, XEN_PAGE_KERNEL_RW),
			 level == PT_PGD ? UVMF_INVLPG : 0);
	if (level == PT_PTE)
		xen_mc_callback(unlock_ptl, ptl);
	return 0;
}

// Calls func on every PTE page below limit, then on the top level; the results OR together.
int __xen_pgd_walk(mm_struct *mm, pgd_t *pgd, int (*func)(mm_struct *, page *, xen_pt_level),
		   unsigned long limit)
{
	BUG_ON(limit > FIXADDR_TOP);
	if (xen_feature(XENFEAT_auto_translated_physmap))
		return 0;
	unsigned int last = pgd_index(limit - 1), lastpmd = pmd_index(limit - 1);
	int flush = 0;
	for (unsigned int i = 0; i <= last; i++) {
		if (!pgd[i].pgd)
			continue;
		auto *pmds = (pmd_t *)page_address(table_page(pgd[i].pgd));
		unsigned int nr = i == last ? lastpmd + 1 : PTRS_PER_PMD;
		for (unsigned int j = 0; j < nr; j++)
			if (pmds[j].pmd)
				flush |= func(mm, table_page(pmds[j].pmd), PT_PTE);
	}
	flush |= func(mm, virt_to_page(pgd), PT_PGD);
	return flush;
}

void __xen_pgd_pin(mm_struct *mm, pgd_t *pgd)
{
	// Xen refuses to pin a page that a lazily freed kernel mapping still maps writable.
	vm_unmap_aliases();
	xen_mc_batch();
	if (__xen_pgd_walk(mm, pgd, xen_pin_page, PAGE_OFFSET)) {
		// High-memory tables: the batch goes out first, then the stale atomic maps.
		xen_mc_issue(0);
		kmap_flush_unused();
		xen_mc_batch();
	}
	xen_pin_page(mm, table_page(pgd[KERNEL_PGD_BOUNDARY].pgd), PT_PMD);
	queue_pin(MMUEXT_PIN_L3_TABLE, PFN_DOWN(__pa(pgd)));
	xen_mc_issue(0);
}

void __xen_pgd_unpin(mm_struct *mm, pgd_t *pgd)
{
	xen_mc_batch();
	queue_pin(MMUEXT_UNPIN_TABLE, PFN_DOWN(__pa(pgd)));
	xen_unpin_page(mm, table_page(pgd[KERNEL_PGD_BOUNDARY].pgd), PT_PMD);
	__xen_pgd_walk(mm, pgd, xen_unpin_page, PAGE_OFFSET);
	xen_mc_issue(0);
}

int xen_mark_pinned(mm_struct *, page *pg, xen_pt_level)
{
	SetPagePinned(pg);
	return 0;
}

// Another CPU may still run on this address space lazily: it moves to the kernel's tables.
void drop_other_mm_ref(void *info)
{
	auto *mm = (mm_struct *)info;
	if (__get_cpu_var(cpu_tlbstate).active_mm == mm)
		leave_mm((int)smp_processor_id());
	if (__get_cpu_var(xen_current_cr3) == __pa(mm->pgd))
		write_cr3(__pa(swapper_pg_dir));
}

void __regparm3 xen_exit_mmap(mm_struct *mm)
{
	if (current->active_mm == mm) {
		if (current->mm == mm)
			write_cr3(__pa(swapper_pg_dir));
		else
			leave_mm((int)smp_processor_id());
	}
	cpumask mask = mm->cpu_vm_mask;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu_online(cpu) && per_cpu(xen_current_cr3, cpu) == __pa(mm->pgd))
			cpumask_set_cpu(cpu, &mask);
	cpumask_clear_cpu(smp_processor_id(), &mask);
	// Each CPU checks for itself whether it still holds the space.
	if (!cpumask_empty(&mask))
		smp_call_function(drop_other_mm_ref, mm, 1);
	spin_guard g(&mm->page_table_lock);
	// A space whose top level was never pinned (a failed exec) has nothing to undo.
	if (PagePinned(virt_to_page(mm->pgd)))
		__xen_pgd_unpin(mm, mm->pgd);
}

void __regparm3 xen_activate_mm(mm_struct *, mm_struct *next)
{
	spin_guard g(&next->page_table_lock);
	if (!PagePinned(virt_to_page(next->pgd)))
		__xen_pgd_pin(next, next->pgd);
}

// Before a suspend every page directory is pinned, so that the new domain's Xen validates them
// all at once; those pinned only for that are marked and let go after the resume.
void xen_mm_pin_all(void)
{
	unsigned long flags;
	spin_lock_irqsave(&pgd_lock, flags);
	page *pg;
	list_for_each_entry(pg, &pgd_list, lru) {
		if (PagePinned(pg))
			continue;
		__xen_pgd_pin(&init_mm, (pgd_t *)page_address(pg));
		SetPageSavePinned(pg);
	}
	spin_unlock_irqrestore(&pgd_lock, flags);
}

void xen_mm_unpin_all(void)
{
	unsigned long flags;
	spin_lock_irqsave(&pgd_lock, flags);
	page *pg;
	list_for_each_entry(pg, &pgd_list, lru) {
		if (!PageSavePinned(pg))
			continue;
		BUG_ON(!PagePinned(pg));
		__xen_pgd_unpin(&init_mm, (pgd_t *)page_address(pg));
		ClearPageSavePinned(pg);
	}
	spin_unlock_irqrestore(&pgd_lock, flags);
}

void __regparm3 xen_dup_mmap(mm_struct *, mm_struct *mm)
{
	spin_guard g(&mm->page_table_lock);
	if (!PagePinned(virt_to_page(mm->pgd)))
		__xen_pgd_pin(mm, mm->pgd);
}
}
