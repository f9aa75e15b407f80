// What the slab allocator shares with its debugging checks.
#pragma once

#include <quorv/mm.h>
#include <quorv/slub_def.h>
#include <quorv/workqueue.h>

constexpr unsigned int MAX_OBJS_PER_PAGE = 65535;  // the 16-bit objects field
constexpr u8 POISON_INUSE = 0x5a;  // padding and fresh slabs
constexpr u8 POISON_FREE = 0x6b;   // a free object
constexpr u8 POISON_END = 0xa5;    // the last byte of a free object
constexpr u8 SLUB_RED_INACTIVE = 0xbb;
constexpr u8 SLUB_RED_ACTIVE = 0xcc;
// What "slub_debug" turns on when it names no flags.
constexpr unsigned long DEBUG_DEFAULT_FLAGS = SLAB_DEBUG_FREE | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER;

// The last allocation and the last free of an object, kept after it by SLAB_STORE_USER.
struct track {
	unsigned long addr;  // call site
	int cpu;
	int pid;
	unsigned long when;  // jiffies
};
static_assert(sizeof(track) == 16);
enum track_item { TRACK_ALLOC, TRACK_FREE };

inline kmem_cache_node *get_node(kmem_cache *s) { return &s->local_node; }
inline void *get_freepointer(kmem_cache *s, void *object) { return *(void **)((char *)object + s->offset); }
inline void set_freepointer(kmem_cache *s, void *object, void *fp) { *(void **)((char *)object + s->offset) = fp; }

#define for_each_object(p, s, addr, objects) \
	for (p = (addr); p < (addr) + (objects) * (s)->size; p += (s)->size)

// Whether object is the start of a slot of the slab (null counts as valid: it ends chains).
inline bool check_valid_pointer(kmem_cache *s, page *pg, const void *object)
{
	if (!object)
		return true;
	const char *base = (const char *)page_address(pg);
	if ((const char *)object < base || (const char *)object >= base + pg->objects * s->size ||
	    ((const char *)object - base) % s->size)
		return false;
	return true;
}

extern "C" {
void print_tracking(kmem_cache *s, void *object);
__printf(3, 4) void slab_err(kmem_cache *s, page *pg, const char *fmt, ...);
// The bytes after the last slot of a poisoned slab.
bool slab_pad_check(kmem_cache *s, page *pg);
bool check_object(kmem_cache *s, page *pg, void *object, bool active);
void add_full(kmem_cache_node *n, page *pg);
void setup_object_debug(kmem_cache *s, void *object);
bool alloc_debug_processing(kmem_cache *s, page *pg, void *object, unsigned long addr);
bool free_debug_processing(kmem_cache *s, page *pg, void *object, unsigned long addr);
// The allocation or free track kept after an object.
track *get_track(kmem_cache *s, void *object, track_item alloc);
// A slab's counters and padding; reported and repaired, false when unusable.
bool check_slab(kmem_cache *s, page *pg);
// Walks the slab's free chain looking for search (null: check the chain and the counters).
bool on_freelist(kmem_cache *s, page *pg, void *search);
// The slab lock: a bit lock in the flags of the slab's first page.
void slab_lock(page *pg);
void slab_unlock(page *pg);
bool slab_trylock(page *pg);
// A count summed over the partial slabs, under the list lock; the free objects of one slab.
unsigned long count_partial(kmem_cache_node *n, int (*get_count)(page *));
int count_free(page *pg);
// Gives every CPU slab of the cache back to its lists.
void flush_all(kmem_cache *s);
// Lays the slot out and sizes the slabs (a forced order, or -1); false when nothing fits.
bool calculate_sizes(kmem_cache *s, int forced_order);
// Empty slabs kept on the partial list, within the allocator's bounds.
void set_min_partial(kmem_cache *s, unsigned long value);
// Caches that never take other caches' users: they keep their own name in sysfs.
bool slab_unmergeable(kmem_cache *s);
// A cache's sysfs directory (or its link under another name), once sysfs is up; and its removal
// with the descriptor when the cache is destroyed.
int sysfs_slab_add(kmem_cache *s);
int sysfs_slab_alias(kmem_cache *s, const char *name);
void sysfs_slab_remove(kmem_cache *s);
// The sysfs directories of caches created while that could not wait (deferred work).
extern work_struct sysfs_add_work;
// Checks every slab of the cache; the slabs counted, or a negative error.
long validate_slab_cache(kmem_cache *s);
// The call sites of the cache's live objects (or of the last frees), as the sysfs text.
int list_locations(kmem_cache *s, char *buf, track_item alloc);
// The caches "slub_debug" selects get its flags.
unsigned long kmem_cache_flags(unsigned long flags, const char *name);
}
