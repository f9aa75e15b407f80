// No huge page exists on the host: the pool is empty, no huge file can be made, and so no
// mapping is ever a huge one for the fault, copy, unmap and protection paths to meet.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>

extern "C" {
unsigned long hugetlb_total_pages(void) { return 0; }
void hugetlb_report_meminfo(seq_file *) {}
bool PageHuge(page *) { return false; }
void free_huge_page(page *) {}
hstate *size_to_hstate(unsigned long) { return nullptr; }

file *hugetlb_file_setup(const char *, size_t, int, user_struct **user, int)
{
	*user = nullptr;
	return static_cast<file *>(ERR_PTR(-ENOENT));
}

int hugetlb_fault(mm_struct *, vm_area_struct *, unsigned long, unsigned int) { return VM_FAULT_SIGBUS; }
int copy_hugetlb_page_range(mm_struct *, mm_struct *, vm_area_struct *) { return 0; }
void unmap_hugepage_range(vm_area_struct *, unsigned long, unsigned long, page *) {}
void __unmap_hugepage_range(vm_area_struct *, unsigned long, unsigned long, page *) {}
int follow_hugetlb_page(mm_struct *, vm_area_struct *, page **, vm_area_struct **, unsigned long *, int *length,
			int i, unsigned int)
{
	*length = 0;
	return i ? i : -EFAULT;
}
void hugetlb_change_protection(vm_area_struct *, unsigned long, unsigned long, pgprot_t) {}
unsigned long vma_kernel_pagesize(vm_area_struct *) { return PAGE_SIZE; }
unsigned long vma_mmu_pagesize(vm_area_struct *) { return PAGE_SIZE; }
void reset_vma_resv_huge_pages(vm_area_struct *) {}
}
