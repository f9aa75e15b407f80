// File mappings on the page cache: the fault operation that finds (or reads) the page of a
// mapped file, with read-around for misses, and the mmap operations that install it.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/pagemap.h>
#include <quorv/vmstat.h>

namespace {

// A miss count past this stops reading around: the file is mapped randomly.
constexpr unsigned MMAP_LOTSAMISS = 100;

inline pgoff_t file_pages(inode *inode)
{
	return (pgoff_t)((i_size_read(inode) + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT);
}

// The readahead marker: PG_reclaim on a page that is not under write-out.
inline bool page_readahead_marker(const page *pg) { return PageReclaim(pg) && !PageWriteback(pg); }

// A miss: read ahead for sequential use, else read around the page, unless misses show that
// reading around does not pay.
void do_sync_mmap_readahead(vm_area_struct *vma, file_ra_state *ra, file *filp, pgoff_t offset)
{
	address_space *mapping = filp->f_mapping;
	if (vma->vm_flags & VM_RAND_READ)
		return;
	if ((vma->vm_flags & VM_SEQ_READ) || offset - 1 == (pgoff_t)(ra->prev_pos >> PAGE_CACHE_SHIFT)) {
		page_cache_sync_readahead(mapping, ra, filp, offset, ra->ra_pages);
		return;
	}
	if (ra->mmap_miss < (unsigned)INT_MAX)
		ra->mmap_miss++;
	if (ra->mmap_miss > MMAP_LOTSAMISS)
		return;

	unsigned long avail = (global_page_state(NR_FREE_PAGES) + global_page_state(NR_INACTIVE_FILE)) / 2;
	unsigned long n = min_t(unsigned long, ra->ra_pages, avail);
	if (!n)
		return;
	ra->start = offset > n / 2 ? offset - n / 2 : 0;
	ra->size = (unsigned)n;
	ra->async_size = 0;
	ra_submit(ra, mapping, filp);
}

// A hit: the file is not so random after all; a marked page starts the next window.
void do_async_mmap_readahead(vm_area_struct *vma, file_ra_state *ra, file *filp, page *pg, pgoff_t offset)
{
	if (vma->vm_flags & VM_RAND_READ)
		return;
	if (ra->mmap_miss > 0)
		ra->mmap_miss--;
	if (page_readahead_marker(pg))
		page_cache_async_readahead(filp->f_mapping, ra, filp, pg, offset, ra->ra_pages);
}

// Puts the page at offset into the cache and starts reading it: 0 or a negative error.
int page_cache_read(file *filp, pgoff_t offset)
{
	address_space *mapping = filp->f_mapping;
	int ret;
	do {
		page *pg = page_cache_alloc_cold(mapping);
		if (!pg)
			return -ENOMEM;
		ret = add_to_page_cache_lru(pg, mapping, offset, GFP_KERNEL);
		if (ret == 0)
			ret = mapping->a_ops->readpage(filp, pg);
		else if (ret == -EEXIST)
			ret = 0;  // somebody else put it there
		page_cache_release(pg);
	} while (ret == AOP_TRUNCATED_PAGE);
	return ret;
}

void file_accessed(file *filp)
{
	if (!(filp->f_flags & O_NOATIME))
		touch_atime(filp->f_path.mnt, filp->f_path.dentry);
}

}  // namespace

extern "C" {

int filemap_fault(vm_area_struct *vma, vm_fault *vmf)
{
	file *filp = vma->vm_file;
	address_space *mapping = filp->f_mapping;
	file_ra_state *ra = &filp->f_ra;
	inode *inode = mapping->host;
	pgoff_t offset = vmf->pgoff;
	int ret = 0;
	int error;
	page *pg;

	if (offset >= file_pages(inode))
		return VM_FAULT_SIGBUS;

	pg = find_get_page(mapping, offset);
	if (likely(pg)) {
		do_async_mmap_readahead(vma, ra, filp, pg, offset);
		lock_page(pg);
		if (unlikely(pg->mapping != mapping)) {
			// Truncated while we waited: read it afresh.
			unlock_page(pg);
			page_cache_release(pg);
			goto no_cached_page;
		}
	} else {
		do_sync_mmap_readahead(vma, ra, filp, offset);
		count_vm_event(PGMAJFAULT);
		ret = VM_FAULT_MAJOR;
	retry_find:
		pg = find_lock_page(mapping, offset);
		if (!pg)
			goto no_cached_page;
	}

	if (unlikely(!PageUptodate(pg)))
		goto page_not_uptodate;

	// The file may have shrunk while the page was read.
	if (unlikely(offset >= file_pages(inode))) {
		unlock_page(pg);
		page_cache_release(pg);
		return VM_FAULT_SIGBUS;
	}
	ra->prev_pos = (loff_t)offset << PAGE_CACHE_SHIFT;
	vmf->page = pg;
	return ret | VM_FAULT_LOCKED;

no_cached_page:
	error = page_cache_read(filp, offset);
	if (error >= 0)
		goto retry_find;
	if (error == -ENOMEM)
		return VM_FAULT_OOM;
	return VM_FAULT_SIGBUS;

page_not_uptodate:
	// An earlier read failed; try once more before giving up.
	ClearPageError(pg);
	error = mapping->a_ops->readpage(filp, pg);
	if (!error) {
		wait_on_page_locked(pg);
		if (!PageUptodate(pg))
			error = -EIO;
	}
	page_cache_release(pg);
	if (!error || error == AOP_TRUNCATED_PAGE)
		goto retry_find;
	// Read errors shrink the readahead window.
	ra->ra_pages /= 4;
	return VM_FAULT_SIGBUS;
}
EXPORT_SYMBOL(filemap_fault);

const vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
};

int generic_file_mmap(file *filp, vm_area_struct *vma)
{
	address_space *mapping = filp->f_mapping;
	if (!mapping->a_ops->readpage)
		return -ENOEXEC;
	file_accessed(filp);
	vma->vm_ops = &generic_file_vm_ops;
	vma->vm_flags |= VM_CAN_NONLINEAR;
	return 0;
}
EXPORT_SYMBOL(generic_file_mmap);

int generic_file_readonly_mmap(file *filp, vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(filp, vma);
}
EXPORT_SYMBOL(generic_file_readonly_mmap);

}  // extern "C"
