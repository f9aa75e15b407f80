// madvise: access-pattern and fork advice stored in the regions' flags, readahead, dropping
// pages, punching holes in shared files, and injecting memory failures for testing.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

namespace {
// Applies one kind of advice to an address range, region by region. sys_madvise checks the
// arguments, takes mmap_sem and passes each region's part of the range to madvise_vma, which picks
// the handler. Flag advice can split or merge regions and so needs the semaphore for writing; the
// other kinds take it for reading. Handlers leave in *prev the region to continue from, or null
// when it must be looked up again. Failure injection bypasses this walk.
bool madvise_need_mmap_write(int behavior)
{
	switch (behavior) {
	// madvise_remove releases and retakes the semaphore with up_read and down_read, so this advice
	// must stay on the read side.
	case MADV_REMOVE:
	case MADV_WILLNEED:
	case MADV_DONTNEED:
		return false;
	default:
		return true;
	}
}

// An unknown value let through would reach madvise_behavior, change no flag and report success.
bool madvise_behavior_valid(int behavior)
{
	switch (behavior) {
	case MADV_NORMAL:
	case MADV_RANDOM:
	case MADV_SEQUENTIAL:
	case MADV_WILLNEED:
	case MADV_DONTNEED:
	case MADV_REMOVE:
	case MADV_DONTFORK:
	case MADV_DOFORK:
		return true;
	default:
		return false;
	}
}

// The flag advice: new flags for [start, end) of the region, merged or split as needed.
long madvise_behavior(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
		      int behavior)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long new_flags = vma->vm_flags;

	switch (behavior) {
	case MADV_NORMAL:
		new_flags &= ~(VM_RAND_READ | VM_SEQ_READ);
		break;
	case MADV_SEQUENTIAL:
		new_flags = (new_flags & ~VM_RAND_READ) | VM_SEQ_READ;
		break;
	case MADV_RANDOM:
		new_flags = (new_flags & ~VM_SEQ_READ) | VM_RAND_READ;
		break;
	case MADV_DONTFORK:
		new_flags |= VM_DONTCOPY;
		break;
	case MADV_DOFORK:
		if (vma->vm_flags & VM_IO)
			return -EINVAL;
		new_flags &= ~VM_DONTCOPY;
		break;
	}
	if (new_flags == vma->vm_flags) {
		*prev = vma;
		return 0;
	}

	// The file page at start, which merging needs: with 4 kB pages, vm_pgoff 5 and start 0x2000
	// bytes into the region give 7.
	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	*prev = vma_merge(mm, *prev, start, end, new_flags, vma->anon_vma, vma->vm_file, pgoff, nullptr);
	if (*prev) {
		vma = *prev;
	} else {
		*prev = vma;
		int error = 0;
		// Without a merge, the region is cut at each end until vma covers exactly [start, end);
		// only then may its flags change.
		if (start != vma->vm_start)
			error = split_vma(mm, vma, start, 1);
		if (!error && end != vma->vm_end)
			error = split_vma(mm, vma, end, 0);
		// sys_madvise uses -ENOMEM for unmapped addresses, so a failed allocation is reported as
		// -EAGAIN.
		if (error)
			return error == -ENOMEM ? -EAGAIN : error;
	}
	vma->vm_flags = new_flags;
	return 0;
}

long madvise_willneed(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end)
{
	file *f = vma->vm_file;
	*prev = vma;
	if (!f)
		return -EBADF;
	address_space *mapping = f->f_mapping;
	// Directly accessible memory needs no reading ahead.
	if (mapping->a_ops && mapping->a_ops->get_xip_mem)
		return 0;
	unsigned long first = ((start - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	unsigned long count = (end - start) >> PAGE_SHIFT;
	// The result is ignored: this is a hint, and reading fewer pages is no error.
	force_page_cache_readahead(mapping, f, first, count);
	return 0;
}

long madvise_dontneed(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = vma;
	if (vma->vm_flags & (VM_LOCKED | VM_HUGETLB | VM_PFNMAP))
		return -EINVAL;
	if (vma->vm_flags & VM_NONLINEAR) {
		zap_details details = {};
		details.nonlinear_vma = vma;
		// The highest index leaves the file range unbounded, as a nonlinear region can map file
		// pages in any order.
		details.last_index = ~0UL;
		zap_page_range(vma, start, end - start, &details);
	} else {
		zap_page_range(vma, start, end - start, nullptr);
	}
	return 0;
}

// Drops mmap_sem around the truncation; *prev becomes null so the caller looks the region up again.
long madvise_remove(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = nullptr;
	if (vma->vm_flags & (VM_LOCKED | VM_NONLINEAR | VM_HUGETLB))
		return -EINVAL;
	if (!vma->vm_file || !vma->vm_file->f_mapping || !vma->vm_file->f_mapping->host)
		return -EINVAL;
	// Punching a hole changes the file itself, so the mapping must be both shared and writable.
	if ((vma->vm_flags & (VM_SHARED | VM_WRITE)) != (VM_SHARED | VM_WRITE))
		return -EACCES;
	inode *host = vma->vm_file->f_mapping->host;
	// The cast comes before the shift: page 0x100000 is byte 4 GB, which a 32-bit long can't hold.
	loff_t offset = ((loff_t)vma->vm_pgoff << PAGE_SHIFT) + (loff_t)(start - vma->vm_start);
	loff_t endoff = ((loff_t)vma->vm_pgoff << PAGE_SHIFT) + (loff_t)(end - vma->vm_start);
	// The file stays open while the semaphore is dropped.
	file *f = vma->vm_file;
	vma_get_file(f);
	mm_struct *mm = current->mm;
	// Another thread may unmap the region from here on, so vma must not be used again.
	up_read(&mm->mmap_sem);
	// The last byte is inclusive: 0x2000 up to 0x4000 is passed as 0x2000 and 0x3fff.
	int error = vmtruncate_range(host, offset, endoff - 1);
	fput(f);
	down_read(&mm->mmap_sem);
	return error;
}

long madvise_vma(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
		 int behavior)
{
	switch (behavior) {
	case MADV_REMOVE:
		return madvise_remove(vma, prev, start, end);
	case MADV_WILLNEED:
		return madvise_willneed(vma, prev, start, end);
	case MADV_DONTNEED:
		return madvise_dontneed(vma, prev, start, end);
	default:
		return madvise_behavior(vma, prev, start, end, behavior);
	}
}

long madvise_hwpoison(unsigned long start, unsigned long end)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	for (; start < end; start += PAGE_SIZE) {
		page *p;
		// The fast form takes mmap_sem itself where it needs it.
		int ret = get_user_pages_fast(start, 1, 0, &p);
		if (ret != 1)
			return ret;
		printk(KERN_INFO "Injecting memory failure for page %lx at %lx\n", page_to_pfn(p), start);
		// The final 1 accounts for the reference taken above, so page_action doesn't count it as a
		// remaining user.
		__memory_failure(page_to_pfn(p), 0, 1);
		put_page(p);
	}
	return 0;
}
}  // namespace

extern "C" {
long sys_madvise(unsigned long start, size_t len_in, int behavior)
{
	if (behavior == MADV_HWPOISON)
		return madvise_hwpoison(start, start + len_in);
	if (!madvise_behavior_valid(behavior))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	// Rounds up to whole pages: 0x1001 becomes 0x2000. A length within the last page of the range
	// wraps to 0.
	size_t len = (len_in + ~PAGE_MASK) & PAGE_MASK;
	// A length that rounds to nothing is refused.
	if (len_in && !len)
		return -EINVAL;
	unsigned long end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;

	mm_struct *mm = current->mm;
	bool write = madvise_need_mmap_write(behavior);
	if (write)
		down_write(&mm->mmap_sem);
	else
		down_read(&mm->mmap_sem);

	long error = -ENOMEM;
	long unmapped_error = 0;
	vm_area_struct *prev;
	vm_area_struct *vma = find_vma_prev(mm, start, &prev);
	// When start lies inside the region, the region itself precedes whatever is split off at
	// start.
	if (vma && start > vma->vm_start)
		prev = vma;
	for (;;) {
		// Reset on each pass, so running out of regions before end gives -ENOMEM.
		error = -ENOMEM;
		if (!vma)
			break;
		// A gap is skipped, and reported at the end.
		if (start < vma->vm_start) {
			unmapped_error = -ENOMEM;
			start = vma->vm_start;
			if (start >= end)
				break;
		}
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = madvise_vma(vma, &prev, start, tmp, behavior);
		// Regions already handled keep their new state; nothing is rolled back.
		if (error)
			break;
		start = tmp;
		// A merge may have stretched prev beyond this part, so the walk skips what it already
		// covers.
		if (prev && start < prev->vm_end)
			start = prev->vm_end;
		error = unmapped_error;
		if (start >= end)
			break;
		vma = prev ? prev->vm_next : find_vma(mm, start);
	}
	if (write)
		up_write(&mm->mmap_sem);
	else
		up_read(&mm->mmap_sem);
	return error;
}
}
