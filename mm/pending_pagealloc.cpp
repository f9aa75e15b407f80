// What the page allocator, the per-CPU allocator and mempools need of the boot-time
// allocator, the vmalloc areas and the slab caches until they exist: boot memory comes from a
// static arena that is never given back, and no vmalloc area can be had.
#include <asm/pgtable_32_types.h>
#include <quorv/bootmem.h>
#include <quorv/mm.h>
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

// No vmalloc area can be had: new per-CPU chunks cannot be made, and nothing is mapped.
vm_struct **pcpu_get_vm_areas(const unsigned long *, const size_t *, int, size_t, gfp_t) { return nullptr; }
void pcpu_free_vm_areas(vm_struct **, int) {}
int map_kernel_range_noflush(unsigned long, unsigned long, pgprot_t, page **) { return -ENOMEM; }
void unmap_kernel_range_noflush(unsigned long, unsigned long) {}
page *vmalloc_to_page(const void *) { return nullptr; }

// Start-up areas are placed one after the other from the start of the window.
void vm_area_register_early(vm_struct *vm, size_t align)
{
	static unsigned long vm_init_off;
	unsigned long addr = ALIGN(VMALLOC_START + vm_init_off, align);
	vm_init_off = PAGE_ALIGN(addr + vm->size) - VMALLOC_START;
	vm->addr = (void *)addr;
}

// Nothing is charged until the beancounter engine exists.
void kmem_mark_nocharge(kmem_cache *) {}

void free_bootmem(unsigned long, unsigned long) {}
void free_bootmem_node(pglist_data *, unsigned long, unsigned long) {}
}
