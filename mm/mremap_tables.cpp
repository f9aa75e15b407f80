// Moving the page-table entries of a range to another place in the same address space: for
// mremap, and for exec, which shifts its argument area down to the final stack top.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pte_map.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>

namespace {
// Entries moved under one hold of the table locks.
constexpr unsigned long MOVE_LATENCY_LIMIT = 64 * PAGE_SIZE;

pmd_t *get_old_pmd(mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = pmd_lookup(pgd_offset(mm, addr), addr);
	if (!pmd || pmd_none_or_clear_bad(pmd))
		return nullptr;
	return pmd;
}

pmd_t *alloc_new_pmd(mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);
	if (!pud)
		return nullptr;
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	if (!pmd)
		return nullptr;
	if (pmd_none(*pmd) && __pte_alloc(mm, pmd, addr))
		return nullptr;
	return pmd;
}

// Moves the entries of [old_addr, old_end), all inside one page table on each side.
void move_ptes(vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr, unsigned long old_end,
	       vm_area_struct *new_vma, pmd_t *new_pmd, unsigned long new_addr)
{
	mm_struct *mm = vma->vm_mm;
	address_space *mapping = nullptr;
	unsigned long start = old_addr;

	mmu_notifier_invalidate_range_start(mm, start, old_end);
	if (vma->vm_file) {
		// Truncation must not see the entries in neither place.
		mapping = vma->vm_file->f_mapping;
		spin_lock(&mapping->i_mmap_lock);
		if (new_vma->vm_truncate_count && new_vma->vm_truncate_count != vma->vm_truncate_count)
			new_vma->vm_truncate_count = 0;
	}
	spinlock_t *old_ptl;
	pte_t *old_start = pte_offset_map_lock(mm, old_pmd, old_addr, &old_ptl);
	pte_t *old_pte = old_start;
	pte_t *new_start = pte_offset_map_nested(new_pmd, new_addr);
	pte_t *new_pte = new_start;
	spinlock_t *new_ptl = pte_lockptr(mm, new_pmd);
	if (new_ptl != old_ptl)
		spin_lock(new_ptl);
	arch_enter_lazy_mmu_mode();
	for (; old_addr < old_end; old_pte++, old_addr += PAGE_SIZE, new_pte++, new_addr += PAGE_SIZE) {
		if (pte_none(*old_pte))
			continue;
		pte_t entry = ptep_clear_flush(vma, old_addr, old_pte);
		set_pte_at(mm, new_addr, new_pte, entry);
	}
	arch_leave_lazy_mmu_mode();
	if (new_ptl != old_ptl)
		spin_unlock(new_ptl);
	pte_unmap_nested(new_start);
	pte_unmap_unlock(old_start, old_ptl);
	if (mapping)
		spin_unlock(&mapping->i_mmap_lock);
	mmu_notifier_invalidate_range_end(mm, start, old_end);
}
}  // namespace

extern "C" {
// Steps end at the next middle-directory boundary of either side and hold the table locks for
// at most 64 entries. Entries move in rising order, which is safe for the downward, possibly
// overlapping move exec makes. Returns the bytes handled (all, or up to a failed table
// allocation).
unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long old_end = old_addr + len;
	unsigned long extent;

	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		cond_resched();
		unsigned long next = (old_addr + PMD_SIZE) & PMD_MASK;
		if (next - 1 > old_end - 1)
			next = old_end;
		extent = next - old_addr;
		pmd_t *old_pmd = get_old_pmd(mm, old_addr);
		if (!old_pmd)
			continue;
		pmd_t *new_pmd = alloc_new_pmd(mm, new_addr);
		if (!new_pmd)
			break;
		next = (new_addr + PMD_SIZE) & PMD_MASK;
		if (extent > next - new_addr)
			extent = next - new_addr;
		if (extent > MOVE_LATENCY_LIMIT)
			extent = MOVE_LATENCY_LIMIT;
		move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_vma, new_pmd, new_addr);
	}
	return len + old_addr - old_end;
}
}
