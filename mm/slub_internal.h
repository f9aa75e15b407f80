// What the slab allocator shares with its debugging checks.
#pragma once

#include <quorv/mm.h>
#include <quorv/slub_def.h>

constexpr unsigned int MAX_OBJS_PER_PAGE = 65535;  // the 16-bit objects field
constexpr u8 POISON_INUSE = 0x5a;  // padding and fresh slabs
constexpr u8 POISON_FREE = 0x6b;   // a free object
constexpr u8 POISON_END = 0xa5;    // the last byte of a free object
constexpr u8 SLUB_RED_INACTIVE = 0xbb;
constexpr u8 SLUB_RED_ACTIVE = 0xcc;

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
// The caches "slub_debug" selects get its flags.
unsigned long kmem_cache_flags(unsigned long flags, const char *name);
}
