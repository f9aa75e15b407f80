// Taking pages out of a mapping: truncation when a file shrinks, best-effort and strict
// invalidation, and the removal of one page.
#include <quorv/beancounter.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/backing-dev.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/pagemap.h>
#include <quorv/pagevec.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

namespace {

backing_dev_info *truncate_bdi(const address_space *mapping)
{
	return mapping->backing_dev_info ? mapping->backing_dev_info : &default_backing_dev_info;
}

// Up to nr present pages from start, referenced, in index order.
unsigned lookup_batch(pagevec *pvec, address_space *mapping, pgoff_t start, unsigned nr)
{
	pvec->nr = find_get_pages(mapping, start, min_t(unsigned, nr, PAGEVEC_SIZE), pvec->pages);
	return pagevec_count(pvec);
}

void release_batch(pagevec *pvec)
{
	for (unsigned i = 0; i < pagevec_count(pvec); i++)
		page_cache_release(pvec->pages[i]);
	pagevec_reinit(pvec);
}

void truncate_partial_page(page *pg, unsigned partial)
{
	void *kaddr = kmap_atomic(pg, KM_USER0);
	__builtin_memset(static_cast<char *>(kaddr) + partial, 0, PAGE_CACHE_SIZE - partial);
	kunmap_atomic(kaddr, KM_USER0);
	if (PagePrivate(pg))
		do_invalidatepage(pg, partial);
}

// The page leaves the cache: its locked state goes with it, counted.
void truncate_clear_mlock(page *pg)
{
	if (TestClearPageMlocked(pg))
		__clear_page_mlock(pg);
}

// Takes a clean, unmapped page out of its mapping, but only when the caller's reference and
// the cache's are the only ones.
int remove_unused_page(address_space *mapping, page *pg)
{
	spin_lock_irq(&mapping->tree_lock);
	int expected = 2;
	if (!__atomic_compare_exchange_n(&pg->_count.counter, &expected, 0, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		goto cannot_free;
	if (unlikely(PageDirty(pg))) {
		set_page_count(pg, 2);
		goto cannot_free;
	}
	__remove_from_page_cache(pg);
	spin_unlock_irq(&mapping->tree_lock);
	// Back to the caller's reference alone.
	set_page_count(pg, 1);
	return 1;
cannot_free:
	spin_unlock_irq(&mapping->tree_lock);
	return 0;
}

// Strict removal of a locked page: dropped unless it is dirty again or holds private data
// that will not go.
int invalidate_complete_page2(address_space *mapping, page *pg)
{
	if (pg->mapping != mapping)
		return 0;
	if (PagePrivate(pg) && !try_to_release_page(pg, GFP_KERNEL))
		return 0;
	spin_lock_irq(&mapping->tree_lock);
	if (PageDirty(pg)) {
		spin_unlock_irq(&mapping->tree_lock);
		return 0;
	}
	truncate_clear_mlock(pg);
	BUG_ON(PagePrivate(pg));
	__remove_from_page_cache(pg);
	spin_unlock_irq(&mapping->tree_lock);
	page_cache_release(pg);  // the cache's reference
	return 1;
}

int do_launder_page(address_space *mapping, page *pg)
{
	if (!PageDirty(pg))
		return 0;
	if (pg->mapping != mapping || mapping->a_ops->launder_page == nullptr)
		return 0;
	return mapping->a_ops->launder_page(pg);
}

}  // namespace

extern "C" {

void do_invalidatepage(page *pg, unsigned long offset)
{
	void (*invalidatepage)(page *, unsigned long) = pg->mapping->a_ops->invalidatepage;
	if (!invalidatepage)
		invalidatepage = block_invalidatepage;
	invalidatepage(pg, offset);
}

void cancel_dirty_page(page *pg, unsigned int account_size)
{
	if (TestClearPageDirty(pg)) {
		address_space *mapping = pg->mapping;
		if (mapping && bdi_cap_account_dirty(truncate_bdi(mapping))) {
			dec_zone_page_state(pg, NR_FILE_DIRTY);
			dec_bdi_stat(truncate_bdi(mapping), BDI_RECLAIMABLE);
			if (account_size) {
				current->ioac.cancelled_write_bytes += account_size;
				ub_io_account_cancel(account_size);
			}
			// Nothing reached the disk: the dirtier is credited no write.
			ub_io_release_context(pg, 0);
		}
	}
}

int truncate_inode_page(address_space *mapping, page *pg)
{
	// Processes lose the page first, so no fault can map it again once it is gone.
	if (page_mapped(pg))
		unmap_mapping_range(mapping, (loff_t)pg->index << PAGE_CACHE_SHIFT, PAGE_CACHE_SIZE, 0);
	if (pg->mapping != mapping)
		return -EIO;
	if (PagePrivate(pg))
		do_invalidatepage(pg, 0);
	cancel_dirty_page(pg, PAGE_CACHE_SIZE);
	truncate_clear_mlock(pg);
	remove_from_page_cache(pg);
	ClearPageMappedToDisk(pg);
	page_cache_release(pg);  // the cache's reference
	return 0;
}

int generic_error_remove_page(address_space *mapping, page *pg)
{
	if (!mapping)
		return -EINVAL;
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_page(mapping, pg);
}
EXPORT_SYMBOL(generic_error_remove_page);

int invalidate_inode_page(page *pg)
{
	address_space *mapping = pg->mapping;
	if (!mapping)
		return 0;
	if (PageDirty(pg) || PageWriteback(pg))
		return 0;
	if (page_mapped(pg))
		return 0;
	if (PagePrivate(pg) && !try_to_release_page(pg, 0))
		return 0;
	truncate_clear_mlock(pg);
	return remove_unused_page(mapping, pg);
}

void truncate_inode_pages_range(address_space *mapping, loff_t lstart, loff_t lend)
{
	if (mapping->nrpages == 0)
		return;
	BUG_ON((lend & (PAGE_CACHE_SIZE - 1)) != (PAGE_CACHE_SIZE - 1));
	const pgoff_t start = (pgoff_t)((lstart + PAGE_CACHE_SIZE - 1) >> PAGE_CACHE_SHIFT);
	const unsigned partial = (unsigned)(lstart & (PAGE_CACHE_SIZE - 1));
	// Offsets past the index space end with its last page.
	const loff_t last = lend >> PAGE_CACHE_SHIFT;
	const pgoff_t end = last > (loff_t)~0UL ? ~0UL : (pgoff_t)last;
	pagevec pvec;
	pagevec_init(&pvec, 0);

	// Fast pass: pages that are free right now.
	pgoff_t next = start;
	while (next <= end && lookup_batch(&pvec, mapping, next, PAGEVEC_SIZE)) {
		bool wrapped = false;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			pgoff_t page_index = pg->index;
			if (page_index > end) {
				next = page_index;
				break;
			}
			if (page_index >= next)
				next = page_index;
			next++;
			if (next == 0)
				wrapped = true;
			if (!trylock_page(pg))
				continue;
			if (PageWriteback(pg)) {
				unlock_page(pg);
				continue;
			}
			truncate_inode_page(mapping, pg);
			unlock_page(pg);
		}
		release_batch(&pvec);
		cond_resched();
		if (wrapped)
			break;
	}

	if (partial) {
		page *pg = find_lock_page(mapping, start - 1);
		if (pg) {
			wait_on_page_writeback(pg);
			truncate_partial_page(pg, partial);
			unlock_page(pg);
			page_cache_release(pg);
		}
	}

	// Slow pass: wait for what the fast pass skipped, until nothing is left in the range.
	next = start;
	for (;;) {
		cond_resched();
		if (!lookup_batch(&pvec, mapping, next, PAGEVEC_SIZE)) {
			if (next == start)
				break;
			next = start;
			continue;
		}
		if (pvec.pages[0]->index > end) {
			release_batch(&pvec);
			break;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			if (pg->index > end)
				break;
			lock_page(pg);
			wait_on_page_writeback(pg);
			truncate_inode_page(mapping, pg);
			if (pg->index > next)
				next = pg->index;
			next++;
			unlock_page(pg);
		}
		release_batch(&pvec);
	}
}

void truncate_inode_pages(address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, MAX_LFS_FILESIZE);
}

void truncate_pagecache(inode *inode, loff_t, loff_t new_size)
{
	address_space *mapping = inode->i_mapping;
	// Private copies past the end go too: an access there must fault.
	loff_t holebegin = (new_size + PAGE_CACHE_SIZE - 1) & ~(loff_t)(PAGE_CACHE_SIZE - 1);
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, new_size);
	// Faults that raced with the removal.
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

int vmtruncate(inode *inode, loff_t offset)
{
	int error = inode_newsize_ok(inode, offset);
	if (error)
		return error;
	loff_t oldsize = inode->i_size;
	i_size_write(inode, offset);
	truncate_pagecache(inode, oldsize, offset);
	if (inode->i_op->truncate)
		inode->i_op->truncate(inode);
	return 0;
}

unsigned long invalidate_mapping_pages(address_space *mapping, pgoff_t start, pgoff_t end)
{
	pagevec pvec;
	pagevec_init(&pvec, 0);
	pgoff_t next = start;
	unsigned long ret = 0;
	while (next <= end && lookup_batch(&pvec, mapping, next, PAGEVEC_SIZE)) {
		bool done = false;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			// Read before the lock: the reference keeps the index stable.
			pgoff_t index = pg->index;
			bool lockfailed = !trylock_page(pg);
			if (index > next)
				next = index;
			next++;
			if (next == 0)
				done = true;  // wrapped past the last index
			if (lockfailed)
				continue;
			ret += invalidate_inode_page(pg);
			unlock_page(pg);
			if (next > end)
				break;
		}
		release_batch(&pvec);
		cond_resched();
		if (done)
			break;
	}
	return ret;
}

int invalidate_inode_pages2_range(address_space *mapping, pgoff_t start, pgoff_t end)
{
	pagevec pvec;
	pagevec_init(&pvec, 0);
	pgoff_t next = start;
	int ret = 0;
	bool wrapped = false;
	bool did_range_unmap = false;
	while (next <= end && !wrapped &&
	       lookup_batch(&pvec, mapping, next,
			    (unsigned)min_t(pgoff_t, end - next, PAGEVEC_SIZE - 1) + 1)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			lock_page(pg);
			if (pg->mapping != mapping) {
				unlock_page(pg);
				continue;
			}
			pgoff_t page_index = pg->index;
			next = page_index + 1;
			if (next == 0)
				wrapped = true;
			if (page_index > end) {
				unlock_page(pg);
				break;
			}
			wait_on_page_writeback(pg);
			if (page_mapped(pg)) {
				if (!did_range_unmap) {
					// One pass over the processes for the rest of the range.
					unmap_mapping_range(mapping, (loff_t)page_index << PAGE_CACHE_SHIFT,
							    (loff_t)(end - page_index + 1) << PAGE_CACHE_SHIFT, 0);
					did_range_unmap = true;
				} else {
					unmap_mapping_range(mapping, (loff_t)page_index << PAGE_CACHE_SHIFT,
							    PAGE_CACHE_SIZE, 0);
				}
			}
			BUG_ON(page_mapped(pg));
			int ret2 = do_launder_page(mapping, pg);
			if (ret2 == 0) {
				if (!invalidate_complete_page2(mapping, pg))
					ret2 = -EBUSY;
			}
			if (ret2 < 0)
				ret = ret2;
			unlock_page(pg);
		}
		release_batch(&pvec);
		cond_resched();
	}
	return ret;
}

int invalidate_inode_pages2(address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, ~0UL);
}

}  // extern "C"
