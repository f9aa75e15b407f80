// msync: writing back the shared file mappings of a range.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

extern "C" {
// MS_ASYNC needs nothing: dirty pages are tracked as they are written.
long sys_msync(unsigned long start, size_t len, int flags)
{
	if (flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return -EINVAL;
	// Rounds up to whole pages: with 4096-byte pages, 1 becomes 4096 and 0 stays 0.
	len = (len + ~PAGE_MASK) & PAGE_MASK;
	unsigned long end = start + len;
	if (end < start)
		return -ENOMEM;
	if (end == start)
		return 0;

	mm_struct *mm = current->mm;
	long error = -ENOMEM;
	bool unmapped_error = false;
	down_read(&mm->mmap_sem);
	vm_area_struct *vma = find_vma(mm, start);
	for (;;) {
		// Preset for the two exits that find the rest of the range unmapped: no further vma, or
		// one starting at or past end.
		error = -ENOMEM;
		if (!vma)
			goto out_unlock;
		// A gap is skipped, and reported at the end.
		if (start < vma->vm_start) {
			start = vma->vm_start;
			if (start >= end)
				goto out_unlock;
			unmapped_error = true;
		}
		if ((flags & MS_INVALIDATE) && (vma->vm_flags & VM_LOCKED)) {
			error = -EBUSY;
			goto out_unlock;
		}
		file *f = vma->vm_file;
		start = vma->vm_end;
		if ((flags & MS_SYNC) && f && (vma->vm_flags & VM_SHARED)) {
			// This reference keeps the file alive once mmap_sem is dropped, when a concurrent
			// munmap could release the vma's own.
			vma_get_file(f);
			up_read(&mm->mmap_sem);
			error = vfs_fsync(f, f->f_path.dentry, 0);
			fput(f);
			if (error || start >= end)
				goto out;
			down_read(&mm->mmap_sem);
			// The old vma may be gone after the unlocked fsync, so the walk resumes by address,
			// not through vm_next.
			vma = find_vma(mm, start);
		} else {
			if (start >= end) {
				error = 0;
				goto out_unlock;
			}
			vma = vma->vm_next;
		}
	}
out_unlock:
	up_read(&mm->mmap_sem);
out:
	// A gap turns only success into -ENOMEM; an fsync error is returned as it is.
	return (error == 0 && unmapped_error) ? -ENOMEM : error;
}
}
