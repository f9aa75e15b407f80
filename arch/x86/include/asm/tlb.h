// The TLB gather: pages and page tables taken out of an address space wait here until the
// TLB entries that may still reach them are flushed. One per CPU, used without preemption.
#pragma once

#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <quorv/types.h>

// Pages one gather holds before it must flush.
#define FREE_PTE_NR 506
// nr in fast mode: one CPU online, pages are freed at once.
#define TLB_GATHER_FAST (~0U)

extern "C" {
struct mm_struct;
struct page;
struct vm_area_struct;

struct mmu_gather {
	mm_struct *mm;
	unsigned int nr;  // pages collected, or TLB_GATHER_FAST
	unsigned int need_flush;  // an entry was cleared since the last flush
	unsigned int fullmm;  // the whole space goes: entries cleared without the update hook
	page *pages[FREE_PTE_NR];
};
static_assert(sizeof(mmu_gather) == 16 + FREE_PTE_NR * 4);

DECLARE_PER_CPU(mmu_gather, mmu_gathers);

// This CPU's gather, emptied (fast mode when only one CPU is online).
mmu_gather *tlb_gather_mmu(mm_struct *mm, unsigned int full_mm_flush);
// Flushes when needed and frees what was gathered. start/end are unused on this processor.
void tlb_finish_mmu(mmu_gather *tlb, unsigned long start, unsigned long end);
// Flush the TLB if an entry was cleared, then free the gathered pages.
void tlb_flush_mmu(mmu_gather *tlb, unsigned long start, unsigned long end);
// Queues a page to be freed after the flush (at once in fast mode).
void tlb_remove_page(mmu_gather *tlb, page *page);
}

inline bool tlb_fast_mode(const mmu_gather *tlb) { return tlb->nr == TLB_GATHER_FAST; }
// Per-region hooks: nothing to do on this processor, the flush covers the space.
inline void tlb_start_vma(mmu_gather *, vm_area_struct *) {}
inline void tlb_end_vma(mmu_gather *, vm_area_struct *) {}
inline void tlb_remove_tlb_entry(mmu_gather *tlb, pte_t *, unsigned long) { tlb->need_flush = 1; }
inline void pte_free_tlb(mmu_gather *tlb, page *pte, unsigned long)
{
	tlb->need_flush = 1;
	___pte_free_tlb(tlb, pte);
}
inline void pmd_free_tlb(mmu_gather *tlb, pmd_t *pmd, unsigned long)
{
	tlb->need_flush = 1;
	___pmd_free_tlb(tlb, pmd);
}
