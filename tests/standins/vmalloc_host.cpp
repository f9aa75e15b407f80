// Host version of vmalloc: page-aligned memory from the C library, zeroed where the variant
// zeroes; vmap only of pages that are already contiguous. Named areas of the vmalloc window are handed out at increasing fake addresses
// (never dereferenced) and tracked, so tests see what is still held; the per-CPU allocator's
// areas are host memory at the requested offsets from one base, and mapping pages into them
// only records the pages.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host_kernel.h"
#include "vmalloc_host.h"

#include <algorithm>

#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

namespace {
std::vector<vm_struct *> areas;
unsigned long next_addr;
constexpr unsigned long window_start = 0xf8000000UL;
std::vector<void *> vm_blocks;
std::map<unsigned long, page *> vm_pages;
size_t alias_drops;

void vmalloc_host_reset()
{
	alias_drops = 0;
	for (vm_struct *a : areas)
		kfree(a);
	areas.clear();
	next_addr = window_start;
	for (void *p : vm_blocks)
		free(p);
	vm_blocks.clear();
	vm_pages.clear();
}
HOST_RESET_HOOK(vmalloc_host_reset);

void *host_vmalloc(unsigned long size, bool zero)
{
	if (!size || size > (1UL << 30))
		return nullptr;
	unsigned long rounded = (size + 4095) & ~4095UL;
	void *p = aligned_alloc(4096, rounded);
	if (p && zero)
		memset(p, 0, rounded);
	return p;
}
}  // namespace

size_t host_vm_areas_held() { return areas.size(); }
size_t host_vm_mapped_pages() { return vm_pages.size(); }
size_t host_vm_alias_drops() { return alias_drops; }

extern "C" {
// The areas live in the table above, never on the kernel's list; the crash-dump information
// names only its address.
vm_struct *vmlist;
void *vmalloc(unsigned long size) { return host_vmalloc(size, false); }
void *vmalloc_user(unsigned long size) { return host_vmalloc(size, true); }
void *vmalloc_node(unsigned long size, int) { return host_vmalloc(size, false); }
void *vmalloc_exec(unsigned long size) { return host_vmalloc(size, false); }
void *vmalloc_32(unsigned long size) { return host_vmalloc(size, false); }
void *vmalloc_32_user(unsigned long size) { return host_vmalloc(size, true); }
void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t) { return host_vmalloc(size, gfp_mask & GFP_ZERO); }
void *ub_vmalloc(unsigned long size) { return host_vmalloc(size, false); }
void *ub_vmalloc_node(unsigned long size, int) { return host_vmalloc(size, false); }
void *vmalloc_best(unsigned long size) { return host_vmalloc(size, false); }
void *ub_vmalloc_best(unsigned long size) { return host_vmalloc(size, false); }
void vfree(const void *addr) { free(const_cast<void *>(addr)); }

// Pages are mapped where they already lie one after another (as a fresh page allocator hands
// them out); the host cannot give scattered pages a second, contiguous address.
void *vmap(page **pages, unsigned int count, unsigned long, pgprot_t)
{
	if (!count)
		return nullptr;
	char *first = (char *)page_address(pages[0]);
	for (unsigned int i = 1; i < count; i++)
		if (page_address(pages[i]) != first + i * 4096UL)
			return nullptr;
	return first;
}
void vunmap(const void *) {}

vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, void *caller)
{
	if (next_addr < window_start)
		next_addr = window_start;
	// The record comes from kmalloc, as the real one does: its owner frees it with kfree.
	vm_struct *a = (vm_struct *)kzalloc(sizeof(vm_struct), GFP_KERNEL);
	if (!a)
		return nullptr;
	a->addr = (void *)next_addr;
	a->size = ((size + 4095) & ~4095UL) + 4096;
	a->flags = flags;
	a->caller = caller;
	next_addr += a->size;
	areas.push_back(a);
	return a;
}

vm_struct *find_vm_area(const void *addr)
{
	for (vm_struct *a : areas)
		if (a->addr == addr)
			return a;
	return nullptr;
}

vm_struct *remove_vm_area(const void *addr)
{
	for (size_t i = 0; i < areas.size(); i++) {
		if (areas[i]->addr == addr) {
			vm_struct *a = areas[i];
			areas.erase(areas.begin() + i);
			return a;
		}
	}
	return nullptr;
}

// An area to map foreign pages into: the host has no page tables to fill for it.
vm_struct *alloc_vm_area(unsigned long size)
{
	return get_vm_area_caller(size, VM_IOREMAP, __builtin_return_address(0));
}

void free_vm_area(vm_struct *area)
{
	if (area && remove_vm_area(area->addr))
		kfree(area);
}

vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align,
			      gfp_t)
{
	unsigned long span = 0;
	for (int i = 0; i < nr_vms; i++)
		span = std::max(span, offsets[i] + sizes[i]);
	char *base = (char *)aligned_alloc(align, (span + align - 1) & ~(align - 1));
	auto **vms = (vm_struct **)calloc(nr_vms, sizeof(vm_struct *));
	if (!base || !vms)
		return nullptr;
	vm_blocks.push_back(base);
	vm_blocks.push_back(vms);
	for (int i = 0; i < nr_vms; i++) {
		vms[i] = (vm_struct *)calloc(1, sizeof(vm_struct));
		vm_blocks.push_back(vms[i]);
		vms[i]->addr = base + offsets[i];
		vms[i]->size = sizes[i];
		vms[i]->flags = VM_ALLOC;
	}
	return vms;
}

void pcpu_free_vm_areas(vm_struct **, int) {}

int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t, page **pages)
{
	unsigned long n = size >> PAGE_SHIFT;
	for (unsigned long i = 0; i < n; i++)
		vm_pages[addr + (i << PAGE_SHIFT)] = pages[i];
	return (int)n;
}

void unmap_kernel_range_noflush(unsigned long addr, unsigned long size)
{
	for (unsigned long a = addr; a < addr + size; a += PAGE_SIZE)
		vm_pages.erase(a);
}

page *vmalloc_to_page(const void *addr)
{
	auto it = vm_pages.find((unsigned long)addr & PAGE_MASK);
	return it == vm_pages.end() ? nullptr : it->second;
}

// No lazily freed areas wait here, so none has an alias to drop; the request is counted.
void vm_unmap_aliases(void) { alias_drops++; }

void vm_area_register_early(vm_struct *vm, size_t align)
{
	void *p = aligned_alloc(align, (vm->size + align - 1) & ~(align - 1));
	vm_blocks.push_back(p);
	vm->addr = p;
}
}
