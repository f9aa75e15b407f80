// Page reclaim, the swap cache and the LRU lists.
#pragma once

#include <quorv/list.h>
#include <quorv/mm_types.h>
#include <quorv/mmzone.h>
#include <quorv/page-flags.h>
#include <quorv/pagevec.h>
#include <quorv/percpu.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

extern "C" {
struct zone;
struct zonelist;

// A reclaimer's count of the slab pages freed while it reclaims (the slab allocator adds to
// the record its task points at), so that freed objects' pages count as reclaimed.
struct reclaim_state {
	unsigned long reclaimed_slab;
};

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

#include <quorv/swapops.h>

// Reclaim's entry points beyond the allocator's.
extern "C" {
struct address_space;
struct vm_area_struct;
struct mm_struct;
struct user_beancounter;
struct file;
struct block_device;
struct sysinfo;
struct writeback_control;
struct bio;
struct backing_dev_info;

int isolate_lru_page(page *pg);
void putback_lru_page(page *pg);
int page_evictable(page *pg, vm_area_struct *vma);
int remove_mapping(address_space *mapping, page *pg);
void scan_mapping_unevictable_pages(address_space *mapping);
// The "scan_unevictable_pages" knob of the vm sysctl directory.
struct ctl_table;
int scan_unevictable_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
extern ctl_table vm_vmscan_sysctls[];
unsigned long shrink_all_memory(unsigned long nr_pages);
int kswapd_run(int nid);
}

// Swap areas (mm/swapfile.cpp).
#define SWAP_MAP_MAX 0x7FFE
#define SWAP_MAP_BAD 0x7FFF
#define SWAP_HAS_CACHE 0x8000
#define SWAP_CLUSTER_MAX 32
#define SWAPFILE_CLUSTER 256
// Bad-page entries a header can hold.
#define SWAP_MAX_BADPAGES 637
// The last slot a page-table entry can name.
#define SWAP_MAX_SLOTS 0x7FFFFFEUL

enum {
	SWP_USED = 0x1,
	SWP_WRITEOK = 0x2,
	SWP_DISCARDABLE = 0x4,
	SWP_DISCARDING = 0x8,
	SWP_SOLIDSTATE = 0x10,
	SWP_READONLY = 0x20,
	SWP_SCANNING = 0x100,
};
#define SWAP_FLAG_PREFER 0x8000
#define SWAP_FLAG_PRIO_MASK 0x7FFF
#define SWAP_FLAG_READONLY 0x40000000

extern "C" {
struct swap_extent {
	list_head list;
	unsigned long start_page;
	unsigned long nr_pages;
	u64 start_block;
};

struct swap_info_struct {
	unsigned long flags;
	int prio;
	int next;
	file *swap_file;
	block_device *bdev;
	list_head extent_list;
	swap_extent *curr_swap_extent;
	unsigned short *swap_map;
	unsigned lowest_bit, highest_bit;
	unsigned lowest_alloc, highest_alloc;
	unsigned cluster_next, cluster_nr;
	unsigned pages;
	unsigned max;
	unsigned inuse_pages;
	unsigned old_block_size;
	user_beancounter **swap_ubs;
};

struct swap_list_t {
	int head;
	int next;
};

extern swap_info_struct swap_info[MAX_SWAPFILES];
extern swap_list_t swap_list;
extern unsigned nr_swapfiles;
extern address_space swapper_space;
extern spinlock_t swap_lock;

swp_entry_t get_swap_page(user_beancounter *ub);
swp_entry_t get_swap_page_of_type(int type);
int swap_duplicate(swp_entry_t entry);
int swapcache_prepare(swp_entry_t entry);
void swap_free(swp_entry_t entry);
void swapcache_free(swp_entry_t entry, page *pg);
int free_swap_and_cache(swp_entry_t entry);
int try_to_free_swap(page *pg);
int reuse_swap_page(page *pg);
int swap_readonly(page *pg);
int valid_swaphandles(swp_entry_t entry, unsigned long *offset);
u64 map_swap_page(swap_info_struct *si, unsigned long offset);
int add_swap_extent(swap_info_struct *si, unsigned long start_page, unsigned long nr_pages,
		    u64 start_block);
swap_info_struct *get_swap_info_struct(unsigned type);
int swap_type_of(unsigned dev, u64 offset, block_device **bdev);
u64 swapdev_block(int type, unsigned long offset);
unsigned count_swap_pages(int type, int free);
void swap_unplug_io_fn(backing_dev_info *bdi, page *pg);

// The swap cache (mm/swap_state.cpp) and swap I/O (mm/page_io.cpp).
int add_to_swap(page *pg);
int add_to_swap_cache(page *pg, swp_entry_t entry, gfp_t gfp);
int __add_to_swap_cache(page *pg, swp_entry_t entry);
void delete_from_swap_cache(page *pg);
void __delete_from_swap_cache(page *pg);
page *lookup_swap_cache(swp_entry_t entry);
page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp, vm_area_struct *vma, unsigned long addr);
page *swapin_readahead(swp_entry_t entry, gfp_t gfp, vm_area_struct *vma, unsigned long addr);
void free_swap_cache(page *pg);
void free_page_and_swap_cache(page *pg);
void free_pages_and_swap_cache(page **pages, int nr);
int swap_readpage(page *pg);
int swap_writepage(page *pg, writeback_control *wbc);

// The swap token: the address space thrashing hardest keeps its pages a while.
extern mm_struct *swap_token_mm;
void grab_swap_token(mm_struct *mm);
void __put_swap_token(mm_struct *mm);
}

inline bool vm_swap_full(void) { return nr_swap_pages * 2 < total_swap_pages; }
inline bool has_swap_token(mm_struct *mm) { return mm == swap_token_mm; }
inline void put_swap_token(mm_struct *mm)
{
	if (has_swap_token(mm))
		__put_swap_token(mm);
}

// The address space a page's data belongs to: the swap cache for swap-cache pages, none for
// other anonymous pages.
inline address_space *page_mapping(page *pg)
{
	if (PageSwapCache(pg))
		return &swapper_space;
	if ((unsigned long)pg->mapping & 1)
		return nullptr;
	return pg->mapping;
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
