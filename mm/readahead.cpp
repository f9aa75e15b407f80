// Readahead (placeholder until windows are built): the read path's entry points read
// nothing ahead, so every miss is read a page at a time by the reader itself.
#include <quorv/backing-dev.h>
#include <quorv/errno.h>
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

// Nothing is started ahead: the pages are read when they are asked for.
int force_page_cache_readahead(address_space *mapping, file *, pgoff_t, unsigned long)
{
	if (!mapping->a_ops->readpage && !mapping->a_ops->readpages)
		return -EINVAL;
	return 0;
}

unsigned long max_sane_readahead(unsigned long nr) { return nr; }
}
