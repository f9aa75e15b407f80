// Object allocation: kmalloc and slab caches.
#pragma once

#include <quorv/gfp.h>
#include <quorv/types.h>

#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

#define SLAB_HWCACHE_ALIGN 0x00002000u
#define SLAB_RECLAIM_ACCOUNT 0x00020000u
#define SLAB_PANIC 0x00040000u
#define SLAB_UBC 0x10000000u
#define SLAB_NO_CHARGE 0x20000000u

extern "C" {
struct kmem_cache;

void *__kmalloc(size_t size, gfp_t flags);
void kfree(const void *objp);
size_t ksize(const void *objp);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *));
void kmem_cache_destroy(kmem_cache *s);
void *kmem_cache_alloc(kmem_cache *s, gfp_t flags);
void kmem_cache_free(kmem_cache *s, void *objp);
// Non-zero once the kmalloc caches exist.
int slab_is_available(void);
}

inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags | GFP_ZERO); }
inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size != 0 && n > (size_t)-1 / size)
		return nullptr;
	return __kmalloc(n * size, flags | GFP_ZERO);
}
inline void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags) { return kmem_cache_alloc(s, flags | GFP_ZERO); }

extern "C" {
void kmem_cache_init(void);
void kmem_cache_init_late(void);
}
