// Reaching the entries of a user page table: the table may live in high memory, so it is
// mapped for the moment of use, and each table has its own lock in its page descriptor.
#pragma once

#include <asm/pgtable.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/spinlock.h>

inline spinlock_t *pte_lockptr(mm_struct *, pmd_t *pmd) { return &pmd_page(*pmd)->ptl; }
// A new table's lock, and the descriptor's fields made plain again when the table goes.
inline void pte_lock_init(page *pg) { spin_lock_init(&pg->ptl); }
inline void pte_lock_deinit(page *pg) { pg->mapping = nullptr; }

inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long addr)
{
	return (pte_t *)kmap_atomic_pte(pmd_page(*pmd), KM_PTE0) + pte_index(addr);
}
inline pte_t *pte_offset_map_nested(pmd_t *pmd, unsigned long addr)
{
	return (pte_t *)kmap_atomic_pte(pmd_page(*pmd), KM_PTE1) + pte_index(addr);
}
inline void pte_unmap(pte_t *pte) { kunmap_atomic(pte, KM_PTE0); }
inline void pte_unmap_nested(pte_t *pte) { kunmap_atomic(pte, KM_PTE1); }

inline pte_t *pte_offset_map_lock(mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *pte = pte_offset_map(pmd, addr);
	*ptlp = ptl;
	spin_lock(ptl);
	return pte;
}
inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl)
{
	spin_unlock(ptl);
	pte_unmap(pte);
}

// The table for addr, allocated when the middle entry is empty; null without memory.
inline pte_t *pte_alloc_map(mm_struct *mm, pmd_t *pmd, unsigned long addr)
{
	if (pmd_none(*pmd) && __pte_alloc(mm, pmd, addr))
		return nullptr;
	return pte_offset_map(pmd, addr);
}
inline pte_t *pte_alloc_map_lock(mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	if (pmd_none(*pmd) && __pte_alloc(mm, pmd, addr))
		return nullptr;
	return pte_offset_map_lock(mm, pmd, addr, ptlp);
}
