// Taking a region off its file's mapping tree: apart from the rest of the region set, since
// the page-table tear-down needs only this.
#include <quorv/mm.h>

#include "mmap_internal.h"

void remove_shared_vm_struct(vm_area_struct *vma, file *f, address_space *mapping)
{
	if (vma->vm_flags & VM_DENYWRITE)
		__atomic_add_fetch(&vma_file_inode(f)->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
	if (vma->vm_flags & VM_SHARED)
		mapping->i_mmap_writable--;
	if (vma->vm_flags & VM_NONLINEAR)
		list_del_init(&vma->shared.vm_set.list);
	else
		vma_prio_tree_remove(vma, &mapping->i_mmap);
}

extern "C" {
void unlink_file_vma(vm_area_struct *vma)
{
	file *f = vma->vm_file;
	if (!f)
		return;
	address_space *mapping = f->f_mapping;
	spin_lock(&mapping->i_mmap_lock);
	remove_shared_vm_struct(vma, f, mapping);
	spin_unlock(&mapping->i_mmap_lock);
}
}
