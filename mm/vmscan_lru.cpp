// Taking pages off the LRU lists for reclaim and putting them back, and the unevictable list:
// pages locked in memory wait there until a scan finds them evictable again.
#include "vmscan_internal.h"

#include <quorv/bug.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>

extern "C" {

int __isolate_lru_page(page *pg, int mode, int file)
{
	if (!PageLRU(pg))
		return -EINVAL;
	if (mode != ISOLATE_BOTH && (!PageActive(pg) != !mode))
		return -EINVAL;
	if (mode != ISOLATE_BOTH && (PageSwapBacked(pg) ? 0 : 1) != file)
		return -EINVAL;
	if (PageUnevictable(pg))
		return -EINVAL;
	// A count of 0: the page is on its way to being freed.
	if (!get_page_unless_zero(pg))
		return -EBUSY;
	ClearPageLRU(pg);
	return 0;
}

namespace {

// Other pages of the aligned block around a taken one, for a high-order request.
unsigned long isolate_block_around(page *pg, list_head *dst, int order, int mode, zone *z,
				   unsigned long *scanned)
{
	unsigned long pfn = page_to_pfn(pg);
	unsigned long start = pfn & ~((1UL << order) - 1);
	unsigned long taken = 0;
	for (unsigned long p = start; p < start + (1UL << order); p++) {
		if (p == pfn || !pfn_valid(p))
			continue;
		page *cursor = pfn_to_page(p);
		if (page_zone(cursor) != z)
			continue;
		// An anonymous page without a slot cannot leave while swap is full.
		if (nr_swap_pages <= 0 && PageAnon(cursor) && !PageSwapCache(cursor))
			continue;
		if (__isolate_lru_page(cursor, mode, !PageSwapBacked(cursor)) == 0) {
			list_move(&cursor->lru, dst);
			taken++;
			(*scanned)++;
		}
	}
	return taken;
}

}  // namespace

unsigned long isolate_pages_global(unsigned long nr, list_head *dst, unsigned long *scanned, int order,
				   int mode, zone *z, int active, int file)
{
	list_head *src = &z->lru[file * 2 + active];
	unsigned long taken = 0, scan;
	for (scan = 0; scan < nr && !list_empty(src); scan++) {
		page *pg = list_entry(src->prev, page, lru);
		switch (__isolate_lru_page(pg, mode, file)) {
		case 0:
			list_move(&pg->lru, dst);
			taken++;
			break;
		case -EBUSY:
			list_move(&pg->lru, src);
			continue;
		default:
			BUG();
		}
		if (order)
			taken += isolate_block_around(pg, dst, order, mode, z, &scan);
	}
	*scanned = scan;
	return taken;
}

int isolate_lru_page(page *pg)
{
	int ret = -EBUSY;
	if (PageLRU(pg)) {
		zone *z = page_zone(pg);
		spin_lock_irq(&z->lru_lock);
		if (PageLRU(pg) && get_page_unless_zero(pg)) {
			ret = 0;
			ClearPageLRU(pg);
			lru_list_del(z, pg, page_lru(pg));
		}
		spin_unlock_irq(&z->lru_lock);
	}
	return ret;
}

int page_evictable(page *pg, vm_area_struct *vma)
{
	if (mapping_unevictable(page_mapping(pg)))
		return 0;
	if (PageMlocked(pg))
		return 0;
	if (vma && (vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED) {
		__mlock_vma_page(pg);
		return 0;
	}
	return 1;
}

void putback_lru_page(page *pg)
{
	bool was_unevictable = PageUnevictable(pg);
	int active = PageActive(pg);
	int lru;
	BUG_ON(PageLRU(pg));
	ClearPageActive(pg);
redo:
	ClearPageUnevictable(pg);
	if (page_evictable(pg, nullptr)) {
		lru = active + page_lru_base_type(pg);
		lru_cache_add_lru(pg, lru);
	} else {
		lru = LRU_UNEVICTABLE;
		add_page_to_unevictable_list(pg);
		// A racing munlock may have cleared PG_mlocked after the check but before the page
		// was on the list where it looks for it.
		__sync_synchronize();
	}
	if (lru == LRU_UNEVICTABLE && page_evictable(pg, nullptr)) {
		if (!isolate_lru_page(pg)) {
			put_page(pg);
			goto redo;
		}
	}
	if (was_unevictable && lru != LRU_UNEVICTABLE)
		count_vm_event(UNEVICTABLE_PGRESCUED);
	else if (!was_unevictable && lru == LRU_UNEVICTABLE)
		count_vm_event(UNEVICTABLE_PGCULLED);
	put_page(pg);
}

namespace {

// lru_lock held: move a page found on the unevictable list to its list if it may go.
void check_move_unevictable_page(page *pg, zone *z)
{
retry:
	ClearPageUnevictable(pg);
	if (page_evictable(pg, nullptr)) {
		int l = page_lru_base_type(pg);
		__dec_zone_state(z, NR_UNEVICTABLE);
		list_move(&pg->lru, &z->lru[l]);
		__inc_zone_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
		__count_vm_event(UNEVICTABLE_PGRESCUED);
	} else {
		SetPageUnevictable(pg);
		list_move(&pg->lru, &z->lru[LRU_UNEVICTABLE]);
		if (page_evictable(pg, nullptr))
			goto retry;
	}
}

void scan_zone_unevictable_pages(zone *z)
{
	list_head *l_unevictable = &z->lru[LRU_UNEVICTABLE];
	unsigned long left = zone_page_state(z, NR_UNEVICTABLE);
	while (left) {
		unsigned long batch = left < 16 ? left : 16;
		spin_lock_irq(&z->lru_lock);
		for (unsigned long i = 0; i < batch && !list_empty(l_unevictable); i++) {
			page *pg = list_entry(l_unevictable->prev, page, lru);
			if (!trylock_page(pg)) {
				list_move(&pg->lru, l_unevictable);
				continue;
			}
			if (PageLRU(pg) && PageUnevictable(pg))
				check_move_unevictable_page(pg, z);
			else
				list_move(&pg->lru, l_unevictable);
			unlock_page(pg);
		}
		spin_unlock_irq(&z->lru_lock);
		left -= batch;
	}
}

}  // namespace

void scan_mapping_unevictable_pages(address_space *mapping)
{
	unsigned long next = 0;
	unsigned long end = (unsigned long)((i_size_read(mapping->host) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	pagevec pvec;
	pagevec_init(&pvec, 0);
	while (next < end && pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE)) {
		zone *z = nullptr;
		int scanned = 0;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			zone *pz = page_zone(pg);
			scanned++;
			if (pg->index > next)
				next = pg->index;
			next++;
			if (pz != z) {
				if (z)
					spin_unlock_irq(&z->lru_lock);
				z = pz;
				spin_lock_irq(&z->lru_lock);
			}
			if (PageLRU(pg) && PageUnevictable(pg))
				check_move_unevictable_page(pg, z);
		}
		if (z)
			spin_unlock_irq(&z->lru_lock);
		pagevec_release(&pvec);
		count_vm_events(UNEVICTABLE_PGSCANNED, scanned);
	}
}

// Rescues every zone's unevictable pages that may go now (the "scan_unevictable_pages" knob).
void scan_all_zones_unevictable_pages(void)
{
	zone *z;
	for_each_populated_zone(z)
		scan_zone_unevictable_pages(z);
}
}
