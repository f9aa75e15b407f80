// Filling user mappings for drivers: ranges of device frames, single driver pages or frames,
// and a callback over every entry of a range, allocating tables as needed.
#include <asm/pat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pte_map.h>
#include <quorv/rmap.h>
#include <quorv/spinlock.h>

namespace {

// Fills page-table entries for drivers by walking down the levels, splitting a range at each
// directory boundary and allocating tables on the way. remap_pfn_range writes a whole range, the
// vm_insert calls reach one entry through get_locked_pte, and apply_to_page_range hands entries to
// a callback. Entries for bare frames are marked special and stay uncounted, whereas
// vm_insert_page takes a reference and a reverse mapping. Where frames are tracked, tracking comes
// before the first write and is undone on failure.
bool is_cow_mapping(unsigned long flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }

// The loop tests for the end only after a step, so addr must lie below end; remap_pfn_range has
// rejected an empty range by then.
int remap_pte_range(mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end, unsigned long pfn,
		    pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *pte = pte_alloc_map_lock(mm, pmd, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	// Unmapping needs a pointer into this table, and after the loop pte may stand one past its
	// last entry.
	pte_t *orig = pte;
	arch_enter_lazy_mmu_mode();
	do {
		// The range must be empty beforehand: an occupied entry stops the kernel, since
		// overwriting it would lose whatever it mapped.
		BUG_ON(!pte_none(*pte));
		set_pte_at(mm, addr, pte, pte_mkspecial(pfn_pte(pfn, prot.pgprot)));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	pte_unmap_unlock(orig, ptl);
	return 0;
}

int remap_pmd_range(mm_struct *mm, pud_t *pud, unsigned long addr, unsigned long end, unsigned long pfn,
		    pgprot_t prot)
{
	// Biases the frame number so that adding addr >> PAGE_SHIFT gives the right frame at each
	// step. For addr 0x40000000 and pfn 0x1000 the difference wraps, but at 0x40200000 adding
	// 0x40200 yields 0x1200.
	pfn -= addr >> PAGE_SHIFT;
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	if (!pmd)
		return -ENOMEM;
	unsigned long next;
	do {
		next = pmd_addr_end(addr, end);
		if (remap_pte_range(mm, pmd, addr, next, pfn + (addr >> PAGE_SHIFT), prot))
			return -ENOMEM;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

// A special entry for a frame without a page descriptor (or one not to be counted).
int insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot)
{
	mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte = get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	// An entry already in use is left as it is and reported busy.
	int retval = -EBUSY;
	if (pte_none(*pte)) {
		set_pte_at(mm, addr, pte, pte_mkspecial(pfn_pte(pfn, prot.pgprot)));
		retval = 0;
	}
	pte_unmap_unlock(pte, ptl);
	return retval;
}

int apply_to_pte_range(mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end, pte_fn_t fn,
		       void *data)
{
	// The kernel's tables are neither high nor locked.
	spinlock_t *ptl = nullptr;
	pte_t *pte = mm == &init_mm ? pte_alloc_kernel(pmd, addr) : pte_alloc_map_lock(mm, pmd, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	BUG_ON(pmd_large(*pmd));
	pte_t *orig = pte;
	// The callback gets the page that holds the table, not the page an entry maps.
	pgtable_t token = pmd_page(*pmd);
	int err = 0;
	arch_enter_lazy_mmu_mode();
	do {
		// A nonzero result ends the whole walk and goes back to the caller; entries already
		// visited stay as the callback left them.
		err = fn(pte, token, addr, data);
		if (err)
			break;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	if (mm != &init_mm)
		pte_unmap_unlock(orig, ptl);
	return err;
}

}  // namespace

extern "C" {
// On success the entry is mapped and its table lock held, so the caller must finish with
// pte_unmap_unlock. Null means a level could not be allocated and no lock is held.
pte_t *get_locked_pte(mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);
	if (!pud)
		return nullptr;
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	if (!pmd)
		return nullptr;
	return pte_alloc_map_lock(mm, pmd, addr, ptl);
}

int remap_pfn_range(vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size, pgprot_t prot)
{
	mm_struct *mm = vma->vm_mm;
	// A size of 0x1801 at 0x40000000 covers two pages and ends at 0x40002000.
	unsigned long end = addr + PAGE_ALIGN(size);
	// Only a mapping of the whole region may be copy-on-write: its frames are found again
	// from vm_pgoff.
	if (addr == vma->vm_start && end == vma->vm_end) {
		vma->vm_pgoff = pfn;
		vma->vm_flags |= VM_PFN_AT_MMAP;
	} else if (is_cow_mapping(vma->vm_flags)) {
		return -EINVAL;
	}
	// A range outside the region would write entries nobody tears down.
	if (addr < vma->vm_start || end > vma->vm_end || addr >= end)
		return -EINVAL;
	vma->vm_flags |= VM_IO | VM_RESERVED | VM_PFNMAP;
	if (track_pfn_vma_new(vma, &prot, pfn, PAGE_ALIGN(size))) {
		// Nothing was tracked, so VM_PFNMAP must go again, or unmap_vmas would later untrack this
		// range.
		vma->vm_flags &= ~(VM_IO | VM_RESERVED | VM_PFNMAP | VM_PFN_AT_MMAP);
		return -EINVAL;
	}
	// The loop changes both values, so the originals are kept for untracking after a failure.
	unsigned long start = addr, first_pfn = pfn;
	pfn -= addr >> PAGE_SHIFT;
	pgd_t *pgd = pgd_offset(mm, addr);
	unsigned long next;
	int err = 0;
	do {
		next = pgd_addr_end(addr, end);
		pud_t *pud = pud_alloc(mm, pgd, addr);
		if (!pud) {
			err = -ENOMEM;
			break;
		}
		err = remap_pmd_range(mm, pud, addr, next, pfn + (addr >> PAGE_SHIFT), prot);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);
	if (err)
		untrack_pfn_vma(vma, first_pfn, end - start);
	return err;
}

int vm_insert_page(vm_area_struct *vma, unsigned long addr, page *pg)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_count(pg))
		return -EINVAL;
	vma->vm_flags |= VM_INSERTPAGE;
	// The page is counted as a file page below, which an anonymous page must not be.
	if (PageAnon(pg))
		return -EINVAL;
	mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte = get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	int retval = -EBUSY;
	if (pte_none(*pte)) {
		// Reference, counter and reverse mapping are exactly what zap_pte_range gives back for a
		// file page, and are taken before the entry becomes visible.
		get_page(pg);
		__atomic_add_fetch(&mm->_file_rss.counter, 1, __ATOMIC_RELAXED);
		page_add_file_rmap(pg);
		set_pte_at(mm, addr, pte, mk_pte(pg, vma->vm_page_prot));
		retval = 0;
	}
	pte_unmap_unlock(pte, ptl);
	return retval;
}

int vm_insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	// Together with the check above, exactly one of the two flags must be set.
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_mapping(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	// Tracking gets the address of a copy, so a changed protection affects this entry and not the
	// region.
	pgprot_t prot = vma->vm_page_prot;
	if (track_pfn_vma_new(vma, &prot, pfn, PAGE_SIZE))
		return -EINVAL;
	int ret = insert_pfn(vma, addr, pfn, prot);
	if (ret)
		untrack_pfn_vma(vma, pfn, PAGE_SIZE);
	return ret;
}

int vm_insert_mixed(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	BUG_ON(!(vma->vm_flags & VM_MIXEDMAP));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	return insert_pfn(vma, addr, pfn, vma->vm_page_prot);
}

int apply_to_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	unsigned long start = addr, end = addr + size;
	BUG_ON(addr >= end);
	mmu_notifier_invalidate_range_start(mm, start, end);
	pgd_t *pgd = pgd_offset(mm, addr);
	unsigned long next;
	int err = 0;
	do {
		next = pgd_addr_end(addr, end);
		pud_t *pud = pud_alloc(mm, pgd, addr);
		pmd_t *pmd = pud ? pmd_alloc(mm, pud, addr) : nullptr;
		if (!pmd) {
			err = -ENOMEM;
			break;
		}
		unsigned long pmd_next;
		unsigned long a = addr;
		do {
			pmd_next = pmd_addr_end(a, next);
			err = apply_to_pte_range(mm, pmd, a, pmd_next, fn, data);
			if (err)
				break;
		} while (pmd++, a = pmd_next, a != next);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);
	// Reached after a failure too, so that each start notification has its end.
	mmu_notifier_invalidate_range_end(mm, start, end);
	return err;
}
}
