// Object allocation: kmalloc and the caches of equally sized objects.
#pragma once

#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/slub_def.h>
#include <quorv/types.h>
#include <trace/kmem.h>

// What a request of 0 bytes gets: an address no object lives at, ignored by kfree.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
// The address of the place it is written at (inside an inlined function: the call site).
#define _THIS_IP_                                       \
	({                                              \
		__label__ __here;                       \
	__here:                                         \
		(unsigned long)&&__here;                \
	})

extern "C" {
void *__kmalloc(size_t size, gfp_t flags);
// As __kmalloc, recording caller as the allocation's site.
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
void kfree(const void *objp);
// The usable size of a kmalloc block.
size_t ksize(const void *objp);

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *));
void kmem_cache_destroy(kmem_cache *s);
// Frees the cache's empty slabs and sorts its partial list; 0 or -ENOMEM.
int kmem_cache_shrink(kmem_cache *s);
void *kmem_cache_alloc(kmem_cache *s, gfp_t flags);
void kmem_cache_free(kmem_cache *s, void *objp);
unsigned int kmem_cache_size(kmem_cache *s);
const char *kmem_cache_name(kmem_cache *s);
// 1 when ptr is the start of an object slot of one of the cache's slabs.
int kmem_ptr_validate(kmem_cache *s, const void *ptr);
// Non-zero once the kmalloc caches exist.
int slab_is_available(void);

// Container accounting of charged caches.
int kmem_cache_objuse(kmem_cache *cachep);
int kmem_obj_objuse(void *obj);
int kmem_dname_objuse(void *obj);
void kmem_mark_nocharge(kmem_cache *cachep);
user_beancounter **ub_slab_ptr(kmem_cache *cachep, void *obj);
user_beancounter *slab_ub(void *obj);

// Utility routines on top of kmalloc.
void *__krealloc(const void *p, size_t new_size, gfp_t flags);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kzfree(const void *p);
}

// A block of more than SLUB_MAX_SIZE bytes: whole pages.
inline void *kmalloc_large(size_t size, gfp_t flags)
{
	return (void *)__get_free_pages(flags | GFP_COMP, get_order(size));
}

// A request whose size is known when the caller is built picks its class there.
__attribute__((always_inline)) inline void *kmalloc(size_t size, gfp_t flags)
{
	// Blocks of more than SLUB_MAX_SIZE bytes are whole pages that __kmalloc asks for; going
	// through it keeps every block of a build with a stand-in object allocator that allocator's.
	if (__builtin_constant_p(size) && size <= SLUB_MAX_SIZE) {
		if (!(flags & GFP_DMA)) {
			int index = kmalloc_index(size);
			if (!index)
				return ZERO_SIZE_PTR;
			kmem_cache *s = (flags & GFP_UBC) ? &ub_kmalloc_caches[index] : &kmalloc_caches[index];
			void *ret = kmem_cache_alloc(s, flags);
			trace_kmalloc(_THIS_IP_, ret, size, (size_t)s->size, flags);
			return ret;
		}
	}
	return __kmalloc(size, flags);
}

__attribute__((always_inline)) inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | GFP_ZERO);
}

inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size != 0 && n > (size_t)-1 / size)
		return nullptr;
	return __kmalloc(n * size, flags | GFP_ZERO);
}

inline void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags) { return kmem_cache_alloc(s, flags | GFP_ZERO); }

#define kmalloc_track_caller(size, flags) __kmalloc_track_caller(size, flags, _RET_IP_)

extern "C" {
void kmem_cache_init(void);
void kmem_cache_init_late(void);
}
