// Host twin of what the page cache calls before its owners exist (readahead, asynchronous
// request completion): the same simplest behaviour as the image's placeholders.
#include <quorv/aio.h>
#include <quorv/backing-dev.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>

extern "C" {
void file_ra_state_init(file_ra_state *ra, address_space *mapping)
{
	ra->ra_pages = mapping->backing_dev_info ? (unsigned)mapping->backing_dev_info->ra_pages : 0;
	ra->prev_pos = -1;
}
void page_cache_sync_readahead(address_space *, file_ra_state *, file *, pgoff_t, unsigned long) {}
void page_cache_async_readahead(address_space *, file_ra_state *, file *, page *, pgoff_t,
				unsigned long)
{
}
int force_page_cache_readahead(address_space *mapping, file *, pgoff_t, unsigned long)
{
	if (!mapping->a_ops->readpage && !mapping->a_ops->readpages)
		return -EINVAL;
	return 0;
}
unsigned long max_sane_readahead(unsigned long nr) { return nr; }

ssize_t wait_on_sync_kiocb(kiocb *) { return -EIO; }
}
