// Temporary stand-ins for the region lookup and the reverse map until the mapping-region and
// page-table code land: a list walk for find_vma, stacks that never grow, and map counts
// without the reverse-map anchors (anonymous pages point at the region's anchor only).
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/rmap.h>

extern "C" {

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		if (vma->vm_end > addr)
			return vma;
	return nullptr;
}

int expand_stack(vm_area_struct *, unsigned long) { return -ENOMEM; }

// Without anchors there is nothing to prepare; the region's (null) anchor is recorded.
int anon_vma_prepare(vm_area_struct *) { return 0; }

void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	pg->_mapcount.counter = 0;
	pg->mapping = (address_space *)((unsigned long)vma->anon_vma + PAGE_MAPPING_ANON);
	pg->index = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

void page_add_file_rmap(page *pg) { __atomic_add_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST); }

void page_remove_rmap(page *pg) { __atomic_sub_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST); }
}
