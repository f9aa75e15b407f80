// Host twin of readahead that reads nothing ahead (every miss is read by the reader itself),
// for tests that keep the page cache's neighbours out.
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
int __do_page_cache_readahead(address_space *, file *, pgoff_t, unsigned long, unsigned long) { return 0; }
int ra_submit(file_ra_state *, address_space *, file *) { return 0; }
int read_cache_pages(address_space *, list_head *, filler_t *, void *) { return 0; }
// No list of pages is ever built here, so none is dropped.
void read_cache_pages_invalidate_page(address_space *, page *) {}

}
