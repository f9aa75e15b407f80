// What the page allocator and the per-CPU allocator need of the boot-time allocator and the
// vmalloc areas until they exist: boot memory comes from a static arena that is never given
// back, and no vmalloc area can be had.
#include <quorv/bootmem.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

// Room for the per-CPU first chunk, which is placed in a 2 MB-aligned allocation.
#define PENDING_ARENA_SIZE (5UL << 20)

namespace {
char arena[PENDING_ARENA_SIZE] __attribute__((aligned(4096)));
unsigned long used;
}

extern "C" {

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long)
{
	unsigned long base = (unsigned long)arena;
	if (!size || (align & (align - 1)))
		return nullptr;
	unsigned long start = align ? ALIGN(base + used, align) - base : used;
	if (start > PENDING_ARENA_SIZE || size > PENDING_ARENA_SIZE - start)
		return nullptr;
	used = start + size;
	memset(arena + start, 0, size);
	return arena + start;
}

void *__alloc_bootmem_node_nopanic(pglist_data *, unsigned long size, unsigned long align,
				   unsigned long goal)
{
	return __alloc_bootmem_nopanic(size, align, goal);
}

void *__alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align,
			   unsigned long goal)
{
	void *p = __alloc_bootmem_node_nopanic(pgdat, size, align, goal);
	if (!p) {
		printk(KERN_ALERT "bootmem alloc of %lu bytes failed!\n", size);
		panic("Out of memory");
	}
	return p;
}

// Nothing is charged until the beancounter engine exists.
void kmem_mark_nocharge(kmem_cache *) {}

void free_bootmem(unsigned long, unsigned long) {}
void free_bootmem_node(pglist_data *, unsigned long, unsigned long) {}
}
