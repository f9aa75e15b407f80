// What the parts of page reclaim share: the state of one pass and the steps it is made of.
#pragma once

#include <quorv/gfp.h>
#include <quorv/list.h>
#include <quorv/mmzone.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>

// Reclaimed pages are freed, and leftovers put back, in batches of this many.
#define RECLAIM_BATCH 14
// A reclaimer that cannot make progress waits this many jiffies (a tenth of a second).
#define RECLAIM_NAP 25

// Isolation modes.
#define ISOLATE_INACTIVE 0
#define ISOLATE_ACTIVE 1
#define ISOLATE_BOTH 2

// Task flag of the reclaim threads.
#define PF_SWAPWRITE 0x800000

extern "C" {
struct scan_control {
	unsigned long nr_scanned;
	unsigned long nr_reclaimed;
	gfp_t gfp_mask;
	int may_writepage;
	int may_unmap;
	int may_swap;
	int swap_cluster_max;
	int swappiness;
	int all_unreclaimable;
	int order;
	void *mem_cgroup;
	void *nodemask;
};

// Shares of the scan in percent: [0] anonymous, [1] file. The pure arithmetic: the counts are
// the zone's, stat its recent scans and rotations (halved here when over a quarter of a kind).
void scan_balance(unsigned long anon, unsigned long file, unsigned long free, unsigned long high_wmark,
		  zone_reclaim_stat *stat, int swappiness, bool can_swap, unsigned long percent[2]);
void get_scan_ratio(zone *z, scan_control *sc, unsigned long percent[2]);
// Whether reclaim of an order isolates whole aligned blocks at this priority.
bool lumpy_reclaim_mode(int order, int priority);
// Whether a direct reclaimer writes a lumpy leftover out synchronously at this priority.
bool lumpy_sync_writeout(int order, int priority);
// The page count of each list to scan this round, with small amounts saved for later.
void zone_scan_targets(zone *z, int priority, bool no_swap, const unsigned long percent[2],
		       unsigned long swap_cluster_max, unsigned long nr[NR_LRU_LISTS]);

int __isolate_lru_page(page *pg, int mode, int file);
unsigned long isolate_pages_global(unsigned long nr, list_head *dst, unsigned long *scanned, int order,
				   int mode, zone *z, int active, int file);
int inactive_anon_is_low(zone *z);
int inactive_file_is_low(zone *z);
unsigned long shrink_page_list(list_head *page_list, scan_control *sc, int sync);
unsigned long shrink_inactive_list(unsigned long max_scan, zone *z, scan_control *sc, int priority, int file);
void shrink_active_list(unsigned long nr_pages, zone *z, scan_control *sc, int priority, int file);
unsigned long shrink_list(int l, unsigned long nr_to_scan, zone *z, scan_control *sc, int priority);
void shrink_zone(int priority, zone *z, scan_control *sc);
int current_is_kswapd(void);
unsigned long balance_pgdat(pg_data_t *pgdat, int order);
void scan_all_zones_unevictable_pages(void);
}

inline void lru_list_add(zone *z, page *pg, int l)
{
	list_add(&pg->lru, &z->lru[l]);
	__inc_zone_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
}

inline void lru_list_del(zone *z, page *pg, int l)
{
	list_del(&pg->lru);
	__dec_zone_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
}

// A reference on a page that is not on its way to being freed.
inline bool get_page_unless_zero(page *pg)
{
	int c = __atomic_load_n(&pg->_count.counter, __ATOMIC_RELAXED);
	while (c) {
		if (__atomic_compare_exchange_n(&pg->_count.counter, &c, c + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return true;
	}
	return false;
}
