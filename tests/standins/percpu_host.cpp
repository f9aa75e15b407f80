// Host per-CPU areas: every CPU gets its own copy of the static per-CPU section, made afresh
// for every test, and dynamic per-CPU areas are carved from a region after the static copy
// in each unit (their bookkeeping records come from kmalloc, so its failures reach them).
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "percpu_host.h"

#include <quorv/bug.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/slab.h>

namespace {
constexpr size_t dynamic_size = 64 << 10;

struct area {
	list_head list;
	size_t off, size;
};

unsigned char *pristine;
unsigned char *units;
size_t static_size, unit_size, next_off;
size_t kept_off;  // dynamic areas below this belong to the program, not to one test
list_head areas = LIST_HEAD_INIT(areas);

// Static per-CPU variables of the binary: at least this one, so that the section exists.
__attribute__((used)) DEFINE_PER_CPU(int, percpu_host_marker);

void drop_area_records()
{
	while (!list_empty(&areas)) {
		area *a = list_entry(areas.next, area, list);
		list_del(&a->list);
		kfree(a);
	}
}

void percpu_host_reset()
{
	if (!units) {
		static_size = (size_t)(__per_cpu_end - __per_cpu_start);
		pristine = (unsigned char *)malloc(static_size ? static_size : 1);
		memcpy(pristine, __per_cpu_start, static_size);
		unit_size = ((static_size + 4095) & ~(size_t)4095) + dynamic_size;
		units = (unsigned char *)aligned_alloc(4096, unit_size * NR_CPUS);
		BUG_ON(!units);
	}
	drop_area_records();
	size_t start = (static_size + 15) & ~(size_t)15;
	size_t keep = kept_off > start ? kept_off : start;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		unsigned char *u = units + cpu * unit_size;
		memcpy(u, pristine, static_size);
		memset(u + keep, 0, unit_size - keep);
		__per_cpu_offset[cpu] = (unsigned long)u - (unsigned long)__per_cpu_start;
	}
	next_off = keep;
}
HOST_RESET_HOOK(percpu_host_reset);
}

void host_percpu_keep_allocated(void)
{
	// Their records go: nothing frees a program's own objects (free_percpu ignores them).
	kept_off = next_off;
	drop_area_records();
}

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];

void setup_per_cpu_areas(void) {}

void *__alloc_percpu(size_t size, size_t align)
{
	if (!size || size > dynamic_size || !align || (align & (align - 1)))
		return nullptr;
	size_t off = (next_off + align - 1) & ~(align - 1);
	if (off + size > unit_size)
		return nullptr;
	area *a = (area *)kmalloc(sizeof(*a), GFP_KERNEL);
	if (!a)
		return nullptr;
	a->off = off;
	a->size = size;
	list_add(&a->list, &areas);
	next_off = off + size;
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		memset(units + cpu * unit_size + off, 0, size);
	return __per_cpu_start + off;
}

void *__alloc_reserved_percpu(size_t size, size_t align) { return __alloc_percpu(size, align); }

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	size_t off = (size_t)((char *)ptr - __per_cpu_start);
	if (off < kept_off)
		return;
	for (area *a : list_entries(&areas, &area::list)) {
		if (a->off == off) {
			list_del(&a->list);
			kfree(a);
			return;
		}
	}
	BUG();
}
}

size_t host_percpu_unit_size(void) { return unit_size; }
