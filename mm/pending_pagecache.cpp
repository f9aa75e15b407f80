// Services the page cache calls before their owners exist: the LRU lists, dirty-page
// accounting and write-out, and the backing-device registry.
#include <quorv/backing-dev.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/swap.h>
#include <quorv/writeback.h>

extern "C" {

// The default device: dirty pages are counted and written back, nothing is read ahead.
backing_dev_info default_backing_dev_info = {};

int bdi_init(backing_dev_info *) { return 0; }
void bdi_destroy(backing_dev_info *) {}

// No LRU lists yet: a cached page is freed by its last reference, as any other page.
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

// Nothing writes dirty pages back yet, so writers are never throttled.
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
}
