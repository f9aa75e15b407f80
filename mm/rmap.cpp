// Reverse mapping: from a page to the entries that map it. Anonymous pages point at an
// anchor listing every region that may hold them (mm/anon_vma.cpp); file pages are found
// through their mapping's tree of regions. On top: map counts, the reference test of reclaim, unmapping a
// page from every address space, and write-protecting shared file pages.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pagemap.h>
#include <quorv/pte_map.h>
#include <quorv/rcupdate.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/task_state.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

namespace {

// The low PAGE_MAPPING_ANON bit of mapping tells an anchor from a file's address_space. Taking it
// off again gives the anchor; a file page, or a page with no mapping, yields null.
anon_vma *page_anon_vma(const page *pg)
{
	unsigned long mapping = (unsigned long)pg->mapping;
	if (!(mapping & PAGE_MAPPING_ANON))
		return nullptr;
	return (anon_vma *)(mapping - PAGE_MAPPING_ANON);
}

// Inverse of vma_address. With 4 KB pages and vm_pgoff 16, an address 0x3000 past vm_start gives 3
// + 16 = 19.
unsigned long linear_index(const vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

// Where the page's index puts it in the region, or -EFAULT outside.
unsigned long vma_address(const page *pg, const vm_area_struct *vma)
{
	// With 4 KB pages and vm_pgoff 16, index 19 lands 0x3000 past vm_start. Index 15 makes the
	// unsigned difference wrap and lands one page below vm_start, which is why the lower bound is
	// tested too. The error value is not page aligned, so it cannot be mistaken for a result.
	unsigned long address = vma->vm_start + ((pg->index - vma->vm_pgoff) << PAGE_SHIFT);
	if (unlikely(address < vma->vm_start || address >= vma->vm_end))
		return -EFAULT;
	return address;
}

void set_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	anon_vma *av = vma->anon_vma;
	BUG_ON(!av);
	// Adding the bit works as a tag because the anchor's address has it clear; page_anon_vma and
	// page_lock_anon_vma subtract it again.
	pg->mapping = (address_space *)((unsigned long)av + PAGE_MAPPING_ANON);
	pg->index = linear_index(vma, address);
}

void rss_dec(mm_struct *mm, bool anon)
{
	__atomic_sub_fetch(anon ? &mm->_anon_rss.counter : &mm->_file_rss.counter, 1, __ATOMIC_RELAXED);
}

// A page leaving an address space for reclaim: its share goes, the region's private page
// is not present any more, and the container counts the unmap.
void unmap_page_charges(page *pg, mm_struct *mm, vm_area_struct *vma)
{
	pb_remove_ref(pg, mm);
	ub_unused_privvm_add(mm, vma, 1);
	ub_percpu_add(mm->mm_ub, &ub_percpu_struct::unmap, 1);
}

// Must run before the counters drop, since the peak is only sampled here: once rss_dec has run,
// the higher value is lost.
void hiwater_rss_update(mm_struct *mm)
{
	unsigned long rss = (unsigned long)__atomic_load_n(&mm->_file_rss.counter, __ATOMIC_RELAXED) +
			    (unsigned long)__atomic_load_n(&mm->_anon_rss.counter, __ATOMIC_RELAXED);
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

// Both calls are made even when the first already found the page young, so the accessed state is
// cleared in the CPU's entry and in any secondary MMU alike.
int clear_flush_young_notify(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	int young = ptep_clear_flush_young(vma, address, ptep);
	young |= mmu_notifier_clear_flush_young(vma->vm_mm, address);
	return young;
}

// The entry goes first and the notifier second, so a secondary MMU told to drop its copy cannot
// pick up the old entry again. The returned value holds the final dirty bit, which the callers
// must carry over to the page.
pte_t clear_flush_notify(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t pte = ptep_clear_flush(vma, address, ptep);
	mmu_notifier_invalidate_page(vma->vm_mm, address);
	return pte;
}

// The entry of a poisoned page: swap type 31 with the frame as offset.
pte_t hwpoison_pte(page *pg)
{
	pte_t pte;
	// A zero low word leaves the present bit clear, so an access faults. Frame 0x1234 gives a high
	// word of 0x24680 | 0x1f = 0x2469f.
	pte.pte_low = 0;
	pte.pte_high = 31 | (page_to_pfn(pg) << 5);
	return pte;
}

// Undoes rss_dec of an anonymous page whose unmap failed.
void rss_add_back(mm_struct *mm) { __atomic_add_fetch(&mm->_anon_rss.counter, 1, __ATOMIC_RELAXED); }

// Adds at most 2 for one region. The caller's mapcount drops only when an entry for the page was
// really found, so a region that merely might hold the page does not shorten the walk.
int page_referenced_one(page *pg, vm_area_struct *vma, unsigned int *mapcount, unsigned long *vm_flags)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long address = vma_address(pg, vma);
	if (address == (unsigned long)-EFAULT)
		return 0;
	spinlock_t *ptl;
	pte_t *pte = page_check_address(pg, mm, address, &ptl, 0);
	if (!pte)
		return 0;
	int referenced = 0;
	if (vma->vm_flags & VM_LOCKED) {
		// A locked region pins the page: stop the walk, no reference counted.
		*mapcount = 1;
		*vm_flags |= VM_LOCKED;
	} else {
		// Sequential readers do not make a page hot.
		if (clear_flush_young_notify(vma, address, pte) && likely(!(vma->vm_flags & VM_SEQ_READ)))
			referenced++;
		// The address space holding the swap token keeps its pages while it thrashes.
		if (mm != current->mm && has_swap_token(mm) && rwsem_is_locked(&mm->mmap_sem))
			referenced++;
	}
	(*mapcount)--;
	pte_unmap_unlock(pte, ptl);
	if (referenced)
		*vm_flags |= vma->vm_flags;
	return referenced;
}

int page_referenced_anon(page *pg, unsigned long *vm_flags)
{
	anon_vma *av = page_lock_anon_vma(pg);
	if (!av)
		return 0;
	int referenced = 0;
	// A private copy that counts down as entries are found: at zero no further region can map the
	// page and the walk ends early. A locked region sets it to 1 just before the decrement, which
	// ends the walk the same way.
	unsigned int mapcount = page_mapcount(pg);
	vm_area_struct *vma;
	list_for_each_entry(vma, &av->head, anon_vma_node) {
		referenced += page_referenced_one(pg, vma, &mapcount, vm_flags);
		if (!mapcount)
			break;
	}
	page_unlock_anon_vma(av);
	return referenced;
}

// The page lock keeps mapping and index stable while the tree is searched; without it a truncation
// could detach the page from the file in mid-walk. The tree is asked for the single-page interval
// from pgoff to pgoff.
int page_referenced_file(page *pg, unsigned long *vm_flags)
{
	address_space *mapping = pg->mapping;
	pgoff_t pgoff = pg->index;
	BUG_ON(PageAnon(pg));
	BUG_ON(!PageLocked(pg));
	int referenced = 0;
	spin_lock(&mapping->i_mmap_lock);
	unsigned int mapcount = page_mapcount(pg);
	vm_area_struct *vma;
	prio_tree_iter iter;
	vma_prio_tree_foreach(vma, &iter, &mapping->i_mmap, pgoff, pgoff) {
		referenced += page_referenced_one(pg, vma, &mapcount, vm_flags);
		if (!mapcount)
			break;
	}
	spin_unlock(&mapping->i_mmap_lock);
	return referenced;
}

int page_mkclean_one(page *pg, vm_area_struct *vma)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long address = vma_address(pg, vma);
	if (address == (unsigned long)-EFAULT)
		return 0;
	spinlock_t *ptl;
	// sync is 1 so that the entry is judged under its lock. Another CPU may have cleared it for a
	// moment to rewrite it, and an unlocked look would miss a writable mapping.
	pte_t *pte = page_check_address(pg, mm, address, &ptl, 1);
	if (!pte)
		return 0;
	int ret = 0;
	if (pte_dirty(*pte) || pte_write(*pte)) {
		// The entry is cleared and flushed before it is rewritten, so no CPU can set the dirty bit
		// through a stale translation in between. The dirty bit is then dropped from the entry;
		// the return value of 1 is what tells the caller about it.
		pte_t entry = clear_flush_notify(vma, address, pte);
		entry = pte_mkclean(pte_wrprotect(entry));
		set_pte_at(mm, address, pte, entry);
		ret = 1;
	}
	pte_unmap_unlock(pte, ptl);
	return ret;
}

// SWAP_AGAIN covers both a region without the page and a successful unmap, so callers look at
// page_mapped to learn whether the work is finished. SWAP_FAIL ends their walk, while SWAP_MLOCK
// makes them try to mlock the page.
int try_to_unmap_one(page *pg, vm_area_struct *vma, enum ttu_flags flags)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long address = vma_address(pg, vma);
	if (address == (unsigned long)-EFAULT)
		return SWAP_AGAIN;
	spinlock_t *ptl;
	pte_t *pte = page_check_address(pg, mm, address, &ptl, 0);
	if (!pte)
		return SWAP_AGAIN;

	int ret = SWAP_AGAIN;
	bool poisoned = PageHWPoison(pg) && !(flags & TTU_IGNORE_HWPOISON);
	if (!(flags & TTU_IGNORE_MLOCK) && (vma->vm_flags & VM_LOCKED)) {
		ret = SWAP_MLOCK;
		goto out_unmap;
	}
	if (!(flags & TTU_IGNORE_ACCESS) && clear_flush_young_notify(vma, address, pte)) {
		ret = SWAP_FAIL;
		goto out_unmap;
	}
	// An anonymous page leaves memory only through the swap cache: its entry becomes the slot.
	if (PageAnon(pg) && !poisoned && !PageSwapCache(pg)) {
		ret = SWAP_FAIL;
		goto out_unmap;
	}
	{
		// From here the entry is empty, and each path below must either fill it or leave it empty
		// on purpose. A clean or dirty file page needs no entry, as a later fault finds it through
		// the file.
		pte_t pteval = clear_flush_notify(vma, address, pte);
		if (pte_dirty(pteval))
			set_page_dirty(pg);
		hiwater_rss_update(mm);
		rss_dec(mm, PageAnon(pg));
		if (poisoned) {
			set_pte_at(mm, address, pte, hwpoison_pte(pg));
		} else if (PageAnon(pg)) {
			swp_entry_t entry = {pg->private_};
			// The new entry needs its own count on the swap slot. If that fails, the old entry is
			// put back and the counter restored; the map count and page reference have not been
			// touched yet, so nothing else needs undoing.
			if (swap_duplicate(entry) < 0) {
				set_pte_at(mm, address, pte, pteval);
				rss_add_back(mm);
				ret = SWAP_FAIL;
				goto out_unmap;
			}
			// An address space holding swap entries has to be on init_mm's list, and it joins
			// before its entry is written. The test is repeated under mmlist_lock because another
			// CPU may have added it since the first look.
			if (list_empty(&mm->mmlist)) {
				spin_lock(&mmlist_lock);
				if (list_empty(&mm->mmlist))
					list_add(&mm->mmlist, &init_mm.mmlist);
				spin_unlock(&mmlist_lock);
			}
			set_pte_at(mm, address, pte, swp_entry_to_pte(entry));
		}
		// The page reference is dropped last, since the map count and the charges still use the
		// page.
		page_remove_rmap(pg);
		unmap_page_charges(pg, mm, vma);
		put_page(pg);
	}
out_unmap:
	pte_unmap_unlock(pte, ptl);
	return ret;
}

// Only when mmap_sem is free: the caller holds the page lock and the reverse-map lock.
int try_to_mlock_page(page *pg, vm_area_struct *vma)
{
	// The callers hold a spinlock, so sleeping on mmap_sem is not possible. VM_LOCKED is read
	// again under the semaphore because it may have changed since the caller saw it.
	int mlocked = 0;
	if (down_read_trylock(&vma->vm_mm->mmap_sem)) {
		if (vma->vm_flags & VM_LOCKED) {
			mlock_vma_page(pg);
			mlocked = 1;
		}
		up_read(&vma->vm_mm->mmap_sem);
	}
	return mlocked;
}

int try_to_unmap_anon(page *pg, enum ttu_flags flags)
{
	bool unlock = TTU_ACTION(flags) == TTU_MUNLOCK;
	// For munlock, SWAP_SUCCESS means that no locked region maps the page. It becomes SWAP_MLOCK
	// once such a region is found, and the end of the function turns that into SWAP_AGAIN if the
	// page could not be mlocked.
	int ret = unlock ? SWAP_SUCCESS : SWAP_AGAIN;
	int mlocked = 0;
	anon_vma *av = page_lock_anon_vma(pg);
	if (!av)
		return ret;
	vm_area_struct *vma;
	list_for_each_entry(vma, &av->head, anon_vma_node) {
		if (unlock) {
			if (!((vma->vm_flags & VM_LOCKED) && page_mapped_in_vma(pg, vma)))
				continue;
			ret = SWAP_MLOCK;
		} else {
			ret = try_to_unmap_one(pg, vma, flags);
			if (ret == SWAP_FAIL || !page_mapped(pg))
				break;
		}
		if (ret == SWAP_MLOCK) {
			mlocked = try_to_mlock_page(pg, vma);
			if (mlocked)
				break;
		}
	}
	page_unlock_anon_vma(av);
	if (mlocked)
		ret = SWAP_MLOCK;
	else if (ret == SWAP_MLOCK)
		ret = SWAP_AGAIN;
	return ret;
}

// One cluster of a nonlinear region: the page itself is not searched for, its neighbours are
// aged or unmapped until the map count drops.
int try_to_unmap_cluster(unsigned long cursor, unsigned int *mapcount, vm_area_struct *vma, page *check_page)
{
	mm_struct *mm = vma->vm_mm;
	int ret = SWAP_AGAIN;
	// The cursor is rounded down to a cluster boundary, then both ends are clipped to the region,
	// so an unaligned region gets a shorter first or last cluster.
	unsigned long address = (vma->vm_start + cursor) & CLUSTER_MASK;
	unsigned long end = address + CLUSTER_SIZE;
	if (address < vma->vm_start)
		address = vma->vm_start;
	if (end > vma->vm_end)
		end = vma->vm_end;

	pmd_t *pmd = pmd_lookup(pgd_offset(mm, address), address);
	if (!pmd || !pmd_present(*pmd))
		return ret;

	bool locked_vma = false;
	// For a locked region the semaphore stays held until the end of the walk, so VM_LOCKED cannot
	// change under it. If it is busy, the region is treated as not locked.
	if (down_read_trylock(&mm->mmap_sem)) {
		locked_vma = vma->vm_flags & VM_LOCKED;
		if (!locked_vma)
			up_read(&mm->mmap_sem);
	}
	spinlock_t *ptl;
	pte_t *pte = pte_offset_map_lock(mm, pmd, address, &ptl);
	hiwater_rss_update(mm);
	for (; address < end; pte++, address += PAGE_SIZE) {
		if (!pte_present(*pte))
			continue;
		page *pg = vm_normal_page(vma, address, *pte);
		BUG_ON(!pg || PageAnon(pg));
		if (locked_vma) {
			// The caller holds the lock of check_page only; a neighbour whose lock is busy
			// is marked when reclaim meets it.
			if (pg == check_page) {
				mlock_vma_page(pg);
				ret = SWAP_MLOCK;
			} else if (trylock_page(pg)) {
				mlock_vma_page(pg);
				unlock_page(pg);
			}
			continue;
		}
		if (clear_flush_young_notify(vma, address, pte))
			continue;
		pte_t pteval = clear_flush_notify(vma, address, pte);
		// A fault on an empty entry assumes the linear index. If index 40 sits where the linear
		// index is 19, the entry must store 40 or the fault would bring in the wrong page; where
		// the two agree it can stay empty.
		if (pg->index != linear_index(vma, address))
			set_pte_at(mm, address, pte, pgoff_to_pte(pg->index));
		if (pte_dirty(pteval))
			set_page_dirty(pg);
		page_remove_rmap(pg);
		unmap_page_charges(pg, mm, vma);
		put_page(pg);
		rss_dec(mm, false);
		(*mapcount)--;
	}
	// The loop leaves pte one past the last entry, possibly in the next page, so the unmap is
	// given the last entry visited.
	pte_unmap_unlock(pte - 1, ptl);
	if (locked_vma)
		up_read(&mm->mmap_sem);
	return ret;
}

int try_to_unmap_file(page *pg, enum ttu_flags flags)
{
	address_space *mapping = pg->mapping;
	pgoff_t pgoff = pg->index;
	bool unlock = TTU_ACTION(flags) == TTU_MUNLOCK;
	int ret = unlock ? SWAP_SUCCESS : SWAP_AGAIN;
	int mlocked = 0;
	unsigned long max_nl_cursor = 0, max_nl_size = 0;
	unsigned int mapcount;
	vm_area_struct *vma;
	prio_tree_iter iter;

	spin_lock(&mapping->i_mmap_lock);
	vma_prio_tree_foreach(vma, &iter, &mapping->i_mmap, pgoff, pgoff) {
		if (unlock) {
			if (!((vma->vm_flags & VM_LOCKED) && page_mapped_in_vma(pg, vma)))
				continue;
			ret = SWAP_MLOCK;
		} else {
			ret = try_to_unmap_one(pg, vma, flags);
			if (ret == SWAP_FAIL || !page_mapped(pg))
				goto out;
		}
		if (ret == SWAP_MLOCK) {
			mlocked = try_to_mlock_page(pg, vma);
			if (mlocked)
				break;
		}
	}
	if (mlocked || list_empty(&mapping->i_mmap_nonlinear))
		goto out;

	// The tree cannot say where a nonlinear region holds a page, so these regions are scanned
	// cluster by cluster. Each keeps its scan position in vm_private_data, as a byte offset from
	// its start, which lets a later call resume there. This first walk finds the furthest position
	// and the largest size.
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list) {
		if (unlock) {
			if (!(vma->vm_flags & VM_LOCKED))
				continue;
			// Finding the page here would take a full scan, so munlock does not look for it: with
			// mlocked still zero, the result below becomes SWAP_AGAIN.
			ret = SWAP_MLOCK;
			goto out;
		}
		unsigned long cursor = (unsigned long)vma->vm_private_data;
		if (cursor > max_nl_cursor)
			max_nl_cursor = cursor;
		cursor = vma->vm_end - vma->vm_start;
		if (cursor > max_nl_size)
			max_nl_size = cursor;
	}
	if (unlock)
		goto out;
	if (max_nl_size == 0) {
		ret = SWAP_FAIL;
		goto out;
	}
	mapcount = page_mapcount(pg);
	if (!mapcount)
		goto out;
	// The lock may be dropped here, so this is done only between list walks, when no region
	// pointer is carried over.
	cond_resched_lock(&mapping->i_mmap_lock);

	max_nl_size = (max_nl_size + CLUSTER_SIZE - 1) & CLUSTER_MASK;
	if (max_nl_cursor == 0)
		max_nl_cursor = CLUSTER_SIZE;
	// Regions advance together, one cluster per round. With sizes of 3 and 1 clusters and cursors
	// at 0, the limit goes 1, 2, 3: the first round scans one cluster of both, the other two only
	// the larger region. Regions behind the limit catch up first.
	do {
		list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list) {
			unsigned long cursor = (unsigned long)vma->vm_private_data;
			while (cursor < max_nl_cursor && cursor < vma->vm_end - vma->vm_start) {
				if (try_to_unmap_cluster(cursor, &mapcount, vma, pg) == SWAP_MLOCK)
					mlocked = 2;
				cursor += CLUSTER_SIZE;
				vma->vm_private_data = (void *)cursor;
				// The count drops for neighbours as well as for this page, so it can pass zero:
				// from 2, a cluster that unmaps 5 pages leaves an unsigned value that reads as -3.
				// Hence the signed test. Leaving here keeps the cursors for the next call.
				if ((int)mapcount <= 0)
					goto out;
			}
			vma->vm_private_data = (void *)max_nl_cursor;
		}
		cond_resched_lock(&mapping->i_mmap_lock);
		max_nl_cursor += CLUSTER_SIZE;
	} while (max_nl_cursor <= max_nl_size);

	// Every nonlinear region was scanned once: start the next pass from the beginning.
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list)
		vma->vm_private_data = nullptr;
out:
	spin_unlock(&mapping->i_mmap_lock);
	if (mlocked)
		ret = SWAP_MLOCK;
	else if (ret == SWAP_MLOCK)
		ret = SWAP_AGAIN;
	return ret;
}

}  // namespace

extern "C" {
anon_vma *page_lock_anon_vma(page *pg)
{
	// On success both the RCU read lock and the anchor's lock stay held until
	// page_unlock_anon_vma; on null neither is. RCU keeps the anchor's memory usable between
	// reading the pointer and taking its lock.
	rcu_read_lock();
	// A single load, so the bit tested and the pointer used come from the same value even if
	// mapping changes meanwhile.
	unsigned long mapping = (unsigned long)__atomic_load_n(&pg->mapping, __ATOMIC_RELAXED);
	// An anchor read from an unmapped page may already be freed (and reused as an anchor).
	if ((mapping & PAGE_MAPPING_ANON) && page_mapped(pg)) {
		anon_vma *av = (anon_vma *)(mapping - PAGE_MAPPING_ANON);
		spin_lock(&av->lock);
		return av;
	}
	rcu_read_unlock();
	return nullptr;
}

void page_unlock_anon_vma(anon_vma *av)
{
	spin_unlock(&av->lock);
	rcu_read_unlock();
}

// Says where the page would be, not that it is mapped there: no page table is read. Nonlinear
// regions are refused because their layout does not follow the index.
unsigned long page_address_in_vma(page *pg, vm_area_struct *vma)
{
	if (PageAnon(pg)) {
		if (vma->anon_vma != page_anon_vma(pg))
			return -EFAULT;
	} else if (pg->mapping && !(vma->vm_flags & VM_NONLINEAR)) {
		if (!vma->vm_file || vma->vm_file->f_mapping != pg->mapping)
			return -EFAULT;
	} else {
		return -EFAULT;
	}
	return vma_address(pg, vma);
}

// On success the entry is returned mapped with its lock held, and the caller must call
// pte_unmap_unlock; on null nothing is held.
pte_t *page_check_address(page *pg, mm_struct *mm, unsigned long address, spinlock_t **ptlp, int sync)
{
	pmd_t *pmd = pmd_lookup(pgd_offset(mm, address), address);
	if (!pmd || !pmd_present(*pmd) || pmd_large(*pmd))
		return nullptr;
	pte_t *pte = pte_offset_map(pmd, address);
	// Without sync, an absent entry is dismissed without the cost of the lock. A present one
	// proves nothing yet, so presence and frame number are both checked again under the lock.
	if (!sync && !pte_present(*pte)) {
		pte_unmap(pte);
		return nullptr;
	}
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	spin_lock(ptl);
	if (pte_present(*pte) && page_to_pfn(pg) == pte_pfn(*pte)) {
		*ptlp = ptl;
		return pte;
	}
	pte_unmap_unlock(pte, ptl);
	return nullptr;
}

int page_mapped_in_vma(page *pg, vm_area_struct *vma)
{
	unsigned long address = vma_address(pg, vma);
	if (address == (unsigned long)-EFAULT)
		return 0;
	spinlock_t *ptl;
	pte_t *pte = page_check_address(pg, vma->vm_mm, address, &ptl, 1);
	if (!pte)
		return 0;
	pte_unmap_unlock(pte, ptl);
	return 1;
}

void page_add_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	// The count starts at -1 for an unmapped page, so reaching 0 marks the first mapping. Only
	// then are the anchor and index set and the page counted; further mappings just raise the
	// count.
	if (__atomic_add_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		set_anon_rmap(pg, vma, address);
		inc_zone_page_state(pg, NR_ANON_PAGES);
	}
}

void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	SetPageSwapBacked(pg);
	// A plain store instead of an atomic add: the page is new and has no other mapping that could
	// race with it.
	pg->_mapcount.counter = 0;
	set_anon_rmap(pg, vma, address);
	inc_zone_page_state(pg, NR_ANON_PAGES);
	// A locked region's page is mlocked here and goes straight to the list reclaim never scans.
	if (page_evictable(pg, vma))
		lru_cache_add_active_anon(pg);
	else
		add_page_to_unevictable_list(pg);
}

void page_add_file_rmap(page *pg)
{
	if (__atomic_add_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST) == 0)
		inc_zone_page_state(pg, NR_FILE_MAPPED);
}

void page_remove_rmap(page *pg)
{
	// The mirror of the add: from 1 to 0 a mapping remains, from 0 to -1 the last one is gone and
	// the page leaves the zone's statistics.
	if (__atomic_sub_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST) >= 0)
		return;
	// The last mapping went; mapping stays, so a lock-free reader still finds the anchor.
	clear_bit(PG_owner_priv_1, &pg->flags);
	dec_zone_page_state(pg, PageAnon(pg) ? NR_ANON_PAGES : NR_FILE_MAPPED);
}

int page_referenced(page *pg, int is_locked, mem_cgroup *, unsigned long *vm_flags)
{
	int referenced = 0;
	if (TestClearPageReferenced(pg))
		referenced++;
	*vm_flags = 0;
	if (page_mapped(pg) && pg->mapping) {
		if (PageAnon(pg)) {
			referenced += page_referenced_anon(pg, vm_flags);
		} else if (is_locked) {
			referenced += page_referenced_file(pg, vm_flags);
		} else if (!trylock_page(pg)) {
			// Somebody else holds the page lock, so the file's regions cannot be searched;
			// counting a reference makes the page look in use.
			referenced++;
		} else {
			// The earlier test ran without the lock, and the page may have been truncated from its
			// file before the lock was taken.
			if (pg->mapping)
				referenced += page_referenced_file(pg, vm_flags);
			unlock_page(pg);
		}
	}
	return referenced;
}

int page_mkclean(page *pg)
{
	BUG_ON(!PageLocked(pg));
	// Anonymous pages, in the swap cache or not, have no shared mappings.
	if (!page_mapped(pg) || PageAnon(pg) || !pg->mapping)
		return 0;
	address_space *mapping = pg->mapping;
	pgoff_t pgoff = pg->index;
	int ret = 0;
	vm_area_struct *vma;
	prio_tree_iter iter;
	spin_guard guard(&mapping->i_mmap_lock);
	vma_prio_tree_foreach(vma, &iter, &mapping->i_mmap, pgoff, pgoff) {
		// Writes through a private mapping go to a copy, so those entries cannot dirty the file
		// page.
		if (vma->vm_flags & VM_SHARED)
			ret += page_mkclean_one(pg, vma);
	}
	return ret > 0;
}

int try_to_unmap(page *pg, enum ttu_flags flags)
{
	BUG_ON(!PageLocked(pg));
	int ret = PageAnon(pg) ? try_to_unmap_anon(pg, flags) : try_to_unmap_file(pg, flags);
	// The walkers report SWAP_AGAIN even when they removed the last mapping, so success is decided
	// by the map count. SWAP_MLOCK is kept, as it tells the caller the page now belongs to a
	// locked region.
	if (ret != SWAP_MLOCK && !page_mapped(pg))
		ret = SWAP_SUCCESS;
	return ret;
}

// The page must be locked and already off the LRU lists. The result is SWAP_SUCCESS when no locked
// region holds it, SWAP_MLOCK when it was mlocked again, and SWAP_AGAIN when that could not be
// settled.
int try_to_munlock(page *pg)
{
	BUG_ON(!PageLocked(pg) || PageLRU(pg));
	return PageAnon(pg) ? try_to_unmap_anon(pg, TTU_MUNLOCK) : try_to_unmap_file(pg, TTU_MUNLOCK);
}
}
