// Access-pattern advice for a range of an open file: readahead policy, reading ahead, or
// dropping clean pages.
#include <quorv/backing-dev.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fadvise.h>
#include <quorv/file.h>
#include <quorv/pagemap.h>

namespace {
unsigned long fadvise_dev_ra_pages(const address_space *mapping)
{
	return mapping->backing_dev_info ? mapping->backing_dev_info->ra_pages : 0;
}

long fadvise_file(file *filp, loff_t offset, loff_t len, int advice)
{
	inode *inode = filp->f_path.dentry->d_inode;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	address_space *mapping = filp->f_mapping;
	if (!mapping || len < 0)
		return -EINVAL;
	if (mapping->a_ops->get_xip_mem) {
		// Execute-in-place mappings have no page cache to advise.
		return advice >= POSIX_FADV_NORMAL && advice <= POSIX_FADV_NOREUSE ? 0 : -EINVAL;
	}

	// The last byte of the range: to the end of the file for len 0 or an overflowing sum.
	unsigned long long endbyte = (unsigned long long)offset + (unsigned long long)len;
	if (!len || endbyte < (unsigned long long)len || endbyte > (unsigned long long)MAX_LFS_FILESIZE)
		endbyte = (unsigned long long)MAX_LFS_FILESIZE;
	else
		endbyte--;

	switch (advice) {
	case POSIX_FADV_NORMAL:
		filp->f_ra.ra_pages = (unsigned)fadvise_dev_ra_pages(mapping);
		spin_lock(&filp->f_lock);
		filp->f_mode &= ~FMODE_RANDOM;
		spin_unlock(&filp->f_lock);
		return 0;
	case POSIX_FADV_RANDOM:
		spin_lock(&filp->f_lock);
		filp->f_mode |= FMODE_RANDOM;
		spin_unlock(&filp->f_lock);
		return 0;
	case POSIX_FADV_SEQUENTIAL:
		filp->f_ra.ra_pages = (unsigned)(fadvise_dev_ra_pages(mapping) * 2);
		spin_lock(&filp->f_lock);
		filp->f_mode &= ~FMODE_RANDOM;
		spin_unlock(&filp->f_lock);
		return 0;
	case POSIX_FADV_WILLNEED: {
		if (!mapping->a_ops->readpage)
			return -EINVAL;
		unsigned long long start_index = (unsigned long long)offset >> PAGE_CACHE_SHIFT;
		unsigned long long end_index = endbyte >> PAGE_CACHE_SHIFT;
		// Indexes past the index space are cut to it; 0 pages means all of it.
		if (start_index > ~0UL)
			return 0;
		if (end_index > ~0UL)
			end_index = ~0UL;
		unsigned long nrpages = (unsigned long)(end_index - start_index + 1);
		if (!nrpages)
			nrpages = ~0UL;
		int ret = force_page_cache_readahead(mapping, filp, (pgoff_t)start_index, nrpages);
		return ret > 0 ? 0 : ret;
	}
	case POSIX_FADV_NOREUSE:
		return 0;
	case POSIX_FADV_DONTNEED: {
		if (!mapping->backing_dev_info || !bdi_write_congested(mapping->backing_dev_info))
			filemap_flush(mapping);
		// A page in which the range starts stays.
		unsigned long long start_index =
			((unsigned long long)offset + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT;
		unsigned long long end_index = endbyte >> PAGE_CACHE_SHIFT;
		if (end_index > ~0UL)
			end_index = ~0UL;
		if (end_index >= start_index)
			invalidate_mapping_pages(mapping, (pgoff_t)start_index, (pgoff_t)end_index);
		return 0;
	}
	default:
		return -EINVAL;
	}
}
}  // namespace

extern "C" {

long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice)
{
	file *filp = fget((unsigned)fd);
	if (!filp)
		return -EBADF;
	long ret = fadvise_file(filp, offset, len, advice);
	fput(filp);
	return ret;
}

long sys_fadvise64(int fd, loff_t offset, size_t len, int advice)
{
	return sys_fadvise64_64(fd, offset, (loff_t)len, advice);
}
}
