// Whole-page reads and write-back for block-mapped files: pages whose blocks are contiguous on
// disk join one bio with their neighbours, so a run of pages reaches the device as one request.
// A page that does not fit (buffers attached, holes before data, scattered blocks) falls back to
// the per-buffer helpers or the mapping's own writepage.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mpage.h>
#include <quorv/pagemap.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

namespace {

constexpr unsigned MAX_BUF_PER_PAGE = PAGE_SIZE / 512;

void zero_page_tail(page *pg, unsigned from)
{
	if (from >= PAGE_SIZE)
		return;
	char *kaddr = (char *)kmap_atomic(pg, KM_USER0);
	memset(kaddr + from, 0, PAGE_SIZE - from);
	kunmap_atomic(kaddr, KM_USER0);
}

// Records a block that get_block filled in itself into the page's buffers, so that the
// per-buffer read finds it done; a page of one block is simply up to date.
void map_buffer_to_page(page *pg, buffer_head *bh, unsigned page_block)
{
	inode *inode = pg->mapping->host;
	if (!page_has_buffers(pg)) {
		if (inode->i_blkbits == PAGE_SHIFT && buffer_uptodate(bh)) {
			SetPageUptodate(pg);
			return;
		}
		create_empty_buffers(pg, 1UL << inode->i_blkbits, 0);
	}
	buffer_head *head = page_buffers(pg);
	buffer_head *page_bh = head;
	unsigned block = 0;
	do {
		if (block == page_block) {
			page_bh->b_state = bh->b_state;
			page_bh->b_bdev = bh->b_bdev;
			page_bh->b_blocknr = bh->b_blocknr;
			break;
		}
		page_bh = page_bh->b_this_page;
		block++;
	} while (page_bh != head);
}

// Maps one page for reading and adds it to the bio being built, sending that bio first when
// the page does not continue it. Returns the bio still being built, or null.
bio *do_mpage_readpage(bio *b, page *pg, unsigned nr_pages, sector_t *last_block_in_bio, buffer_head *map_bh,
		       unsigned long *first_logical_block, get_block_t *get_block)
{
	inode *inode = pg->mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	const unsigned blocksize = 1U << blkbits;
	sector_t blocks[MAX_BUF_PER_PAGE];
	unsigned page_block = 0;
	unsigned first_hole = blocks_per_page;
	block_device *bdev = nullptr;
	bool fully_mapped = true;
	unsigned nblocks;
	sector_t block_in_file, last_block, last_block_in_file;

	if (page_has_buffers(pg))
		goto confused;

	block_in_file = (sector_t)pg->index << (PAGE_SHIFT - blkbits);
	last_block = block_in_file + (sector_t)nr_pages * blocks_per_page;
	last_block_in_file = (sector_t)((i_size_read(inode) + blocksize - 1) >> blkbits);
	if (last_block > last_block_in_file)
		last_block = last_block_in_file;

	// The previous page's mapping may reach into this one.
	nblocks = (unsigned)(map_bh->b_size >> blkbits);
	if (buffer_mapped(map_bh) && block_in_file > *first_logical_block &&
	    block_in_file < *first_logical_block + nblocks) {
		const unsigned map_offset = (unsigned)(block_in_file - *first_logical_block);
		const unsigned last = nblocks - map_offset;
		for (unsigned relative_block = 0;; relative_block++) {
			if (relative_block == last) {
				clear_buffer_mapped(map_bh);
				break;
			}
			if (page_block == blocks_per_page)
				break;
			blocks[page_block] = map_bh->b_blocknr + map_offset + relative_block;
			page_block++;
			block_in_file++;
		}
		bdev = map_bh->b_bdev;
	}

	map_bh->b_page = pg;
	while (page_block < blocks_per_page) {
		map_bh->b_state = 0;
		map_bh->b_size = 0;
		if (block_in_file < last_block) {
			// Ask for the rest of the read at once: one call may map many pages.
			map_bh->b_size = (size_t)(last_block - block_in_file) << blkbits;
			if (get_block(inode, block_in_file, map_bh, 0))
				goto confused;
			*first_logical_block = (unsigned long)block_in_file;
		}
		if (!buffer_mapped(map_bh)) {
			fully_mapped = false;
			if (first_hole == blocks_per_page)
				first_hole = page_block;
			page_block++;
			block_in_file++;
			continue;
		}
		if (buffer_uptodate(map_bh)) {
			// The file system copied the data itself.
			map_buffer_to_page(pg, map_bh, page_block);
			goto confused;
		}
		if (first_hole != blocks_per_page)
			goto confused;  // data after a hole
		if (page_block && blocks[page_block - 1] != map_bh->b_blocknr - 1)
			goto confused;  // not contiguous on disk
		nblocks = (unsigned)(map_bh->b_size >> blkbits);
		for (unsigned relative_block = 0;; relative_block++) {
			if (relative_block == nblocks) {
				clear_buffer_mapped(map_bh);
				break;
			}
			if (page_block == blocks_per_page)
				break;
			blocks[page_block] = map_bh->b_blocknr + relative_block;
			page_block++;
			block_in_file++;
		}
		bdev = map_bh->b_bdev;
	}

	if (first_hole != blocks_per_page) {
		zero_page_tail(pg, first_hole << blkbits);
		if (first_hole == 0) {
			// Wholly a hole: nothing to read.
			SetPageUptodate(pg);
			unlock_page(pg);
			return b;
		}
	} else if (fully_mapped) {
		SetPageMappedToDisk(pg);
	}

	if (b && *last_block_in_bio != blocks[0] - 1)
		b = mpage_bio_submit(READ, b);

	for (;;) {
		bool fresh = false;
		if (!b) {
			int nr_vecs = bio_get_nr_vecs(bdev);
			b = mpage_alloc(bdev, blocks[0] << (blkbits - 9), min_t(int, (int)nr_pages, nr_vecs),
					GFP_KERNEL);
			if (!b)
				goto confused;
			fresh = true;
		}
		const unsigned length = first_hole << blkbits;
		if ((unsigned)bio_add_page(b, pg, length, 0) >= length)
			break;
		if (fresh)
			goto confused;  // an empty bio that takes no page never will
		b = mpage_bio_submit(READ, b);
	}

	nblocks = (unsigned)(map_bh->b_size >> blkbits);
	if ((buffer_boundary(map_bh) && block_in_file - *first_logical_block == nblocks) ||
	    first_hole != blocks_per_page)
		b = mpage_bio_submit(READ, b);
	else
		*last_block_in_bio = blocks[blocks_per_page - 1];
	return b;

confused:
	if (b)
		b = mpage_bio_submit(READ, b);
	if (!PageUptodate(pg))
		block_read_full_page(pg, get_block);
	else
		unlock_page(pg);
	return b;
}

// Maps one dirty page for writing and adds it to the pass's bio; the write_cache_pages callback.
int __mpage_writepage(page *pg, writeback_control *wbc, void *data)
{
	mpage_data *mpd = (mpage_data *)data;
	bio *b = mpd->bio;
	address_space *mapping = pg->mapping;
	inode *inode = mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	const loff_t i_size = i_size_read(inode);
	sector_t blocks[MAX_BUF_PER_PAGE];
	unsigned page_block = 0;
	unsigned first_unmapped = blocks_per_page;
	block_device *bdev = nullptr;
	bool boundary = false;
	sector_t boundary_block = 0;
	block_device *boundary_bdev = nullptr;
	int ret = 0;
	pgoff_t end_index;

	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg);
		buffer_head *bh = head;
		do {
			BUG_ON(buffer_locked(bh));
			if (!buffer_mapped(bh)) {
				// Dirty and unmapped: written through a memory mapping, needs get_block.
				if (buffer_dirty(bh))
					goto confused;
				if (first_unmapped == blocks_per_page)
					first_unmapped = page_block;
				continue;
			}
			if (first_unmapped != blocks_per_page)
				goto confused;
			if (!buffer_dirty(bh) || !buffer_uptodate(bh))
				goto confused;
			if (page_block && bh->b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = bh->b_blocknr;
			boundary = buffer_boundary(bh);
			if (boundary) {
				boundary_block = bh->b_blocknr;
				boundary_bdev = bh->b_bdev;
			}
			bdev = bh->b_bdev;
		} while ((bh = bh->b_this_page) != head);
		if (!first_unmapped)
			goto confused;
	} else {
		BUG_ON(!PageUptodate(pg));
		sector_t block_in_file = (sector_t)pg->index << (PAGE_SHIFT - blkbits);
		const sector_t last_block = (sector_t)((i_size - 1) >> blkbits);
		buffer_head map_bh = {};
		map_bh.b_page = pg;
		while (page_block < blocks_per_page) {
			map_bh.b_state = 0;
			map_bh.b_size = 1UL << blkbits;
			if (mpd->get_block(inode, block_in_file, &map_bh, 1))
				goto confused;
			if (buffer_new(&map_bh))
				unmap_underlying_metadata(map_bh.b_bdev, map_bh.b_blocknr);
			if (buffer_boundary(&map_bh)) {
				boundary_block = map_bh.b_blocknr;
				boundary_bdev = map_bh.b_bdev;
			}
			if (page_block && map_bh.b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = map_bh.b_blocknr;
			boundary = buffer_boundary(&map_bh);
			bdev = map_bh.b_bdev;
			if (block_in_file == last_block)
				break;
			block_in_file++;
		}
		BUG_ON(page_block == 0);
		first_unmapped = page_block;
	}

	end_index = (pgoff_t)(i_size >> PAGE_SHIFT);
	if (pg->index >= end_index) {
		const unsigned offset = (unsigned)(i_size & (PAGE_SIZE - 1));
		if (pg->index > end_index || !offset)
			goto confused;  // wholly past the end
		// The page may be mapped: its part past the end goes out as zeros.
		zero_page_tail(pg, offset);
	}

	if (b && mpd->last_block_in_bio != blocks[0] - 1)
		b = mpage_bio_submit(WRITE, b);

	for (;;) {
		bool fresh = false;
		if (!b) {
			b = mpage_alloc(bdev, blocks[0] << (blkbits - 9), bio_get_nr_vecs(bdev), GFP_NOFS | GFP_HIGH);
			if (!b)
				goto confused;
			fresh = true;
		}
		const unsigned length = first_unmapped << blkbits;
		if ((unsigned)bio_add_page(b, pg, length, 0) >= length)
			break;
		if (fresh)
			goto confused;
		b = mpage_bio_submit(WRITE, b);
	}

	// The page is in the bio: only now may its buffers be clean.
	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg);
		buffer_head *bh = head;
		unsigned counter = 0;
		do {
			if (counter++ == first_unmapped)
				break;
			clear_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
		if (buffer_heads_over_limit && PageUptodate(pg))
			try_to_free_buffers(pg);
	}

	BUG_ON(PageWriteback(pg));
	test_set_page_writeback(pg);
	unlock_page(pg);
	if (boundary || first_unmapped != blocks_per_page) {
		b = mpage_bio_submit(WRITE, b);
		if (boundary_block)
			write_boundary_block(boundary_bdev, boundary_block, 1U << blkbits);
	} else {
		mpd->last_block_in_bio = blocks[blocks_per_page - 1];
	}
	mpd->bio = b;
	return 0;

confused:
	if (b)
		b = mpage_bio_submit(WRITE, b);
	mpd->bio = b;
	if (!mpd->use_writepage)
		return -EAGAIN;
	ret = mapping->a_ops->writepage(pg, wbc);
	mapping_set_error(mapping, ret);
	return ret;
}

}  // namespace

extern "C" {

void mpage_end_io_read(bio *b, int)
{
	const bool uptodate = bio_flagged(b, BIO_STATE_UPTODATE);
	for (int i = b->bi_vcnt - 1; i >= 0; i--) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (uptodate) {
			SetPageUptodate(pg);
		} else {
			ClearPageUptodate(pg);
			SetPageError(pg);
		}
		unlock_page(pg);
	}
	bio_put(b);
}

void mpage_end_io_write(bio *b, int)
{
	const bool uptodate = bio_flagged(b, BIO_STATE_UPTODATE);
	for (int i = b->bi_vcnt - 1; i >= 0; i--) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (!uptodate) {
			SetPageError(pg);
			if (pg->mapping)
				mapping_set_error(pg->mapping, -EIO);
		}
		end_page_writeback(pg);
	}
	bio_put(b);
}

bio *mpage_bio_submit(int rw, bio *b)
{
	b->bi_end_io = rw == WRITE ? mpage_end_io_write : mpage_end_io_read;
	submit_bio(rw, b);
	return nullptr;
}

bio *mpage_alloc(block_device *bdev, sector_t first_sector, int nr_vecs, gfp_t gfp_flags)
{
	bio *b = bio_alloc(gfp_flags, nr_vecs);
	// Reclaim itself writing: a smaller bio beats none.
	if (!b && (current->flags & PF_MEMALLOC)) {
		while (!b && (nr_vecs /= 2))
			b = bio_alloc(gfp_flags, nr_vecs);
	}
	if (b) {
		b->bi_bdev = bdev;
		b->bi_sector = first_sector;
	}
	return b;
}

int mpage_readpages(address_space *mapping, list_head *pages, unsigned nr_pages, get_block_t *get_block)
{
	bio *b = nullptr;
	sector_t last_block_in_bio = 0;
	buffer_head map_bh = {};
	unsigned long first_logical_block = 0;
	for (unsigned page_idx = 0; page_idx < nr_pages; page_idx++) {
		page *pg = list_entry(pages->prev, page, lru);
		list_del(&pg->lru);
		if (!add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL))
			b = do_mpage_readpage(b, pg, nr_pages - page_idx, &last_block_in_bio, &map_bh,
					      &first_logical_block, get_block);
		page_cache_release(pg);
	}
	BUG_ON(!list_empty(pages));
	if (b)
		mpage_bio_submit(READ, b);
	return 0;
}
EXPORT_SYMBOL(mpage_readpages);

int mpage_readpage(page *pg, get_block_t *get_block)
{
	sector_t last_block_in_bio = 0;
	buffer_head map_bh = {};
	unsigned long first_logical_block = 0;
	bio *b = do_mpage_readpage(nullptr, pg, 1, &last_block_in_bio, &map_bh, &first_logical_block, get_block);
	if (b)
		mpage_bio_submit(READ, b);
	return 0;
}
EXPORT_SYMBOL(mpage_readpage);

int mpage_writepages(address_space *mapping, writeback_control *wbc, get_block_t *get_block)
{
	if (!get_block)
		return generic_writepages(mapping, wbc);
	mpage_data mpd = {nullptr, 0, get_block, 1};
	int ret = write_cache_pages(mapping, wbc, __mpage_writepage, &mpd);
	if (mpd.bio)
		mpage_bio_submit(WRITE, mpd.bio);
	return ret;
}
EXPORT_SYMBOL(mpage_writepages);

int mpage_writepage(page *pg, get_block_t *get_block, writeback_control *wbc)
{
	mpage_data mpd = {nullptr, 0, get_block, 0};
	int ret = __mpage_writepage(pg, wbc, &mpd);
	if (mpd.bio)
		mpage_bio_submit(WRITE, mpd.bio);
	return ret;
}
EXPORT_SYMBOL(mpage_writepage);

}  // extern "C"
