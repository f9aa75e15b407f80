// Allocation and release of the page-table pages of an address space (PAE): the top-level
// directory with its preallocated middle directories, and the page tables under them.
#pragma once

#include <asm/pgtable_types.h>
#include <quorv/gfp_flags.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>

// User page tables: kernel allocation, retry, zeroed, charged to the container, and from high
// memory unless "userpte=nohigh".
#define __USERPTE_ALLOC_GFP_DEFAULT (GFP_KERNEL | GFP_REPEAT | GFP_ZERO | GFP_UBC | GFP_HIGHMEM)
// Kernel page tables: not charged, never high.
#define PGALLOC_KERNEL_GFP (GFP_KERNEL | GFP_REPEAT | GFP_ZERO)
// Directories and middle directories of user spaces.
#define PGALLOC_GFP (GFP_KERNEL | GFP_REPEAT | GFP_ZERO | GFP_UBC)
static_assert(__USERPTE_ALLOC_GFP_DEFAULT == 0x1084d2 && PGALLOC_KERNEL_GFP == 0x84d0 &&
	      PGALLOC_GFP == 0x1084d0);

extern "C" {
struct mm_struct;
struct page;
struct mmu_gather;

extern gfp_t __userpte_alloc_gfp;
// Directories not sharing the kernel's middle directory (kept only for paravirt guests that
// need it), and the lock of that list and of directory construction (interrupts off).
extern list_head pgd_list;
extern spinlock_t pgd_lock;

// A new directory for mm (stored in mm->pgd) with its user middle directories and the kernel's
// entry; null when memory runs out or the paravirt layer refuses.
pgd_t *pgd_alloc(mm_struct *mm);
void pgd_free(mm_struct *mm, pgd_t *pgd);
// Installs a middle directory in a top-level entry (present bit only) and reloads the cached
// top-level entries when mm is loaded on this CPU.
void pud_populate(mm_struct *mm, pud_t *pud, pmd_t *pmd);
// A zeroed kernel page-table page (its kernel address), or null.
pte_t *pte_alloc_one_kernel(mm_struct *mm, unsigned long address);
// A zeroed user page-table page, counted in NR_PAGETABLE; null when memory runs out.
page *pte_alloc_one(mm_struct *mm, unsigned long address);
void pte_free_kernel(mm_struct *mm, pte_t *pte);
void pte_free(mm_struct *mm, page *pte);
// Points a middle-directory entry at a user page table / a kernel page table.
void pmd_populate(mm_struct *mm, pmd_t *pmd, page *pte);
void pmd_populate_kernel(mm_struct *mm, pmd_t *pmd, pte_t *pte);
// Hand a page table / middle directory to the gather, to be freed after the TLB flush.
void ___pte_free_tlb(mmu_gather *tlb, page *pte);
void ___pmd_free_tlb(mmu_gather *tlb, pmd_t *pmd);
}
