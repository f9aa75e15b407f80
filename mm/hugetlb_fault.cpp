// Huge-page faults and the page-table operations on huge mappings: fault and copy-on-write,
// fork's copy, unmapping, get_user_pages and protection changes. One huge page is one
// middle-level entry; every huge fault is serialised by one mutex, so that two processors
// faulting on the same page never both allocate it.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/prio_tree.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

#include "hugetlb_internal.h"

namespace {

// Resolves faults on huge mappings and edits their page tables for fork, unmapping, page pinning
// and protection changes. hugetlb_fault sends an empty entry to hugetlb_no_page and a write to a
// read-only one to hugetlb_cow, which hugetlb_no_page also uses for private writes. The mutex is
// taken first, then the page lock, then page_table_lock; the last is dropped around allocation, so
// entries are compared again afterwards. A page's reference passes to the entry that maps it. The
// unmapping code runs under the mapping's i_mmap_lock, taken outside page_table_lock.
DEFINE_MUTEX(hugetlb_instantiation_mutex);

// What a private huge page's mapping field holds: never in any page cache.
address_space *const huge_private_mapping = (address_space *)0x00300301UL;

unsigned long huge_shift(const hstate *h) { return h->order + PAGE_SHIFT; }

// The file offset counted in huge pages: for order 9, an address 6 MB into an area with vm_pgoff
// 1024 gives 3 + 2 = 5.
long vma_hugecache_index(hstate *h, vm_area_struct *vma, unsigned long address)
{
	return (long)(((address - vma->vm_start) >> huge_shift(h)) + (vma->vm_pgoff >> h->order));
}

pte_t make_huge_pte(vm_area_struct *vma, page *pg, bool writable)
{
	pte_t entry = mk_pte(pg, vma->vm_page_prot);
	// A writable entry is marked dirty at once. Any other is write-protected, so that a first
	// write faults and reaches hugetlb_cow.
	entry = writable ? pte_mkwrite(pte_mkdirty(entry)) : pte_wrprotect(entry);
	entry = pte_mkyoung(entry);
	// Marks the middle-level entry as mapping a huge page; without it the processor would take it
	// for a pointer to a table.
	entry.pte |= _PAGE_PSE;
	return entry;
}

void clear_huge_page(page *pg, hstate *h)
{
	for (unsigned i = 0; i < pages_per_huge_page(h); i++) {
		// An order 9 page has 512 base pages, long enough to let other tasks run in between.
		// Callers therefore hold no spinlock.
		cond_resched();
		clear_highpage(pg + i);
	}
}

void copy_huge_page(page *dst, page *src, hstate *h)
{
	for (unsigned i = 0; i < pages_per_huge_page(h); i++) {
		cond_resched();
		// Two slots let both pages be mapped at once. Sleeping is not allowed while they are,
		// which is why cond_resched comes first.
		char *s = (char *)kmap_atomic(src + i, KM_USER0);
		char *d = (char *)kmap_atomic(dst + i, KM_USER1);
		memcpy(d, s, PAGE_SIZE);
		kunmap_atomic(d, KM_USER1);
		kunmap_atomic(s, KM_USER0);
	}
}

bool same_entry(pte_t a, pte_t b) { return a.pte == b.pte; }

bool file_has_page(address_space *mapping, pgoff_t idx)
{
	// The lookup takes a reference; only presence matters, so it is dropped at once.
	page *pg = find_get_page(mapping, idx);
	if (pg)
		put_page(pg);
	return pg != nullptr;
}

// Upgrades the entry in place and flushes the read-only translation that the processor may still
// hold.
void set_huge_ptep_writable(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t entry = pte_mkwrite(pte_mkdirty(*ptep));
	set_pte_at(vma->vm_mm, address, ptep, entry);
	flush_tlb_page(vma, address);
}

// The owner's copy-on-write found no page: the page goes from every other vma mapping it
// without a reservation, and those vmas are flagged so that their next fault kills the task.
void unmap_ref_private(mm_struct *mm, vm_area_struct *vma, page *pg, unsigned long address)
{
	hstate *h = hstate_vma(vma);
	address &= h->mask;
	// Counted in base pages, as vm_pgoff and the tree are, unlike the result of
	// vma_hugecache_index.
	unsigned long pgoff = vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
	address_space *mapping = vma->vm_file->f_path.dentry->d_inode->i_mapping;
	spin_lock(&mapping->i_mmap_lock);
	vm_area_struct *iter;
	prio_tree_iter it;
	// A point query of the tree misses areas starting at that offset: ask for everything from
	// it on and keep those covering it.
	vma_prio_tree_foreach(iter, &it, &mapping->i_mmap, pgoff, ULONG_MAX) {
		// An area of 1024 pages at vm_pgoff 512 covers offsets 512 to 1535. The first test drops
		// areas that begin later, the second those that end too early.
		if (iter->vm_pgoff > pgoff || pgoff - iter->vm_pgoff >= vma_pages(iter))
			continue;
		// The faulting area keeps the page it is about to write, and other owners have
		// reservations of their own.
		if (iter == vma || is_vma_resv_set(iter, HPAGE_RESV_OWNER))
			continue;
		unsigned long a = iter->vm_start + ((pgoff - iter->vm_pgoff) << PAGE_SHIFT);
		// The variant that takes no i_mmap_lock, as it is already held here.
		__unmap_hugepage_range(iter, a, a + huge_page_size(h), pg);
	}
	spin_unlock(&mapping->i_mmap_lock);
	(void)mm;
}

// page_table_lock held on entry and exit.
int hugetlb_cow(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t pte,
		page *pagecache_page)
{
	hstate *h = hstate_vma(vma);
	page *old_page = pte_page(pte);
	bool avoid_reserve = false;
retry_avoidcopy:
	// With a single reference nobody shares the page, so it becomes writable without a copy. A
	// page in the page cache carries the cache's reference as well and is therefore copied.
	if (page_count(old_page) == 1) {
		set_huge_ptep_writable(vma, address, ptep);
		return 0;
	}
	// The owner's reservation for this page was used by the page it shares: avoid the pool's
	// reserve so that the copy does not take another's promised page.
	if (is_vma_resv_set(vma, HPAGE_RESV_OWNER) && old_page != pagecache_page)
		avoid_reserve = true;

	// Keeps old_page alive while the lock is dropped for the allocation and the copy.
	get_page(old_page);
	spin_unlock(&mm->page_table_lock);
	page *new_page = alloc_huge_page(vma, address, avoid_reserve);
	if (IS_ERR(new_page)) {
		// Dropped before the other mappings are removed, so that the count can come down to 1 and
		// the retry takes the branch without a copy.
		put_page(old_page);
		if (avoid_reserve) {
			unmap_ref_private(mm, vma, old_page, address);
			spin_lock(&mm->page_table_lock);
			BUG_ON(page_count(old_page) != 1);
			BUG_ON(pte_none(pte));
			goto retry_avoidcopy;
		}
		spin_lock(&mm->page_table_lock);
		// The error pointer holds a negated fault code; negating it again gives the VM_FAULT_
		// value.
		return -(int)PTR_ERR(new_page);
	}
	copy_huge_page(new_page, old_page, h);
	SetPageUptodate(new_page);
	spin_lock(&mm->page_table_lock);
	// The entry may have changed while the lock was dropped, so it is looked up again and replaced
	// only if it still has the old value. Otherwise the copy is discarded below.
	ptep = huge_pte_offset(mm, address & h->mask);
	if (ptep && same_entry(*ptep, pte)) {
		// Cleared and flushed before the new entry is set, so that no processor goes on using the
		// old page afterwards.
		ptep_get_and_clear(mm, address, ptep);
		flush_tlb_page(vma, address);
		set_pte_at(mm, address, ptep, make_huge_pte(vma, new_page, true));
		new_page = old_page;  // the one no longer mapped
	}
	// Two references go here: that of the page no longer mapped and the extra one on old_page. For
	// a page shared by two mappings the count runs 2, 3 and, after a swap, 1. The lock is dropped
	// because a last put runs free_huge_page.
	spin_unlock(&mm->page_table_lock);
	put_page(new_page);
	put_page(old_page);
	spin_lock(&mm->page_table_lock);
	return 0;
}

int hugetlb_no_page(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *ptep,
		    unsigned int flags)
{
	hstate *h = hstate_vma(vma);
	int ret = VM_FAULT_SIGBUS;
	// unmap_ref_private took a page from this area, and its data is gone. A zeroed page in its
	// place would hide the loss, so the fault fails.
	if (is_vma_resv_set(vma, HPAGE_RESV_UNMAPPED)) {
		printk(KERN_WARNING "PID %d killed due to inadequate hugepage pool\n", current->pid);
		return ret;
	}
	address_space *mapping = vma->vm_file->f_mapping;
	long idx = vma_hugecache_index(h, vma, address);
	page *pg;
retry:
	// Private mappings look in the page cache too, so a read maps the file's own page where there
	// is one. The page comes back locked and referenced.
	pg = find_lock_page(mapping, (pgoff_t)idx);
	if (!pg) {
		// Whole huge pages within the file: 5 MB with 2 MB pages gives 2, so indexes 0 and 1 are
		// valid.
		unsigned long size = (unsigned long)(i_size_read(mapping->host) >> huge_shift(h));
		if ((unsigned long)idx >= size)
			return ret;
		pg = alloc_huge_page(vma, address, 0);
		if (IS_ERR(pg))
			return -(int)PTR_ERR(pg);
		clear_huge_page(pg, h);
		SetPageUptodate(pg);
		if (vma->vm_flags & VM_MAYSHARE) {
			trylock_page(pg);  // a fresh page: nobody else can hold its lock
			// The page was cleared and marked up to date first, so whoever finds it in the cache
			// sees finished contents.
			int err = add_to_page_cache_locked(pg, mapping, (pgoff_t)idx, GFP_KERNEL);
			if (err) {
				unlock_page(pg);
				put_page(pg);
				// Another page holds this index by now; this one has been given up and the next
				// lookup finds the other.
				if (err == -EEXIST)
					goto retry;
				return ret;
			}
			inode *ino = mapping->host;
			spin_lock(&ino->i_lock);
			// i_blocks counts units of 512 bytes, so a 2 MB page adds 4096.
			// hugetlb_unreserve_pages subtracts them again.
			ino->i_blocks += huge_page_size(h) / 512;
			spin_unlock(&ino->i_lock);
		} else {
			// Locked so that both branches reach the common exits, which unlock the page, in the
			// same state.
			lock_page(pg);
			pg->mapping = huge_private_mapping;
		}
	}
	// A private write fault copies at once; its reservation is taken now.
	if ((flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED)) {
		// Only a failure matters here. The call may have to allocate a region, which can sleep and
		// so cannot be done under the spinlock below.
		if (hugetlb_vma_needs_reservation(h, vma, address) < 0) {
			ret = VM_FAULT_OOM;
			goto backout_unlocked;
		}
	}
	spin_lock(&mm->page_table_lock);
	{
		// Checked again under the lock, since the file may have shrunk in the meantime.
		unsigned long size = (unsigned long)(i_size_read(mapping->host) >> huge_shift(h));
		if ((unsigned long)idx >= size)
			goto backout;
	}
	ret = 0;
	// The entry has been filled already: that is success, and only this page's reference is given
	// back.
	if (!pte_none(*ptep))
		goto backout;
	{
		// A private mapping starts read-only even for a write. hugetlb_cow then copies a
		// page-cache page, or makes a fresh one with a single reference writable in place.
		pte_t entry = make_huge_pte(vma, pg, (vma->vm_flags & VM_WRITE) && (vma->vm_flags & VM_SHARED));
		set_pte_at(mm, address, ptep, entry);
		if ((flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED))
			ret = hugetlb_cow(mm, vma, address, ptep, entry, pg);
	}
	spin_unlock(&mm->page_table_lock);
	// No put_page on this path: the reference from the lookup or allocation now belongs to the
	// entry.
	unlock_page(pg);
	return ret;

backout:
	spin_unlock(&mm->page_table_lock);
backout_unlocked:
	unlock_page(pg);
	put_page(pg);
	return ret;
}

}  // namespace

extern "C" {

hstate *hstate_vma(vm_area_struct *vma) { return hstate_inode(vma->vm_file->f_path.dentry->d_inode); }

unsigned long vma_kernel_pagesize(vm_area_struct *vma)
{
	if (!(vma->vm_flags & VM_HUGETLB))
		return PAGE_SIZE;
	return huge_page_size(hstate_vma(vma));
}

unsigned long vma_mmu_pagesize(vm_area_struct *vma) { return vma_kernel_pagesize(vma); }

int hugetlb_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	hstate *h = hstate_vma(vma);
	pte_t *ptep = huge_pte_alloc(mm, address & h->mask, huge_page_size(h));
	if (!ptep)
		return VM_FAULT_OOM;
	address &= h->mask;

	mutex_lock(&hugetlb_instantiation_mutex);
	int ret;
	// Read without page_table_lock, so the value is checked again under it before it is acted on.
	pte_t entry = *ptep;
	page *pagecache_page = nullptr;
	if (pte_none(entry)) {
		ret = hugetlb_no_page(mm, vma, address, ptep, flags);
		goto out_mutex;
	}
	ret = 0;
	// A copy-on-write will need a reservation: take it before the page-table lock.
	if ((flags & FAULT_FLAG_WRITE) && !pte_write(entry)) {
		if (hugetlb_vma_needs_reservation(h, vma, address) < 0) {
			ret = VM_FAULT_OOM;
			goto out_mutex;
		}
		// Tells hugetlb_cow whether the old page is the file's own or a private copy. Locking a
		// page can sleep, so this precedes the spinlock.
		if (!(vma->vm_flags & VM_MAYSHARE))
			pagecache_page = find_lock_page(vma->vm_file->f_mapping,
							(pgoff_t)vma_hugecache_index(h, vma, address));
	}
	spin_lock(&mm->page_table_lock);
	// The entry changed since it was read. Returning 0 lets the access run again and fault anew if
	// it must.
	if (unlikely(!same_entry(entry, *ptep)))
		goto out_page_table_lock;
	if (flags & FAULT_FLAG_WRITE) {
		if (!pte_write(entry)) {
			ret = hugetlb_cow(mm, vma, address, ptep, entry, pagecache_page);
			goto out_page_table_lock;
		}
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	ptep_set_access_flags(vma, address, ptep, entry, flags & FAULT_FLAG_WRITE);
out_page_table_lock:
	spin_unlock(&mm->page_table_lock);
	if (pagecache_page) {
		unlock_page(pagecache_page);
		put_page(pagecache_page);
	}
out_mutex:
	mutex_unlock(&hugetlb_instantiation_mutex);
	return ret;
}

int copy_hugetlb_page_range(mm_struct *dst, mm_struct *src, vm_area_struct *vma)
{
	hstate *h = hstate_vma(vma);
	unsigned long sz = huge_page_size(h);
	// Private and possibly writable later: an area that is read-only now still counts, because its
	// protection can be raised.
	bool cow = (vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
	for (unsigned long addr = vma->vm_start; addr < vma->vm_end; addr += sz) {
		pte_t *src_pte = huge_pte_offset(src, addr);
		if (!src_pte)
			continue;
		pte_t *dst_pte = huge_pte_alloc(dst, addr, sz);
		if (!dst_pte)
			return -ENOMEM;
		// Both processes use the same page table here, so the child has the entry already and
		// another reference would have no entry behind it.
		if (dst_pte == src_pte)
			continue;
		spin_lock(&dst->page_table_lock);
		// Two locks of one class are held together; the subclass tells the lock checker that this
		// nesting is intended.
		spin_lock_nested(&src->page_table_lock, 1);
		if (!pte_none(*src_pte)) {
			if (cow) {
				// Protected before it is read for the child, so both sides end up read-only and
				// the first write from either goes to hugetlb_cow.
				ptep_set_wrprotect(src, addr, src_pte);
				flush_tlb_page(vma, addr);
			}
			pte_t entry = *src_pte;
			get_page(pte_page(entry));
			set_pte_at(dst, addr, dst_pte, entry);
		}
		spin_unlock(&src->page_table_lock);
		spin_unlock(&dst->page_table_lock);
	}
	return 0;
}

// The caller must hold the mapping's i_mmap_lock. Pages are gathered through their single lru
// link, and two areas of the same file could otherwise gather one page at the same time.
void __unmap_hugepage_range(vm_area_struct *vma, unsigned long start, unsigned long end, page *ref_page)
{
	mm_struct *mm = vma->vm_mm;
	WARN_ON(!(vma->vm_flags & VM_HUGETLB));
	hstate *h = hstate_vma(vma);
	unsigned long sz = huge_page_size(h);
	BUG_ON(start & ~h->mask);
	BUG_ON(end & ~h->mask);
	LIST_HEAD(page_list);

	mmu_notifier_invalidate_range_start(mm, start, end);
	spin_lock(&mm->page_table_lock);
	for (unsigned long address = start; address < end; address += sz) {
		pte_t *ptep = huge_pte_offset(mm, address);
		if (!ptep)
			continue;
		// A shared table is detached as a whole, because its other users still need the entries.
		// The address goes by pointer so that the call can move the loop on.
		if (huge_pmd_unshare(mm, &address, ptep))
			continue;
		// With a reference page only its own entries go, and the vma learns that it lost them.
		if (ref_page) {
			if (pte_none(*ptep) || pte_page(*ptep) != ref_page)
				continue;
			set_vma_resv_flags(vma, HPAGE_RESV_UNMAPPED);
		}
		pte_t pte = ptep_get_and_clear(mm, address, ptep);
		if (pte_none(pte))
			continue;
		page *pg = pte_page(pte);
		// The entry's dirty bit is about to be lost, so it is carried over to the page.
		if (pte_dirty(pte))
			set_page_dirty(pg);
		list_add(&pg->lru, &page_list);
	}
	spin_unlock(&mm->page_table_lock);
	// The flush precedes the puts below: until it is done a processor may still reach the pages
	// through old translations, and they must not be reused.
	flush_tlb_range(vma, start, end);
	mmu_notifier_invalidate_range_end(mm, start, end);
	list_head *pos, *n;
	list_for_each_safe(pos, n, &page_list) {
		page *pg = list_entry(pos, page, lru);
		list_del(&pg->lru);
		put_page(pg);
	}
}

void unmap_hugepage_range(vm_area_struct *vma, unsigned long start, unsigned long end, page *ref_page)
{
	spinlock_t *lock = &vma->vm_file->f_mapping->i_mmap_lock;
	spin_lock(lock);
	__unmap_hugepage_range(vma, start, end, ref_page);
	spin_unlock(lock);
}

// Fills pages and vmas from index i on, one slot for each base page, and advances position and
// length. The result includes the slots filled before the call; it is -EFAULT if there are none.
int follow_hugetlb_page(mm_struct *mm, vm_area_struct *vma, page **pages, vm_area_struct **vmas,
			unsigned long *position, int *length, int i, unsigned int flags)
{
	hstate *h = hstate_vma(vma);
	unsigned long vaddr = *position;
	int remainder = *length;
	spin_lock(&mm->page_table_lock);
	while (vaddr < vma->vm_end && remainder) {
		pte_t *pte = huge_pte_offset(mm, vaddr & h->mask);
		bool absent = !pte || pte_none(*pte);
		// A dump does not fault in the file's holes.
		if (absent && (flags & FOLL_DUMP) &&
		    !file_has_page(vma->vm_file->f_mapping, (pgoff_t)vma_hugecache_index(h, vma, vaddr))) {
			remainder = 0;
			break;
		}
		if (absent || ((flags & FOLL_WRITE) && !pte_write(*pte))) {
			// hugetlb_fault sleeps and takes this lock itself. After a successful fault the loop
			// looks the entry up again instead of trusting the earlier pointer.
			spin_unlock(&mm->page_table_lock);
			int ret = hugetlb_fault(mm, vma, vaddr, (flags & FOLL_WRITE) ? FAULT_FLAG_WRITE : 0);
			spin_lock(&mm->page_table_lock);
			if (!(ret & VM_FAULT_ERROR))
				continue;
			remainder = 0;
			break;
		}
		// Which base page inside the huge page: 0x5000 past the boundary gives 5.
		unsigned long pfn_offset = (vaddr & ~h->mask) >> PAGE_SHIFT;
		page *pg = pte_page(*pte);
		// Stays inside one huge page, so that up to 512 slots are served by a single lookup.
		do {
			if (pages) {
				pages[i] = pg + pfn_offset;
				get_page(pages[i]);
			}
			if (vmas)
				vmas[i] = vma;
			vaddr += PAGE_SIZE;
			++pfn_offset;
			--remainder;
			++i;
		} while (vaddr < vma->vm_end && remainder && pfn_offset < pages_per_huge_page(h));
	}
	spin_unlock(&mm->page_table_lock);
	*length = remainder;
	*position = vaddr;
	return i ? i : -EFAULT;
}

void hugetlb_change_protection(vm_area_struct *vma, unsigned long address, unsigned long end, pgprot_t newprot)
{
	mm_struct *mm = vma->vm_mm;
	hstate *h = hstate_vma(vma);
	unsigned long start = address;
	BUG_ON(address >= end);
	spin_lock(&vma->vm_file->f_mapping->i_mmap_lock);
	spin_lock(&mm->page_table_lock);
	for (; address < end; address += huge_page_size(h)) {
		pte_t *ptep = huge_pte_offset(mm, address);
		if (!ptep)
			continue;
		if (huge_pmd_unshare(mm, &address, ptep))
			continue;
		if (!pte_none(*ptep)) {
			// Taken out of the table while it is modified, so that accessed and dirty bits set by
			// the processor in the meantime are not overwritten.
			pte_t pte = ptep_get_and_clear(mm, address, ptep);
			pte = pte_modify(pte, newprot);
			// Set again in case the new protection does not carry the huge-page bit.
			pte.pte |= _PAGE_PSE;
			set_pte_at(mm, address, ptep, pte);
		}
	}
	spin_unlock(&mm->page_table_lock);
	spin_unlock(&vma->vm_file->f_mapping->i_mmap_lock);
	flush_tlb_range(vma, start, end);
}

}  // extern "C"
