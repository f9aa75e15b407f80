// Moving page-table entries from one range of an address space to another: exec shifts its
// argument area down to the final stack top with it.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/pte_map.h>

namespace {
// The entry of addr when its tables exist, else null (mapped; unmap with pte_unmap).
pte_t *existing_pte(mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	if (pgd_none(*pgd) || pgd_bad(*pgd))
		return nullptr;
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud) || pud_bad(*pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd) || pmd_bad(*pmd))
		return nullptr;
	return pte_offset_map(pmd, addr);
}

pte_t *new_pte(mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);
	if (!pud)
		return nullptr;
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	if (!pmd)
		return nullptr;
	return pte_alloc_map(mm, pmd, addr);
}
}  // namespace

extern "C" {
// Entries move one page at a time in rising order, which is safe for the downward, possibly
// overlapping move exec makes. Returns the bytes moved (all of them, or up to a failed table
// allocation).
unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long moved = 0;
	for (; moved < len; moved += PAGE_SIZE) {
		pte_t *src = existing_pte(mm, old_addr + moved);
		if (!src)
			continue;
		pte_t entry = ptep_get_and_clear(mm, old_addr + moved, src);
		pte_unmap(src);
		if (pte_none(entry))
			continue;
		pte_t *dst = new_pte(mm, new_addr + moved);
		if (!dst) {
			// Put the entry back: the caller sees how far the move got.
			src = existing_pte(mm, old_addr + moved);
			set_pte_at(mm, old_addr + moved, src, entry);
			pte_unmap(src);
			break;
		}
		set_pte_at(mm, new_addr + moved, dst, entry);
		pte_unmap(dst);
	}
	flush_tlb_range(vma, old_addr, old_addr + len);
	(void)new_vma;
	return moved;
}
}
