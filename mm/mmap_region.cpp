// The mapping core: checks of a mapping request, then the region itself with its charges,
// the driver's mmap call and, on failure, the unwinding in reverse.
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/hugetlb.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/locks.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/perf_event.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/shmem_fs.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

#include "mmap_internal.h"

namespace {
// The PROT_* and MAP_* bits that name VM_* bits of the same value.
constexpr unsigned long prot_to_vm = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr unsigned long map_to_vm = MAP_GROWSDOWN | MAP_DENYWRITE | MAP_EXECUTABLE | MAP_LOCKED;
// do_mmap_pgoff masks request bits straight into vm_flags, so unequal values must stop the build.
static_assert(PROT_READ == VM_READ && PROT_WRITE == VM_WRITE && PROT_EXEC == VM_EXEC);
static_assert(MAP_GROWSDOWN == VM_GROWSDOWN && MAP_DENYWRITE == VM_DENYWRITE &&
	      MAP_EXECUTABLE == VM_EXECUTABLE && MAP_LOCKED == VM_LOCKED);

bool mnt_noexec(const file *f) { return f->f_path.mnt && (f->f_path.mnt->mnt_flags & MNT_NOEXEC); }

// Private writable memory is what the commitment counter covers.
bool accountable_mapping(file *f, unsigned long vm_flags)
{
	if (f && is_file_hugepages(f))
		return false;
	// One comparison requires VM_WRITE set and both other bits clear.
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE;
}

// Within RLIMIT_MEMLOCK, or privileged.
bool mlock_allowed(mm_struct *mm, unsigned long len)
{
	// The sum includes the new pages, so a request that lands exactly on the limit passes.
	unsigned long locked = mm->locked_vm + (len >> PAGE_SHIFT);
	unsigned long limit = task_rlimit(current, RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	return locked <= limit || capable(CAP_IPC_LOCK);
}
}  // namespace

extern "C" {
// Turns a request into an address and VM_* flags, then hands both to mmap_region. It changes no
// regions itself, so its error returns have nothing to undo. The caller holds mmap_sem for
// writing, as sys_mmap_pgoff does, and keeps its own reference to f.
unsigned long do_mmap_pgoff(file *f, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff)
{
	mm_struct *mm = current->mm;
	unsigned long reqprot = prot;

	// On a noexec mount PROT_EXEC is not implied; adding it would make a plain read mapping fail
	// the VM_EXEC test below with -EPERM.
	if ((prot & PROT_READ) && (current->personality & READ_IMPLIES_EXEC))
		if (!(f && mnt_noexec(f)))
			prot |= PROT_EXEC;
	if (!len)
		return (unsigned long)-EINVAL;
	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = PAGE_ALIGN(mmap_min_addr);
	}
	// A len within the last page of the number range wraps to zero here, hence the second zero
	// test with a different error.
	len = PAGE_ALIGN(len);
	if (!len)
		return (unsigned long)-ENOMEM;
	// The page offset of the mapping's end must not wrap either.
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return (unsigned long)-EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return (unsigned long)-ENOMEM;

	addr = get_unmapped_area(f, addr, len, pgoff, flags);
	// Valid addresses are page aligned and error codes are not, so this passes errors on.
	if (addr & ~PAGE_MASK)
		return addr;

	unsigned long vm_flags = (prot & prot_to_vm) | (flags & map_to_vm) | mm->def_flags | VM_MAYREAD |
				 VM_MAYWRITE | VM_MAYEXEC;
	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return (unsigned long)-EPERM;
	if ((vm_flags & VM_LOCKED) && !mlock_allowed(mm, len))
		return (unsigned long)-EAGAIN;

	if (f) {
		inode *ino = vma_file_inode(f);
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if ((prot & PROT_WRITE) && !(f->f_mode & FMODE_WRITE))
				return (unsigned long)-EACCES;
			if (IS_APPEND(ino) && (f->f_mode & FMODE_WRITE))
				return (unsigned long)-EACCES;
			// A shared mapping would bypass the read and write checks of others' locks.
			if (ino->i_flock && mandatory_lock(ino) && locks_mandatory_locked(ino))
				return (unsigned long)-EAGAIN;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			// A file not open for writing loses VM_SHARED and VM_MAYWRITE, while VM_MAYSHARE still
			// records that a shared mapping was asked for.
			if (!(f->f_mode & FMODE_WRITE))
				vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
			// Shared mappings also need the read, noexec and driver checks of the private case.
			[[fallthrough]];
		case MAP_PRIVATE:
			if (!(f->f_mode & FMODE_READ))
				return (unsigned long)-EACCES;
			if (mnt_noexec(f)) {
				if (vm_flags & VM_EXEC)
					return (unsigned long)-EPERM;
				vm_flags &= ~VM_MAYEXEC;
			}
			if (!f->f_op || !f->f_op->mmap)
				return (unsigned long)-ENODEV;
			break;
		default:
			return (unsigned long)-EINVAL;
		}
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MAP_PRIVATE:
			// Taking the offset from the address gives adjacent private regions consecutive
			// offsets, which lets vma_merge join them. With 4 KiB pages, 0x400000 gives 0x400.
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return (unsigned long)-EINVAL;
		}
	}

	int error = cap_file_mmap(f, reqprot, prot, flags, addr, 0);
	if (error)
		return (unsigned long)error;
	return mmap_region(f, addr, len, flags, vm_flags, pgoff);
}

// Clears the range, takes the commitment and beancounter charges, then merges with a neighbour or
// builds and links a new region. The local flags record which charges and holds are outstanding,
// so that the error labels undo just those.
unsigned long mmap_region(file *f, unsigned long addr, unsigned long len, unsigned long flags,
			  unsigned int vm_flags, unsigned long pgoff)
{
	mm_struct *mm = current->mm;
	int severity = (flags & MAP_UB_SOFT) ? UB_SOFT : UB_HARD;
	bool correct_wcount = false;
	bool ub_charged = false;
	unsigned long charged = 0;
	int error;

	vm_area_struct *vma, *prev;
	rb_node **rb_link, *rb_parent;
	// Old mappings go before the limits and charges are checked, so a later failure leaves the
	// range unmapped. Each unmap invalidates prev and the tree slot, hence the repeated lookup.
	for (;;) {
		vma = find_vma_prepare(mm, addr, &prev, &rb_link, &rb_parent);
		if (!vma || vma->vm_start >= addr + len)
			break;
		if (do_munmap(mm, addr, len))
			return (unsigned long)-ENOMEM;
	}
	if (!may_expand_vm(mm, len >> PAGE_SHIFT))
		return (unsigned long)-ENOMEM;
	if (flags & MAP_NORESERVE) {
		if (sysctl_overcommit_memory != OVERCOMMIT_NEVER)
			vm_flags |= VM_NORESERVE;
		// A huge-page file honours the flag whatever the mode: its pool is its own limit.
		if (f && is_file_hugepages(f))
			vm_flags |= VM_NORESERVE;
	}

	// VM_ACCOUNT marks the region as charged, so it is set only once the commitment check has
	// passed.
	if (accountable_mapping(f, vm_flags)) {
		charged = len >> PAGE_SHIFT;
		if (security_vm_enough_memory((long)charged))
			return (unsigned long)-ENOMEM;
		vm_flags |= VM_ACCOUNT;
	}
	if (ub_memory_charge(mm, len, vm_flags, f, severity)) {
		error = -ENOMEM;
		goto unacct_error;
	}
	ub_charged = true;

	// A merged region keeps both charges but skips allocation, the extra file reference and the
	// driver's mmap call.
	vma = vma_merge(mm, prev, addr, addr + len, vm_flags, nullptr, f, pgoff, nullptr);
	if (vma)
		goto out;

	vma = (vm_area_struct *)kmem_cache_zalloc(vm_area_cachep,
						   GFP_KERNEL | (severity == UB_SOFT ? GFP_SOFT_UBC : 0));
	if (!vma) {
		error = -ENOMEM;
		goto unacct_error;
	}
	INIT_LIST_HEAD(&vma->anon_vma_node);
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;

	if (f) {
		error = -EINVAL;
		if (vm_flags & VM_GROWSDOWN)
			goto free_vma;
		if (vm_flags & VM_DENYWRITE) {
			error = deny_write_access(f);
			if (error)
				goto free_vma;
			// Remembers the hold on writers, so that the success path and the failure path each
			// release it once.
			correct_wcount = true;
		}
		vma->vm_file = f;
		// This reference belongs to the region; the failure path drops it with fput, and the
		// caller's own is untouched.
		vma_get_file(f);
		error = f->f_op->mmap(f, vma);
		if (error)
			goto unmap_and_free_vma;
		if (vm_flags & VM_EXECUTABLE)
			added_exe_file_vma(mm);
		// The driver changed the flags: the charge follows them.
		if (vma->vm_flags != vm_flags) {
			// The uncharge must use the old flags, the ones the charge was made with. ub_charged
			// stays false in between, so a failed second charge is not returned again at
			// unacct_error.
			ub_memory_uncharge(mm, len, vm_flags, f);
			ub_charged = false;
			if (ub_memory_charge(mm, len, vma->vm_flags, f, severity)) {
				error = -ENOMEM;
				goto close_and_unmap;
			}
			ub_charged = true;
		}
		// The driver may have altered the region, so the later steps and the return value use its
		// fields instead of the request's.
		addr = vma->vm_start;
		pgoff = vma->vm_pgoff;
		vm_flags = vma->vm_flags;
	} else if (vm_flags & VM_SHARED) {
		error = shmem_zero_setup(vma);
		if (error)
			goto free_vma;
	}

	// Leaving VM_SHARED out gives the page protection of a private mapping, so a first write
	// faults and can be noticed.
	if (vma_wants_writenotify(vma))
		vma->vm_page_prot = vm_get_page_prot(vm_flags & (VM_READ | VM_WRITE | VM_EXEC));

	vma_link(mm, vma, prev, rb_link, rb_parent);
	// The region's file can differ from the argument: shared anonymous memory got one from
	// shmem_zero_setup and is therefore counted as a file mapping below.
	f = vma->vm_file;
	// The region keeps the file unwritable through VM_DENYWRITE; the open file's hold ends.
	if (correct_wcount)
		vma_allow_write_access(f);

out:
	perf_event_mmap(vma, vm_flags & VM_EXEC);
	mm->total_vm += len >> PAGE_SHIFT;
	vm_stat_account(mm, vm_flags, f, (long)(len >> PAGE_SHIFT));
	if (vm_flags & VM_LOCKED) {
		unsigned long n = (unsigned long)mlock_vma_pages_range(vma, addr, addr + len);
		mm->locked_vm += (len >> PAGE_SHIFT) - n;
	} else if ((flags & MAP_POPULATE) && !(flags & MAP_NONBLOCK)) {
		make_pages_present(addr, addr + len);
	}
	return addr;

close_and_unmap:
	// The driver's mmap succeeded: what it set up for the region goes with its close.
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	// vm_flags still holds the value tested before added_exe_file_vma, because it is copied from
	// the region only after the second charge succeeds.
	if (vm_flags & VM_EXECUTABLE)
		removed_exe_file_vma(mm);
unmap_and_free_vma:
	if (correct_wcount)
		vma_allow_write_access(f);
	vma->vm_file = nullptr;
	fput(f);
	// The commitment of the region goes back with its unmap.
	unmap_region(mm, vma, prev, vma->vm_start, vma->vm_end);
	// Clearing this keeps unacct_error from returning the same pages twice.
	charged = 0;
free_vma:
	kmem_cache_free(vm_area_cachep, vma);
// Reached from several stages: a failed first beancounter charge arrives with only charged set, a
// failed allocation with ub_charged set as well.
unacct_error:
	if (ub_charged)
		ub_memory_uncharge(mm, len, vm_flags, f);
	if (charged)
		vm_unacct_memory((long)charged);
	return (unsigned long)error;
}
}
