// The fault services the page-table code calls, until the fault core exists: the simplest
// sound behaviour of each.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>

extern "C" {
// Frames without a descriptor, special entries and raw-frame regions have no normal page.
page *vm_normal_page(vm_area_struct *vma, unsigned long, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);
	if (pte_special(pte) || (vma->vm_flags & VM_PFNMAP) || !pfn_valid(pfn))
		return nullptr;
	return pfn_to_page(pfn);
}

void print_bad_pte(vm_area_struct *, unsigned long addr, pte_t pte, page *)
{
	printk(KERN_ALERT "BUG: Bad page map: pte:%08llx at %08lx\n", pte.pte, addr);
}

int __pte_alloc(mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	page *pte = pte_alloc_one(mm, address);
	if (!pte)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (pmd_none(*pmd)) {
		mm->nr_ptes++;
		pmd_populate(mm, pmd, pte);
		pte = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (pte)
		pte_free(mm, pte);
	return 0;
}

// Without the fault core no page can be brought in.
unsigned long zero_pfn;
int handle_mm_fault(mm_struct *, vm_area_struct *, unsigned long, unsigned int) { return VM_FAULT_SIGBUS; }
}
