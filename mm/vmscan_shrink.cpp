// The scan of one zone: aging active pages onto the inactive lists and freeing inactive pages
// by unmapping them, writing dirty ones out and dropping them from their cache.
#include "vmscan_internal.h"

#include <asm/thread_info.h>
#include <quorv/backing-dev.h>
#include <quorv/bitops.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/prio_tree.h>
#include <quorv/printk.h>
#include <asm/msr.h>
#include <quorv/kernel_stat.h>
#include <quorv/radix-tree.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/task_state.h>
#include <quorv/writeback.h>
#include <quorv/beancounter.h>

namespace {

// Carries out the scan of one zone. shrink_zone obtains a target per LRU list and hands batches to
// shrink_list, which ages active pages through shrink_active_list or frees inactive ones through
// shrink_inactive_list and shrink_page_list. Pages are isolated under lru_lock onto private lists,
// with a reference each, worked on without the lock, and put back under it. The zone's list and
// isolated counters have to move along with the pages, and the recent_scanned and recent_rotated
// counts feed the next scan_balance.
bool task_memdie(void) { return test_bit(THR_MEMDIE, &current_thread_info()->flags); }

// Whether the page cache and its mappers are all that hold the page (2 with buffers).
bool is_page_cache_freeable(page *pg) { return page_count(pg) - (PagePrivate(pg) ? 1 : 0) == 2; }

// May reclaim queue a write to the device behind the mapping now: a writer throttled by its
// own congested device would otherwise never get its own pages out.
bool may_write_to_queue(backing_dev_info *bdi)
{
	if (current->flags & PF_SWAPWRITE)
		return true;
	if (!bdi_write_congested(bdi))
		return true;
	return bdi == current->backing_dev_info;
}

void handle_write_error(address_space *mapping, page *pg, int error)
{
	// writepage has unlocked the page, so it may have been truncated since; the error is recorded
	// only if the page still belongs to this mapping.
	lock_page(pg);
	if (page_mapping(pg) == mapping)
		mapping_set_error(mapping, error);
	unlock_page(pg);
}

// On PAGE_SUCCESS the page has been handed to writepage and is no longer locked; with the other
// results the caller still holds the page lock.
enum pageout_t { PAGE_KEEP, PAGE_ACTIVATE, PAGE_SUCCESS, PAGE_CLEAN };

pageout_t pageout(page *pg, address_space *mapping, int sync)
{
	// An extra reference would make __remove_mapping fail later, so the write would gain nothing.
	if (!is_page_cache_freeable(pg))
		return PAGE_KEEP;
	if (!mapping) {
		// A page whose mapping went away under its buffers (truncated while dirty).
		if (PagePrivate(pg) && try_to_free_buffers(pg)) {
			ub_io_release_context(pg, 0);
			ClearPageDirty(pg);
			printk("%s: orphaned page\n", "pageout");
			return PAGE_CLEAN;
		}
		return PAGE_KEEP;
	}
	if (!mapping->a_ops->writepage)
		return PAGE_ACTIVATE;
	if (!may_write_to_queue(mapping->backing_dev_info))
		return PAGE_KEEP;
	if (!clear_page_dirty_for_io(pg))
		return PAGE_CLEAN;

	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = SWAP_CLUSTER_MAX;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.nonblocking = 1;
	wbc.for_reclaim = 1;
	// Set before the call because write-back may finish before writepage returns; cleared below
	// when none is in flight.
	SetPageReclaim(pg);
	int res = mapping->a_ops->writepage(pg, &wbc);
	if (res < 0)
		handle_write_error(mapping, pg, res);
	if (res == AOP_WRITEPAGE_ACTIVATE) {
		ClearPageReclaim(pg);
		return PAGE_ACTIVATE;
	}
	if (sync)
		wait_on_page_writeback(pg);
	if (!PageWriteback(pg))
		ClearPageReclaim(pg);
	inc_zone_page_state(pg, NR_VMSCAN_WRITE);
	return PAGE_SUCCESS;
}

// Freezes the count from exactly the expected value to 0.
bool page_freeze_refs(page *pg, int count)
{
	// All or nothing: a count other than the expected one stays as it was. Once it is 0,
	// get_page_unless_zero refuses new references.
	int expected = count;
	return __atomic_compare_exchange_n(&pg->_count.counter, &expected, 0, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

// A store without a compare is enough, because nobody else changes a count frozen at 0.
void page_unfreeze_refs(page *pg, int count) { __atomic_store_n(&pg->_count.counter, count, __ATOMIC_SEQ_CST); }

// Drops a locked page from its cache when only the cache and the caller hold it; the count is
// left frozen at 0 on success.
bool __remove_mapping(address_space *mapping, page *pg)
{
	spin_lock_irq(&mapping->tree_lock);
	// The 2 are the cache's reference and the one taken at isolation.
	if (!page_freeze_refs(pg, 2))
		goto cannot_free;
	// Tested after the freeze: a user could dirty the page and then drop its reference, and an
	// earlier test would miss that and lose the data.
	if (unlikely(PageDirty(pg))) {
		page_unfreeze_refs(pg, 2);
		goto cannot_free;
	}
	if (PageSwapCache(pg)) {
		swp_entry_t swap = {pg->private_};
		__delete_from_swap_cache(pg);
		spin_unlock_irq(&mapping->tree_lock);
		swapcache_free(swap, pg);
	} else {
		__remove_from_page_cache(pg);
		spin_unlock_irq(&mapping->tree_lock);
	}
	return true;
cannot_free:
	spin_unlock_irq(&mapping->tree_lock);
	return false;
}

bool mapping_mapped(address_space *mapping)
{
	return !prio_tree_empty(&mapping->i_mmap) || !list_empty(&mapping->i_mmap_nonlinear);
}

// A page that is not mapped itself still counts as in use when its file is mapped somewhere.
bool page_in_use(page *pg)
{
	address_space *mapping = page_mapping(pg);
	return page_mapped(pg) || PageSwapCache(pg) || (mapping && mapping_mapped(mapping));
}

}  // namespace

extern "C" {

int remove_mapping(address_space *mapping, page *pg)
{
	if (__remove_mapping(mapping, pg)) {
		page_unfreeze_refs(pg, 1);
		return 1;
	}
	return 0;
}

int current_is_kswapd(void) { return (current->flags & PF_KSWAPD) != 0; }

// Takes isolated pages and returns how many it freed. Pages it could not free come back on
// page_list, still isolated, except the unevictable ones, which go straight to putback_lru_page. A
// page stays locked from trylock_page until it is kept, culled, freed or handed to writepage by
// pageout.
unsigned long shrink_page_list(list_head *page_list, scan_control *sc, int sync)
{
	LIST_HEAD(ret_pages);
	pagevec freed_pvec;
	unsigned long nr_reclaimed = 0;
	unsigned long vm_flags;
	int pgactivate = 0;

	cond_resched();
	pagevec_init(&freed_pvec, 1);
	while (!list_empty(page_list)) {
		cond_resched();
		page *pg = list_entry(page_list->prev, page, lru);
		list_del(&pg->lru);
		address_space *mapping;
		int may_enter_fs, referenced;

		if (!trylock_page(pg))
			goto keep;
		sc->nr_scanned++;
		if (unlikely(!page_evictable(pg, nullptr)))
			goto cull_mlocked;
		if (!sc->may_unmap && page_mapped(pg))
			goto keep_locked;
		// Mapped pages count twice: they put more pressure on the slab.
		if (page_mapped(pg) || PageSwapCache(pg))
			sc->nr_scanned++;
		// Swap cache pages need only GFP_IO, since writing them out does not call into a
		// filesystem.
		may_enter_fs = (sc->gfp_mask & GFP_FS) || (PageSwapCache(pg) && (sc->gfp_mask & GFP_IO));

		if (PageWriteback(pg)) {
			// Only the second, synchronous pass waits, and only if the allocation may enter the
			// filesystem; otherwise the wait could deadlock on locks the caller holds.
			if (sync && may_enter_fs)
				wait_on_page_writeback(pg);
			else
				goto keep_locked;
		}

		vm_flags = 0;
		referenced = page_referenced(pg, 1, nullptr, &vm_flags);
		// Recent use saves a page only for orders up to PAGE_ALLOC_COSTLY_ORDER. VM_LOCKED pages
		// go on, so that try_to_unmap can report SWAP_MLOCK and have them culled.
		if (sc->order <= PAGE_ALLOC_COSTLY_ORDER && referenced && page_in_use(pg) &&
		    !(vm_flags & VM_LOCKED))
			goto activate_locked;

		if (PageAnon(pg) && !PageSwapCache(pg)) {
			if (!(sc->gfp_mask & GFP_IO))
				goto keep_locked;
			if (!add_to_swap(pg))
				goto activate_locked;
			may_enter_fs = 1;
		}

		// Read only now, as add_to_swap changes what page_mapping returns.
		mapping = page_mapping(pg);
		if (page_mapped(pg) && mapping) {
			// Unmapping comes before the dirty test: it carries the dirty bits of page table
			// entries over to the page, and it drops the mappers' references, which would make
			// __remove_mapping fail.
			switch (try_to_unmap(pg, TTU_UNMAP)) {
			case SWAP_FAIL:
				goto activate_locked;
			case SWAP_AGAIN:
				goto keep_locked;
			case SWAP_MLOCK:
				goto cull_mlocked;
			default:
				break;
			}
		}

		if (PageDirty(pg)) {
			if (sc->order <= PAGE_ALLOC_COSTLY_ORDER && referenced)
				goto keep_locked;
			if (!may_enter_fs || !sc->may_writepage)
				goto keep_locked;
			switch (pageout(pg, mapping, sync)) {
			case PAGE_KEEP:
				goto keep_locked;
			case PAGE_ACTIVATE:
				goto activate_locked;
			case PAGE_SUCCESS:
				// Not keep_locked: writepage has already released the page lock.
				if (PageWriteback(pg) || PageDirty(pg))
					goto keep;
				if (!trylock_page(pg))
					goto keep;
				if (PageDirty(pg) || PageWriteback(pg))
					goto keep_locked;
				// The page was unlocked for a while, so its mapping may have changed.
				mapping = page_mapping(pg);
				break;
			case PAGE_CLEAN:
				break;
			}
		}

		// Buffers hold a reference of their own, which would keep the count above the 2 that
		// __remove_mapping expects.
		if (PagePrivate(pg)) {
			if (!try_to_release_page(pg, sc->gfp_mask))
				goto activate_locked;
			// No cache holds the page and only the isolation reference is left, so dropping that
			// normally frees it.
			if (!mapping && page_count(pg) == 1) {
				unlock_page(pg);
				if (put_page_testzero(pg))
					goto free_it;
				// A speculative reference holds it: it goes when that is dropped.
				nr_reclaimed++;
				continue;
			}
		}

		if (!mapping || !__remove_mapping(mapping, pg))
			goto keep_locked;
		// The count is frozen at 0, so a non-atomic clear is enough.
		__ClearPageLocked(pg);
free_it:
		nr_reclaimed++;
		if (!pagevec_add(&freed_pvec, pg)) {
			__pagevec_free(&freed_pvec);
			pagevec_reinit(&freed_pvec);
		}
		continue;

cull_mlocked:
		if (PageSwapCache(pg))
			try_to_free_swap(pg);
		unlock_page(pg);
		putback_lru_page(pg);
		continue;

activate_locked:
		// Swap more than half full: give the slot of a page that stays back.
		if (PageSwapCache(pg) && vm_swap_full())
			try_to_free_swap(pg);
		// The flag takes effect in putback_leftovers, where page_lru picks the active list;
		// control falls through to unlock and keep the page.
		SetPageActive(pg);
		pgactivate++;
keep_locked:
		unlock_page(pg);
keep:
		list_add(&pg->lru, &ret_pages);
	}
	list_splice_init(&ret_pages, page_list);
	if (pagevec_count(&freed_pvec))
		__pagevec_free(&freed_pvec);
	count_vm_events(PGACTIVATE, pgactivate);
	return nr_reclaimed;
}

int inactive_anon_is_low(zone *z)
{
	unsigned long active = zone_page_state(z, NR_ACTIVE_ANON);
	unsigned long inactive = zone_page_state(z, NR_INACTIVE_ANON);
	// With a ratio of 3, 1000 inactive pages are low from 3001 active ones on.
	return inactive * z->inactive_ratio < active;
}

int inactive_file_is_low(zone *z)
{
	return zone_page_state(z, NR_INACTIVE_FILE) < zone_page_state(z, NR_ACTIVE_FILE);
}

}  // extern "C"

namespace {

// Nap while the isolated pages of this kind outnumber the inactive ones: many direct
// reclaimers are at work and more would only add contention.
bool too_many_isolated(zone *z, int file)
{
	if (current_is_kswapd())
		return false;
	unsigned long inactive = zone_page_state(z, file ? NR_INACTIVE_FILE : NR_INACTIVE_ANON);
	unsigned long isolated = zone_page_state(z, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON);
	return isolated > inactive;
}

// lru_lock held with interrupts off: put the leftovers of a pass back on their lists.
void putback_leftovers(zone *z, list_head *page_list, unsigned long nr_anon, unsigned long nr_file)
{
	pagevec pvec;
	pagevec_init(&pvec, 1);
	while (!list_empty(page_list)) {
		page *pg = list_entry(page_list->prev, page, lru);
		BUG_ON(PageLRU(pg));
		list_del(&pg->lru);
		if (unlikely(!page_evictable(pg, nullptr))) {
			// putback_lru_page may take lru_lock itself, so it must be called without it.
			spin_unlock_irq(&z->lru_lock);
			putback_lru_page(pg);
			spin_lock_irq(&z->lru_lock);
			continue;
		}
		SetPageLRU(pg);
		int lru = page_lru(pg);
		lru_list_add(z, pg, lru);
		// A higher rotation count lowers this kind's share in the next scan_balance.
		if (is_active_lru(lru))
			z->reclaim_stat.recent_rotated[is_file_lru(lru)]++;
		if (!pagevec_add(&pvec, pg)) {
			// Dropping the last reference to a page can need lru_lock, so the batch is released
			// unlocked.
			spin_unlock_irq(&z->lru_lock);
			__pagevec_release(&pvec);
			spin_lock_irq(&z->lru_lock);
		}
	}
	// The full amounts taken, freed pages included, since all of them left the isolated state.
	__mod_zone_page_state(z, NR_ISOLATED_ANON, -(int)nr_anon);
	__mod_zone_page_state(z, NR_ISOLATED_FILE, -(int)nr_file);
	spin_unlock_irq(&z->lru_lock);
	pagevec_release(&pvec);
}

// Clears PG_active on the pages of a list; the number that had it.
unsigned long clear_active_flags(list_head *page_list, unsigned long count[NR_LRU_LISTS])
{
	unsigned long nr_active = 0;
	for (page *pg : list_entries(page_list, &page::lru)) {
		int lru = page_lru_base_type(pg);
		if (PageActive(pg)) {
			lru += 1;
			ClearPageActive(pg);
			nr_active++;
		}
		if (count)
			count[lru]++;
	}
	return nr_active;
}

}  // namespace

extern "C" {

unsigned long shrink_inactive_list(unsigned long max_scan, zone *z, scan_control *sc, int priority, int file)
{
	LIST_HEAD(page_list);
	unsigned long nr_scanned = 0, nr_reclaimed = 0;
	unsigned long nr_anon = 0, nr_file = 0;
	bool lumpy = lumpy_reclaim_mode(sc->order, priority);

	while (unlikely(too_many_isolated(z, file))) {
		congestion_wait(BLK_RW_ASYNC, RECLAIM_NAP);
		// A dying task claims progress, so that it leaves reclaim and can exit.
		if (fatal_signal_pending(current))
			return SWAP_CLUSTER_MAX;
	}

	lru_add_drain();
	spin_lock_irq(&z->lru_lock);
	do {
		unsigned long scan = 0;
		unsigned long count[NR_LRU_LISTS] = {};
		// Lumpy mode takes active pages too, as a single page left behind spoils the block.
		unsigned long taken = isolate_pages_global(sc->swap_cluster_max, &page_list, &scan, sc->order,
							   lumpy ? ISOLATE_BOTH : ISOLATE_INACTIVE, z, 0, file);
		z->pages_scanned += scan;
		if (current_is_kswapd())
			__count_zone_vm_events(PGSCAN_KSWAPD, z, scan);
		else
			__count_zone_vm_events(PGSCAN_DIRECT, z, scan);
		nr_scanned += scan;
		if (taken == 0)
			break;
		// Must precede the counter updates: it records which list each page came from while
		// clearing PG_active. isolate_pages_global moves pages without touching the list counters.
		unsigned long nr_active = clear_active_flags(&page_list, count);
		__count_vm_events(PGDEACTIVATE, nr_active);
		for (int l = 0; l < LRU_UNEVICTABLE; l++)
			if (count[l])
				__mod_zone_page_state(z, (enum zone_stat_item)(NR_LRU_BASE + l), -(int)count[l]);
		unsigned long anon = count[LRU_ACTIVE_ANON] + count[LRU_INACTIVE_ANON];
		unsigned long fl = count[LRU_ACTIVE_FILE] + count[LRU_INACTIVE_FILE];
		__mod_zone_page_state(z, NR_ISOLATED_ANON, (int)anon);
		__mod_zone_page_state(z, NR_ISOLATED_FILE, (int)fl);
		nr_anon += anon;
		nr_file += fl;
		z->reclaim_stat.recent_scanned[0] += anon;
		z->reclaim_stat.recent_scanned[1] += fl;
	} while (nr_scanned < max_scan);
	spin_unlock_irq(&z->lru_lock);

	unsigned long nr_taken = nr_anon + nr_file;
	if (nr_taken) {
		nr_reclaimed = shrink_page_list(&page_list, sc, 0);
		// Lumpy reclaim wants the whole block: wait for the write-out of what is left.
		if (nr_reclaimed < nr_taken && !current_is_kswapd() && lumpy &&
		    lumpy_sync_writeout(sc->order, priority)) {
			congestion_wait(BLK_RW_ASYNC, RECLAIM_NAP);
			// The first pass may have marked leftovers active; the flag is cleared so that the
			// second can try them again as inactive ones.
			count_vm_events(PGDEACTIVATE, clear_active_flags(&page_list, nullptr));
			nr_reclaimed += shrink_page_list(&page_list, sc, 1);
		}
	}

	// The __count variants need interrupts off. They stay off for the plain spin_lock, and
	// putback_leftovers turns them on again when it unlocks.
	local_irq_disable();
	if (current_is_kswapd())
		__count_vm_events(KSWAPD_STEAL, nr_reclaimed);
	__count_zone_vm_events(PGSTEAL, z, nr_reclaimed);
	spin_lock(&z->lru_lock);
	putback_leftovers(z, &page_list, nr_anon, nr_file);
	return nr_reclaimed;
}

}  // extern "C"

namespace {

// Moves the pages of a list onto list l of the zone, releasing them in batches; lru_lock held
// with interrupts off on entry and on return.
void move_active_pages_to_lru(zone *z, list_head *list, int l)
{
	pagevec pvec;
	unsigned long moved = 0;
	pagevec_init(&pvec, 1);
	while (!list_empty(list)) {
		page *pg = list_entry(list->prev, page, lru);
		BUG_ON(PageLRU(pg));
		SetPageLRU(pg);
		list_move(&pg->lru, &z->lru[l]);
		moved++;
		// The test for an empty list flushes the last, partly filled batch, so no reference is
		// left in pvec on return.
		if (!pagevec_add(&pvec, pg) || list_empty(list)) {
			spin_unlock_irq(&z->lru_lock);
			if (buffer_heads_over_limit)
				pagevec_strip(&pvec);
			__pagevec_release(&pvec);
			spin_lock_irq(&z->lru_lock);
		}
	}
	__mod_zone_page_state(z, (enum zone_stat_item)(NR_LRU_BASE + l), (int)moved);
	if (!is_active_lru(l))
		__count_vm_events(PGDEACTIVATE, moved);
}

}  // namespace

extern "C" {

void shrink_active_list(unsigned long nr_pages, zone *z, scan_control *sc, int priority, int file)
{
	u64 wall_start;
	rdtscll(wall_start);
	u64 sleep_start = current->ve_task_info.sleep_time;
	LIST_HEAD(l_hold);
	LIST_HEAD(l_active);
	LIST_HEAD(l_inactive);
	unsigned long pgscanned, nr_rotated = 0;
	unsigned long vm_flags;

	lru_add_drain();
	spin_lock_irq(&z->lru_lock);
	unsigned long nr_taken =
		isolate_pages_global(nr_pages, &l_hold, &pgscanned, sc->order, ISOLATE_ACTIVE, z, 1, file);
	z->pages_scanned += pgscanned;
	z->reclaim_stat.recent_scanned[file] += nr_taken;
	__count_zone_vm_events(PGREFILL, z, pgscanned);
	__mod_zone_page_state(z, file ? NR_ACTIVE_FILE : NR_ACTIVE_ANON, -(int)nr_taken);
	__mod_zone_page_state(z, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON, (int)nr_taken);
	spin_unlock_irq(&z->lru_lock);

	while (!list_empty(&l_hold)) {
		cond_resched();
		page *pg = list_entry(l_hold.prev, page, lru);
		list_del(&pg->lru);
		if (unlikely(!page_evictable(pg, nullptr))) {
			putback_lru_page(pg);
			continue;
		}
		vm_flags = 0;
		// Referenced pages count as rotated even when they are then deactivated, which tells
		// scan_balance that this kind is in use.
		if (page_in_use(pg) && page_referenced(pg, 0, nullptr, &vm_flags)) {
			nr_rotated++;
			// Executable file pages are worth keeping a little longer.
			if ((vm_flags & VM_EXEC) && !PageSwapBacked(pg)) {
				list_add(&pg->lru, &l_active);
				continue;
			}
		}
		ClearPageActive(pg);
		list_add(&pg->lru, &l_inactive);
	}

	spin_lock_irq(&z->lru_lock);
	z->reclaim_stat.recent_rotated[file] += nr_rotated;
	move_active_pages_to_lru(z, &l_active, LRU_ACTIVE_ANON + 2 * file);
	move_active_pages_to_lru(z, &l_inactive, LRU_INACTIVE_ANON + 2 * file);
	__mod_zone_page_state(z, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON, -(int)nr_taken);
	spin_unlock_irq(&z->lru_lock);
	kstat_perf_add(&kstat_glob.refill_inact, wall_start, sleep_start);
}

unsigned long shrink_list(int l, unsigned long nr_to_scan, zone *z, scan_control *sc, int priority)
{
	int file = is_file_lru(l);
	if (is_active_lru(l)) {
		// Aging is skipped while enough inactive pages remain. It frees nothing, hence the 0.
		if (file ? inactive_file_is_low(z) : inactive_anon_is_low(z))
			shrink_active_list(nr_to_scan, z, sc, priority, file);
		return 0;
	}
	return shrink_inactive_list(nr_to_scan, z, sc, priority, file);
}

void shrink_zone(int priority, zone *z, scan_control *sc)
{
	unsigned long nr[NR_LRU_LISTS];
	unsigned long percent[2];
	unsigned long nr_reclaimed = sc->nr_reclaimed;
	unsigned long swap_cluster_max = sc->swap_cluster_max;
	bool no_swap = nr_swap_pages <= 0;

	get_scan_ratio(z, sc, percent);
	zone_scan_targets(z, priority, no_swap, percent, swap_cluster_max, nr);

	while (nr[LRU_INACTIVE_ANON] || nr[LRU_ACTIVE_FILE] || nr[LRU_INACTIVE_FILE]) {
		for (int l = 0; l < LRU_UNEVICTABLE; l++) {
			if (!nr[l])
				continue;
			// A target of 100 with a batch of 32 is worked off as 32, 32, 32 and 4, taking turns
			// with the other lists.
			unsigned long n = nr[l] < swap_cluster_max ? nr[l] : swap_cluster_max;
			nr[l] -= n;
			nr_reclaimed += shrink_list(l, n, z, sc, priority);
			if (task_memdie())
				return;
		}
		// Direct reclaim stops once it has enough; kswapd balances the zone fully.
		if (nr_reclaimed > swap_cluster_max && priority < DEF_PRIORITY && !current_is_kswapd())
			break;
	}
	sc->nr_reclaimed = nr_reclaimed;

	// Keep the anonymous lists aged even when they were not scanned.
	if (inactive_anon_is_low(z) && nr_swap_pages > 0)
		shrink_active_list(SWAP_CLUSTER_MAX, z, sc, priority, 0);
	// May sleep while too many pages are under write-back.
	throttle_vm_writeout(sc->gfp_mask);
}
}
