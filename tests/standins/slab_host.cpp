// The object allocator on the host: kmalloc and the caches take memory from the C library,
// with failures that tests can inject and an "up" state they can turn off. The kmalloc size
// classes exist as descriptors so that requests sized at build time reach them. There are no
// caches to report on in the memory dumps.
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "slab_host.h"

#include <asm/irqflags.h>
#include <quorv/show_mem.h>
#include <quorv/slab.h>

namespace {
int kmalloc_successes_left = -1;  // -1: allocations do not fail
long kmalloc_live;                // blocks handed out and not yet freed
long waits_irqs_off;              // requests that may sleep, made with interrupts off
bool slab_up = true;

// kmalloc blocks carry their size in front so that ksize works.
struct host_block {
	size_t size;
	size_t pad;  // keeps the object 8-byte aligned
};

int class_size(int index) { return index == 1 ? 96 : index == 2 ? 192 : 1 << index; }

void slab_host_reset()
{
	kmalloc_successes_left = -1;
	slab_up = true;
	waits_irqs_off = 0;
}
HOST_RESET_HOOK(slab_host_reset);
}

void host_kmalloc_fail_after(int n) { kmalloc_successes_left = n; }
long host_kmalloc_live(void) { return kmalloc_live; }
long host_kmalloc_waits_with_irqs_off(void) { return waits_irqs_off; }
void host_set_slab_available(bool up) { slab_up = up; }

extern "C" {
kmem_cache kmalloc_caches[SLUB_PAGE_SHIFT];
kmem_cache ub_kmalloc_caches[SLUB_PAGE_SHIFT];

int slab_is_available(void) { return slab_up; }

void *__kmalloc(size_t size, gfp_t flags)
{
	// The kernel's allocator may turn interrupts on to wait for memory.
	if ((flags & GFP_WAIT) && irqs_disabled())
		waits_irqs_off++;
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
	kmalloc_live++;
	if (flags & GFP_ZERO)
		memset(b + 1, 0, size);
	return b + 1;
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long) { return __kmalloc(size, flags); }

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int, unsigned long)
{
	return __kmalloc(size, flags);
}

void kfree(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return;
	kmalloc_live--;
	free((host_block *)objp - 1);
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return ((const host_block *)objp - 1)->size;
}

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t, unsigned long flags, void (*ctor)(void *))
{
	auto *s = (kmem_cache *)calloc(1, sizeof(kmem_cache));
	s->name = name;
	s->objsize = size;
	s->flags = flags;
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(kmem_cache *s) { free(s); }
int kmem_cache_shrink(kmem_cache *) { return 0; }
unsigned int kmem_cache_size(kmem_cache *s) { return s->objsize; }
const char *kmem_cache_name(kmem_cache *s) { return s->name; }

void *kmem_cache_alloc(kmem_cache *s, gfp_t flags)
{
	size_t size = s->objsize;
	if (s >= kmalloc_caches && s < kmalloc_caches + SLUB_PAGE_SHIFT)
		size = class_size(s - kmalloc_caches);
	else if (s >= ub_kmalloc_caches && s < ub_kmalloc_caches + SLUB_PAGE_SHIFT)
		size = class_size(s - ub_kmalloc_caches);
	void *p = __kmalloc(size, flags);
	if (p && s->ctor)
		s->ctor(p);
	return p;
}

// The host cannot tell object slots from other memory: any non-null pointer passes.
int kmem_ptr_validate(kmem_cache *, const void *ptr) { return ptr != nullptr; }

void kmem_cache_free(kmem_cache *, void *objp) { kfree(objp); }
// What an object costs its beancounter: its allocation's size.
int kmem_obj_objuse(void *objp) { return (int)ksize(objp); }
// What a cache's objects cost: as set by the test, else the object size.
int kmem_cache_objuse(kmem_cache *s) { return s->objuse ? s->objuse : (int)s->objsize; }

// Nothing is charged on the host.
void kmem_mark_nocharge(kmem_cache *) {}
user_beancounter *slab_ub(void *) { return nullptr; }

void kmem_cache_init(void) {}
void kmem_cache_init_late(void) {}
void show_slab_info(void) {}
}
