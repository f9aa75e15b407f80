// Placeholder of the dynamic per-CPU allocator until it exists: each area is one zeroed
// kmalloc block that every CPU shares (only the boot CPU runs).
#include <quorv/percpu.h>
#include <quorv/slab.h>

extern "C" {

void *__alloc_percpu(size_t size, size_t align)
{
	if (!size)
		return nullptr;
	return kzalloc(size, GFP_KERNEL);
}

void *__alloc_reserved_percpu(size_t size, size_t align) { return __alloc_percpu(size, align); }

void free_percpu(void *ptr) { kfree(ptr); }
}
