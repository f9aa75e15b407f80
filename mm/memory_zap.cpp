// Tearing mappings down: the per-CPU TLB gather, unmapping ranges of regions in batches,
// unmapping a file range from every address space, and freeing page tables no region needs.
#include <asm/pat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <quorv/hugetlb.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/rwsem.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pte_map.h>
#include <quorv/rmap.h>
#include <quorv/swap.h>
#include <quorv/task_state.h>
#include <quorv/writeback.h>

extern "C" {
// Removes user mappings and the page tables beneath them, holding pages back until the TLB has
// been flushed. The zap functions walk down the levels, clear entries and pass pages to the CPU's
// mmu_gather, which frees them in batches. A work budget passed by pointer makes the walk return
// early, so that unmap_vmas can finish the gather, reschedule and go on from the returned address.
// Truncation runs the same walk under i_mmap_lock and keeps its progress in vm_truncate_count, so
// it can drop the lock and restart. Page tables go separately, through free_pgtables.
DEFINE_PER_CPU(mmu_gather, mmu_gathers);
}

namespace {

// Work per gather: an empty entry costs 1, a used one a page's worth; 1024 pages in all.
constexpr long ZAP_BLOCK_SIZE = 1024 * PAGE_SIZE;

void rss_add(mm_struct *mm, int file_rss, int anon_rss)
{
	if (file_rss)
		__atomic_add_fetch(&mm->_file_rss.counter, file_rss, __ATOMIC_RELAXED);
	if (anon_rss)
		__atomic_add_fetch(&mm->_anon_rss.counter, anon_rss, __ATOMIC_RELAXED);
}

// Has to run before a zap lowers the counters, or the peak would be lost.
void hiwater_rss_update(mm_struct *mm)
{
	unsigned long rss = (unsigned long)__atomic_load_n(&mm->_file_rss.counter, __ATOMIC_RELAXED) +
			    (unsigned long)__atomic_load_n(&mm->_anon_rss.counter, __ATOMIC_RELAXED);
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

// The file page that belongs at an address if the region maps its file in order. With vm_start
// 0x40000000, vm_pgoff 16 and address 0x40003000 the result is 19.
unsigned long linear_index(const vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

// Clears entries until the end or until the budget is used up, and returns the first address not
// handled. Each level above takes that address as its next, so an early stop reaches unmap_vmas
// unchanged.
unsigned long zap_pte_range(mmu_gather *tlb, vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
			    unsigned long end, long *zap_work, zap_details *details)
{
	mm_struct *mm = tlb->mm;
	int file_rss = 0, anon_rss = 0;
	// Pages leaving the mapping go back to its unused private pages before the area's
	// uncharge takes them.
	unsigned long unmapped = 0;
	spinlock_t *ptl;
	pte_t *pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	arch_enter_lazy_mmu_mode();
	do {
		pte_t ptent = *pte;
		if (pte_none(ptent)) {
			(*zap_work)--;
			// In a do-while, continue still evaluates the condition, which is what moves pte and
			// addr on.
			continue;
		}
		(*zap_work) -= PAGE_SIZE;
		if (pte_present(ptent)) {
			// Null for a special entry, which is cleared below without touching counters or
			// references.
			page *pg = vm_normal_page(vma, addr, ptent);
			if (unlikely(details) && pg) {
				// A truncation leaves private copies (other mappings) alone, and in a
				// nonlinear region only pages of the range go.
				if (details->check_mapping && details->check_mapping != pg->mapping)
					continue;
				if (details->nonlinear_vma &&
				    (pg->index < details->first_index || pg->index > details->last_index))
					continue;
			}
			// The entry is read again as it is cleared, because the processor may have set its
			// dirty or accessed bit since the first read.
			ptent = ptep_get_and_clear_full(mm, addr, pte, tlb->fullmm);
			tlb_remove_tlb_entry(tlb, pte, addr);
			if (unlikely(!pg))
				continue;
			// A page outside its linear place leaves a file entry with its index, so that a later
			// fault finds the right page. If addr would hold index 19 but the page has index 40,
			// the entry keeps 40.
			if (unlikely(details) && details->nonlinear_vma &&
			    linear_index(details->nonlinear_vma, addr) != pg->index)
				set_pte_at(mm, addr, pte, pgoff_to_pte(pg->index));
			if (PageAnon(pg)) {
				anon_rss--;
			} else {
				// The dirty bit vanishes with the entry, so it moves to the page first; otherwise
				// the written data might never reach the file.
				if (pte_dirty(ptent))
					set_page_dirty(pg);
				if (pte_young(ptent) && likely(!(vma->vm_flags & VM_SEQ_READ)))
					mark_page_accessed(pg);
				file_rss--;
			}
			unmapped++;
			page_remove_rmap(pg);
			pb_remove_ref(pg, mm);
			if (unlikely(page_mapcount(pg) < 0))
				print_bad_pte(vma, addr, ptent, pg);
			// The mapping's reference passes to the gather. Freeing the page here could let
			// another CPU reach it through a stale TLB entry after it had been reused.
			tlb_remove_page(tlb, pg);
			continue;
		}
		// Not present: a zap for truncation leaves file and swap entries alone.
		if (unlikely(details))
			continue;
		// A nonlinear file entry belongs only in a nonlinear region; a swap entry gives its
		// slot back.
		if (pte_file(ptent)) {
			if (unlikely(!(vma->vm_flags & VM_NONLINEAR)))
				print_bad_pte(vma, addr, ptent, nullptr);
		} else if (!free_swap_and_cache(pte_to_swp_entry(ptent))) {
			print_bad_pte(vma, addr, ptent, nullptr);
		}
		pte_clear(mm, addr, pte);
	} while (pte++, addr += PAGE_SIZE, (addr != end && *zap_work > 0));

	rss_add(mm, file_rss, anon_rss);
	arch_leave_lazy_mmu_mode();
	// pte is already past the last entry handled and may lie beyond the table, hence the step
	// back.
	pte_unmap_unlock(pte - 1, ptl);
	if (unmapped)
		ub_unused_privvm_add(mm, vma, unmapped);
	return addr;
}

unsigned long zap_pmd_range(mmu_gather *tlb, vm_area_struct *vma, pud_t *pud, unsigned long addr,
			    unsigned long end, long *zap_work, zap_details *details)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none_or_clear_bad(pmd)) {
			(*zap_work)--;
			continue;
		}
		next = zap_pte_range(tlb, vma, pmd, addr, next, zap_work, details);
	} while (pmd++, addr = next, (addr != end && *zap_work > 0));
	return addr;
}

unsigned long zap_pud_range(mmu_gather *tlb, vm_area_struct *vma, pgd_t *pgd, unsigned long addr,
			    unsigned long end, long *zap_work, zap_details *details)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud)) {
			(*zap_work)--;
			continue;
		}
		next = zap_pmd_range(tlb, vma, pud, addr, next, zap_work, details);
	} while (pud++, addr = next, (addr != end && *zap_work > 0));
	return addr;
}

unsigned long unmap_page_range(mmu_gather *tlb, vm_area_struct *vma, unsigned long addr, unsigned long end,
			       long *zap_work, zap_details *details)
{
	BUG_ON(addr >= end);
	// Details that restrict nothing are dropped, because zap_pte_range keeps file and swap entries
	// whenever the pointer is set.
	if (details && !details->check_mapping && !details->nonlinear_vma)
		details = nullptr;
	tlb_start_vma(tlb, vma);
	pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
	unsigned long next;
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd)) {
			(*zap_work)--;
			continue;
		}
		next = zap_pud_range(tlb, vma, pgd, addr, next, zap_work, details);
	} while (pgd++, addr = next, (addr != end && *zap_work > 0));
	tlb_end_vma(tlb, vma);
	return addr;
}

void free_pte_range(mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	pgtable_t token = pmd_page(*pmd);
	// The entry is cleared before the table goes to the gather, so that no new walk enters a table
	// waiting to be freed.
	pmd_clear(pmd);
	pte_free_tlb(tlb, token, addr);
	tlb->mm->nr_ptes--;
}

// Clears a top-level entry; the processor caches those of the loaded directory.
void pud_clear_user(pud_t *pud)
{
	set_pud(pud, pud_t{pgd_t{0}});
	unsigned long pgd = read_cr3();
	unsigned long pa = __pa(pud);
	// Only an entry inside the loaded directory needs the reload. With cr3 at 0x2000 and four
	// entries of 8 bytes, addresses 0x2000 to 0x201f match.
	if (pa >= pgd && pa < pgd + sizeof(pgd_t) * PTRS_PER_PGD)
		write_cr3(pgd);
}

void free_pmd_range(mmu_gather *tlb, pud_t *pud, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	unsigned long start = addr;
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = next, addr != end);

	// The middle directory goes only when the whole gigabyte it maps is free.
	start &= PGDIR_MASK;
	// Something below floor may still use this directory.
	if (start < floor)
		return;
	// A ceiling of 0 means no limit: ceiling - 1 then wraps to the highest address. With end
	// 0x7e000000, a ceiling of 0x7f000000 rounds down to 0x40000000 and the directory stays; with
	// end 0x80000000, a ceiling of 0xbf000000 rounds to 0x80000000 and it goes.
	if (ceiling) {
		ceiling &= PGDIR_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;
	// The directory has to be looked up while pud still points to it, and from the rounded start,
	// since pmd has moved on in the loop.
	pmd = pmd_offset(pud, start);
	pud_clear_user(pud);
	pmd_free_tlb(tlb, pmd, start);
}

void free_pud_range(mmu_gather *tlb, pgd_t *pgd, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		free_pmd_range(tlb, pud, addr, next, floor, ceiling);
	} while (pud++, addr = next, addr != end);
}

bool is_vm_hugetlb_page(const vm_area_struct *vma) { return vma->vm_flags & VM_HUGETLB; }

}  // namespace

extern "C" {
// Hands out this CPU's only gather and resets its count, so an earlier use must have been finished
// first or its pending pages would be forgotten.
mmu_gather *tlb_gather_mmu(mm_struct *mm, unsigned int full_mm_flush)
{
	mmu_gather *tlb = &__get_cpu_var(mmu_gathers);
	tlb->mm = mm;
	// With one CPU online no other TLB can reach a page: free at once.
	tlb->nr = num_online_cpus() > 1 ? 0U : TLB_GATHER_FAST;
	tlb->need_flush = 0;
	tlb->fullmm = full_mm_flush;
	return tlb;
}

void tlb_flush_mmu(mmu_gather *tlb, unsigned long, unsigned long)
{
	if (!tlb->need_flush)
		return;
	tlb->need_flush = 0;
	// The flush comes before the free: once freed, a page can be reused, and no TLB may still map
	// it. In fast mode the pages are already gone and only the flush remains.
	flush_tlb_mm(tlb->mm);
	if (!tlb_fast_mode(tlb)) {
		free_pages_and_swap_cache(tlb->pages, tlb->nr);
		tlb->nr = 0;
	}
}

void tlb_finish_mmu(mmu_gather *tlb, unsigned long start, unsigned long end) { tlb_flush_mmu(tlb, start, end); }

void tlb_remove_page(mmu_gather *tlb, page *pg)
{
	tlb->need_flush = 1;
	if (tlb_fast_mode(tlb)) {
		free_page_and_swap_cache(pg);
		return;
	}
	// The array is emptied as soon as it fills, so this store has a free slot each time.
	tlb->pages[tlb->nr++] = pg;
	if (tlb->nr >= FREE_PTE_NR)
		tlb_flush_mmu(tlb, 0, 0);
}

// Unmaps the overlap of each region with the range and returns where it stopped. If it stops early
// because i_mmap_lock is held, *tlbp comes back null: that gather is already finished, and the
// caller must not finish it again.
unsigned long unmap_vmas(mmu_gather **tlbp, vm_area_struct *vma, unsigned long start_addr,
			 unsigned long end_addr, unsigned long *nr_accounted, zap_details *details)
{
	// With 4 KiB pages the budget is 4194304, used up by 1024 occupied entries; a fully empty
	// table of 512 entries costs only 512.
	long zap_work = ZAP_BLOCK_SIZE;
	unsigned long start = start_addr;
	spinlock_t *i_mmap_lock = details ? details->i_mmap_lock : nullptr;
	unsigned int fullmm = (*tlbp)->fullmm;
	// Kept for the closing notification, as vma is null once the loop has passed the last region.
	mm_struct *mm = vma->vm_mm;

	mmu_notifier_invalidate_range_start(mm, start_addr, end_addr);
	for (; vma && vma->vm_start < end_addr; vma = vma->vm_next) {
		start = max(vma->vm_start, start_addr);
		if (start >= vma->vm_end)
			continue;
		unsigned long end = min(vma->vm_end, end_addr);
		if (end <= vma->vm_start)
			continue;
		if (vma->vm_flags & VM_ACCOUNT)
			*nr_accounted += (end - start) >> PAGE_SHIFT;
		if (vma->vm_flags & VM_PFNMAP)
			untrack_pfn_vma(vma, 0, 0);

		while (start != end) {
			if (unlikely(is_vm_hugetlb_page(vma))) {
				// Huge pages go in one step, under the file's i_mmap_lock unless the
				// caller (a truncation) holds it already.
				if (vma->vm_file) {
					if (i_mmap_lock)
						__unmap_hugepage_range(vma, start, end, nullptr);
					else
						unmap_hugepage_range(vma, start, end, nullptr);
				}
				// Charged per huge page and not per byte: 8 MiB costs 4.
				zap_work -= (end - start) >> PMD_SHIFT;
				start = end;
			} else {
				start = unmap_page_range(*tlbp, vma, start, end, &zap_work, details);
			}
			// Budget left over means the walk reached the end of this region, so the next one
			// continues with the remainder.
			if (zap_work > 0) {
				BUG_ON(start != end);
				break;
			}
			// The gather belongs to a CPU and the task may wake on another, so it is finished
			// before rescheduling and taken afresh afterwards.
			tlb_finish_mmu(*tlbp, start_addr, start);
			// Sleeping under the caller's spinlock is not allowed, so the walk ends here and
			// unmap_mapping_range_vma drops the lock.
			if (need_resched() && i_mmap_lock) {
				*tlbp = nullptr;
				goto out;
			}
			cond_resched();
			*tlbp = tlb_gather_mmu(vma->vm_mm, fullmm);
			zap_work = ZAP_BLOCK_SIZE;
		}
	}
out:
	mmu_notifier_invalidate_range_end(mm, start_addr, end_addr);
	return start;
}

unsigned long zap_page_range(vm_area_struct *vma, unsigned long address, unsigned long size,
			     zap_details *details)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long end = address + size;
	unsigned long nr_accounted = 0;
	// Pages waiting in per-CPU LRU batches carry an extra reference, which would keep them from
	// being freed by the zap.
	lru_add_drain();
	mmu_gather *tlb = tlb_gather_mmu(mm, 0);
	hiwater_rss_update(mm);
	end = unmap_vmas(&tlb, vma, address, end, &nr_accounted, details);
	if (tlb)
		tlb_finish_mmu(tlb, address, end);
	return end;
}

int zap_vma_ptes(vm_area_struct *vma, unsigned long address, unsigned long size)
{
	// Only a range wholly inside a VM_PFNMAP region is accepted.
	if (address < vma->vm_start || address + size > vma->vm_end || !(vma->vm_flags & VM_PFNMAP))
		return -1;
	zap_page_range(vma, address, size, nullptr);
	return 0;
}

void free_pgd_range(mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	// A table goes only when all 2 MiB it maps lie within [floor, ceiling).
	addr &= PMD_MASK;
	// A table starting below floor may serve a lower region, so the walk begins with the next.
	// Address 0x40300000 rounds to 0x40200000; with floor 0x40280000 it moves to 0x40400000. A
	// wrap to 0 leaves nothing to free.
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	// Comparing last bytes lets a ceiling of 0 count as no limit. With end 0x40500000 and ceiling
	// 0x40580000, rounded to 0x40400000, end drops to 0x40300000 and the table at 0x40400000 is
	// spared.
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;
	pgd_t *pgd = pgd_offset(tlb->mm, addr);
	unsigned long next;
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		free_pud_range(tlb, pgd, addr, next, floor, ceiling);
	} while (pgd++, addr = next, addr != end);
}

void free_pgtables(mmu_gather *tlb, vm_area_struct *vma, unsigned long floor, unsigned long ceiling)
{
	while (vma) {
		vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;
		// Regions leave the reverse maps before their tables go, so that no reverse-map walk
		// arrives at a table being freed.
		anon_vma_unlink(vma);
		unlink_file_vma(vma);
		if (!is_vm_hugetlb_page(vma)) {
			// Neighbours within a table's reach are freed in one walk.
			while (next && next->vm_start <= vma->vm_end + PMD_SIZE && !is_vm_hugetlb_page(next)) {
				vma = next;
				next = vma->vm_next;
				anon_vma_unlink(vma);
				unlink_file_vma(vma);
			}
		}
		// The next region's start acts as ceiling while floor stays the caller's. A table shared
		// with that region is spared here and falls to the next region's walk.
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	}
}
}

namespace {

// vm_truncate_count holds a pass generation (low 12 bits not all zero) or a restart address.
bool is_restart_addr(unsigned long truncate_count) { return !(truncate_count & ~PAGE_MASK); }

// Unmaps the overlap of one region with the file range; -EINTR after dropping i_mmap_lock to
// reschedule (the caller restarts its walk), the restart point kept in vm_truncate_count.
int unmap_mapping_range_vma(vm_area_struct *vma, unsigned long start_addr, unsigned long end_addr,
			    zap_details *details)
{
	unsigned long restart_addr;
again:
	restart_addr = vma->vm_truncate_count;
	// A page-aligned value marks how far the region has been unmapped already. With start_addr
	// 0x40000000 and a mark of 0x40100000 the walk begins at the mark; a mark at or past the end
	// finishes the region at once.
	if (is_restart_addr(restart_addr) && start_addr < restart_addr) {
		start_addr = restart_addr;
		if (start_addr >= end_addr) {
			vma->vm_truncate_count = details->truncate_count;
			return 0;
		}
	}
	restart_addr = zap_page_range(vma, start_addr, end_addr - start_addr, details);
	bool need_break = need_resched();
	if (restart_addr >= end_addr) {
		// The stamp makes a restarted walk pass over this region.
		vma->vm_truncate_count = details->truncate_count;
		if (!need_break)
			return 0;
	} else {
		vma->vm_truncate_count = restart_addr;
		if (!need_break)
			goto again;
	}
	// Regions may come and go while the lock is free, so the caller's iterator can't be trusted
	// afterwards. That is why even a finished region returns -EINTR here.
	spin_unlock(details->i_mmap_lock);
	cond_resched();
	spin_lock(details->i_mmap_lock);
	return -EINTR;
}

// After a wrap, an old stamp could equal a new generation and its region would be skipped. Zero
// matches no generation in use and, as a restart address, skips nothing.
void reset_vma_truncate_counts(address_space *mapping)
{
	vm_area_struct *vma;
	prio_tree_iter iter;
	vma_prio_tree_foreach(vma, &iter, &mapping->i_mmap, 0, ULONG_MAX)
		vma->vm_truncate_count = 0;
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list)
		vma->vm_truncate_count = 0;
}

void unmap_mapping_range_tree(prio_tree_root *root, zap_details *details)
{
	vm_area_struct *vma;
	prio_tree_iter iter;
restart:
	vma_prio_tree_foreach(vma, &iter, root, details->first_index, details->last_index) {
		if (vma->vm_truncate_count == details->truncate_count)
			continue;
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma) - 1;
		// Clips the file range to the pages this region maps. A region with vm_pgoff 16 and 8
		// pages covers 16 to 23; a range of 20 to 100 gives zba 20 and zea 23, so unmapping starts
		// four pages in and runs to the region's end.
		unsigned long zba = details->first_index < vba ? vba : details->first_index;
		unsigned long zea = details->last_index > vea ? vea : details->last_index;
		if (unmap_mapping_range_vma(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start,
					    ((zea - vba + 1) << PAGE_SHIFT) + vma->vm_start, details) < 0)
			goto restart;
	}
}

void unmap_mapping_range_list(list_head *head, zap_details *details)
{
	vm_area_struct *vma;
restart:
	list_for_each_entry(vma, head, shared.vm_set.list) {
		if (vma->vm_truncate_count == details->truncate_count)
			continue;
		// Addresses say nothing about file positions in a nonlinear region, so all of it is walked
		// and zap_pte_range picks pages by their index.
		details->nonlinear_vma = vma;
		if (unmap_mapping_range_vma(vma, vma->vm_start, vma->vm_end, details) < 0)
			goto restart;
	}
}

}  // namespace

extern "C" {
void unmap_mapping_range(address_space *mapping, loff_t const holebegin, loff_t const holelen, int even_cows)
{
	// The start rounds down and the length up: holebegin 0x5000 with holelen 0x1001 gives hba 5
	// and hlen 2, so pages 5 and 6.
	pgoff_t hba = (pgoff_t)(holebegin >> PAGE_SHIFT);
	pgoff_t hlen = (pgoff_t)((holelen + PAGE_SIZE - 1) >> PAGE_SHIFT);
	// Keep the last index inside the 32-bit page offsets.
	if (sizeof(holelen) > sizeof(hlen)) {
		long long holeend = (holebegin + holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;
		if (holeend & ~(long long)ULONG_MAX)
			hlen = ULONG_MAX - hba + 1;
	}
	zap_details details;
	details.check_mapping = even_cows ? nullptr : mapping;
	details.nonlinear_vma = nullptr;
	details.first_index = hba;
	details.last_index = hba + hlen - 1;
	// A holelen of 0 makes last_index fall below first_index, which stands for everything to the
	// end of the file.
	if (details.last_index < details.first_index)
		details.last_index = ULONG_MAX;
	details.i_mmap_lock = &mapping->i_mmap_lock;

	spin_lock(&mapping->i_mmap_lock);
	// A generation must never look like a restart address; a wrap to 0 resets every region.
	mapping->truncate_count++;
	// A count of 0x2000 has its low 12 bits clear and moves on to 0x2001.
	if (unlikely(is_restart_addr(mapping->truncate_count))) {
		if (mapping->truncate_count == 0)
			reset_vma_truncate_counts(mapping);
		mapping->truncate_count++;
	}
	details.truncate_count = mapping->truncate_count;
	if (unlikely(!prio_tree_empty(&mapping->i_mmap)))
		unmap_mapping_range_tree(&mapping->i_mmap, &details);
	if (unlikely(!list_empty(&mapping->i_mmap_nonlinear)))
		unmap_mapping_range_list(&mapping->i_mmap_nonlinear, &details);
	spin_unlock(&mapping->i_mmap_lock);
}

int vmtruncate_range(inode *inode, loff_t offset, loff_t end)
{
	address_space *mapping = inode->i_mapping;
	if (!inode->i_op->truncate_range)
		return -ENOSYS;
	mutex_lock(&inode->i_mutex);
	down_write(&inode->i_alloc_sem);
	// The final 1 takes private copies as well. Unmapping the range in one walk first leaves
	// truncate_inode_pages_range few mapped pages to deal with.
	unmap_mapping_range(mapping, offset, end - offset, 1);
	truncate_inode_pages_range(mapping, offset, end);
	// Pages faulted in meanwhile.
	unmap_mapping_range(mapping, offset, end - offset, 1);
	inode->i_op->truncate_range(inode, offset, end);
	up_write(&inode->i_alloc_sem);
	mutex_unlock(&inode->i_mutex);
	return 0;
}
}
