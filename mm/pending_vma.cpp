// Locked regions until the lock calls exist: nothing can be locked beyond the flag.
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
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
}
