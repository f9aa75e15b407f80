// Stack growth: a grow-down region extends to a faulting address below it, within the stack,
// address-space and lock limits and with its pages charged.
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/resource.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

namespace {
// Grows a downward region in two stages: limits are checked and pages charged first, and only then
// does the region's start move. find_extend_vma looks a region up and, for an address below a
// grow-down one, goes through expand_stack to expand_downwards, which calls this accounting step
// under the anon_vma lock. The counters change only after the last check has passed, and an error
// leaves the region's start where it was.
int acct_stack_growth(vm_area_struct *vma, unsigned long size, unsigned long grow)
{
	mm_struct *mm = vma->vm_mm;
	if (!may_expand_vm(mm, grow))
		return -ENOMEM;
	if (size > task_rlimit(current, RLIMIT_STACK))
		return -ENOMEM;
	if (vma->vm_flags & VM_LOCKED) {
		unsigned long limit = task_rlimit(current, RLIMIT_MEMLOCK) >> PAGE_SHIFT;
		if (mm->locked_vm + grow > limit && !capable(CAP_IPC_LOCK))
			return -ENOMEM;
	}
	if (ub_memory_charge(mm, grow << PAGE_SHIFT, vma->vm_flags, vma->vm_file, UB_SOFT))
		return -ENOMEM;
	if (cap_vm_enough_memory(mm, (long)grow)) {
		// The beancounter charge is already taken, so a refused commitment must return it with the
		// same arguments.
		ub_memory_uncharge(mm, grow << PAGE_SHIFT, vma->vm_flags, vma->vm_file);
		return -ENOMEM;
	}
	mm->total_vm += grow;
	if (vma->vm_flags & VM_LOCKED)
		mm->locked_vm += grow;
	vm_stat_account(mm, vma->vm_flags, vma->vm_file, (long)grow);
	return 0;
}

int expand_downwards(vm_area_struct *vma, unsigned long address)
{
	if (anon_vma_prepare(vma))
		return -ENOMEM;
	address &= PAGE_MASK;
	int error = cap_file_mmap(nullptr, 0, 0, 0, address, 1);
	if (error)
		return error;

	anon_vma *av = vma->anon_vma;
	spin_lock(&av->lock);
	// Tested under the lock, as another fault may have grown the region first; then nothing is
	// left to do and error is still 0.
	if (address < vma->vm_start) {
		// Growing into the region below would make the two overlap.
		if (vma->vm_prev && vma->vm_prev->vm_end > address) {
			error = -ENOMEM;
		} else {
			unsigned long size = vma->vm_end - address;
			unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
			error = acct_stack_growth(vma, size, grow);
			if (!error) {
				vma->vm_start = address;
				// Keeps existing pages at their offsets: 0x7000-0x9000 at offset 7, grown to
				// 0x5000, has grow 2 and offset 5, so 0x7000 is still 5 + 2 = 7.
				vma->vm_pgoff -= grow;
			}
		}
	}
	spin_unlock(&av->lock);
	return error;
}
}  // namespace

extern "C" {
int expand_stack(vm_area_struct *vma, unsigned long address) { return expand_downwards(vma, address); }

int expand_stack_downwards(vm_area_struct *vma, unsigned long address) { return expand_downwards(vma, address); }

vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr)
{
	addr &= PAGE_MASK;
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return nullptr;
	// expand_stack moves vm_start; the old value bounds the new pages to be locked.
	unsigned long start = vma->vm_start;
	if (expand_stack(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		mlock_vma_pages_range(vma, addr, start);
	return vma;
}
}
