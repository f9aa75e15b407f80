// The readahead system call: start reading a range of an open file into the page cache.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/pagemap.h>

extern "C" {

long sys_readahead(int fd, loff_t offset, size_t count)
{
	int fput_needed;
	file *filp = fget_light((unsigned)fd, &fput_needed);
	if (!filp)
		return -EBADF;
	long ret = -EBADF;
	if (filp->f_mode & FMODE_READ) {
		address_space *mapping = filp->f_mapping;
		ret = -EINVAL;
		if (mapping && mapping->a_ops && mapping->a_ops->readpage) {
			pgoff_t start = (pgoff_t)(offset >> PAGE_CACHE_SHIFT);
			pgoff_t end = (pgoff_t)((offset + (loff_t)count - 1) >> PAGE_CACHE_SHIFT);
			force_page_cache_readahead(mapping, filp, start, end - start + 1);
			ret = 0;
		}
	}
	fput_light(filp, fput_needed);
	return ret;
}
}
