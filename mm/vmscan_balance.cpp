// How reclaim divides its scanning between the anonymous and the file lists of a zone, and how
// much of each list one round looks at.
#include "vmscan_internal.h"

#include <quorv/spinlock.h>

extern "C" {

// Turns a zone's page counts and recent scan history into the number of pages to scan on each LRU
// list in a round. get_scan_ratio gathers the counts and calls scan_balance under the zone's
// lru_lock; zone_scan_targets then applies the resulting percentages. The two lumpy predicates
// depend on order and priority alone.
void scan_balance(unsigned long anon, unsigned long file, unsigned long free, unsigned long high_wmark,
		  zone_reclaim_stat *stat, int swappiness, bool can_swap, unsigned long percent[2])
{
	if (!can_swap) {
		percent[0] = 0;
		percent[1] = 100;
		return;
	}
	// Too few file pages to matter: take anonymous ones only.
	if (file + free <= high_wmark) {
		percent[0] = 100;
		percent[1] = 0;
		return;
	}
	// Forget old history so that the ratio follows the present working set.
	if (stat->recent_scanned[0] > anon / 4) {
		stat->recent_scanned[0] /= 2;
		stat->recent_rotated[0] /= 2;
	}
	if (stat->recent_scanned[1] > file / 4) {
		stat->recent_scanned[1] /= 2;
		stat->recent_rotated[1] /= 2;
	}
	// The + 1 terms avoid a division by zero. With empty history and swappiness 60, ap is 61 and
	// fp is 141, so anonymous pages get 6100 / 203 = 30 percent and file pages 70.
	unsigned long long ap = (unsigned long long)(swappiness + 1) * (stat->recent_scanned[0] + 1) /
				(stat->recent_rotated[0] + 1);
	unsigned long long fp = (unsigned long long)(201 - swappiness) * (stat->recent_scanned[1] + 1) /
				(stat->recent_rotated[1] + 1);
	percent[0] = (unsigned long)(100 * ap / (ap + fp + 1));
	percent[1] = 100 - percent[0];
}

void get_scan_ratio(zone *z, scan_control *sc, unsigned long percent[2])
{
	bool can_swap = sc->may_swap && nr_swap_pages > 0;
	unsigned long anon = zone_page_state(z, NR_ACTIVE_ANON) + zone_page_state(z, NR_INACTIVE_ANON);
	unsigned long file = zone_page_state(z, NR_ACTIVE_FILE) + zone_page_state(z, NR_INACTIVE_FILE);
	// scan_balance halves the history, which the scan also updates under this lock.
	spin_lock_irq(&z->lru_lock);
	scan_balance(anon, file, zone_page_state(z, NR_FREE_PAGES), high_wmark_pages(z), &z->reclaim_stat,
		     sc->swappiness, can_swap, percent);
	spin_unlock_irq(&z->lru_lock);
}

bool lumpy_reclaim_mode(int order, int priority)
{
	return order > PAGE_ALLOC_COSTLY_ORDER || (order > 0 && priority < DEF_PRIORITY - 2);
}

bool lumpy_sync_writeout(int order, int priority)
{
	return priority <= (order > PAGE_ALLOC_COSTLY_ORDER ? DEF_PRIORITY : DEF_PRIORITY - 8);
}

void zone_scan_targets(zone *z, int priority, bool no_swap, const unsigned long percent[2],
		       unsigned long swap_cluster_max, unsigned long nr[NR_LRU_LISTS])
{
	for (int l = 0; l < LRU_UNEVICTABLE; l++) {
		int file = l == LRU_INACTIVE_FILE || l == LRU_ACTIVE_FILE;
		unsigned long scan = zone_page_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
		// At priority 0 with swap space left, whole lists count and the percentages are ignored.
		if (priority || no_swap) {
			scan >>= priority;
			scan = scan * percent[file] / 100;
		}
		// Small shares add up across rounds: 7 pages a round against a threshold of 32 give 0 four
		// times, then 35.
		unsigned long *saved = &z->reclaim_stat.nr_saved_scan[l];
		*saved += scan;
		if (*saved >= swap_cluster_max) {
			nr[l] = *saved;
			*saved = 0;
		} else {
			nr[l] = 0;
		}
	}
	nr[LRU_UNEVICTABLE] = 0;
}
}
