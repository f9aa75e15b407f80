// Host version of vmalloc: memory from the C library. Areas of the vmalloc window are handed
// out at increasing fake addresses (never dereferenced) and tracked, so tests see what is
// still held.
#include <cstdlib>

#include "host_kernel.h"
#include "vmalloc_host.h"

#include <vector>

#include <quorv/slab.h>
#include <quorv/vmalloc.h>

namespace {
std::vector<vm_struct *> areas;
unsigned long next_addr;
constexpr unsigned long window_start = 0xf8000000UL;

void vmalloc_host_reset()
{
	for (vm_struct *a : areas)
		kfree(a);
	areas.clear();
	next_addr = window_start;
}
HOST_RESET_HOOK(vmalloc_host_reset);
}

size_t host_vm_areas_held() { return areas.size(); }

extern "C" {
void *vmalloc(unsigned long size) { return size ? malloc(size) : nullptr; }
void vfree(const void *addr) { free(const_cast<void *>(addr)); }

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

void free_vm_area(vm_struct *area)
{
	if (area && remove_vm_area(area->addr))
		kfree(area);
}
}
