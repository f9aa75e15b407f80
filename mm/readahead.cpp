// Readahead: per-file windows that grow for sequential streams, a marker page inside each
// window that starts the next one while the reader consumes this one, and forced reads of a
// range for readahead(2), fadvise and random-access files.
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mmzone.h>
#include <quorv/pagemap.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>

namespace {

// Forced reads go in chunks of 2 MB.
constexpr unsigned long ra_force_chunk = (2 * 1024 * 1024) / PAGE_CACHE_SIZE;

backing_dev_info *ra_bdi(const address_space *mapping)
{
	return mapping->backing_dev_info ? mapping->backing_dev_info : &default_backing_dev_info;
}

// The first window of a stream: small reads get room to grow, large ones start near the top.
unsigned long get_init_ra_size(unsigned long size, unsigned long max)
{
	if (size >= max)
		return max;
	unsigned long newsize = size <= 1 ? 1 : 1UL << (32 - __builtin_clzl(size - 1));
	if (newsize <= max / 32)
		newsize *= 4;
	else if (newsize <= max / 4)
		newsize *= 2;
	else
		newsize = max;
	return newsize;
}

unsigned long get_next_ra_size(const file_ra_state *ra, unsigned long max)
{
	unsigned long cur = ra->size;
	unsigned long newsize = cur < max / 16 ? 4 * cur : 2 * cur;
	return min(newsize, max);
}

// Cached pages just before offset: how long the stream that leads here already is.
pgoff_t count_history_pages(address_space *mapping, pgoff_t offset, unsigned long max)
{
	rcu_read_lock();
	pgoff_t head = radix_tree_prev_hole(&mapping->page_tree, offset - 1, max);
	rcu_read_unlock();
	return offset - 1 - head;
}

// Reads ahead from a stream found in the cache; 0 when there is none.
bool try_context_readahead(address_space *mapping, file_ra_state *ra, pgoff_t offset,
			   unsigned long req_size, unsigned long max)
{
	pgoff_t size = count_history_pages(mapping, offset, max);
	if (!size)
		return false;
	// The stream started at the beginning of the file: a long-running one.
	if (size >= offset)
		size *= 2;
	ra->start = offset;
	ra->size = (unsigned)get_init_ra_size(size + req_size, max);
	ra->async_size = ra->size;
	return true;
}

// Starts the reads of a list of new pages, through readpages when the file system has it.
int read_pages(address_space *mapping, file *filp, list_head *pages, unsigned nr_pages)
{
	if (mapping->a_ops->readpages) {
		int ret = mapping->a_ops->readpages(filp, mapping, pages, nr_pages);
		// What the file system did not take.
		put_pages_list(pages);
		return ret;
	}
	for (unsigned page_idx = 0; page_idx < nr_pages; page_idx++) {
		page *pg = list_entry(pages->prev, page, lru);
		list_del(&pg->lru);
		if (!add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL))
			mapping->a_ops->readpage(filp, pg);
		page_cache_release(pg);
	}
	return 0;
}

// Drops what is left of a list whose reads cannot go on.
void read_cache_pages_invalidate_pages(address_space *mapping, list_head *pages)
{
	while (!list_empty(pages)) {
		page *victim = list_entry(pages->prev, page, lru);
		list_del(&victim->lru);
		read_cache_pages_invalidate_page(mapping, victim);
	}
}

unsigned long ondemand_readahead(address_space *mapping, file_ra_state *ra, file *filp,
				 bool hit_readahead_marker, pgoff_t offset, unsigned long req_size)
{
	unsigned long max = max_sane_readahead(ra->ra_pages);

	if (!offset)
		goto initial_readahead;

	// The expected marker or the end of the window: the stream goes on.
	if (offset == ra->start + ra->size - ra->async_size || offset == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = (unsigned)get_next_ra_size(ra, max);
		ra->async_size = ra->size;
		goto readit;
	}

	// A marker of some other window (readers taking turns): continue after the cached run.
	if (hit_readahead_marker) {
		rcu_read_lock();
		pgoff_t start = radix_tree_next_hole(&mapping->page_tree, offset + 1, max);
		rcu_read_unlock();
		if (!start || start - offset > max)
			return 0;
		ra->start = start;
		ra->size = (unsigned)(start - offset);
		ra->size += (unsigned)req_size;
		ra->size = (unsigned)get_next_ra_size(ra, max);
		ra->async_size = ra->size;
		goto readit;
	}

	if (req_size > max)
		goto initial_readahead;

	// A miss right after the previous read.
	if (offset - (pgoff_t)((unsigned long long)ra->prev_pos >> PAGE_CACHE_SHIFT) <= 1UL)
		goto initial_readahead;

	if (try_context_readahead(mapping, ra, offset, req_size, max))
		goto readit;

	// A small random read: just what was asked, and the window stays as it was.
	return (unsigned long)__do_page_cache_readahead(mapping, filp, offset, req_size, 0);

initial_readahead:
	ra->start = offset;
	ra->size = (unsigned)get_init_ra_size(req_size, max);
	ra->async_size = ra->size > req_size ? ra->size - (unsigned)req_size : ra->size;

readit:
	// A window whose marker is its first page would trigger itself: add the next one now.
	if (offset == ra->start && ra->size == ra->async_size) {
		ra->async_size = (unsigned)get_next_ra_size(ra, max);
		ra->size += ra->async_size;
	}
	return (unsigned long)ra_submit(ra, mapping, filp);
}

}  // namespace

extern "C" {

unsigned long max_sane_readahead(unsigned long nr)
{
	return min(nr, (global_page_state(NR_INACTIVE_FILE) + global_page_state(NR_FREE_PAGES)) / 2);
}

int __do_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset,
			      unsigned long nr_to_read, unsigned long lookahead_size)
{
	inode *inode = mapping->host;
	loff_t isize = i_size_read(inode);
	if (isize == 0)
		return 0;
	pgoff_t end_index = (pgoff_t)((isize - 1) >> PAGE_CACHE_SHIFT);

	LIST_HEAD(page_pool);
	int ret = 0;
	// Pages past the end of the file are never allocated.
	for (unsigned long page_idx = 0; page_idx < nr_to_read; page_idx++) {
		pgoff_t page_offset = offset + page_idx;
		if (page_offset > end_index || page_offset < offset)
			break;
		rcu_read_lock();
		void *cached = radix_tree_lookup(&mapping->page_tree, page_offset);
		rcu_read_unlock();
		if (cached)
			continue;
		page *pg = page_cache_alloc_cold(mapping);
		if (!pg)
			break;
		pg->index = page_offset;
		list_add(&pg->lru, &page_pool);
		if (page_idx == nr_to_read - lookahead_size)
			SetPageReclaim(pg);
		ret++;
	}

	// The reads' errors are not ours to report: readers find pages that are not uptodate.
	if (ret)
		read_pages(mapping, filp, &page_pool, (unsigned)ret);
	BUG_ON(!list_empty(&page_pool));
	return ret;
}

int ra_submit(file_ra_state *ra, address_space *mapping, file *filp)
{
	return __do_page_cache_readahead(mapping, filp, ra->start, ra->size, ra->async_size);
}

int force_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset,
			       unsigned long nr_to_read)
{
	if (unlikely(!mapping->a_ops->readpage && !mapping->a_ops->readpages))
		return -EINVAL;
	nr_to_read = max_sane_readahead(nr_to_read);
	int ret = 0;
	while (nr_to_read) {
		unsigned long this_chunk = min(nr_to_read, ra_force_chunk);
		int err = __do_page_cache_readahead(mapping, filp, offset, this_chunk, 0);
		if (err < 0)
			return err;
		ret += err;
		offset += this_chunk;
		nr_to_read -= this_chunk;
	}
	return ret;
}

void page_cache_sync_readahead(address_space *mapping, file_ra_state *ra, file *filp,
			       pgoff_t offset, unsigned long req_size)
{
	if (!ra->ra_pages)
		return;
	if (filp && (filp->f_mode & FMODE_RANDOM)) {
		force_page_cache_readahead(mapping, filp, offset, req_size);
		return;
	}
	ondemand_readahead(mapping, ra, filp, false, offset, req_size);
}

void page_cache_async_readahead(address_space *mapping, file_ra_state *ra, file *filp,
				page *pg, pgoff_t offset, unsigned long req_size)
{
	if (!ra->ra_pages)
		return;
	// The bit means reclaim, not readahead, while the page is written out.
	if (PageWriteback(pg))
		return;
	ClearPageReclaim(pg);
	backing_dev_info *bdi = ra_bdi(mapping);
	if (bdi_read_congested(bdi))
		return;
	ondemand_readahead(mapping, ra, filp, true, offset, req_size);
	// The reader already has this page: the new reads need not wait for a queue to fill.
	if (PageUptodate(pg) && bdi->unplug_io_fn)
		bdi->unplug_io_fn(bdi, nullptr);
}

int read_cache_pages(address_space *mapping, list_head *pages, filler_t *filler, void *data)
{
	int ret = 0;
	while (!list_empty(pages)) {
		page *pg = list_entry(pages->prev, page, lru);
		list_del(&pg->lru);
		if (add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL)) {
			read_cache_pages_invalidate_page(mapping, pg);
			continue;
		}
		page_cache_release(pg);
		ret = filler(data, pg);
		if (unlikely(ret)) {
			read_cache_pages_invalidate_pages(mapping, pages);
			break;
		}
		current->ioac.read_bytes += PAGE_CACHE_SIZE;
		ub_io_account_read(PAGE_CACHE_SIZE);
	}
	return ret;
}

void read_cache_pages_invalidate_page(address_space *mapping, page *pg)
{
	if (PagePrivate(pg)) {
		if (!trylock_page(pg))
			BUG();
		pg->mapping = mapping;
		do_invalidatepage(pg, 0);
		pg->mapping = nullptr;
		unlock_page(pg);
	}
	page_cache_release(pg);
}

}  // extern "C"
