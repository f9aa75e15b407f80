// Direct I/O: user pages pinned and put straight into bios, without the page cache, for block
// devices and block-based file systems, waited for or completed as asynchronous I/O.
#include <quorv/aio.h>
#include <quorv/beancounter.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

namespace {

// Carries one direct read or write from a list of user segments to bios and collects the result.
// __blockdev_direct_IO checks alignment and takes the locks, then direct_io_worker runs
// do_direct_IO on each segment, which pins user pages and maps file blocks through get_block.
// Neighbouring blocks are merged twice on the way, first into the current page section and then
// into the current bio. A struct dio holds the state of the whole request; bio_lock guards its
// reference count and the list of finished bios, and whoever drops the last reference completes
// and frees it.
constexpr int DIO_PAGES = 64;
// Every direct write goes out synchronous and unplugging.
constexpr int DIO_WRITE = WRITE | (1 << BIO_RW_SYNCIO) | (1 << BIO_RW_UNPLUG);

// Block numbers in here count I/O blocks of 1 << blkbits bytes, which may be smaller than the file
// system's blocks.
struct dio {
	bio *b;
	struct inode *inode;
	int rw;
	loff_t i_size;
	int lock_type;
	unsigned blkbits;
	// How many bits an I/O block is smaller than a file-system block: 512-byte I/O on 4096-byte
	// blocks gives 12 - 9 = 3, and 0 means equal sizes.
	unsigned blkfactor;
	unsigned start_zero_done;
	// Estimate of the pages still to be added, used to size each new bio.
	int pages_in_io;
	size_t size;
	sector_t block_in_file;
	// I/O blocks left in the current mapping; at 0 the next block needs a get_block call.
	unsigned blocks_available;
	sector_t final_block_in_request;
	unsigned first_block_in_page;
	int boundary;
	int reap_counter;
	get_block_t *get_block;
	dio_iodone_t *end_io;
	// The block right after the bio's last one, so a section that starts there can join the bio.
	sector_t final_block_in_bio;
	sector_t next_block_for_io;
	buffer_head map_bh;
	// The section not yet in a bio, held back so that following blocks of the same page can extend
	// it. It has a page reference of its own.
	page *cur_page;
	unsigned cur_page_offset;
	unsigned cur_page_len;
	sector_t cur_page_block;
	int curr_page;
	int total_pages;
	unsigned long curr_user_address;
	page *pages[DIO_PAGES];
	// pages[head] up to but excluding pages[tail] are pinned and not yet consumed.
	unsigned head;
	unsigned tail;
	// The first failure to pin user pages, kept apart from I/O errors so that blocks already
	// mapped can be finished first.
	int page_errors;
	spinlock_t bio_lock;
	// One for the submitter plus one for each bio in flight.
	unsigned long refcount;
	bio *bio_list;
	task_struct *waiter;
	kiocb *iocb;
	int is_async;
	int io_error;
	ssize_t result;
};

page *dio_zero_page;

// The shared page of zeros that stands in for user pages that could not be pinned.
page *zero_page(void)
{
	if (!dio_zero_page) {
		page *pg = alloc_page(GFP_KERNEL | GFP_ZERO);
		// Two tasks may allocate at once; the exchange lets one page win and the loser frees its
		// own. The winner is kept for later requests.
		if (pg && __sync_val_compare_and_swap(&dio_zero_page, (page *)nullptr, pg) != nullptr)
			__free_pages(pg, 0);
	}
	return dio_zero_page;
}

unsigned dio_pages_present(dio *d) { return d->tail - d->head; }

int dio_refill_pages(dio *d)
{
	// At most 64 pages are pinned at a time; a longer segment comes back here when they are used
	// up.
	int nr_pages = min(d->total_pages - d->curr_page, DIO_PAGES);
	// A read from disk writes into the user's memory, so the write flag is set for READ.
	int ret = get_user_pages_fast(d->curr_user_address, nr_pages, d->rw == READ, &d->pages[0]);
	if (ret < 0 && d->blocks_available && (d->rw & WRITE)) {
		// Blocks already mapped for the write get zeros rather than stale contents.
		page *zp = zero_page();
		if (!d->page_errors)
			d->page_errors = ret;
		if (zp) {
			page_cache_get(zp);
			d->pages[0] = zp;
			d->head = 0;
			d->tail = 1;
			return 0;
		}
	}
	if (ret >= 0) {
		d->curr_user_address += (unsigned long)ret * PAGE_SIZE;
		d->curr_page += ret;
		d->head = 0;
		d->tail = (unsigned)ret;
		ret = 0;
	}
	return ret;
}

page *dio_get_page(dio *d)
{
	if (dio_pages_present(d) == 0) {
		int ret = dio_refill_pages(d);
		if (ret)
			return (page *)ERR_PTR(ret);
		BUG_ON(dio_pages_present(d) == 0);
	}
	// The page's reference passes to the caller, who must release it.
	return d->pages[d->head++];
}

ssize_t dio_complete(dio *d, loff_t offset, ssize_t ret)
{
	// The submitter gets here with -EIOCBQUEUED when every bio finished before it let go of its
	// reference: the outcome is known by now and is returned directly.
	if (ret == -EIOCBQUEUED)
		ret = 0;
	ssize_t transferred = 0;
	if (d->result) {
		transferred = d->result;
		// A read that ran past the size seen at the start reports only up to it.
		if ((d->rw == READ) && ((offset + transferred) > d->i_size))
			transferred = d->i_size - offset;
	}
	if (d->end_io && d->result)
		d->end_io(d->iocb, offset, transferred, d->map_bh.b_private);
	// Pairs with the down_read in __blockdev_direct_IO. For asynchronous I/O this may run in bio
	// completion and not in the task that took it.
	if (d->lock_type == DIO_LOCKING)
		up_read(&d->inode->i_alloc_sem);
	// An error handed in comes first, then a pinning error, then an I/O error; the byte count is
	// returned only if none of them is set.
	if (ret == 0)
		ret = d->page_errors;
	if (ret == 0)
		ret = d->io_error;
	if (ret == 0)
		ret = transferred;
	return ret;
}

int dio_bio_complete(dio *d, bio *b)
{
	const bool uptodate = bio_flagged(b, BIO_STATE_UPTODATE);
	if (!uptodate)
		d->io_error = -EIO;
	for (int i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		// Data read into user pages must survive their reclaim.
		if (d->rw == READ && !PageCompound(pg)) {
			// Asynchronous completion cannot wait for a page lock, so only the flag is set there;
			// the synchronous path runs in the submitter and may sleep.
			if (d->is_async)
				SetPageDirty(pg);
			else
				set_page_dirty_lock(pg);
		}
		page_cache_release(pg);
	}
	bio_put(b);
	return uptodate ? 0 : -EIO;
}

void dio_bio_end_aio(bio *b, int)
{
	dio *d = (dio *)b->bi_private;
	dio_bio_complete(d, b);
	unsigned long flags;
	spin_lock_irqsave(&d->bio_lock, flags);
	unsigned long remaining = --d->refcount;
	// An asynchronous request can still have a waiter, when direct_io_worker decides to wait for
	// it. A count of 1 means that only that waiter's reference is left.
	if (remaining == 1 && d->waiter)
		wake_up_process(d->waiter);
	spin_unlock_irqrestore(&d->bio_lock, flags);
	if (remaining == 0) {
		ssize_t ret = dio_complete(d, d->iocb->ki_pos, 0);
		aio_complete(d->iocb, ret, 0);
		kfree(d);
	}
}

// Completion for requests that are waited for: the bio is only queued, linked through bi_private,
// and the submitter does the page work later in a context that may sleep.
void dio_bio_end_io(bio *b, int)
{
	dio *d = (dio *)b->bi_private;
	unsigned long flags;
	spin_lock_irqsave(&d->bio_lock, flags);
	b->bi_private = d->bio_list;
	d->bio_list = b;
	if (--d->refcount == 1 && d->waiter)
		wake_up_process(d->waiter);
	spin_unlock_irqrestore(&d->bio_lock, flags);
}

void dio_bio_submit(dio *d)
{
	bio *b = d->b;
	b->bi_private = d;
	unsigned long flags;
	spin_lock_irqsave(&d->bio_lock, flags);
	// Counted before submission, since the bio may complete before submit_bio returns.
	d->refcount++;
	spin_unlock_irqrestore(&d->bio_lock, flags);
	// The pages of an asynchronous read are dirtied here, where the page lock can still be waited
	// for.
	if (d->is_async && d->rw == READ) {
		for (int i = 0; i < b->bi_vcnt; i++)
			if (!PageCompound(b->bi_io_vec[i].bv_page))
				set_page_dirty_lock(b->bi_io_vec[i].bv_page);
	}
	submit_bio(d->rw, b);
	d->b = nullptr;
	d->boundary = 0;
}

// Returns a finished bio, or null once none is queued and only the submitter's reference is left.
bio *dio_await_one(dio *d)
{
	unsigned long flags;
	bio *b = nullptr;
	spin_lock_irqsave(&d->bio_lock, flags);
	while (d->refcount > 1 && d->bio_list == nullptr) {
		// The state and the waiter are set under bio_lock, which the completion takes as well, so
		// a wakeup between the test and io_schedule is not lost.
		__set_current_state(TASK_UNINTERRUPTIBLE);
		d->waiter = current;
		spin_unlock_irqrestore(&d->bio_lock, flags);
		io_schedule();
		spin_lock_irqsave(&d->bio_lock, flags);
		d->waiter = nullptr;
	}
	if (d->bio_list) {
		b = d->bio_list;
		d->bio_list = (bio *)b->bi_private;
	}
	spin_unlock_irqrestore(&d->bio_lock, flags);
	return b;
}

void dio_await_completion(dio *d)
{
	bio *b;
	do {
		b = dio_await_one(d);
		if (b)
			dio_bio_complete(d, b);
	} while (b);
}

// Collects finished bios once in a while, so that a large request does not keep all its bios and
// pages until the end. An I/O error found here stops further submission.
int dio_bio_reap(dio *d)
{
	int ret = 0;
	if (d->reap_counter++ >= 64) {
		while (d->bio_list) {
			unsigned long flags;
			spin_lock_irqsave(&d->bio_lock, flags);
			// Only the submitter takes entries off the list and completions only add, so the list
			// seen as non-empty by the loop still is under the lock.
			bio *b = d->bio_list;
			d->bio_list = (bio *)b->bi_private;
			spin_unlock_irqrestore(&d->bio_lock, flags);
			int ret2 = dio_bio_complete(d, b);
			if (ret == 0)
				ret = ret2;
		}
		d->reap_counter = 0;
	}
	return ret;
}

int dio_new_bio(dio *d, sector_t start_sector)
{
	int ret = dio_bio_reap(d);
	if (ret)
		return ret;
	// Turns I/O blocks into 512-byte sectors: with blkbits 12, block 10 becomes sector 80.
	sector_t sector = start_sector << (d->blkbits - 9);
	int nr_pages = min(d->pages_in_io, bio_get_nr_vecs(d->map_bh.b_bdev));
	BUG_ON(nr_pages <= 0);
	bio *b = bio_alloc(GFP_KERNEL, nr_pages);
	b->bi_bdev = d->map_bh.b_bdev;
	b->bi_sector = sector;
	b->bi_end_io = d->is_async ? dio_bio_end_aio : dio_bio_end_io;
	d->b = b;
	d->boundary = 0;
	return 0;
}

int dio_bio_add_page(dio *d)
{
	int ret = bio_add_page(d->b, d->cur_page, d->cur_page_len, d->cur_page_offset);
	// bio_add_page takes the whole section or nothing. The bio gets its own page reference,
	// released in dio_bio_complete.
	if (ret == (int)d->cur_page_len) {
		// A page split into several sections is counted off once, with the section that reaches
		// its end.
		if ((d->cur_page_len + d->cur_page_offset) == PAGE_SIZE)
			d->pages_in_io--;
		page_cache_get(d->cur_page);
		d->final_block_in_bio = d->cur_page_block + (d->cur_page_len >> d->blkbits);
		return 0;
	}
	return 1;
}

int dio_send_cur_page(dio *d)
{
	int ret = 0;
	if (d->b) {
		// Not contiguous with the bio being built, or the mapping said to stop here.
		if (d->final_block_in_bio != d->cur_page_block || d->boundary)
			dio_bio_submit(d);
	}
	if (d->b == nullptr) {
		ret = dio_new_bio(d, d->cur_page_block);
		if (ret)
			return ret;
	}
	// The bio is full: send it and start another. An empty bio must accept one section, hence the
	// BUG_ON.
	if (dio_bio_add_page(d) != 0) {
		dio_bio_submit(d);
		ret = dio_new_bio(d, d->cur_page_block);
		if (ret == 0) {
			ret = dio_bio_add_page(d);
			BUG_ON(ret != 0);
		}
	}
	return ret;
}

// Queues len bytes of pg for block blocknr. The data may stay in cur_page until a later call or
// the end of direct_io_worker sends it.
int submit_page_section(dio *d, page *pg, unsigned offset, unsigned len, sector_t blocknr)
{
	if (d->rw & WRITE) {
		ub_io_account_write(len);
		current->ioac.write_bytes += len;
	}
	int ret = 0;
	// Grows the waiting section if the new one follows it both in the page and on disk.
	if (d->cur_page == pg && d->cur_page_offset + d->cur_page_len == offset &&
	    d->cur_page_block + (d->cur_page_len >> d->blkbits) == blocknr) {
		d->cur_page_len += len;
		// The mapping announced a boundary, so the section goes out now instead of waiting for
		// more.
		if (d->boundary) {
			ret = dio_send_cur_page(d);
			page_cache_release(d->cur_page);
			d->cur_page = nullptr;
		}
		return ret;
	}
	if (d->cur_page) {
		ret = dio_send_cur_page(d);
		page_cache_release(d->cur_page);
		d->cur_page = nullptr;
		if (ret)
			return ret;
	}
	page_cache_get(pg);
	d->cur_page = pg;
	d->cur_page_offset = offset;
	d->cur_page_len = len;
	d->cur_page_block = blocknr;
	return ret;
}

void clean_blockdev_aliases(dio *d)
{
	unsigned nblocks = (unsigned)(d->map_bh.b_size >> d->inode->i_blkbits);
	// Freshly allocated blocks may still have old buffers in the block device's cache; writing
	// those back later would overwrite the new data.
	for (unsigned i = 0; i < nblocks; i++)
		unmap_underlying_metadata(d->map_bh.b_bdev, d->map_bh.b_blocknr + i);
}

// Zeroes the part of a newly allocated file-system block that the request does not cover, before
// its start or, with end set, after its end. Otherwise old disk contents would become readable.
void dio_zero_block(dio *d, int end)
{
	// Set even if nothing needs zeroing, as only the first block of a request can start inside a
	// file-system block.
	d->start_zero_done = 1;
	if (!d->blkfactor || !buffer_new(&d->map_bh))
		return;
	unsigned dio_blocks_per_fs_block = 1U << d->blkfactor;
	unsigned this_chunk_blocks = (unsigned)(d->block_in_file & (dio_blocks_per_fs_block - 1));
	if (!this_chunk_blocks)
		return;
	// With 8 I/O blocks to a file-system block and block_in_file 13, 5 blocks precede the position
	// and the remaining 3 are zeroed at the end.
	if (end)
		this_chunk_blocks = dio_blocks_per_fs_block - this_chunk_blocks;
	unsigned this_chunk_bytes = this_chunk_blocks << d->blkbits;
	page *zp = zero_page();
	if (!zp)
		return;
	if (submit_page_section(d, zp, 0, this_chunk_bytes, d->next_block_for_io))
		return;
	d->next_block_for_io += this_chunk_blocks;
}

int get_more_blocks(dio *d)
{
	// After a pinning failure no new blocks are mapped, so the request ends with the mapping it
	// already had.
	int ret = d->page_errors;
	if (ret)
		return ret;
	buffer_head *map_bh = &d->map_bh;
	sector_t fs_startblk = d->block_in_file >> d->blkfactor;
	// The rest of the segment in I/O blocks, rounded up to whole file-system blocks.
	unsigned long dio_count = (unsigned long)(d->final_block_in_request - d->block_in_file);
	unsigned long fs_count = dio_count >> d->blkfactor;
	unsigned long blkmask = (1UL << d->blkfactor) - 1;
	// With blkfactor 3, 10 I/O blocks need two file-system blocks, so 8192 bytes are asked for
	// when i_blkbits is 12.
	if (dio_count & blkmask)
		fs_count++;
	map_bh->b_state = 0;
	map_bh->b_size = fs_count << d->inode->i_blkbits;
	int create = d->rw & WRITE;
	// Inside the file nothing is allocated, so a hole comes back unmapped and the write falls back
	// to the caller. Past the end a DIO_LOCKING write may allocate.
	if (d->lock_type == DIO_LOCKING) {
		if (d->block_in_file < (sector_t)(i_size_read(d->inode) >> d->blkbits))
			create = 0;
	} else if (d->lock_type == DIO_NO_LOCKING) {
		create = 0;
	}
	ret = d->get_block(d->inode, fs_startblk, map_bh, create);
	return ret;
}

// Maps one segment block by block. block_in_file and final_block_in_request tell the caller how
// far it got, whether it stops on an error, at a hole or at the end of the file.
int do_direct_IO(dio *d)
{
	const unsigned blkbits = d->blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	int ret = 0;
	while (d->block_in_file < d->final_block_in_request) {
		page *pg = dio_get_page(d);
		if (IS_ERR(pg)) {
			ret = (int)PTR_ERR(pg);
			goto out;
		}
		while (d->block_in_file < d->final_block_in_request && d->first_block_in_page < blocks_per_page) {
			buffer_head *map_bh = &d->map_bh;
			if (d->blocks_available == 0) {
				ret = get_more_blocks(d);
				if (ret) {
					page_cache_release(pg);
					goto out;
				}
				if (!buffer_mapped(map_bh))
					goto do_holes;
				d->blocks_available = (unsigned)(map_bh->b_size >> d->blkbits);
				d->next_block_for_io = map_bh->b_blocknr << d->blkfactor;
				if (buffer_new(map_bh))
					clean_blockdev_aliases(d);
				if (!d->blkfactor)
					goto do_holes;
				unsigned blkmask = (1U << d->blkfactor) - 1;
				unsigned dio_remainder = (unsigned)(d->block_in_file & blkmask);
				// A new block's start is zeroed on disk, so its position is not skipped.
				if (!buffer_new(map_bh))
					d->next_block_for_io += dio_remainder;
				// Block 11 with blkfactor 3 lies 3 blocks into its file-system block, so a mapping
				// of 8 leaves 5. For a new block dio_zero_block writes those 3 and moves the disk
				// position past them.
				d->blocks_available -= dio_remainder;
			}
do_holes:
			if (!buffer_mapped(map_bh)) {
				if (d->rw & WRITE) {
					page_cache_release(pg);
					return -ENOTBLK;
				}
				// Rounding up keeps a partial last block inside the file: size 1000 with 512-byte
				// blocks gives 1024, so blocks 0 and 1 are read and block 2 is the end.
				loff_t i_size_aligned = ALIGN(i_size_read(d->inode), (loff_t)1 << blkbits);
				if ((loff_t)d->block_in_file >= i_size_aligned >> blkbits) {
					page_cache_release(pg);
					goto out;
				}
				char *kaddr = (char *)kmap_atomic(pg, KM_USER0);
				// A hole within the file reads as zeros, one block at a time, without any disk
				// access.
				memset(kaddr + (d->first_block_in_page << blkbits), 0, 1U << blkbits);
				kunmap_atomic(kaddr, KM_USER0);
				d->block_in_file++;
				d->first_block_in_page++;
				goto next_block;
			}
			if (unlikely(d->blkfactor && !d->start_zero_done))
				dio_zero_block(d, 0);
			{
				// The chunk is the smallest of what the mapping, the page and the segment have
				// left.
				unsigned this_chunk_blocks = d->blocks_available;
				unsigned u = blocks_per_page - d->first_block_in_page;
				if (this_chunk_blocks > u)
					this_chunk_blocks = u;
				u = (unsigned)(d->final_block_in_request - d->block_in_file);
				if (this_chunk_blocks > u)
					this_chunk_blocks = u;
				unsigned this_chunk_bytes = this_chunk_blocks << blkbits;
				BUG_ON(this_chunk_bytes == 0);
				d->boundary = buffer_boundary(map_bh);
				ret = submit_page_section(d, pg, d->first_block_in_page << blkbits, this_chunk_bytes,
							  d->next_block_for_io);
				if (ret) {
					page_cache_release(pg);
					goto out;
				}
				d->next_block_for_io += this_chunk_blocks;
				d->block_in_file += this_chunk_blocks;
				d->first_block_in_page += this_chunk_blocks;
				d->blocks_available -= this_chunk_blocks;
			}
next_block:
			BUG_ON(d->block_in_file > d->final_block_in_request);
			if (d->block_in_file == d->final_block_in_request)
				break;
		}
		// The section and the bio hold references of their own, so the pin from dio_get_page can
		// go.
		page_cache_release(pg);
		d->first_block_in_page = 0;
	}
out:
	return ret;
}

void dio_cleanup(dio *d)
{
	// Releases pages that were pinned but never used, as after an early stop. No refill can
	// happen, since the loop runs only while some are present.
	while (dio_pages_present(d))
		page_cache_release(dio_get_page(d));
}

ssize_t direct_io_worker(int rw, kiocb *iocb, inode *inode, const iovec *iov, loff_t offset,
			 unsigned long nr_segs, unsigned blkbits, get_block_t get_block, dio_iodone_t end_io, dio *d)
{
	unsigned long user_addr;
	ssize_t ret = 0;
	ssize_t ret2;
	size_t bytes;
	d->inode = inode;
	d->rw = rw;
	d->blkbits = blkbits;
	d->blkfactor = inode->i_blkbits - blkbits;
	d->block_in_file = (sector_t)(offset >> blkbits);
	d->get_block = get_block;
	d->end_io = end_io;
	// No real block has this number, so nothing appears contiguous before the first section is
	// sent.
	d->final_block_in_bio = (sector_t)-1;
	d->next_block_for_io = (sector_t)-1;
	d->iocb = iocb;
	d->i_size = i_size_read(inode);
	spin_lock_init(&d->bio_lock);
	d->refcount = 1;
	if (unlikely(d->blkfactor))
		d->pages_in_io = 2;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		user_addr = (unsigned long)iov[seg].iov_base;
		// Counts the pages touched, not the length: 1024 bytes starting 3584 into a page need 2.
		d->pages_in_io += (int)(((user_addr + iov[seg].iov_len + PAGE_SIZE - 1) / PAGE_SIZE - user_addr / PAGE_SIZE));
	}
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		user_addr = (unsigned long)iov[seg].iov_base;
		d->size += bytes = iov[seg].iov_len;
		d->first_block_in_page = (unsigned)((user_addr & (PAGE_SIZE - 1)) >> blkbits);
		d->final_block_in_request = d->block_in_file + (bytes >> blkbits);
		d->head = 0;
		d->tail = 0;
		d->curr_page = 0;
		d->total_pages = 0;
		if (user_addr & (PAGE_SIZE - 1)) {
			d->total_pages++;
			// This may wrap for a short segment, and the rounding below undoes it: 512 bytes at
			// offset 512 give -3072, plus 4095 is 1023, which adds 0 pages to the 1 already
			// counted.
			bytes -= PAGE_SIZE - (user_addr & (PAGE_SIZE - 1));
		}
		d->total_pages += (int)((bytes + PAGE_SIZE - 1) / PAGE_SIZE);
		d->curr_user_address = user_addr;
		ret = do_direct_IO(d);
		// Only the part that was reached counts: 8192 bytes with 4 blocks of 512 left over add
		// 6144.
		d->result += (ssize_t)iov[seg].iov_len -
			     (ssize_t)((d->final_block_in_request - d->block_in_file) << blkbits);
		if (ret) {
			dio_cleanup(d);
			break;
		}
	}
	// A write that met a hole has done what it could: the caller goes on buffered.
	if (ret == -ENOTBLK && (rw & WRITE))
		ret = 0;
	dio_zero_block(d, 1);
	if (d->cur_page) {
		ret2 = dio_send_cur_page(d);
		if (ret == 0)
			ret = ret2;
		page_cache_release(d->cur_page);
		d->cur_page = nullptr;
	}
	if (d->b)
		dio_bio_submit(d);
	{
		backing_dev_info *bdi = inode->i_mapping->backing_dev_info;
		// Starts the queued requests now; otherwise the wait below could be for I/O still held
		// back by plugging.
		if (bdi && bdi->unplug_io_fn)
			bdi->unplug_io_fn(bdi, nullptr);
	}
	dio_cleanup(d);
	// The block lookups are over, which is what i_mutex was held for, so the wait for the bios
	// runs without it.
	if (rw == READ && d->lock_type == DIO_LOCKING)
		mutex_unlock(&inode->i_mutex);
	// Only a request that was mapped in full may be left to finish on its own; a short or failed
	// one is waited for, so that its exact result can be returned.
	if (d->is_async && ret == 0 && d->result && d->result == (ssize_t)d->size)
		ret = -EIOCBQUEUED;
	if (ret != -EIOCBQUEUED)
		dio_await_completion(d);
	unsigned long flags;
	spin_lock_irqsave(&d->bio_lock, flags);
	// Under bio_lock exactly one side sees the count reach 0. If a bio is still in flight its
	// completion finishes and frees d, so d must not be touched after this.
	ret2 = (ssize_t)--d->refcount;
	spin_unlock_irqrestore(&d->bio_lock, flags);
	if (ret2 == 0) {
		ret = dio_complete(d, offset, ret);
		kfree(d);
	} else {
		BUG_ON(ret != -EIOCBQUEUED);
	}
	return ret;
}

}  // namespace

extern "C" {

ssize_t __blockdev_direct_IO(int rw, kiocb *iocb, inode *inode, block_device *bdev, const iovec *iov, loff_t offset,
			     unsigned long nr_segs, get_block_t get_block, dio_iodone_t end_io, int dio_lock_type)
{
	if (rw & WRITE)
		rw = DIO_WRITE;
	unsigned i_blkbits = inode->i_blkbits;
	unsigned blkbits = i_blkbits;
	unsigned blocksize_mask = (1U << blkbits) - 1;
	ssize_t retval = -EINVAL;
	loff_t end = offset;
	dio *d;
	int release_i_mutex = 0;
	// If the offset does not fit the file system's block size, the device's logical block size is
	// tried. For 512 bytes ffs gives 10, hence blkbits 9; without a device the request is refused.
	if (offset & blocksize_mask) {
		if (bdev)
			blkbits = (unsigned)ffs((int)bdev_logical_block_size(bdev)) - 1;
		blocksize_mask = (1U << blkbits) - 1;
		if (offset & blocksize_mask)
			return retval;
	}
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		unsigned long addr = (unsigned long)iov[seg].iov_base;
		size_t size = iov[seg].iov_len;
		end += (loff_t)size;
		// One segment with finer alignment switches the whole request to the smaller block size.
		if ((addr & blocksize_mask) || (size & blocksize_mask)) {
			if (bdev)
				blkbits = (unsigned)ffs((int)bdev_logical_block_size(bdev)) - 1;
			blocksize_mask = (1U << blkbits) - 1;
			if ((addr & blocksize_mask) || (size & blocksize_mask))
				return retval;
		}
	}
	d = (dio *)kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	d->lock_type = dio_lock_type;
	if (dio_lock_type != DIO_NO_LOCKING) {
		if (rw == READ && end > offset) {
			address_space *mapping = iocb->ki_filp->f_mapping;
			if (dio_lock_type != DIO_OWN_LOCKING)
				mutex_lock(&inode->i_mutex);
			// The read bypasses the page cache, so dirty cached data in the range must reach the
			// disk first.
			retval = filemap_write_and_wait_range(mapping, offset, end - 1);
			if (retval) {
				if (dio_lock_type != DIO_OWN_LOCKING)
					mutex_unlock(&inode->i_mutex);
				kfree(d);
				return retval;
			}
			if (dio_lock_type == DIO_OWN_LOCKING) {
				mutex_unlock(&inode->i_mutex);
				// Despite its name, this flag means that i_mutex was released here and has to be
				// taken again before returning.
				release_i_mutex = 1;
			}
		}
		// Keeps truncation from freeing the blocks while I/O on them is in flight; dio_complete
		// releases it.
		if (dio_lock_type == DIO_LOCKING)
			down_read(&inode->i_alloc_sem);
	}
	// A write that extends the file is always waited for.
	d->is_async = !is_sync_kiocb(iocb) && !((rw & WRITE) && (end > i_size_read(inode)));
	retval = direct_io_worker(rw, iocb, inode, iov, offset, nr_segs, blkbits, get_block, end_io, d);
	if (unlikely((rw & WRITE) && retval < 0 && dio_lock_type == DIO_LOCKING)) {
		// Blocks the failed write instantiated past the end are given back, not only its pages.
		loff_t isize = i_size_read(inode);
		if (end > isize)
			vmtruncate(inode, isize);
	}
	if (rw == READ && dio_lock_type == DIO_LOCKING)
		release_i_mutex = 0;
	if (release_i_mutex)
		mutex_lock(&inode->i_mutex);
	return retval;
}

}  // extern "C"
