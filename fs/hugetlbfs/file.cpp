// hugetlbfs files: mapping reserves the huge pages of the range; reading copies whole huge
// pages base page by base page, holes as zeros. There is no write call.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/hugetlb.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/sched.h>
#include <quorv/uaccess.h>

#include "hugetlbfs.h"

namespace {

// Copies size bytes from offset of a huge page to the user, base page by base page; the
// bytes copied.
ssize_t hugetlbfs_read_actor(page *pg, unsigned long offset, char __user *buf, unsigned long size)
{
	unsigned long left = size;
	ssize_t copied = 0;
	// pg[i] is the base page that holds offset. With 4 KB pages, offset 0x1234 gives i = 1 and
	// 0x234 within it, so the first chunk is at most 0xdcc bytes and later ones start at 0.
	int i = (int)(offset >> PAGE_CACHE_SHIFT);
	offset &= ~PAGE_CACHE_MASK;
	while (left) {
		cond_resched();
		unsigned long chunk = PAGE_CACHE_SIZE - offset;
		if (chunk > left)
			chunk = left;
		char *kaddr = (char *)kmap(&pg[i]);
		unsigned long not_copied = copy_to_user(buf + copied, kaddr + offset, chunk);
		kunmap(&pg[i]);
		copied += (ssize_t)(chunk - not_copied);
		if (not_copied)
			break;
		offset = 0;
		left -= chunk;
		i++;
	}
	// A fault after some bytes reports those bytes. A size of 0 would also end as -EFAULT, so the
	// caller passes at least 1.
	return copied ? copied : -EFAULT;
}

ssize_t hugetlbfs_read(file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	hstate *h = hstate_inode(filp->f_path.dentry->d_inode);
	address_space *mapping = filp->f_mapping;
	inode *ino = mapping->host;
	unsigned shift = h->order + PAGE_SHIFT;
	unsigned long index = (unsigned long)(*ppos >> shift);
	unsigned long offset = (unsigned long)(*ppos & ~(loff_t)h->mask);
	unsigned long hsize = huge_page_size(h);
	ssize_t retval = 0;

	// hugetlbfs_file_mmap raises i_size under the same mutex, so it cannot move the end of the
	// file during the copy.
	mutex_lock(&ino->i_mutex);
	loff_t isize = i_size_read(ino);
	if (!len || !isize)
		goto out;
	{
		unsigned long end_index = (unsigned long)((isize - 1) >> shift);
		for (;;) {
			unsigned long nr = hsize;
			if (index >= end_index) {
				if (index > end_index)
					goto out;
				// Bytes in the last page. Taking 1 off first keeps a full last page full: 4 MB
				// with 2 MB pages gives end_index 1 and nr 2 MB, not 0.
				nr = (unsigned long)(((isize - 1) & ~(loff_t)h->mask) + 1);
				if (nr <= offset)
					goto out;
			}
			nr -= offset;
			if (nr > len - (size_t)retval)
				nr = len - (size_t)retval;
			page *pg = find_get_page(mapping, index);
			ssize_t ra;
			if (!pg) {
				// A hole reads as zeros.
				ra = clear_user(buf, nr) ? -EFAULT : (ssize_t)nr;
			} else {
				ra = hugetlbfs_read_actor(pg, offset, buf, nr);
				page_cache_release(pg);
			}
			if (ra < 0) {
				// Once earlier rounds have copied something, the error is dropped and the count so
				// far is returned.
				if (!retval)
					retval = ra;
				goto out;
			}
			offset += (unsigned long)ra;
			retval += ra;
			buf += ra;
			// Carries a finished page into index: with 2 MB pages, an offset of 2 MB becomes the
			// next index and offset 0.
			index += offset >> shift;
			offset &= ~h->mask;
			if ((unsigned long)ra != nr || (size_t)retval >= len)
				break;
		}
	}
// Early exits land here too. index and offset moved only by what was copied, so the position
// advances by exactly that much.
out:
	*ppos = ((loff_t)index << shift) + offset;
	mutex_unlock(&ino->i_mutex);
	return retval;
}

int hugetlbfs_file_mmap(file *f, vm_area_struct *vma)
{
	inode *ino = f->f_path.dentry->d_inode;
	hstate *h = hstate_inode(ino);
	vma->vm_flags |= VM_HUGETLB | VM_RESERVED;
	vma->vm_ops = &hugetlb_vm_ops;
	// vm_pgoff counts base pages: with order 9 it must be a multiple of 512, the start of a huge
	// page.
	if (vma->vm_pgoff & ((1UL << h->order) - 1))
		return -EINVAL;
	loff_t vma_len = (loff_t)(vma->vm_end - vma->vm_start);
	mutex_lock(&ino->i_mutex);
	if (!(f->f_flags & O_NOATIME))
		touch_atime(f->f_path.mnt, f->f_path.dentry);
	// The end of the mapping as a file offset. With 2 MB pages, 4 MB mapped at vm_pgoff 512 end at
	// 6 MB, so the range reserved runs from huge page 1 up to, but not including, 3.
	loff_t len = vma_len + ((loff_t)vma->vm_pgoff << PAGE_SHIFT);
	int ret = -ENOMEM;
	unsigned shift = h->order + PAGE_SHIFT;
	if (!hugetlb_reserve_pages(ino, (long)(vma->vm_pgoff >> h->order), (long)(len >> shift), vma,
				   (int)vma->vm_flags)) {
		ret = 0;
		// Only a writable mapping grows the file, and only after the reservation succeeded; a
		// failed one leaves the size alone.
		if ((vma->vm_flags & VM_WRITE) && ino->i_size < len)
			ino->i_size = len;
	}
	mutex_unlock(&ino->i_mutex);
	return ret;
}

}  // namespace

// The address is chosen by the hugetlb code because a huge mapping has to start on a huge page
// boundary.
extern "C" const file_operations hugetlbfs_file_operations = {
	.owner = nullptr,
	.read = hugetlbfs_read,
	.mmap = hugetlbfs_file_mmap,
	.fsync = simple_sync_file,
	.get_unmapped_area = hugetlb_get_unmapped_area,
};
