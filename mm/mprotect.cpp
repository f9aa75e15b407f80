// mprotect: new access bits for a range of regions, splitting or merging them at the range's
// edges and rewriting the entries already present.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/hugetlb.h>
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pte_map.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

namespace {
// Changes access rights with mmap_sem held for writing. sys_mprotect checks the arguments and
// walks the adjoining regions, handing each piece to mprotect_fixup, which charges for it, merges
// or splits regions to fit it, sets the flags and protection, and has the page tables rewritten
// between two notifier calls. The prev pointer links the steps: after each one it names the region
// that now holds the piece. A failure midway leaves the earlier pieces changed.
constexpr unsigned long PROT_CACHE_BITS = _PAGE_PWT | _PAGE_PCD;

// Present pages of a range: a huge-page region counts the pages of its populated huge entries
// (its middle entries are no page-table pointers for the ordinary walk, which would clear them).
unsigned long present_pages_in_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	if (!(vma->vm_flags & VM_HUGETLB))
		return pages_in_vma_range(vma, start, end);
	hstate *h = hstate_vma(vma);
	unsigned long count = 0;
	for (unsigned long addr = start; addr < end;) {
		// Steps to the next huge-page boundary, so a partly covered huge page counts only its
		// covered part: starting 1 MB into a 2 MB page adds 256 pages of 4 KB.
		unsigned long next = (addr & h->mask) + huge_page_size(h);
		if (next > end)
			next = end;
		pte_t *ptep = huge_pte_offset(vma->vm_mm, addr & h->mask);
		if (ptep && !pte_none(*ptep))
			count += (next - addr) >> PAGE_SHIFT;
		addr = next;
	}
	return count;
}

void change_pte_range(mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end, pgprot_t newprot,
		      bool dirty_accountable)
{
	spinlock_t *ptl;
	pte_t *start = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte_t *pte = start;
	arch_enter_lazy_mmu_mode();
	do {
		// In a do-while, continue jumps to the condition, so pointer and address still advance.
		if (!pte_present(*pte))
			continue;
		// The entry is taken out here and written back by the commit, so that accessed and dirty
		// bits set by the processor in between are not lost.
		pte_t entry = ptep_modify_prot_start(mm, addr, pte);
		entry = pte_modify(entry, newprot);
		// With write notification a page already dirty needs no further notice.
		if (dirty_accountable && pte_dirty(entry))
			entry = pte_mkwrite(entry);
		ptep_modify_prot_commit(mm, addr, pte, entry);
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	pte_unmap_unlock(start, ptl);
}

void change_protection(vm_area_struct *vma, unsigned long addr, unsigned long end, pgprot_t newprot,
		       bool dirty_accountable)
{
	mm_struct *mm = vma->vm_mm;
	// The walk advances addr, and the flush at the end needs the whole range.
	unsigned long start = addr;
	pgd_t *pgd = pgd_offset(mm, addr);
	do {
		unsigned long pgd_next = pgd_addr_end(addr, end);
		if (!pgd_none_or_clear_bad(pgd)) {
			pud_t *pud = pud_offset(pgd, addr);
			unsigned long pud_addr = addr;
			do {
				unsigned long pud_next = pud_addr_end(pud_addr, pgd_next);
				if (!pud_none_or_clear_bad(pud)) {
					pmd_t *pmd = pmd_offset(pud, pud_addr);
					unsigned long pmd_addr = pud_addr;
					do {
						unsigned long pmd_next = pmd_addr_end(pmd_addr, pud_next);
						if (!pmd_none_or_clear_bad(pmd))
							change_pte_range(mm, pmd, pmd_addr, pmd_next, newprot,
									 dirty_accountable);
						pmd_addr = pmd_next;
					} while (pmd++, pmd_addr != pud_next);
				}
				pud_addr = pud_next;
			} while (pud++, pud_addr != pgd_next);
		}
		addr = pgd_next;
	} while (pgd++, addr != end);
	// Until this flush, processors may go on using cached translations with the old rights.
	flush_tlb_range(vma, start, end);
}
}  // namespace

extern "C" {
int mprotect_fixup(vm_area_struct *vma, vm_area_struct **pprev, unsigned long start, unsigned long end,
		   unsigned long newflags)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}
	// The charge covers the pages not yet present; present ones are held through their pages.
	unsigned long not_faulted = (unsigned long)nrpages - present_pages_in_range(vma, start, end);
	// A result of 1 is a charge taken here, which the failure paths below give back; 2 is one to
	// be released, but only after the change has succeeded.
	int ub = ub_protected_charge(mm, not_faulted, newflags, vma);
	if (ub < 0)
		return -ENOMEM;
	// A private mapping becoming writable commits its pages now.
	if ((newflags & VM_WRITE) && !(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
		charged = (unsigned long)nrpages;
		if (cap_vm_enough_memory(mm, (long)charged)) {
			if (ub == 1)
				ub_protected_uncharge(mm, not_faulted);
			return -ENOMEM;
		}
		// Records the commitment in the region, so that a later switch to writable does not commit
		// the same pages again.
		newflags |= VM_ACCOUNT;
	}

	// The offset that start has in the region; a merge needs it to continue the neighbour's
	// offsets.
	pgoff_t pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	*pprev = vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, nullptr);
	if (*pprev) {
		vma = *pprev;
	} else {
		*pprev = vma;
		int error = 0;
		// Both splits leave vma as the piece to change. For region 0x1000-0x5000 and range
		// 0x2000-0x3000, the first cuts off 0x1000-0x2000 and the second 0x3000-0x5000.
		if (start != vma->vm_start)
			error = split_vma(mm, vma, start, 1);
		if (!error && end != vma->vm_end)
			error = split_vma(mm, vma, end, 0);
		if (error) {
			vm_unacct_memory((long)charged);
			if (ub == 1)
				ub_protected_uncharge(mm, not_faulted);
			return error;
		}
	}

	// No step from here on can fail, so flags, entries and statistics change together.
	vma->vm_flags = newflags;
	unsigned long protflags = newflags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED);
	bool dirty_accountable = false;
	if (vma_wants_writenotify(vma)) {
		// Without VM_SHARED the protection comes out write-protected, so the first write to a page
		// faults and can be noticed.
		protflags &= ~VM_SHARED;
		dirty_accountable = true;
	}
	pgprot_t prot = vm_get_page_prot(protflags);
	// The caching bits do not follow from the flags; without this an uncached mapping would become
	// cached.
	prot.pgprot |= vma->vm_page_prot.pgprot & PROT_CACHE_BITS;
	vma->vm_page_prot = prot;

	mmu_notifier_invalidate_range_start(mm, start, end);
	if (vma->vm_flags & VM_HUGETLB)
		hugetlb_change_protection(vma, start, end, vma->vm_page_prot);
	else
		change_protection(vma, start, end, vma->vm_page_prot, dirty_accountable);
	mmu_notifier_invalidate_range_end(mm, start, end);
	// Moves the pages from the statistics class of the old flags to that of the new ones.
	vm_stat_account(mm, oldflags, vma->vm_file, -nrpages);
	vm_stat_account(mm, newflags, vma->vm_file, nrpages);
	// The area has its new flags now (or is a read-only neighbour it merged with).
	if (ub == 2)
		ub_protected_uncharge(mm, not_faulted);
	return 0;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	prot &= ~(PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	unsigned long end = start + len;
	// Catches a sum that wraps as well as a length that PAGE_ALIGN wrapped to 0.
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM))
		return -EINVAL;
	if ((prot & PROT_READ) && (current->personality & READ_IMPLIES_EXEC))
		prot |= PROT_EXEC;
	// The read, write and exec bits have the same values in PROT_ and VM_ form, so a mask converts
	// them. PROT_SEM is accepted but dropped.
	unsigned long vm_flags = prot & (PROT_READ | PROT_WRITE | PROT_EXEC);

	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);
	long error = -ENOMEM;
	vm_area_struct *prev;
	vm_area_struct *vma = find_vma_prev(mm, start, &prev);
	if (!vma)
		goto out;
	if (grows & PROT_GROWSDOWN) {
		// The region found may begin above start. With PROT_GROWSDOWN that is allowed if it begins
		// before end, and the change then runs from the region's own start.
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		// No region grows up here.
		error = -EINVAL;
		if (grows & PROT_GROWSUP)
			goto out;
	}
	// mprotect_fixup expects the region just before the piece; when start lies inside vma, that is
	// vma's own lower part after the split.
	if (start > vma->vm_start)
		prev = vma;

	for (unsigned long nstart = start;;) {
		// Shifting right by 4 puts each may-bit on its access bit. Flags 0x52 (write, may-read,
		// may-exec) shift to 0x5, which leaves 0x2 uncovered, so the call fails.
		unsigned long newflags = vm_flags | (vma->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC));
		// An access bit needs its may-bit.
		if ((newflags & ~(newflags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) {
			error = -EACCES;
			goto out;
		}
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = mprotect_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			goto out;
		nstart = tmp;
		// A merge can make prev reach beyond tmp, and that part already has the wanted flags.
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;
		// Taken from prev, as a merge may have freed vma.
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			goto out;
		}
	}
out:
	up_write(&mm->mmap_sem);
	return error;
}
}
