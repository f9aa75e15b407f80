// Host twin of the fault core's temporary stand-ins (mm, kernel/bc, arch/x86/mm and
// arch/x86/lib pending_fault.cpp): region lookup by list walk, stacks that never grow, map
// counts without reverse-map anchors, page tables from the page allocator, entry updates
// without a TLB (the user copy is the uaccess stand-in's). Goes when those files go.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/pte_map.h>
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

int anon_vma_prepare(vm_area_struct *) { return 0; }

void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	pg->_mapcount.counter = 0;
	pg->mapping = (address_space *)((unsigned long)vma->anon_vma + PAGE_MAPPING_ANON);
	pg->index = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

void page_add_file_rmap(page *pg) { __atomic_add_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST); }

void page_remove_rmap(page *pg) { __atomic_sub_fetch(&pg->_mapcount.counter, 1, __ATOMIC_SEQ_CST); }

void ub_unused_privvm_sub(mm_struct *, vm_area_struct *, unsigned long) {}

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

int ptep_set_access_flags(vm_area_struct *, unsigned long, pte_t *ptep, pte_t entry, int dirty)
{
	int changed = !pte_same(*ptep, entry);
	if (changed && dirty)
		*ptep = entry;
	return changed;
}

pte_t ptep_clear_flush(vm_area_struct *, unsigned long, pte_t *ptep) { return native_ptep_get_and_clear(ptep); }

void flush_tlb_page(vm_area_struct *, unsigned long) {}

}
