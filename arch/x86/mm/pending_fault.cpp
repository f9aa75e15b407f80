// Temporary stand-ins for the user page-table pages and the entry updates with their TLB
// flushes until the page-table code lands: this CPU's TLB only.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/pte_map.h>
#include <quorv/sched.h>

namespace {
void flush_one(vm_area_struct *vma, unsigned long addr)
{
	if (vma->vm_mm == current->active_mm)
		__flush_tlb_one(addr);
}
}  // namespace

extern "C" {

page *pte_alloc_one(mm_struct *, unsigned long)
{
	page *pte = alloc_page(GFP_KERNEL | GFP_REPEAT | GFP_ZERO);
	if (pte)
		pte_lock_init(pte);
	return pte;
}

void pte_free(mm_struct *, page *pte)
{
	pte_lock_deinit(pte);
	__free_page(pte);
}

void pmd_populate(mm_struct *, pmd_t *pmd, page *pte)
{
	set_pmd(pmd, __pmd(((u64)page_to_pfn(pte) << PAGE_SHIFT) | _PAGE_TABLE));
}

int ptep_set_access_flags(vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry, int dirty)
{
	int changed = !pte_same(*ptep, entry);
	if (changed && dirty) {
		*ptep = entry;
		flush_one(vma, addr);
	}
	return changed;
}

pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	pte_t pte = native_ptep_get_and_clear(ptep);
	flush_one(vma, addr);
	return pte;
}

void flush_tlb_page(vm_area_struct *vma, unsigned long va) { flush_one(vma, va); }
}
