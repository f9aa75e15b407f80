// Mapping a BAR into a user address space on x86: uncached, or write-combined where the page
// attribute table allows it.
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>

#include "../../../drivers/pci/pci_internal.h"

namespace {
const vm_operations_struct pci_mmap_ops = {
	.open = nullptr,
	.close = nullptr,
	.fault = nullptr,
	.page_mkwrite = nullptr,
	.access = generic_access_phys,
};
}

extern "C" {

int pci_mmap_page_range(pci_dev *, vm_area_struct *vma, int mmap_state, bool write_combine)
{
	if (mmap_state == 0)
		return -EINVAL;
	pgprotval_t prot = vma->vm_page_prot.pgprot & ~(pgprotval_t)_PAGE_CACHE_MASK;
	if (pat_enabled && write_combine)
		prot |= _PAGE_CACHE_WC;
	else if (write_combine)
		return -EINVAL;
	else
		prot |= _PAGE_CACHE_UC_MINUS;
	vma->vm_page_prot.pgprot = prot;
	vma->vm_ops = &pci_mmap_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, vma->vm_end - vma->vm_start,
		    vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

}
