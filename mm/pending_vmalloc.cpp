// What the memory code needs of the vmalloc areas and the slab caches until they exist:
// areas of the window are handed out from a small table without page tables of their own and
// never reused, no per-CPU area can be had, and nothing is charged.
#include <asm/page_types.h>
#include <asm/pgtable_32_types.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

namespace {
constexpr int max_areas = 64;
vm_struct areas[max_areas];
bool area_used[max_areas];
}  // namespace

extern "C" {
// Addresses are never reused: a freed area's page tables are not cleared here.
vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, void *caller)
{
	static unsigned long next;
	if (next < VMALLOC_START)
		next = VMALLOC_START;
	size = PAGE_ALIGN(size) + PAGE_SIZE;
	unsigned long addr = next;
	if (size < PAGE_SIZE || addr + size < addr || addr + size > VMALLOC_END)
		return nullptr;
	for (int i = 0; i < max_areas; i++) {
		if (area_used[i])
			continue;
		area_used[i] = true;
		areas[i] = {};
		areas[i].addr = (void *)addr;
		areas[i].size = size;
		areas[i].flags = flags;
		areas[i].caller = caller;
		next = addr + size;
		return &areas[i];
	}
	return nullptr;
}

vm_struct *find_vm_area(const void *addr)
{
	for (int i = 0; i < max_areas; i++)
		if (area_used[i] && areas[i].addr == addr)
			return &areas[i];
	return nullptr;
}

vm_struct *remove_vm_area(const void *addr)
{
	vm_struct *area = find_vm_area(addr);
	if (area)
		area_used[area - areas] = false;
	return area;
}
void free_vm_area(vm_struct *area)
{
	if (area)
		remove_vm_area(area->addr);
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

}
