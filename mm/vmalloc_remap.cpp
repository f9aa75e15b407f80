// User mappings of vmalloc memory, page by page (its own object: only drivers that map such
// memory pull in the page-insertion code).
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/vmalloc.h>

extern "C" {
int remap_vmalloc_range(vm_area_struct *vma, void *addr, unsigned long pgoff)
{
	if ((unsigned long)addr & ~PAGE_MASK)
		return -EINVAL;
	vm_struct *area = find_vm_area(addr);
	if (!area || !(area->flags & VM_USERMAP))
		return -EINVAL;
	// Compared in pages: the byte sum of a large offset would wrap.
	unsigned long usable = (area->size - PAGE_SIZE) >> PAGE_SHIFT;
	unsigned long want = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	if (pgoff > usable || want > usable - pgoff)
		return -EINVAL;

	char *from = (char *)addr + (pgoff << PAGE_SHIFT);
	for (unsigned long uaddr = vma->vm_start; uaddr < vma->vm_end; uaddr += PAGE_SIZE, from += PAGE_SIZE) {
		int ret = vm_insert_page(vma, uaddr, vmalloc_to_page(from));
		if (ret)
			return ret;
	}
	vma->vm_flags |= VM_RESERVED;
	return 0;
}
}
