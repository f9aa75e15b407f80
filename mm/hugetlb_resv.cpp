// Huge-page reservations: a mapping made with a reservation never faults for lack of pages.
// Shared mappings keep the reserved file pages in the mapping's private list; a private
// mapping's owner keeps its own map, pointed to by vm_private_data with two flag bits.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/vmstat.h>

#include "hugetlb_internal.h"

namespace {

// Accounts for huge pages promised to mappings, so that faults can draw on them.
// hugetlb_reserve_pages charges the quota and raises resv_huge_pages through hugetlb_acct_memory,
// which adds surplus pages when the free ones do not suffice. alloc_huge_page uses up a promise,
// and hugetlb_vm_op_close and hugetlb_unreserve_pages return unused ones. The two kinds of map
// mean opposite things: a file's list holds indexes already reserved, an owner's private map those
// already used. region_chg goes before region_add for the same range, and the pool counters change
// under hugetlb_lock.
constexpr unsigned long HPAGE_RESV_MASK = HPAGE_RESV_OWNER | HPAGE_RESV_UNMAPPED;

unsigned long get_vma_private_data(vm_area_struct *vma) { return (unsigned long)vma->vm_private_data; }

void set_vma_private_data(vm_area_struct *vma, unsigned long value)
{
	vma->vm_private_data = (void *)value;
}

resv_map *vma_resv_map(vm_area_struct *vma)
{
	// Shared areas have their reservations in the file's list, so they get null. For private ones
	// the two flag bits are stripped; they fit because kmalloc aligns the map, leaving the low
	// bits free.
	if (vma->vm_flags & VM_MAYSHARE)
		return nullptr;
	return (resv_map *)(get_vma_private_data(vma) & ~HPAGE_RESV_MASK);
}

resv_map *resv_map_alloc(void)
{
	auto *map = static_cast<resv_map *>(kmalloc(sizeof(resv_map), GFP_KERNEL));
	if (!map)
		return nullptr;
	kref_init(&map->refs);
	INIT_LIST_HEAD(&map->regions);
	return map;
}

void resv_map_release(kref *ref)
{
	resv_map *map = container_of(ref, resv_map, refs);
	// Truncating to 0 frees every region before the map itself goes.
	region_truncate(&map->regions, 0);
	kfree(map);
}

// The huge-page index of address in the mapped file.
long vma_hugecache_offset(hstate *h, vm_area_struct *vma, unsigned long address)
{
	// The address distance is in bytes and vm_pgoff in base pages, hence the different shifts.
	return (long)(((address - vma->vm_start) >> (h->order + PAGE_SHIFT)) + (vma->vm_pgoff >> h->order));
}

// Needs hugetlb_lock. The page leaves the list still at count 0; alloc_huge_page sets the count.
page *dequeue_huge_page(hstate *h)
{
	for (int nid = 0; nid < MAX_NUMNODES; nid++) {
		list_head *free = &h->hugepage_freelists[nid];
		if (list_empty(free))
			continue;
		page *pg = list_entry(free->next, page, lru);
		list_del(&pg->lru);
		h->free_huge_pages--;
		h->free_huge_pages_node[nid]--;
		return pg;
	}
	return nullptr;
}

page *dequeue_huge_page_vma(hstate *h, vm_area_struct *vma, bool avoid_reserve)
{
	// Without a reservation of its own the vma may not take reserved pages.
	if (!(vma->vm_flags & VM_MAYSHARE) && !is_vma_resv_set(vma, HPAGE_RESV_OWNER) &&
	    h->free_huge_pages - h->resv_huge_pages == 0)
		return nullptr;
	// With 3 pages free and 3 reserved nothing is left over, so the caller turns to the buddy
	// allocator.
	if (avoid_reserve && h->free_huge_pages - h->resv_huge_pages == 0)
		return nullptr;
	page *pg = dequeue_huge_page(h);
	// A promise is used up only by an area that has one. Under avoid_reserve the owner's promise
	// has already been spent on the page being copied, so the counter stays.
	if (pg && !avoid_reserve && !(vma->vm_flags & VM_NORESERVE) &&
	    ((vma->vm_flags & VM_MAYSHARE) || is_vma_resv_set(vma, HPAGE_RESV_OWNER)))
		h->resv_huge_pages--;
	return pg;
}

}  // namespace

// Sizes the change for one index without committing it. A shared index gives 0 if it is already
// reserved and 1 if not. An owner reserved its whole range up front, so region_chg is called just
// for the room it makes and the answer is 0. A private area that is no owner needs 1.
extern "C" long hugetlb_vma_needs_reservation(hstate *h, vm_area_struct *vma, unsigned long addr)
{
	long idx = vma_hugecache_offset(h, vma, addr);
	if (vma->vm_flags & VM_MAYSHARE) {
		inode *ino = vma->vm_file->f_mapping->host;
		return region_chg(&ino->i_mapping->private_list, idx, idx + 1);
	}
	if (!is_vma_resv_set(vma, HPAGE_RESV_OWNER))
		return 1;
	long err = region_chg(&vma_resv_map(vma)->regions, idx, idx + 1);
	return err < 0 ? err : 0;
}

namespace {

// Must follow a successful hugetlb_vma_needs_reservation for the same address, because region_add
// relies on the room made there.
void vma_commit_reservation(hstate *h, vm_area_struct *vma, unsigned long addr)
{
	long idx = vma_hugecache_offset(h, vma, addr);
	if (vma->vm_flags & VM_MAYSHARE) {
		inode *ino = vma->vm_file->f_mapping->host;
		region_add(&ino->i_mapping->private_list, idx, idx + 1);
	} else if (is_vma_resv_set(vma, HPAGE_RESV_OWNER)) {
		region_add(&vma_resv_map(vma)->regions, idx, idx + 1);
	}
}

// Gives unused surplus pages back to the buddy allocator; hugetlb_lock held.
void return_unused_surplus_pages(hstate *h, unsigned long unused_resv_pages)
{
	h->resv_huge_pages -= unused_resv_pages;
	if (h->order >= MAX_ORDER)
		return;
	// No more pages go than promises were withdrawn, nor more than are surplus: 3 surplus and 5
	// withdrawn makes 3.
	unsigned long nr = h->surplus_huge_pages < unused_resv_pages ? h->surplus_huge_pages : unused_resv_pages;
	while (nr--) {
		if (!hugetlb_free_pool_page(h, true))
			break;
	}
}

// Surplus pages enough for delta more reservations; hugetlb_lock held (dropped meanwhile).
int gather_surplus_pages(hstate *h, long delta)
{
	// With 3 reserved, 4 more wanted and 5 free, 2 pages are missing.
	long needed = (long)h->resv_huge_pages + delta - (long)h->free_huge_pages;
	if (needed <= 0) {
		h->resv_huge_pages += delta;
		return 0;
	}
	LIST_HEAD(surplus_list);
	long allocated = 0;
	int ret = 0;
	for (;;) {
		// Dropped because alloc_buddy_huge_page takes the lock itself and may sleep.
		spin_unlock(&hugetlb_lock);
		for (long i = 0; i < needed; i++) {
			page *pg = alloc_buddy_huge_page(h);
			if (!pg) {
				// Back out: everything gathered goes to the buddy allocator again.
				spin_lock(&hugetlb_lock);
				ret = -ENOMEM;
				goto free;
			}
			list_add(&pg->lru, &surplus_list);
		}
		allocated += needed;
		spin_lock(&hugetlb_lock);
		// The counters may have moved while the lock was dropped, so the shortage is worked out
		// again with the pages in hand, and another round follows if it is still positive.
		needed = (long)h->resv_huge_pages + delta - ((long)h->free_huge_pages + allocated);
		if (needed <= 0)
			break;
	}
	// Exactly the pages needed go to the pool; the rest are freed as surplus.
	needed += allocated;
	// Raised before the loop below can drop the lock, so that others already see these pages as
	// promised.
	h->resv_huge_pages += delta;
free:
	{
		list_head *pos, *n;
		list_for_each_safe(pos, n, &surplus_list) {
			page *pg = list_entry(pos, page, lru);
			list_del(&pg->lru);
			// After a failure no page is enqueued. Otherwise the pages needed come first, all put
			// in the pool before the lock is dropped for a spare one.
			if (!ret && needed-- > 0) {
				hugetlb_enqueue_page(h, pg);
			} else {
				// Through the destructor, which returns it as surplus.
				spin_unlock(&hugetlb_lock);
				set_page_count(pg, 1);
				put_page(pg);
				spin_lock(&hugetlb_lock);
			}
		}
	}
	return ret;
}

}  // namespace

extern "C" {

bool is_vma_resv_set(vm_area_struct *vma, unsigned long flag)
{
	return !(vma->vm_flags & VM_MAYSHARE) && (get_vma_private_data(vma) & flag);
}

void set_vma_resv_flags(vm_area_struct *vma, unsigned long flags)
{
	// Adding bits leaves the map pointer stored in the same word intact.
	set_vma_private_data(vma, get_vma_private_data(vma) | flags);
}

void reset_vma_resv_huge_pages(vm_area_struct *vma)
{
	// Forgets the pointer and flags without dropping a reference on the map, so it suits an area
	// that took none.
	if (!(vma->vm_flags & VM_MAYSHARE))
		vma->vm_private_data = nullptr;
}

int hugetlb_acct_memory(hstate *h, long delta)
{
	int ret = -ENOMEM;
	spin_lock(&hugetlb_lock);
	if (delta > 0) {
		if (gather_surplus_pages(h, delta) < 0)
			goto out;
		if (delta > (long)h->free_huge_pages) {
			// gather_surplus_pages has already added delta to the reserved count; this takes it
			// back along with unused surplus pages.
			return_unused_surplus_pages(h, (unsigned long)delta);
			goto out;
		}
	}
	ret = 0;
	if (delta < 0)
		return_unused_surplus_pages(h, (unsigned long)-delta);
out:
	spin_unlock(&hugetlb_lock);
	return ret;
}

page *alloc_huge_page(vm_area_struct *vma, unsigned long addr, int avoid_reserve)
{
	hstate *h = hstate_vma(vma);
	address_space *mapping = vma->vm_file->f_mapping;
	long chg = hugetlb_vma_needs_reservation(h, vma, addr);
	if (chg < 0)
		return (page *)ERR_PTR(-VM_FAULT_OOM);
	// Quota is charged here only for a page not charged at reservation time; an owner has a change
	// of 0 and skips it.
	if (chg && hugetlb_get_quota(mapping->host->i_mapping, chg))
		return (page *)ERR_PTR(-VM_FAULT_SIGBUS);

	spin_lock(&hugetlb_lock);
	page *pg = dequeue_huge_page_vma(h, vma, avoid_reserve);
	spin_unlock(&hugetlb_lock);
	if (!pg) {
		pg = alloc_buddy_huge_page(h);
		if (!pg) {
			hugetlb_put_quota(mapping->host->i_mapping, chg);
			return (page *)ERR_PTR(-VM_FAULT_SIGBUS);
		}
	}
	// Pages from the pool and from the buddy path both arrive at count 0.
	set_page_count(pg, 1);
	// free_huge_page reads this back to return the page's quota.
	set_page_private(pg, (unsigned long)mapping);
	vma_commit_reservation(h, vma, addr);
	return pg;
}

int hugetlb_reserve_pages(inode *ino, long from, long to, vm_area_struct *vma, int acctflag)
{
	hstate *h = hstate_inode(ino);
	if (acctflag & VM_NORESERVE)
		return 0;
	long chg;
	if (!vma || (vma->vm_flags & VM_MAYSHARE)) {
		chg = region_chg(&ino->i_mapping->private_list, from, to);
	} else {
		resv_map *map = resv_map_alloc();
		if (!map)
			return -ENOMEM;
		// A private mapping may need its own copy at each index, whatever the file already holds,
		// so the full length is reserved. The map starts empty because nothing has been used yet.
		chg = to - from;
		set_vma_private_data(vma, (unsigned long)map);
		set_vma_resv_flags(vma, HPAGE_RESV_OWNER);
	}
	if (chg < 0)
		return (int)chg;
	if (hugetlb_get_quota(ino->i_mapping, chg))
		return -ENOSPC;
	int ret = hugetlb_acct_memory(h, chg);
	if (ret < 0) {
		hugetlb_put_quota(ino->i_mapping, chg);
		return ret;
	}
	// Committed only after the quota and the pool have both accepted the charge.
	if (!vma || (vma->vm_flags & VM_MAYSHARE))
		region_add(&ino->i_mapping->private_list, from, to);
	return 0;
}

void hugetlb_unreserve_pages(inode *ino, long offset, long freed)
{
	hstate *h = hstate_inode(ino);
	// If 10 indexes were reserved past offset and 4 of them had pages that were freed, the
	// remaining 6 promises and their quota are returned here. Quota for the 4 goes back through
	// free_huge_page.
	long chg = region_truncate(&ino->i_mapping->private_list, offset);
	spin_lock(&ino->i_lock);
	ino->i_blocks -= (u64)(huge_page_size(h) / 512) * (u64)freed;
	spin_unlock(&ino->i_lock);
	hugetlb_put_quota(ino->i_mapping, chg - freed);
	hugetlb_acct_memory(h, -(chg - freed));
}

}  // extern "C"

namespace {

void hugetlb_vm_op_open(vm_area_struct *vma)
{
	// A split or copied private area shares its owner's map.
	resv_map *map = vma_resv_map(vma);
	// Each area holding the pointer has its own reference, which hugetlb_vm_op_close drops.
	if (map)
		kref_get(&map->refs);
}

void hugetlb_vm_op_close(vm_area_struct *vma)
{
	hstate *h = hstate_vma(vma);
	resv_map *map = vma_resv_map(vma);
	if (!map)
		return;
	long start = vma_hugecache_offset(h, vma, vma->vm_start);
	long end = vma_hugecache_offset(h, vma, vma->vm_end);
	// An area of 8 huge pages with 3 used gives back 5. The count comes before kref_put, which
	// frees the map with the last reference. Only this area's range is looked at, so the parts of
	// a split area settle separately.
	long reserve = (end - start) - region_count(&map->regions, start, end);
	kref_put(&map->refs, resv_map_release);
	if (reserve > 0) {
		hugetlb_acct_memory(h, -reserve);
		hugetlb_put_quota(vma->vm_file->f_mapping, reserve);
	}
}

// Huge faults go through hugetlb_fault, never through the generic fault path.
int hugetlb_vm_op_fault(vm_area_struct *, vm_fault *)
{
	BUG();
	return 0;
}

}  // namespace

extern "C" const vm_operations_struct hugetlb_vm_ops = {
	.open = hugetlb_vm_op_open,
	.close = hugetlb_vm_op_close,
	.fault = hugetlb_vm_op_fault,
};
