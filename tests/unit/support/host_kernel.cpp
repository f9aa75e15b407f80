// Host versions of kernel services the library needs but that are built later or touch
// hardware: memory from the C library, and the per-test reset (the log is read in log_host.cpp).
// Host headers come before kernel headers: the kernel's section macros (__init) are
// names the C++ library uses for its own identifiers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host_kernel.h"

#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept;

namespace {
thread_local int this_cpu;
int kmalloc_successes_left = -1;  // -1: allocations do not fail

// kmalloc blocks carry their size in front so that ksize and krealloc work.
struct host_block {
	size_t size;
	size_t pad;  // keeps the object 8-byte aligned
};
}

void host_set_cpu(int cpu) { this_cpu = cpu; }
void host_kmalloc_fail_after(int n) { kmalloc_successes_left = n; }

void host_reset()
{
	host_log_reset();
	kmalloc_successes_left = -1;
}

extern "C" {

int raw_smp_processor_id(void) { return this_cpu; }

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

void host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}
}
