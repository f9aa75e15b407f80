// Virtually contiguous kernel memory built from single pages, for buffers too large to be
// physically contiguous.
#pragma once

#include <asm/pgtable_types.h>
#include <quorv/types.h>

#define VM_IOREMAP 0x00000001UL  // I/O remapping
#define VM_ALLOC 0x00000002UL    // backed by vmalloc's own pages

extern "C" {
struct page;

// A named area of the window.
struct vm_struct {
	vm_struct *next;  // in vmlist, by address
	void *addr;
	unsigned long size;  // bytes, the guard page included
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	unsigned long phys_addr;  // physical start of an I/O remapping
	void *caller;
};

int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, struct page **pages);
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
struct page *vmalloc_to_page(const void *addr);
vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align,
			      gfp_t gfp_mask);
void pcpu_free_vm_areas(vm_struct **vms, int nr_vms);
void vm_area_register_early(vm_struct *vm, size_t align);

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
