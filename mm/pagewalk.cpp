// A walk of the page-table levels of a range with the caller's callbacks: holes (no table)
// are reported per step, huge-page regions are skipped. Callers hold mmap_sem for reading.
#include <asm/pgtable.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/pte_map.h>

namespace {

int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, mm_walk *walk)
{
	int err = 0;
	pte_t *pte = pte_offset_map(pmd, addr);
	pte_t *orig = pte;
	for (;;) {
		err = walk->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		addr += PAGE_SIZE;
		if (addr == end)
			break;
		pte++;
	}
	pte_unmap(orig);
	return err;
}

int walk_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, mm_walk *walk)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	int err = 0;
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none_or_clear_bad(pmd)) {
			if (walk->pte_hole)
				err = walk->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (walk->pmd_entry)
			err = walk->pmd_entry(pmd, addr, next, walk);
		if (!err && walk->pte_entry)
			err = walk_pte_range(pmd, addr, next, walk);
		if (err)
			break;
	} while (pmd++, addr = next, addr != end);
	return err;
}

int walk_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end, mm_walk *walk)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	int err = 0;
	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud)) {
			if (walk->pte_hole)
				err = walk->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (walk->pud_entry)
			err = walk->pud_entry(pud, addr, next, walk);
		if (!err && (walk->pmd_entry || walk->pte_entry))
			err = walk_pmd_range(pud, addr, next, walk);
		if (err)
			break;
	} while (pud++, addr = next, addr != end);
	return err;
}

}  // namespace

extern "C" {
int walk_page_range(unsigned long addr, unsigned long end, mm_walk *walk)
{
	if (addr >= end)
		return 0;
	if (!walk->mm)
		return -EINVAL;
	unsigned long next;
	int err = 0;
	do {
		next = pgd_addr_end(addr, end);
		// Huge-page regions are never shown to the callbacks, nor walked: their middle
		// entries are not tables and would be cleared as bad ones.
		vm_area_struct *vma = find_vma(walk->mm, addr);
		if (vma && vma->vm_start <= addr && (vma->vm_flags & VM_HUGETLB)) {
			if (vma->vm_end < next)
				next = vma->vm_end;
			continue;
		}
		for (; vma && vma->vm_start < next; vma = vma->vm_next) {
			if (vma->vm_flags & VM_HUGETLB) {
				next = vma->vm_start;
				break;
			}
		}
		pgd_t *pgd = pgd_offset(walk->mm, addr);
		if (pgd_none_or_clear_bad(pgd)) {
			if (walk->pte_hole)
				err = walk->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (walk->pgd_entry)
			err = walk->pgd_entry(pgd, addr, next, walk);
		if (!err && (walk->pud_entry || walk->pmd_entry || walk->pte_entry))
			err = walk_pud_range(pgd, addr, next, walk);
		if (err)
			break;
	} while (addr = next, addr != end);
	return err;
}
}
