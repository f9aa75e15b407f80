// The memory model: one node of four zones, each with free lists per order and migrate type,
// per-CPU page lists, counters and watermarks; the fallback list; the early node map.
#pragma once

#include <asm/cache.h>
#include <quorv/list.h>
#include <quorv/smp.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <quorv/wait.h>

#define MAX_ORDER 11
#define MAX_ORDER_NR_PAGES (1UL << (MAX_ORDER - 1))
// Orders above this are costly: the allocator does not retry them unasked nor start the OOM
// killer for them, and reclaim isolates whole aligned blocks for them from the first round.
#define PAGE_ALLOC_COSTLY_ORDER 3
// Reclaim's first round scans 1/4096 of each list (size >> priority); a zone's remembered
// priority starts here.
#define DEF_PRIORITY 12
#define pageblock_order (MAX_ORDER - 2)
#define pageblock_nr_pages (1UL << pageblock_order)
#define NR_PAGEBLOCK_BITS 3
#define MAX_NR_ZONES 4
#define MAX_NUMNODES 1
#define MAX_ACTIVE_REGIONS 256
#define ZONES_SHIFT 2
#define ZONES_PGSHIFT 30

enum {
	MIGRATE_UNMOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_MOVABLE,
	MIGRATE_PCPTYPES,  // the types with per-CPU lists
	MIGRATE_RESERVE = MIGRATE_PCPTYPES,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

enum zone_type { ZONE_DMA, ZONE_NORMAL, ZONE_HIGHMEM, ZONE_MOVABLE, __MAX_NR_ZONES };
static_assert(__MAX_NR_ZONES == MAX_NR_ZONES);

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_MLOCK,
	NR_ANON_PAGES,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE,
	NR_PAGETABLE,
	NR_KERNEL_STACK,
	NR_UNSTABLE_NFS,
	NR_BOUNCE,
	NR_VMSCAN_WRITE,
	NR_WRITEBACK_TEMP,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	NR_SHMEM,
	NR_VM_ZONE_STAT_ITEMS
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 23);

enum lru_list { LRU_INACTIVE_ANON, LRU_ACTIVE_ANON, LRU_INACTIVE_FILE, LRU_ACTIVE_FILE, LRU_UNEVICTABLE, NR_LRU_LISTS };

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

enum zone_flags { ZONE_ALL_UNRECLAIMABLE, ZONE_RECLAIM_LOCKED, ZONE_OOM_LOCKED };

extern "C" {
struct page;
struct bootmem_data;
struct task_struct;
struct pglist_data;

struct free_area {
	list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;  // blocks of this order on all lists
};

struct per_cpu_pages {
	int count;  // pages on the lists
	int high;   // drain when count reaches this
	int batch;  // pages moved per refill or drain
	list_head lists[MIGRATE_PCPTYPES];
};

struct per_cpu_pageset {
	per_cpu_pages pcp;
	s8 stat_threshold;
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
};

struct zone_reclaim_stat {
	unsigned long recent_rotated[2];
	unsigned long recent_scanned[2];
	unsigned long nr_saved_scan[NR_LRU_LISTS];
};

struct zone {
	unsigned long watermark[NR_WMARK];
	unsigned long lowmem_reserve[MAX_NR_ZONES];
	per_cpu_pageset pageset[NR_CPUS];
	spinlock_t lock;
	free_area free_area[MAX_ORDER];
	unsigned long *pageblock_flags;
	// The reclaim fields start a cache line of their own (the allocator writes the above).
	alignas(L1_CACHE_BYTES) spinlock_t lru_lock;
	list_head lru[NR_LRU_LISTS];
	zone_reclaim_stat reclaim_stat;
	unsigned long pages_scanned;
	unsigned long flags;
	atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
	int prev_priority;
	unsigned int inactive_ratio;
	// The rarely written fields start another.
	alignas(L1_CACHE_BYTES) wait_queue_head_t *wait_table;
	unsigned long wait_table_hash_nr_entries;
	unsigned long wait_table_bits;
	pglist_data *zone_pgdat;
	unsigned long zone_start_pfn;
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	unsigned long percpu_drift_mark;
} __attribute__((aligned(L1_CACHE_BYTES)));

struct zoneref {
	zone *zone;
	int zone_idx;
};

struct zonelist_cache;
struct zonelist {
	zonelist_cache *zlcache_ptr;  // always null here
	zoneref _zonerefs[MAX_NR_ZONES + 1];
};

struct pglist_data {
	zone node_zones[MAX_NR_ZONES];
	zonelist node_zonelists[1];
	int nr_zones;
	page *node_mem_map;
	bootmem_data *bdata;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head_t kswapd_wait;
	task_struct *kswapd;
	int kswapd_max_order;
};
typedef pglist_data pg_data_t;

struct node_active_region {
	unsigned long start_pfn;
	unsigned long end_pfn;
	int nid;
};
static_assert(sizeof(node_active_region) == 12);

// The one node.
extern pglist_data contig_page_data;
extern const char *const zone_names[MAX_NR_ZONES];

// Early node map.
extern node_active_region early_node_map[MAX_ACTIVE_REGIONS];
extern int nr_nodemap_entries;
void add_active_range(unsigned int nid, unsigned long start_pfn, unsigned long end_pfn);
void remove_active_range(unsigned int nid, unsigned long start_pfn, unsigned long end_pfn);
void remove_all_active_ranges(void);
typedef int work_fn_t(unsigned long start, unsigned long end, void *data);
void work_with_active_regions(int nid, work_fn_t *work_fn, void *data);
void free_bootmem_with_active_regions(int nid, unsigned long max_low_pfn);
void sparse_memory_present_with_active_regions(int nid);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long find_min_pfn_with_active_regions(void);
int early_pfn_to_nid(unsigned long pfn);
int __early_pfn_to_nid(unsigned long pfn);
void set_dma_reserve(unsigned long new_dma_reserve);

// Zone set-up.
extern unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
extern unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
extern unsigned long required_kernelcore;
extern unsigned long required_movablecore;
extern int movable_zone;
extern unsigned long dma_reserve;
extern unsigned long nr_kernel_pages;
extern unsigned long nr_all_pages;
void free_area_init_nodes(unsigned long *max_zone_pfn);
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size);
void free_area_init(unsigned long *zones_size);
int init_currently_empty_zone(zone *zone, unsigned long start_pfn, unsigned long size);
void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      int context);
void build_all_zonelists(void);
void page_alloc_init(void);
int init_per_zone_wmark_min(void);
void setup_per_zone_wmarks(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_zone_inactive_ratio(zone *zone);
void zone_pcp_update(zone *zone);
// Applies a new "percpu_pagelist_fraction" to every populated zone's per-CPU lists.
void setup_pagelist_highmark_all(int fraction);
// The vm tunables of the allocator (text handlers of their sysctl entries).
struct ctl_table;
int min_free_kbytes_sysctl_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				   loff_t *ppos);
int lowmem_reserve_ratio_sysctl_handler(ctl_table *table, int write, void __user *buffer,
					size_t *lenp, loff_t *ppos);
int percpu_pagelist_fraction_sysctl_handler(ctl_table *table, int write, void __user *buffer,
					    size_t *lenp, loff_t *ppos);
unsigned long nr_free_buffer_pages(void);
unsigned long nr_free_pagecache_pages(void);
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
			      unsigned long numentries, int scale, int flags,
			      unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long limit);
#define HASH_EARLY 0x00000001
#define HASH_SMALL 0x00000002
int mm_sysfs_init(void);

extern int min_free_kbytes;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES - 1];
extern int percpu_pagelist_fraction;
extern unsigned long totalreserve_pages;
extern unsigned long vm_total_pages;
extern int page_group_by_mobility_disabled;
extern int current_zonelist_order;
extern const char zonelist_order_name[3][8];
extern unsigned long highest_memmap_pfn;
extern int mminit_loglevel;
extern int hashdist;

pglist_data *first_online_pgdat(void);
pglist_data *next_online_pgdat(pglist_data *pgdat);
zone *next_zone(zone *zone);
// The first zoneref at or after z whose zone index is at most highest_zoneidx; its zone
// (null at the end) goes to *zone.
zoneref *next_zones_zonelist(zoneref *z, enum zone_type highest_zoneidx, void *nodes,
			     struct zone **zone);
}

#define NODE_DATA(nid) (&contig_page_data)
#define zone_idx(z) ((int)((z) - (z)->zone_pgdat->node_zones))

inline bool populated_zone(const zone *z) { return z->present_pages != 0; }
extern "C" int movable_zone;
inline bool is_highmem_idx(int idx)
{
	return idx == ZONE_HIGHMEM || (idx == ZONE_MOVABLE && movable_zone == ZONE_HIGHMEM);
}
inline bool is_highmem(const zone *z) { return is_highmem_idx(zone_idx(z)); }
inline bool zone_is_all_unreclaimable(const zone *z) { return z->flags & (1UL << ZONE_ALL_UNRECLAIMABLE); }
inline unsigned long min_wmark_pages(const zone *z) { return z->watermark[WMARK_MIN]; }
inline unsigned long low_wmark_pages(const zone *z) { return z->watermark[WMARK_LOW]; }
inline unsigned long high_wmark_pages(const zone *z) { return z->watermark[WMARK_HIGH]; }

inline zone *zonelist_zone(zoneref *z) { return z->zone; }
inline int zonelist_zone_idx(zoneref *z) { return z->zone_idx; }

inline zoneref *first_zones_zonelist(zonelist *zl, enum zone_type highest_zoneidx, void *nodes,
				     zone **z)
{
	return next_zones_zonelist(zl->_zonerefs, highest_zoneidx, nodes, z);
}

// Every zone of the zonelist with index at most highidx, in list order.
#define for_each_zone_zonelist(zone, z, zlist, highidx)                                       \
	for (z = first_zones_zonelist(zlist, highidx, nullptr, &zone); zone;                 \
	     z = next_zones_zonelist(++z, highidx, nullptr, &zone))

#define for_each_online_pgdat(pgdat) \
	for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))
#define for_each_zone(zone) \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone))
#define for_each_populated_zone(zone)                                      \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone)) \
		if (!populated_zone(zone))                                 \
			; /* skip */                                       \
		else

inline zonelist *node_zonelist(int nid, unsigned int) { return NODE_DATA(nid)->node_zonelists; }
