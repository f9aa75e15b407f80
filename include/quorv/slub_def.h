// The object allocator's records: a cache of equally sized objects with its per-CPU and
// per-node parts, the kmalloc size classes, and the allocator's global state.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/gfp_flags.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/rwsem.h>
#include <quorv/smp.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct page;
struct user_beancounter;

// One CPU's view of a cache: the slab it allocates from and the free objects it took.
struct kmem_cache_cpu {
	void **freelist;    // this CPU's private chain of free objects of its slab
	struct page *page;  // the CPU slab (frozen), or null
	int node;           // 0, or -1 to force every operation through the slow paths
	unsigned int offset;   // free-pointer word index (the cache's offset / 4)
	unsigned int objsize;  // bytes zeroed for GFP_ZERO
};

// The list data of the one memory node.
struct kmem_cache_node {
	spinlock_t list_lock;  // guards nr_partial, partial and full
	unsigned long nr_partial;
	list_head partial;  // slabs with free objects that no CPU owns, through page.lru
	atomic_t nr_slabs;
	atomic_t total_objects;
	list_head full;  // full debug slabs of caches that store their users
};

// A slab size: page order in the upper 16 bits, objects per slab in the lower 16.
struct kmem_cache_order_objects {
	unsigned long x;
};

struct kmem_cache {
	unsigned long flags;
	int size;     // slot size: from one object to the next, metadata included
	int objsize;  // what the users asked for (raised by merging)
	int offset;   // free pointer's byte offset in the slot
	kmem_cache_order_objects oo;   // preferred slab
	kmem_cache_node local_node;
	kmem_cache_order_objects max;  // most objects any slab of the cache had
	kmem_cache_order_objects min;  // smallest slab that holds one slot
	gfp_t allocflags;  // added to every page request
	int refcount;      // creations that returned the cache; below 0: never merged
	void (*ctor)(void *);
	int inuse;  // object plus red zone: where free pointer and tracking start
	int align;
	unsigned long min_partial;  // empty slabs kept on the partial list
	const char *name;
	list_head list;  // in slab_caches
	kobject kobj;  // the sysfs directory
	atomic_t grown;  // slabs now allocated
	int objuse;      // bytes charged per object
	kmem_cache_cpu *cpu_slab[NR_CPUS];  // only nr_cpu_ids entries in caches made after start-up
};
}

// Cache flags.
#define SLAB_DEBUG_FREE 0x00000100UL
#define SLAB_RED_ZONE 0x00000400UL
#define SLAB_POISON 0x00000800UL
#define SLAB_HWCACHE_ALIGN 0x00002000UL
#define SLAB_CACHE_DMA 0x00004000UL
#define SLAB_STORE_USER 0x00010000UL
#define SLAB_RECLAIM_ACCOUNT 0x00020000UL
#define SLAB_PANIC 0x00040000UL
#define SLAB_DESTROY_BY_RCU 0x00080000UL
#define SLAB_TRACE 0x00200000UL
#define SLAB_NOLEAKTRACE 0x00800000UL
#define SLAB_UBC 0x10000000UL
#define SLAB_NO_CHARGE 0x20000000UL
#define SLAB_SYSFS_ADD_DEFERRED 0x40000000UL
#define SLAB_OBJECT_POISON 0x80000000UL

// Caches with any of these are never merged; caches merge only when these agree.
#define SLUB_NEVER_MERGE (SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_DESTROY_BY_RCU | \
			  SLAB_TRACE | SLAB_NOLEAKTRACE | SLAB_UBC)
#define SLUB_MERGE_SAME (SLAB_DEBUG_FREE | SLAB_CACHE_DMA | SLAB_RECLAIM_ACCOUNT)
static_assert(SLUB_NEVER_MERGE == 0x10a90c00UL && SLUB_MERGE_SAME == 0x24100UL);

// The kmalloc size classes: index 1 is 96 bytes, 2 is 192, 3 to 13 are 2^index.
#define SLUB_MAX_SIZE 8192
#define SLUB_PAGE_SHIFT 14
#define KMALLOC_MIN_ALIGN 8

enum class slab_states : int {
	DOWN,     // no slab allocator
	PARTIAL,  // the kmalloc caches are being created
	UP,       // caches usable
	SYSFS,    // caches visible in sysfs
};

extern "C" {
extern kmem_cache kmalloc_caches[SLUB_PAGE_SHIFT];
extern kmem_cache ub_kmalloc_caches[SLUB_PAGE_SHIFT];
extern kmem_cache *kmalloc_caches_dma[SLUB_PAGE_SHIFT];
// Size index of each (size - 1) / 8 for sizes 1 to 192.
extern u8 size_index[24];

extern list_head slab_caches;
extern rw_semaphore slub_lock;
// Registers /proc/slabinfo.
int slab_proc_init(void);
// Makes /sys/kernel/slab with the directories and links of the caches so far.
int slab_sysfs_init(void);
extern spinlock_t cache_chain_lock;
extern slab_states slab_state;
extern int slub_min_order;
extern int slub_max_order;
extern int slub_min_objects;
extern int slub_nomerge;
extern int kmem_size;
extern unsigned long slub_debug;
extern char *slub_debug_slabs;
extern int disable_higher_order_debug;
// The per-CPU pools of CPU records and the CPUs whose pool has been filled.
DECLARE_PER_CPU(kmem_cache_cpu[100], kmem_cache_cpu);
DECLARE_PER_CPU(kmem_cache_cpu *, kmem_cache_cpu_free);
extern cpumask kmem_cach_cpu_free_init_once;

// Sets up a descriptor; 1 on success, 0 when no layout fits or a CPU record is missing.
int kmem_cache_open(kmem_cache *s, gfp_t gfpflags, const char *name, size_t size, size_t align,
		    unsigned long flags, void (*ctor)(void *));
// Follows CPU hot-plug: gives every cache a record for a coming CPU, retires a dead one's.
int slab_cpuup_callback(notifier_block *nfb, unsigned long action, void *hcpu);
}

// The size index a request of `size` bytes is served from; 0 for 0 bytes, -1 when too big.
constexpr int kmalloc_index(size_t size)
{
	if (!size)
		return 0;
	if (size <= 8)
		return 3;
	if (size > 64 && size <= 96)
		return 1;
	if (size > 128 && size <= 192)
		return 2;
	for (int i = 4; i <= 13; i++)
		if (size <= (1u << i))
			return i;
	return -1;
}
static_assert(kmalloc_index(8) == 3 && kmalloc_index(65) == 1 && kmalloc_index(96) == 1 &&
	      kmalloc_index(97) == 7 && kmalloc_index(192) == 2 && kmalloc_index(193) == 8 &&
	      kmalloc_index(8192) == 13 && kmalloc_index(8193) == -1);
