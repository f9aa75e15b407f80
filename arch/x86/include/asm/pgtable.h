// Entries of the three-level (PAE) page tables: building and testing them, and walking the
// kernel's own tables. Table pages are reached through their frame's descriptor, so the walk
// works wherever the frames have descriptors and kernel addresses.
#pragma once

#include <asm/kmap_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable_32_types.h>
#include <quorv/compiler.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>

#ifndef _PAGE_ACCESSED
#define _PAGE_ACCESSED 0x020ULL
#endif
#ifndef _PAGE_DIRTY
#define _PAGE_DIRTY 0x040ULL
#endif

// Middle-directory entries that point at page tables: user tables and kernel tables.
#define _PAGE_TABLE (_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _KERNPG_TABLE (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)

#define __PAGE_KERNEL_EXEC (_PAGE_PRESENT | _PAGE_RW | _PAGE_DIRTY | _PAGE_ACCESSED | _PAGE_GLOBAL)
#define __PAGE_KERNEL (__PAGE_KERNEL_EXEC | _PAGE_NX)

#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PGDIR_MASK (~(PGDIR_SIZE - 1))

extern "C" {
// The entry bits this processor accepts (no-execute and global only where it has them).
extern pteval_t __supported_pte_mask;

// A page table for a kernel middle-directory entry that has none; 0 or -ENOMEM.
int __pte_alloc_kernel(pmd_t *pmd, unsigned long address);
// A middle directory for an empty top-level entry; 0 or -ENOMEM.
int __pmd_alloc(mm_struct *mm, pud_t *pud, unsigned long address);
// Report a corrupt upper-level entry and clear it.
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);

// Flushes the TLB of every CPU, global entries included.
void flush_tlb_all(void);
}

// The normal and the executable kernel protections.
inline pgprot_t pgprot_kernel(void) { return pgprot_t{__PAGE_KERNEL & __supported_pte_mask}; }
inline pgprot_t pgprot_kernel_exec(void) { return pgprot_t{__PAGE_KERNEL_EXEC & __supported_pte_mask}; }
#define PAGE_KERNEL pgprot_kernel()
#define PAGE_KERNEL_EXEC pgprot_kernel_exec()

inline unsigned long pgd_index(unsigned long addr) { return (addr >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1); }
inline unsigned long pmd_index(unsigned long addr) { return (addr >> PMD_SHIFT) & (PTRS_PER_PMD - 1); }
inline unsigned long pte_index(unsigned long addr) { return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

// The end of the span [addr, end) that lies under one entry of a level.
inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}
inline unsigned long pud_addr_end(unsigned long addr, unsigned long end) { return end; }
inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PMD_SIZE) & PMD_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

// Entries.
inline bool pte_none(pte_t pte) { return !pte.pte_low && !pte.pte_high; }
inline bool pte_present(pte_t pte) { return pte.pte_low & (_PAGE_PRESENT | _PAGE_PROTNONE); }
inline unsigned long pte_pfn(pte_t pte) { return (unsigned long)((pte_val(pte) & PTE_PFN_MASK) >> PAGE_SHIFT); }
inline page *pte_page(pte_t pte) { return pfn_to_page(pte_pfn(pte)); }
inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	pgprotval_t bits = prot.pgprot;
	if (bits & _PAGE_PRESENT)
		bits &= __supported_pte_mask;
	return __pte(((pteval_t)pfn << PAGE_SHIFT) | bits);
}
inline pte_t mk_pte(page *pg, pgprot_t prot) { return pfn_pte(page_to_pfn(pg), prot); }

inline bool pmd_none(pmd_t pmd) { return !pmd_val(pmd); }
inline bool pmd_present(pmd_t pmd) { return pmd_val(pmd) & _PAGE_PRESENT; }
// Anything but a page table (a large page included) is bad to a walker of page tables.
inline bool pmd_bad(pmd_t pmd) { return (pmd_val(pmd) & ~(PTE_PFN_MASK | _PAGE_USER)) != _KERNPG_TABLE; }
inline page *pmd_page(pmd_t pmd) { return pfn_to_page((unsigned long)((pmd_val(pmd) & PTE_PFN_MASK) >> PAGE_SHIFT)); }
inline unsigned long pmd_page_vaddr(pmd_t pmd) { return (unsigned long)page_address(pmd_page(pmd)); }

// The middle level between the top level and the middle directories is folded into the top.
inline bool pgd_none(pgd_t) { return false; }
inline bool pgd_bad(pgd_t) { return false; }
inline pud_t *pud_offset(pgd_t *pgd, unsigned long) { return (pud_t *)pgd; }
inline bool pud_none(pud_t pud) { return !pud.pgd.pgd; }
inline bool pud_bad(pud_t pud) { return pud.pgd.pgd & ~(PTE_PFN_MASK | _KERNPG_TABLE | _PAGE_USER); }
inline unsigned long pud_page_vaddr(pud_t pud)
{
	return (unsigned long)page_address(pfn_to_page((unsigned long)((pud.pgd.pgd & PTE_PFN_MASK) >> PAGE_SHIFT)));
}

// Walking the kernel's tables.
inline pgd_t *pgd_offset_k(unsigned long addr) { return swapper_pg_dir + pgd_index(addr); }
inline pmd_t *pmd_offset(pud_t *pud, unsigned long addr) { return (pmd_t *)pud_page_vaddr(*pud) + pmd_index(addr); }
inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long addr)
{
	return (pte_t *)pmd_page_vaddr(*pmd) + pte_index(addr);
}
// A page table mapped for a short while (it may lie in high memory).
inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long addr, km_type slot)
{
	return (pte_t *)kmap_atomic(pmd_page(*pmd), slot) + pte_index(addr);
}
inline void pte_unmap(pte_t *pte, km_type slot) { kunmap_atomic(pte, slot); }

inline pud_t *pud_alloc(mm_struct *, pgd_t *pgd, unsigned long addr) { return pud_offset(pgd, addr); }
inline pmd_t *pmd_alloc(mm_struct *mm, pud_t *pud, unsigned long addr)
{
	return unlikely(pud_none(*pud)) && __pmd_alloc(mm, pud, addr) ? nullptr : pmd_offset(pud, addr);
}
inline pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long addr)
{
	return unlikely(pmd_none(*pmd)) && __pte_alloc_kernel(pmd, addr) ? nullptr : pte_offset_kernel(pmd, addr);
}

inline bool pgd_none_or_clear_bad(pgd_t *) { return false; }
inline bool pud_none_or_clear_bad(pud_t *pud)
{
	if (pud_none(*pud))
		return true;
	if (unlikely(pud_bad(*pud))) {
		pud_clear_bad(pud);
		return true;
	}
	return false;
}
inline bool pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(*pmd))
		return true;
	if (unlikely(pmd_bad(*pmd))) {
		pmd_clear_bad(pmd);
		return true;
	}
	return false;
}
