// Virtually contiguous kernel memory built from single pages, for buffers too large to be
// physically contiguous.
#pragma once

#include <quorv/types.h>

#define VM_IOREMAP 0x00000001  // the area maps device memory

extern "C" {
// One area of the vmalloc window; size includes the guard page after it.
struct page;
struct vm_struct {
	vm_struct *next;
	void *addr;
	unsigned long size;
	unsigned long flags;
	page **pages;
	unsigned int nr_pages;
	unsigned long phys_addr;
	void *caller;
};

vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, void *caller);
vm_struct *find_vm_area(const void *addr);
vm_struct *remove_vm_area(const void *addr);
void free_vm_area(vm_struct *area);
void *vmalloc(unsigned long size);
void vfree(const void *addr);
// Copies the kernel's vmalloc mappings into every page directory.
void vmalloc_sync_all(void);
}

extern "C" {
void vmalloc_init(void);
}
