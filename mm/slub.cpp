// Placeholder object allocator until the page and slab allocators exist: nothing to give.
// Caches created at start-up (with the panic-on-failure flag) get one dummy cache that is
// never used and never fails to be created.
#include <quorv/slab.h>

extern "C" {
struct kmem_cache {
	const char *name;
};

void *__kmalloc(size_t size, gfp_t) { return size ? nullptr : ZERO_SIZE_PTR; }
void kfree(const void *) {}
size_t ksize(const void *) { return 0; }
void *krealloc(const void *, size_t, gfp_t) { return nullptr; }

kmem_cache *kmem_cache_create(const char *, size_t, size_t, unsigned long, void (*)(void *))
{
	static kmem_cache dummy_cache = {"dummy"};
	return &dummy_cache;
}

void kmem_cache_destroy(kmem_cache *) {}
void *kmem_cache_alloc(kmem_cache *, gfp_t) { return nullptr; }
void kmem_cache_free(kmem_cache *, void *) {}
int slab_is_available(void) { return 0; }
void kmem_cache_init(void) {}
void kmem_cache_init_late(void) {}
}
