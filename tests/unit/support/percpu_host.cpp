// Host per-CPU areas: one zeroed kmalloc block holding an object for every CPU.
#include <quorv/percpu.h>
#include <quorv/slab.h>

extern "C" {

void *__alloc_percpu(size_t size, size_t align)
{
	if (!size || size > (size_t)-1 / NR_CPUS)
		return nullptr;
	return kzalloc(size * NR_CPUS, GFP_KERNEL);
}

void free_percpu(void *ptr) { kfree(ptr); }
}
