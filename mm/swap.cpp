// The per-zone LRU lists and the page vectors that batch work on them, and the release of
// page references (the last one takes a page off its list before freeing it).
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/pagevec.h>
#include <quorv/percpu.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>
#include <quorv/workqueue.h>
#include <asm/irqflags.h>

extern "C" {
// Moves pages on and off the zone LRU lists, using per-CPU vectors so that one hold of lru_lock
// can serve many pages. lru_cache_add_lru queues a page that ____pagevec_lru_add later puts on its
// list; rotate_reclaimable_page queues one that pagevec_move_tail moves to the tail. A queued page
// carries a reference of its own, which the flush gives back through release_pages. put_page and
// release_pages drop references, and the last one unlinks the page through del_page_from_lru. List
// membership, page flags and zone counters must change together under lru_lock.
DEFINE_PER_CPU(pagevec[NR_LRU_LISTS], lru_add_pvecs);
DEFINE_PER_CPU(pagevec, lru_rotate_pvecs);
}

namespace {

// Counts one addition to a list in the zone's reclaim statistics.
void update_page_reclaim_stat(zone *z, int file, bool rotated)
{
	z->reclaim_stat.recent_scanned[file]++;
	if (rotated)
		z->reclaim_stat.recent_rotated[file]++;
}

void add_page_to_lru_list(zone *z, page *pg, int l)
{
	list_add(&pg->lru, &z->lru[l]);
	__inc_zone_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
}

void del_page_from_lru_list(zone *z, page *pg, int l)
{
	list_del(&pg->lru);
	__dec_zone_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
}

// Switches the held lru_lock (taken with interrupts off) to the zone of pg; the held zone.
zone *relock_zone_irq(zone *held, page *pg)
{
	// A null held locks without unlocking, so loops start with null and consecutive pages of one
	// zone share a single lock hold.
	zone *z = page_zone(pg);
	if (z != held) {
		if (held)
			spin_unlock_irq(&held->lru_lock);
		spin_lock_irq(&z->lru_lock);
	}
	return z;
}

// As relock_zone_irq, for callers whose interrupts are already off.
zone *relock_zone(zone *held, page *pg)
{
	zone *z = page_zone(pg);
	if (z != held) {
		if (held)
			spin_unlock(&held->lru_lock);
		spin_lock(&z->lru_lock);
	}
	return z;
}

// The last reference to a compound page frees it through its destructor.
void put_compound_page(page *pg)
{
	// The count is kept on the head, so a tail page is resolved before the test.
	pg = compound_head(pg);
	if (put_page_testzero(pg)) {
		compound_page_dtor *dtor = get_compound_page_dtor(pg);
		(*dtor)(pg);
	}
}

// The last reference is gone: off the LRU list, then back to the allocator.
void __page_cache_release(page *pg)
{
	if (PageLRU(pg)) {
		zone *z = page_zone(pg);
		unsigned long flags;
		spin_lock_irqsave(&z->lru_lock, flags);
		BUG_ON(!PageLRU(pg));
		__ClearPageLRU(pg);
		del_page_from_lru(z, pg);
		spin_unlock_irqrestore(&z->lru_lock, flags);
	}
	free_hot_page(pg);
}

void drain_cpu_pagevecs(int cpu)
{
	pagevec *pvecs = per_cpu(lru_add_pvecs, cpu);
	for (int l = 0; l < NR_LRU_LISTS; l++) {
		if (pagevec_count(&pvecs[l]))
			____pagevec_lru_add(&pvecs[l], l);
	}

	pagevec *pvec = &per_cpu(lru_rotate_pvecs, cpu);
	if (pagevec_count(pvec)) {
		unsigned long flags;
		// rotate_reclaimable_page fills this vector with interrupts off, so the flush needs the
		// same, and relock_zone relies on it.
		local_irq_save(flags);
		pagevec_move_tail(pvec);
		local_irq_restore(flags);
	}
}
}  // namespace

extern "C" {
int page_cluster;

// The rotation vector's flush: the pages still on an inactive list go to its tail.
void pagevec_move_tail(pagevec *pvec)
{
	int pgmoved = 0;
	zone *z = nullptr;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		page *pg = pvec->pages[i];
		z = relock_zone(z, pg);
		// The page may have left the list or changed flags while it waited in the vector; such a
		// page is only released.
		if (PageLRU(pg) && !PageActive(pg) && !PageUnevictable(pg)) {
			list_move_tail(&pg->lru, &z->lru[page_lru_base_type(pg)]);
			pgmoved++;
		}
	}
	if (z)
		spin_unlock(&z->lru_lock);
	__count_vm_events(PGROTATED, pgmoved);
	release_pages(pvec->pages, pvec->nr, pvec->cold);
	pagevec_reinit(pvec);
}


void put_page(page *pg)
{
	if (unlikely(PageCompound(pg)))
		put_compound_page(pg);
	else if (put_page_testzero(pg))
		__page_cache_release(pg);
}
EXPORT_SYMBOL(put_page);

void put_pages_list(list_head *pages)
{
	while (!list_empty(pages)) {
		page *victim = list_entry(pages->prev, page, lru);
		// Unlinked first, since put_page may free the page and with it the lru links.
		list_del(&victim->lru);
		put_page(victim);
	}
}

void release_pages(page **pages, int nr, int cold)
{
	pagevec pages_to_free;
	zone *z = nullptr;
	unsigned long flags = 0;

	pagevec_init(&pages_to_free, cold);
	for (int i = 0; i < nr; i++) {
		page *pg = pages[i];

		if (unlikely(PageCompound(pg))) {
			// put_page may take an lru_lock itself, so the held one goes first; null makes the
			// next LRU page lock anew.
			if (z) {
				spin_unlock_irqrestore(&z->lru_lock, flags);
				z = nullptr;
			}
			put_page(pg);
			continue;
		}
		if (!put_page_testzero(pg))
			continue;

		if (PageLRU(pg)) {
			zone *pagezone = page_zone(pg);
			if (pagezone != z) {
				if (z)
					spin_unlock_irqrestore(&z->lru_lock, flags);
				z = pagezone;
				spin_lock_irqsave(&z->lru_lock, flags);
			}
			BUG_ON(!PageLRU(pg));
			__ClearPageLRU(pg);
			del_page_from_lru(z, pg);
		}

		// pagevec_add returns the slots left after storing pg, so 0 means the batch just became
		// full. The lock is dropped before freeing.
		if (!pagevec_add(&pages_to_free, pg)) {
			if (z) {
				spin_unlock_irqrestore(&z->lru_lock, flags);
				z = nullptr;
			}
			__pagevec_free(&pages_to_free);
			pagevec_reinit(&pages_to_free);
		}
	}
	if (z)
		spin_unlock_irqrestore(&z->lru_lock, flags);
	pagevec_free(&pages_to_free);
}

void __pagevec_release(pagevec *pvec)
{
	// Pages still in this CPU's add vectors hold an extra reference; draining first lets the
	// release below be the last one.
	lru_add_drain();
	release_pages(pvec->pages, pagevec_count(pvec), pvec->cold);
	pagevec_reinit(pvec);
}

void ____pagevec_lru_add(pagevec *pvec, int lru)
{
	zone *z = nullptr;
	bool active = is_active_lru(lru);
	int file = is_file_lru(lru);

	BUG_ON(lru == LRU_UNEVICTABLE);
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		page *pg = pvec->pages[i];
		// This variant turns interrupts on when it unlocks, so callers must come with them
		// enabled.
		z = relock_zone_irq(z, pg);
		BUG_ON(PageActive(pg));
		BUG_ON(PageUnevictable(pg));
		BUG_ON(PageLRU(pg));
		SetPageLRU(pg);
		if (active)
			SetPageActive(pg);
		update_page_reclaim_stat(z, file, active);
		add_page_to_lru_list(z, pg, lru);
	}
	if (z)
		spin_unlock_irq(&z->lru_lock);
	release_pages(pvec->pages, pvec->nr, pvec->cold);
	pagevec_reinit(pvec);
}

void __lru_cache_add(page *pg, int lru)
{
	pagevec *pvec = &get_cpu_var(lru_add_pvecs)[lru];
	get_page(pg);
	if (!pagevec_add(pvec, pg))
		____pagevec_lru_add(pvec, lru);
	put_cpu_var(lru_add_pvecs);
}

void lru_cache_add_lru(page *pg, int lru)
{
	// The target list is given by lru alone: old flags are cleared here, and ____pagevec_lru_add
	// sets PageActive again if the list is active.
	if (PageActive(pg)) {
		BUG_ON(PageUnevictable(pg));
		ClearPageActive(pg);
	} else if (PageUnevictable(pg)) {
		ClearPageUnevictable(pg);
	}
	BUG_ON(PageLRU(pg) || PageActive(pg) || PageUnevictable(pg));
	__lru_cache_add(pg, lru);
}

void add_page_to_unevictable_list(page *pg)
{
	zone *z = page_zone(pg);
	spin_lock_irq(&z->lru_lock);
	SetPageUnevictable(pg);
	SetPageLRU(pg);
	add_page_to_lru_list(z, pg, LRU_UNEVICTABLE);
	spin_unlock_irq(&z->lru_lock);
}

void del_page_from_lru(zone *z, page *pg)
{
	int l;
	list_del(&pg->lru);
	// The flags tell which list the page was on, so they are read before being cleared. An active
	// list has the index just after its inactive one, hence the added 1.
	if (PageUnevictable(pg)) {
		__ClearPageUnevictable(pg);
		l = LRU_UNEVICTABLE;
	} else {
		l = page_lru_base_type(pg);
		if (PageActive(pg)) {
			__ClearPageActive(pg);
			l += 1;
		}
	}
	__dec_zone_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
}

void activate_page(page *pg)
{
	zone *z = page_zone(pg);
	spin_lock_irq(&z->lru_lock);
	// Tested under the lock; a page still waiting in an add vector has no PageLRU and is left as
	// it is.
	if (PageLRU(pg) && !PageActive(pg) && !PageUnevictable(pg)) {
		int file = !PageSwapBacked(pg);
		int lru = page_lru_base_type(pg);
		del_page_from_lru_list(z, pg, lru);
		SetPageActive(pg);
		lru += 1;
		add_page_to_lru_list(z, pg, lru);
		__count_vm_event(PGACTIVATE);
		update_page_reclaim_stat(z, file, true);
	}
	spin_unlock_irq(&z->lru_lock);
}

// Inactive, unreferenced -> inactive, referenced -> active, unreferenced.
void mark_page_accessed(page *pg)
{
	// For a page on an inactive list, unreferenced, the first call sets PageReferenced, the second
	// activates it and clears the flag, and a third sets it again.
	if (!PageActive(pg) && !PageUnevictable(pg) && PageReferenced(pg) && PageLRU(pg)) {
		activate_page(pg);
		ClearPageReferenced(pg);
	} else if (!PageReferenced(pg)) {
		SetPageReferenced(pg);
	}
}

void rotate_reclaimable_page(page *pg)
{
	if (!PageLocked(pg) && !PageDirty(pg) && !PageActive(pg) && !PageUnevictable(pg) &&
	    PageLRU(pg)) {
		unsigned long flags;
		get_page(pg);
		local_irq_save(flags);
		pagevec *pvec = &__get_cpu_var(lru_rotate_pvecs);
		if (!pagevec_add(pvec, pg))
			pagevec_move_tail(pvec);
		local_irq_restore(flags);
	}
}

void lru_add_drain(void)
{
	// get_cpu keeps the task on this CPU until the drain is done.
	drain_cpu_pagevecs(get_cpu());
	put_cpu();
}

void lru_add_drain_per_cpu(work_struct *) { lru_add_drain(); }

int lru_add_drain_all(void) { return schedule_on_each_cpu(lru_add_drain_per_cpu); }

// With 4 KiB pages the limit is 16 << 8 = 4096 pages, or 16 MiB.
void swap_setup(void)
{
	// Smaller machines read fewer pages ahead on a swap-in.
	page_cluster = totalram_pages < (16 << (20 - PAGE_SHIFT)) ? 2 : 3;
}
}
