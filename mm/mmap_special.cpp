// Special mappings: a fixed array of kernel pages (the vDSO) mapped into a user space.
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/perf_event.h>
#include <quorv/security.h>
#include <quorv/slab.h>

namespace {
int special_mapping_fault(vm_area_struct *vma, vm_fault *vmf)
{
	unsigned long pgoff = vmf->pgoff - vma->vm_pgoff;
	auto **pages = (page **)vma->vm_private_data;
	for (; pgoff && *pages; ++pages)
		pgoff--;
	if (!*pages)
		return VM_FAULT_SIGBUS;
	get_page(*pages);
	vmf->page = *pages;
	return 0;
}

// The pages belong to their owner, not to the mapping.
void special_mapping_close(vm_area_struct *) {}

const vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};
}  // namespace

extern "C" {
int install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    page **pages)
{
	auto *vma = (vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma)
		return -ENOMEM;
	INIT_LIST_HEAD(&vma->anon_vma_node);
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags | mm->def_flags | VM_DONTEXPAND;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = &special_mapping_vmops;
	vma->vm_private_data = pages;

	int ret = cap_file_mmap(nullptr, 0, 0, 0, vma->vm_start, 1);
	if (!ret)
		ret = insert_vm_struct(mm, vma);
	if (ret) {
		kmem_cache_free(vm_area_cachep, vma);
		return ret;
	}
	mm->total_vm += len >> PAGE_SHIFT;
	// Profilers resolve samples in the vDSO by this record.
	perf_event_mmap(vma, vm_flags & VM_EXEC);
	return 0;
}
}
