// Host twin of what the page cache calls before its owners exist (readahead, the LRU lists,
// dirty accounting and write-out, the backing-device registry, access times, synchronous
// writes): the same simplest behaviour as the image's placeholders.
#include <quorv/aio.h>
#include <quorv/backing-dev.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/swap.h>
#include <quorv/writeback.h>

extern "C" {
backing_dev_info default_backing_dev_info = {};

int bdi_init(backing_dev_info *) { return 0; }
void bdi_destroy(backing_dev_info *) {}

void lru_cache_add_lru(page *, int) {}
void rotate_reclaimable_page(page *) {}
void mark_page_accessed(page *pg) { SetPageReferenced(pg); }

int __set_page_dirty_no_writeback(page *pg)
{
	if (!PageDirty(pg))
		SetPageDirty(pg);
	return 0;
}

int set_page_dirty(page *pg)
{
	address_space *mapping = PageAnon(pg) ? nullptr : pg->mapping;
	if (mapping && mapping->a_ops->set_page_dirty)
		return mapping->a_ops->set_page_dirty(pg);
	if (!PageDirty(pg)) {
		SetPageDirty(pg);
		return 1;
	}
	return 0;
}

void balance_dirty_pages_ratelimited_nr(address_space *, unsigned long) {}
int test_clear_page_writeback(page *pg) { return TestClearPageWriteback(pg); }

int do_writepages(address_space *mapping, writeback_control *wbc)
{
	if (wbc->nr_to_write <= 0)
		return 0;
	if (mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return 0;
}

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

void touch_atime(vfsmount *, dentry *) {}
int generic_write_sync(file *, loff_t, loff_t) { return 0; }
ssize_t wait_on_sync_kiocb(kiocb *) { return -EIO; }
}
