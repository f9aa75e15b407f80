// Host twins of the services the address-space code reaches before their owners build them:
// the same placeholders as the image, with a page directory from host memory so that spaces
// can be made and torn down.
#include <cstdlib>

#include "../../mm/pending_vma.cpp"
#include "../../security/pending_vma.cpp"


#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <quorv/futex.h>

namespace {
mmu_gather host_gather;
}

extern "C" {
pgd_t *pgd_alloc(mm_struct *) { return (pgd_t *)calloc(1, PAGE_SIZE); }
void pgd_free(mm_struct *, pgd_t *pgd) { free(pgd); }

mmu_gather *tlb_gather_mmu(mm_struct *mm, unsigned int full_mm_flush)
{
	host_gather.mm = mm;
	host_gather.fullmm = full_mm_flush;
	return &host_gather;
}
void tlb_finish_mmu(mmu_gather *, unsigned long, unsigned long) {}
void flush_tlb_mm(mm_struct *) {}
}

// The futex calls are not built on the host: waking a waiter finds none.
extern "C" long sys_futex(u32 __user *, int, u32, timespec __user *, u32 __user *, u32) { return 0; }
