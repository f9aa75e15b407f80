// User page directories and the TLB gather until the user page tables exist: no directory can
// be made, so no user space is built, and there is nothing to gather or flush.
#include <asm/pgalloc.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <quorv/mm.h>

namespace {
mmu_gather pending_gather;
}

extern "C" {
pgd_t *pgd_alloc(mm_struct *) { return nullptr; }
void pgd_free(mm_struct *, pgd_t *) {}

mmu_gather *tlb_gather_mmu(mm_struct *mm, unsigned int full_mm_flush)
{
	pending_gather.mm = mm;
	pending_gather.fullmm = full_mm_flush;
	return &pending_gather;
}
void tlb_finish_mmu(mmu_gather *, unsigned long, unsigned long) {}
void flush_tlb_mm(mm_struct *) {}
}
