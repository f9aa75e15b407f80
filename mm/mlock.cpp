// Locking regions in memory: the lock calls, VM_LOCKED on regions with their pages faulted in
// and marked, the locked-page accounting of address spaces and users.
#include <asm/vdso.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/pagemap.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

namespace {
// Pages handed to get_user_pages per round.
constexpr int MLOCK_BATCH = 16;

// Regions whose pages may be faulted in but are not marked: mlock_vma_pages_range takes VM_LOCKED
// off them and mlock_fixup leaves before setting it. An unlock has to skip the same regions as a
// lock, or locked_vm would drop by pages that were never added.
bool mlock_refused_vma(vm_area_struct *vma)
{
	return (vma->vm_flags & (VM_DONTEXPAND | VM_RESERVED | VM_HUGETLB)) || vma == get_gate_vma(current);
}

// The lock call's view of the fault errors: no memory means try again, a bad address means no memory.
long mlock_posix_error(long ret)
{
	// Each match returns at once. Were ret rewritten in place, -EFAULT would become -ENOMEM and
	// then go on to -EAGAIN.
	if (ret == -EFAULT)
		return -ENOMEM;
	if (ret == -ENOMEM)
		return -EAGAIN;
	return ret;
}

// Whole pages covering [start, start + len); -EINVAL when the length wraps.
int mlock_round(unsigned long *start, size_t *len)
{
	// With 4096-byte pages, start 0x1ff0 and length 0x20 give a total of 0x1010. The length
	// becomes 0x2000 and the start 0x1000, the two pages that the range touches.
	size_t total = *len + (*start & ~PAGE_MASK);
	// The first test catches a wrap in the sum, the second a wrap in the rounding, where a total
	// within the last page of the number range aligns to 0.
	if (total < *len || PAGE_ALIGN(total) < total)
		return -EINVAL;
	*len = PAGE_ALIGN(total);
	*start &= PAGE_MASK;
	return 0;
}

inline unsigned long memlock_limit_pages(void) { return task_rlimit(current, RLIMIT_MEMLOCK) >> PAGE_SHIFT; }
}  // namespace

extern "C" {
DEFINE_SPINLOCK(shmlock_user_lock);

// Only a first gate: any nonzero limit passes, and sys_mlock and sys_mlockall compare page counts
// later, under mmap_sem.
int can_do_mlock(void)
{
	return capable(CAP_IPC_LOCK) || task_rlimit(current, RLIMIT_MEMLOCK) != 0;
}

// Faults the range in by batches and marks each page. Pages marked before an error stay marked.
// VM_LOCKED and locked_vm are not touched here; mlock_fixup sets both before the call.
long __mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	mm_struct *mm = vma->vm_mm;
	unsigned int gup_flags = FOLL_TOUCH | FOLL_GET;
	// A write fault breaks copy-on-write now, so the page marked is the one that later writes use
	// and not a shared one they would replace.
	if (vma->vm_flags & VM_WRITE)
		gup_flags |= FOLL_WRITE;

	// The lowest page of a stack stays out as its guard, unless the stack continues below.
	if ((vma->vm_flags & VM_GROWSDOWN) && start == vma->vm_start) {
		vm_area_struct *prev = nullptr;
		find_vma_prev(mm, vma->vm_start, &prev);
		if (!(prev && prev->vm_end == start && (prev->vm_flags & VM_GROWSDOWN)))
			start += PAGE_SIZE;
	}

	long nr_pages = (long)((end - start) >> PAGE_SHIFT);
	while (nr_pages > 0) {
		page *pages[MLOCK_BATCH];
		cond_resched();
		int batch = nr_pages < MLOCK_BATCH ? (int)nr_pages : MLOCK_BATCH;
		int ret = __get_user_pages(current, mm, start, batch, gup_flags, pages, nullptr);
		if (ret < 0)
			return ret;
		// No page and no error ends the walk as a success. The loop advances only by ret, so going
		// on would never finish.
		if (ret == 0)
			break;
		// Freshly faulted pages may still wait in this CPU's pagevec, where isolate_lru_page
		// cannot take them and mlock_vma_page could not move them to the unevictable list.
		lru_add_drain();
		for (int i = 0; i < ret; i++) {
			page *pg = pages[i];
			if (pg->mapping) {
				lock_page(pg);
				// Truncation may have taken it away meanwhile.
				if (pg->mapping)
					mlock_vma_page(pg);
				unlock_page(pg);
			}
			put_page(pg);
		}
		nr_pages -= ret;
		start += (unsigned long)ret << PAGE_SHIFT;
	}
	return 0;
}

// VM_LOCKED must already be set. The result is a count of pages, not an error: the whole range
// when the region loses the flag again, 0 when it keeps it. A fault error is dropped, so 0 does
// not prove that every page is resident.
long mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	BUG_ON(!(vma->vm_flags & VM_LOCKED));
	long nr_pages = (long)((end - start) >> PAGE_SHIFT);
	if (vma->vm_flags & (VM_IO | VM_PFNMAP)) {
		vma->vm_flags &= ~VM_LOCKED;
		return nr_pages;
	}
	if (mlock_refused_vma(vma)) {
		make_pages_present(start, end);
		vma->vm_flags &= ~VM_LOCKED;
		return nr_pages;
	}
	__mlock_vma_pages_range(vma, start, end);
	return 0;
}

// A nonzero acct gives the bytes back to the beancounter. locked_vm is left alone; mlock_fixup and
// do_munmap lower it themselves before the call.
void __munlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end, int acct)
{
	lru_add_drain();
	if (acct)
		ub_locked_uncharge(vma->vm_mm, end - start);
	// The flag goes before the walk. munlock_vma_page looks for other locked regions that map the
	// page, and with the flag still set this region would count as one and the page would be
	// marked again.
	vma->vm_flags &= ~VM_LOCKED;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		page *pg = follow_page(vma, addr, FOLL_GET | FOLL_DUMP);
		if (pg && !IS_ERR(pg)) {
			lock_page(pg);
			if (pg->mapping)
				munlock_vma_page(pg);
			unlock_page(pg);
			put_page(pg);
		}
		cond_resched();
	}
}

// Gives [start, end), which lies within vma, the new flags. On every path *prev ends up as the
// region to continue from, because do_mlock and do_mlockall step on through its vm_next.
long mlock_fixup(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
		 unsigned long newflags)
{
	mm_struct *mm = vma->vm_mm;
	bool lock = newflags & VM_LOCKED;
	long ret = 0;

	if (newflags == vma->vm_flags || (vma->vm_flags & (VM_IO | VM_PFNMAP)))
		goto out;
	if (mlock_refused_vma(vma)) {
		// Faulted in, but neither marked nor counted.
		if (lock)
			make_pages_present(start, end);
		goto out;
	}
	// Charged before any merge or split, so a refusal leaves the region set as it was.
	if (lock) {
		ret = ub_locked_charge(mm, end - start);
		if (ret < 0)
			goto out;
	}

	{
		unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
		vm_area_struct *merged =
			vma_merge(mm, *prev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, nullptr);
		if (merged) {
			vma = merged;
		} else {
			// The first split puts the new region below and the second puts it above, so vma
			// itself ends up as exactly [start, end).
			if (start != vma->vm_start) {
				ret = split_vma(mm, vma, start, 1);
				if (ret)
					goto out_uncharge;
			}
			if (end != vma->vm_end) {
				ret = split_vma(mm, vma, end, 0);
				if (ret)
					goto out_uncharge;
			}
		}
	}

	{
		unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
		// Counted before the faulting and not taken back if that fails: the region keeps
		// VM_LOCKED, and a later unlock subtracts the same pages.
		if (lock) {
			mm->locked_vm += nr_pages;
			vma->vm_flags = newflags;
			ret = __mlock_vma_pages_range(vma, start, end);
			if (ret < 0)
				ret = mlock_posix_error(ret);
		} else {
			mm->locked_vm -= nr_pages;
			__munlock_vma_pages_range(vma, start, end, 1);
		}
	}
out:
	*prev = vma;
	return ret;

out_uncharge:
	if (lock)
		ub_locked_uncharge(mm, end - start);
	goto out;
}

// The caller holds mmap_sem for writing. A hole in the range gives -ENOMEM, but the regions
// handled before it keep their new state.
long do_mlock(unsigned long start, size_t len, int on)
{
	len = PAGE_ALIGN(len);
	unsigned long end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	vm_area_struct *prev;
	vm_area_struct *vma = find_vma_prev(current->mm, start, &prev);
	if (!vma || vma->vm_start > start)
		return -ENOMEM;
	if (start > vma->vm_start)
		prev = vma;

	long error;
	for (unsigned long nstart = start;;) {
		unsigned long newflags = vma->vm_flags & ~VM_LOCKED;
		if (on)
			newflags |= VM_LOCKED;
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = mlock_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			break;
		nstart = tmp;
		// A merge may have reached past tmp into a region that already has the wanted flags, which
		// then needs no visit.
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			break;
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			break;
		}
	}
	return error;
}

long sys_mlock(unsigned long start, size_t len)
{
	if (!can_do_mlock())
		return -EPERM;
	// Pages in any CPU's pagevec cannot be isolated. The drain waits for other CPUs, so it is done
	// before mmap_sem is taken.
	lru_add_drain_all();
	if (mlock_round(&start, &len))
		return -EINVAL;

	mm_struct *mm = current->mm;
	long error = -ENOMEM;
	down_write(&mm->mmap_sem);
	unsigned long locked = mm->locked_vm + (len >> PAGE_SHIFT);
	if (locked <= memlock_limit_pages() || capable(CAP_IPC_LOCK))
		error = do_mlock(start, len, 1);
	up_write(&mm->mmap_sem);
	return error;
}

long sys_munlock(unsigned long start, size_t len)
{
	if (mlock_round(&start, &len))
		return -EINVAL;
	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);
	long ret = do_mlock(start, len, 0);
	up_write(&mm->mmap_sem);
	return ret;
}

// Errors on single regions are ignored: the call locks what it can.
long do_mlockall(int flags)
{
	mm_struct *mm = current->mm;
	// Written on every call, so a later MCL_CURRENT alone or sys_munlockall also ends an earlier
	// MCL_FUTURE.
	mm->def_flags = (flags & MCL_FUTURE) ? VM_LOCKED : 0;
	if (flags == MCL_FUTURE)
		return 0;
	vm_area_struct *prev = nullptr;
	// The step goes through prev because a merge in mlock_fixup may have freed vma.
	for (vm_area_struct *vma = mm->mmap; vma; vma = prev->vm_next) {
		unsigned long newflags = vma->vm_flags & ~VM_LOCKED;
		if (flags & MCL_CURRENT)
			newflags |= VM_LOCKED;
		mlock_fixup(vma, &prev, vma->vm_start, vma->vm_end, newflags);
	}
	return 0;
}

long sys_mlockall(int flags)
{
	if (!flags || (flags & ~(MCL_CURRENT | MCL_FUTURE)))
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	lru_add_drain_all();
	mm_struct *mm = current->mm;
	long ret = -ENOMEM;
	down_write(&mm->mmap_sem);
	if (!(flags & MCL_CURRENT) || mm->total_vm <= memlock_limit_pages() || capable(CAP_IPC_LOCK))
		ret = do_mlockall(flags);
	up_write(&mm->mmap_sem);
	return ret;
}

long sys_munlockall(void)
{
	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);
	long ret = do_mlockall(0);
	up_write(&mm->mmap_sem);
	return ret;
}

int user_shm_lock(size_t size, user_struct *user)
{
	unsigned long locked = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long lock_limit = task_rlimit(current, RLIMIT_MEMLOCK);
	if (lock_limit == RLIM_INFINITY)
		return 1;
	lock_limit >>= PAGE_SHIFT;
	int allowed = 0;
	// Test and charge share one hold of the lock, or two callers could both pass with room for
	// only one.
	spin_lock(&shmlock_user_lock);
	if (locked + user->locked_shm <= lock_limit || capable(CAP_IPC_LOCK)) {
		get_uid(user);
		user->locked_shm += locked;
		allowed = 1;
	}
	spin_unlock(&shmlock_user_lock);
	return allowed;
}

void user_shm_unlock(size_t size, user_struct *user)
{
	spin_lock(&shmlock_user_lock);
	user->locked_shm -= (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	spin_unlock(&shmlock_user_lock);
	free_uid(user);
}

// The limits come from rlim, not from the current task. Both are tested before either count is
// raised, so a failure changes nothing.
int account_locked_memory(mm_struct *mm, rlimit *rlim, size_t size)
{
	unsigned long pages = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	int error = -ENOMEM;
	down_write(&mm->mmap_sem);
	if (mm->total_vm + pages <= (rlim[RLIMIT_AS].rlim_cur >> PAGE_SHIFT) &&
	    mm->locked_vm + pages <= (rlim[RLIMIT_MEMLOCK].rlim_cur >> PAGE_SHIFT)) {
		mm->total_vm += pages;
		mm->locked_vm += pages;
		error = 0;
	}
	up_write(&mm->mmap_sem);
	return error;
}
EXPORT_SYMBOL(account_locked_memory);

// Must get the size given to account_locked_memory, since both round up alike: 5000 bytes are two
// 4096-byte pages each way.
void refund_locked_memory(mm_struct *mm, size_t size)
{
	unsigned long pages = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	down_write(&mm->mmap_sem);
	mm->total_vm -= pages;
	mm->locked_vm -= pages;
	up_write(&mm->mmap_sem);
}
EXPORT_SYMBOL(refund_locked_memory);
}
