// The fork copy of page tables: each entry of a region is copied into the child; private
// writable pages become read-only on both sides, so the first write takes a copy.
#include <asm/pat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <quorv/hugetlb.h>
#include <quorv/beancounter.h>
#include <quorv/swap.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pte_map.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>

namespace {

bool is_cow_mapping(unsigned long flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }

void rss_add(mm_struct *mm, int file_rss, int anon_rss)
{
	if (file_rss)
		__atomic_add_fetch(&mm->_file_rss.counter, file_rss, __ATOMIC_RELAXED);
	if (anon_rss)
		__atomic_add_fetch(&mm->_anon_rss.counter, anon_rss, __ATOMIC_RELAXED);
}

// Copies one entry; rss[1] counts anonymous pages, rss[0] file pages.
void copy_one_pte(mm_struct *dst_mm, mm_struct *src_mm, pte_t *dst_pte, pte_t *src_pte,
		  vm_area_struct *vma, unsigned long addr, int *rss, page_beancounter **pbc)
{
	unsigned long vm_flags = vma->vm_flags;
	pte_t pte = *src_pte;

	if (unlikely(!pte_present(pte))) {
		// A swap entry is one more reference on its slot, and puts the child on the
		// swap-off list beside the parent.
		if (!pte_file(pte)) {
			// A bad entry is copied as it is: the child reports it like the parent.
			swap_duplicate(pte_to_swp_entry(pte));
			if (list_empty(&dst_mm->mmlist)) {
				spin_lock(&mmlist_lock);
				if (list_empty(&dst_mm->mmlist))
					list_add(&dst_mm->mmlist, &src_mm->mmlist);
				spin_unlock(&mmlist_lock);
			}
		}
		set_pte_at(dst_mm, addr, dst_pte, pte);
		return;
	}

	// A private writable page: both sides read-only until one writes.
	if (is_cow_mapping(vm_flags) && pte_write(pte)) {
		ptep_set_wrprotect(src_mm, addr, src_pte);
		pte = pte_wrprotect(pte);
	}
	if (vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);

	page *pg = vm_normal_page(vma, addr, pte);
	if (pg) {
		get_page(pg);
		__atomic_add_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST);
		pb_dup_ref(pg, dst_mm, pbc);
		rss[PageAnon(pg)]++;
	}
	set_pte_at(dst_mm, addr, dst_pte, pte);
}

int copy_pte_range(mm_struct *dst_mm, mm_struct *src_mm, pmd_t *dst_pmd, pmd_t *src_pmd,
		   vm_area_struct *vma, unsigned long addr, unsigned long end)
{
	// Share records for the child's beancounter, taken before the table locks; none when
	// both spaces have one beancounter (the child's mappings only count).
	page_beancounter *pbc = nullptr;
again:
	if (dst_mm->mm_ub == src_mm->mm_ub) {
		pbc = PB_DUP_SAME_UB;
	} else if (pb_alloc_list(&pbc, PTRS_PER_PTE - (int)pte_index(addr))) {
		return -ENOMEM;
	}
	int rss[2] = {0, 0};
	spinlock_t *dst_ptl;
	pte_t *dst_pte = pte_alloc_map_lock(dst_mm, dst_pmd, addr, &dst_ptl);
	if (!dst_pte) {
		pb_free_list(&pbc);
		return -ENOMEM;
	}
	pte_t *src_pte = pte_offset_map_nested(src_pmd, addr);
	spinlock_t *src_ptl = pte_lockptr(src_mm, src_pmd);
	spin_lock_nested(src_ptl, 1);
	pte_t *orig_src_pte = src_pte;
	pte_t *orig_dst_pte = dst_pte;
	arch_enter_lazy_mmu_mode();

	int progress = 0;
	do {
		// Give others a turn now and then: a big table is a long time under two locks.
		if (progress >= 32) {
			progress = 0;
			if (need_resched())
				break;
		}
		if (pte_none(*src_pte)) {
			progress++;
			continue;
		}
		copy_one_pte(dst_mm, src_mm, dst_pte, src_pte, vma, addr, rss, &pbc);
		progress += 8;
	} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

	arch_leave_lazy_mmu_mode();
	spin_unlock(src_ptl);
	pte_unmap_nested(orig_src_pte);
	rss_add(dst_mm, rss[0], rss[1]);
	pte_unmap_unlock(orig_dst_pte, dst_ptl);
	// The child's pages are present from the start: charged whole as unused at the copy of
	// the area, they move to held like faulted ones.
	if (rss[0] + rss[1])
		ub_unused_privvm_sub(dst_mm, vma, (unsigned long)(rss[0] + rss[1]));
	cond_resched();
	if (addr != end)
		goto again;
	pb_free_list(&pbc);
	return 0;
}

int copy_pmd_range(mm_struct *dst_mm, mm_struct *src_mm, pud_t *dst_pud, pud_t *src_pud,
		   vm_area_struct *vma, unsigned long addr, unsigned long end)
{
	pmd_t *dst_pmd = pmd_alloc(dst_mm, dst_pud, addr);
	if (!dst_pmd)
		return -ENOMEM;
	pmd_t *src_pmd = pmd_offset(src_pud, addr);
	unsigned long next;
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none_or_clear_bad(src_pmd))
			continue;
		if (copy_pte_range(dst_mm, src_mm, dst_pmd, src_pmd, vma, addr, next))
			return -ENOMEM;
	} while (dst_pmd++, src_pmd++, addr = next, addr != end);
	return 0;
}

int copy_pud_range(mm_struct *dst_mm, mm_struct *src_mm, pgd_t *dst_pgd, pgd_t *src_pgd,
		   vm_area_struct *vma, unsigned long addr, unsigned long end)
{
	pud_t *dst_pud = pud_alloc(dst_mm, dst_pgd, addr);
	if (!dst_pud)
		return -ENOMEM;
	pud_t *src_pud = pud_offset(src_pgd, addr);
	unsigned long next;
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(src_pud))
			continue;
		if (copy_pmd_range(dst_mm, src_mm, dst_pud, src_pud, vma, addr, next))
			return -ENOMEM;
	} while (dst_pud++, src_pud++, addr = next, addr != end);
	return 0;
}

}  // namespace

extern "C" {
int copy_page_range(mm_struct *dst_mm, mm_struct *src_mm, vm_area_struct *dst_vma, vm_area_struct *vma)
{
	unsigned long addr = vma->vm_start;
	unsigned long end = vma->vm_end;

	// Without anonymous pages the child faults its pages in from the file itself.
	if (!(vma->vm_flags & (VM_HUGETLB | VM_NONLINEAR | VM_PFNMAP | VM_INSERTPAGE)) && !vma->anon_vma)
		return 0;
	if (vma->vm_flags & VM_HUGETLB)
		return copy_hugetlb_page_range(dst_mm, src_mm, vma);
	if (vma->vm_flags & VM_PFNMAP) {
		int ret = track_pfn_vma_copy(vma);
		if (ret)
			return ret;
	}
	BUG_ON(dst_vma->vm_mm != dst_mm || vma->vm_mm != src_mm);

	bool cow = is_cow_mapping(vma->vm_flags);
	if (cow)
		mmu_notifier_invalidate_range_start(src_mm, addr, end);
	int ret = 0;
	pgd_t *dst_pgd = pgd_offset(dst_mm, addr);
	pgd_t *src_pgd = pgd_offset(src_mm, addr);
	unsigned long next;
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(src_pgd))
			continue;
		if (unlikely(copy_pud_range(dst_mm, src_mm, dst_pgd, src_pgd, vma, addr, next))) {
			ret = -ENOMEM;
			break;
		}
	} while (dst_pgd++, src_pgd++, addr = next, addr != end);
	if (cow)
		mmu_notifier_invalidate_range_end(src_mm, vma->vm_start, end);
	return ret;
}
}
