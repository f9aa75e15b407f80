// Module areas: whole pages in the vmalloc window, below the persistent-kmap window and its
// two guard pages, writable and executable.
#include <asm/pgtable.h>
#include <quorv/gfp.h>
#include <quorv/module.h>
#include <quorv/vmalloc.h>

extern "C" {
void *module_alloc(unsigned long size)
{
	if (!size)
		return nullptr;
	vm_struct *area = __get_vm_area(PAGE_ALIGN(size), VM_ALLOC, VMALLOC_START, VMALLOC_END);
	if (!area)
		return nullptr;
	return __vmalloc_area(area, GFP_KERNEL | GFP_HIGHMEM, PAGE_KERNEL_EXEC);
}

void module_free(module *, void *region) { vfree(region); }
}
