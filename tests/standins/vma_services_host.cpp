// Host twins of the address-space services the region tests do not exercise: no fault runs,
// so no page table is built; unmapping gives back only the commitment, copies copy nothing,
// and spaces get a page directory from host memory.
#include <cstdlib>
#include <asm/tlb.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/rmap.h>
#include <quorv/shmem_fs.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" {
int can_do_mlock(void)
{
	return capable(CAP_IPC_LOCK) || task_rlimit(current, RLIMIT_MEMLOCK) != 0;
}

long mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	if (vma->vm_flags & (VM_IO | VM_PFNMAP)) {
		vma->vm_flags &= ~VM_LOCKED;
		return (long)((end - start) >> PAGE_SHIFT);
	}
	return 0;
}

void __munlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end, int acct)
{
	if (acct)
		ub_locked_uncharge(vma->vm_mm, end - start);
	vma->vm_flags &= ~VM_LOCKED;
}

int shmem_zero_setup(vm_area_struct *)
{
	return -ENOMEM;
}
}

// The page-table walks until the region tests build page tables: no user page table is built
// before them, so an unmap has only the commitment to give back and a copy has nothing to copy.
extern "C" {

int copy_page_range(mm_struct *, mm_struct *, vm_area_struct *, vm_area_struct *) { return 0; }

unsigned long unmap_vmas(mmu_gather **, vm_area_struct *vma, unsigned long start_addr, unsigned long end_addr,
			 unsigned long *nr_accounted, zap_details *)
{
	for (; vma && vma->vm_start < end_addr; vma = vma->vm_next) {
		unsigned long start = vma->vm_start > start_addr ? vma->vm_start : start_addr;
		unsigned long end = vma->vm_end < end_addr ? vma->vm_end : end_addr;
		if (start < end && (vma->vm_flags & VM_ACCOUNT))
			*nr_accounted += (end - start) >> PAGE_SHIFT;
	}
	return end_addr;
}

void free_pgtables(mmu_gather *, vm_area_struct *, unsigned long, unsigned long) {}

int make_pages_present(unsigned long, unsigned long) { return 0; }

}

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

// No test task owns a robust or priority-inheritance futex, nor sleeps on a thread-id word.
void exit_robust_list(task_struct *) {}
void exit_pi_state_list(task_struct *) {}
long sys_futex(u32 *, int, u32, timespec *, u32 *, u32) { return 0; }
}
