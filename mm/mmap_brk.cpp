// The heap break: brk moves the end of the data area; do_brk makes the anonymous data
// mappings of the executable loaders.
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

namespace {
// Grows and shrinks the heap and maps anonymous data at fixed addresses. sys_brk takes mmap_sem
// for writing, checks the limits and either unmaps the tail or calls __do_brk for the new pages.
// do_brk takes no lock itself, so its caller must already hold mmap_sem for writing. __do_brk
// replaces whatever overlaps the range, charges the memory, then extends a neighbouring region or
// links a new one.
unsigned long __do_brk(unsigned long addr, unsigned long len, int severity)
{
	mm_struct *mm = current->mm;
	len = PAGE_ALIGN(len);
	if (!len)
		return addr;
	int error = cap_file_mmap(nullptr, 0, 0, 0, addr, 1);
	if (error)
		return (unsigned long)error;

	unsigned long flags = VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | mm->def_flags;
	// With MAP_FIXED this checks the range and alignment rather than searching; error codes are
	// never page aligned, so the mask test catches them.
	unsigned long area = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (area & ~PAGE_MASK)
		return area;

	if (mm->def_flags & VM_LOCKED) {
		unsigned long locked = mm->locked_vm + (len >> PAGE_SHIFT);
		unsigned long limit = task_rlimit(current, RLIMIT_MEMLOCK) >> PAGE_SHIFT;
		if (locked > limit && !capable(CAP_IPC_LOCK))
			return (unsigned long)-EAGAIN;
	}

	vm_area_struct *vma, *prev;
	rb_node **rb_link, *rb_parent;
	// do_munmap changes the list and tree, so prev and the tree slot are looked up again until
	// nothing overlaps; vma_link needs them current.
	for (;;) {
		vma = find_vma_prepare(mm, addr, &prev, &rb_link, &rb_parent);
		if (!vma || vma->vm_start >= addr + len)
			break;
		if (do_munmap(mm, addr, len))
			return (unsigned long)-ENOMEM;
	}
	if (!may_expand_vm(mm, len >> PAGE_SHIFT))
		return (unsigned long)-ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return (unsigned long)-ENOMEM;
	if (ub_memory_charge(mm, len, flags, nullptr, severity))
		return (unsigned long)-ENOMEM;
	if (security_vm_enough_memory((long)(len >> PAGE_SHIFT))) {
		ub_memory_uncharge(mm, len, flags, nullptr);
		return (unsigned long)-ENOMEM;
	}

	vma = vma_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, addr >> PAGE_SHIFT, nullptr);
	if (!vma) {
		vma = (vm_area_struct *)kmem_cache_zalloc(
			vm_area_cachep, GFP_KERNEL | (severity == UB_SOFT ? GFP_SOFT_UBC : 0));
		if (!vma) {
			// Both charges are held by now, and each must be given back.
			vm_unacct_memory((long)(len >> PAGE_SHIFT));
			ub_memory_uncharge(mm, len, flags, nullptr);
			return (unsigned long)-ENOMEM;
		}
		INIT_LIST_HEAD(&vma->anon_vma_node);
		vma->vm_mm = mm;
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		vma_link(mm, vma, prev, rb_link, rb_parent);
	}
	mm->total_vm += len >> PAGE_SHIFT;
	if ((flags & VM_LOCKED) && !mlock_vma_pages_range(vma, addr, addr + len))
		mm->locked_vm += len >> PAGE_SHIFT;
	return addr;
}
}  // namespace

extern "C" {
unsigned long do_brk(unsigned long addr, unsigned long len) { return __do_brk(addr, len, UB_SOFT); }

long sys_brk(unsigned long brk)
{
	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);

	// A refused request yields no error code: the unchanged break is returned, and the caller has
	// to compare it with what it asked for.
	if (brk < mm->start_brk || brk > TASK_SIZE)
		goto out;
	{
		// The data limit covers the heap and the initialised data together.
		unsigned long rlim = task_rlimit(current, RLIMIT_DATA);
		if (rlim < RLIM_INFINITY && (brk - mm->start_brk) + (mm->end_data - mm->start_data) > rlim)
			goto out;

		unsigned long newbrk = PAGE_ALIGN(brk);
		unsigned long oldbrk = PAGE_ALIGN(mm->brk);
		// With 4 KiB pages, moving from 0x5100 to 0x5f00 stays at a rounded end of 0x6000, so only
		// mm->brk changes.
		if (oldbrk == newbrk)
			goto set_brk;
		if (brk <= mm->brk) {
			if (!do_munmap(mm, newbrk, oldbrk - newbrk))
				goto set_brk;
			goto out;
		}
		// One free page must stay between the heap and the next mapping.
		if (newbrk > TASK_SIZE - PAGE_SIZE)
			goto out;
		vm_area_struct *next = find_vma(mm, oldbrk);
		if (next && newbrk + PAGE_SIZE > next->vm_start)
			goto out;
		// Growth starts at the rounded old end because the page holding the old break is already
		// mapped. A result other than oldbrk is an error, and the break stays.
		if (__do_brk(oldbrk, newbrk - oldbrk, UB_HARD) != oldbrk)
			goto out;
	}
set_brk:
	mm->brk = brk;
out:
	unsigned long retval = mm->brk;
	up_write(&mm->mmap_sem);
	return (long)retval;
}
}
