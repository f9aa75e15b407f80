// The object allocator on the host: kmalloc and the caches take memory from the C library,
// with failures that tests can inject and an "up" state they can turn off.
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/slab.h>

namespace {
int kmalloc_successes_left = -1;  // -1: allocations do not fail
bool slab_up = true;

// kmalloc blocks carry their size in front so that ksize and krealloc work.
struct host_block {
	size_t size;
	size_t pad;  // keeps the object 8-byte aligned
};

void slab_host_reset()
{
	kmalloc_successes_left = -1;
	slab_up = true;
}
HOST_RESET_HOOK(slab_host_reset);
}

void host_kmalloc_fail_after(int n) { kmalloc_successes_left = n; }
void host_set_slab_available(bool up) { slab_up = up; }

extern "C" {
int slab_is_available(void) { return slab_up; }

void *__kmalloc(size_t size, gfp_t flags)
{
	if (size == 0)
		return ZERO_SIZE_PTR;
	if (kmalloc_successes_left == 0)
		return nullptr;
	if (kmalloc_successes_left > 0)
		kmalloc_successes_left--;
	auto *b = (host_block *)malloc(sizeof(host_block) + size);
	if (!b)
		return nullptr;
	b->size = size;
	if (flags & GFP_ZERO)
		memset(b + 1, 0, size);
	return b + 1;
}

void kfree(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return;
	free((host_block *)objp - 1);
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return ((const host_block *)objp - 1)->size;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (new_size == 0) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(p);
	if (old >= new_size)
		return (void *)p;
	void *n = __kmalloc(new_size, flags);
	if (n && old)
		memcpy(n, p, old);
	if (n)
		kfree(p);
	return n;
}

struct kmem_cache {
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *kmem_cache_create(const char *, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	auto *s = (kmem_cache *)malloc(sizeof(kmem_cache));
	s->size = size;
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(kmem_cache *s) { free(s); }

void *kmem_cache_alloc(kmem_cache *s, gfp_t flags)
{
	void *p = __kmalloc(s->size, flags);
	if (p && s->ctor)
		s->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *objp) { kfree(objp); }
}
