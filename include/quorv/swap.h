// Page reclaim, the swap cache and the LRU lists.
#pragma once

#include <quorv/mmzone.h>
#include <quorv/page-flags.h>
#include <quorv/pagevec.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
struct zone;
struct zonelist;

// Pages reclaimed for the request.
unsigned long try_to_free_pages(zonelist *zonelist, int order, gfp_t gfp_mask, void *nodemask);
void wakeup_kswapd(zone *zone, int order);
void show_swap_cache_info(void);
// Pages reclaim could free in the zone, and in all zones.
unsigned long zone_reclaimable_pages(zone *zone);
unsigned long global_reclaimable_pages(void);
// How readily reclaim takes anonymous pages rather than file pages, 0..100 ("swappiness").
extern int vm_swappiness;
}

// Swap space: pages of all swap areas, and of those still free.
extern "C" {
extern long total_swap_pages;
extern long nr_swap_pages;
}

// The LRU lists: which list a page belongs on, batched insertion through per-CPU vectors,
// promotion, rotation and release.
extern "C" {
struct page;
struct list_head;
struct work_struct;

// log2 of the swap-in readahead cluster ("page-cluster").
extern int page_cluster;
// This CPU's pages waiting to go on each list, and waiting to go to an inactive tail.
DECLARE_PER_CPU(pagevec[NR_LRU_LISTS], lru_add_pvecs);
DECLARE_PER_CPU(pagevec, lru_rotate_pvecs);

void __lru_cache_add(page *pg, int lru);
void lru_cache_add_lru(page *pg, int lru);
void lru_add_drain(void);
int lru_add_drain_all(void);
void lru_add_drain_per_cpu(work_struct *dummy);
void activate_page(page *pg);
void mark_page_accessed(page *pg);
void rotate_reclaimable_page(page *pg);
void pagevec_move_tail(pagevec *pvec);
void add_page_to_unevictable_list(page *pg);
void del_page_from_lru(zone *zone, page *pg);
void put_pages_list(list_head *pages);
void release_pages(page **pages, int nr, int cold);
void swap_setup(void);
}

// The list a page's flags select, ignoring PG_active.
inline int page_lru_base_type(const page *pg)
{
	return PageSwapBacked(pg) ? LRU_INACTIVE_ANON : LRU_INACTIVE_FILE;
}

// The list a page's flags select.
inline int page_lru(const page *pg)
{
	if (PageUnevictable(pg))
		return LRU_UNEVICTABLE;
	return page_lru_base_type(pg) + (PageActive(pg) ? 1 : 0);
}

inline bool is_active_lru(int lru) { return lru == LRU_ACTIVE_ANON || lru == LRU_ACTIVE_FILE; }
inline bool is_file_lru(int lru) { return lru == LRU_INACTIVE_FILE || lru == LRU_ACTIVE_FILE; }

inline void lru_cache_add_anon(page *pg) { lru_cache_add_lru(pg, LRU_INACTIVE_ANON); }
inline void lru_cache_add_active_anon(page *pg) { lru_cache_add_lru(pg, LRU_ACTIVE_ANON); }
inline void lru_cache_add_file(page *pg) { lru_cache_add_lru(pg, LRU_INACTIVE_FILE); }
inline void lru_cache_add_active_file(page *pg) { lru_cache_add_lru(pg, LRU_ACTIVE_FILE); }
