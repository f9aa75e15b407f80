// The page-cache operations of block-based mappings built from a get_block function: reading a
// page, writing it back, and preparing and committing writes into it.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

namespace {

// The write-begin flag of a write that only expands the file (beside the page cache's).
constexpr unsigned AOP_FLAG_CONT_EXPAND = 0x0002;

// Zeroes bytes [from, to) of the page through a temporary mapping.
void zero_range(page *pg, unsigned from, unsigned to)
{
	if (from >= to)
		return;
	char *kaddr = (char *)kmap_atomic(pg, KM_USER0);
	memset(kaddr + from, 0, to - from);
	kunmap_atomic(kaddr, KM_USER0);
}

// Cuts blocks instantiated past the end of the file by a failed write.
void cut_beyond_size(inode *inode)
{
	truncate_inode_pages(inode->i_mapping, i_size_read(inode));
}

// On success, each block touched by [from, to) is mapped and its bytes outside the range are
// valid, so the caller can copy its data in. A fresh block gets zeros around the range, an old
// block written in part is read, and one covered whole is not read. With 4096-byte pages,
// 1024-byte blocks and a write to [1500, 3072), blocks 0 and 3 are passed over, block 1 is read
// for bytes 1024 to 1499, and block 2 is only mapped.
int __block_prepare_write(inode *inode, page *pg, unsigned from, unsigned to, get_block_t *get_block)
{
	BUG_ON(!PageLocked(pg));
	BUG_ON(from > PAGE_SIZE || to > PAGE_SIZE || from > to);
	const unsigned blocksize = 1U << inode->i_blkbits;
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, blocksize, 0);
	buffer_head *head = page_buffers(pg);
	// One slot for each buffer at the smallest block size, 512 bytes.
	buffer_head *wait[PAGE_SIZE / 512];
	buffer_head **wait_bh = wait;
	int err = 0;
	sector_t block = (sector_t)pg->index << (PAGE_SHIFT - inode->i_blkbits);
	unsigned block_start = 0, block_end;
	buffer_head *bh = head;
	// The buffers form a ring, so bh equals head at the start and again after a full turn;
	// block_start is 0 only at the start, which tells the two apart. A continue in the body still
	// runs the step that advances block, block_start and bh together.
	for (; bh != head || !block_start; block++, block_start = block_end, bh = bh->b_this_page) {
		block_end = block_start + blocksize;
		if (block_end <= from || block_start >= to) {
			if (PageUptodate(pg) && !buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			continue;
		}
		// A flag left over from an earlier write would make page_zero_new_buffers wipe valid bytes
		// should this write fail.
		if (buffer_new(bh))
			clear_buffer_new(bh);
		if (!buffer_mapped(bh)) {
			WARN_ON(bh->b_size != blocksize);
			err = get_block(inode, block, bh, 1);
			if (err)
				break;
			if (buffer_new(bh)) {
				// The fresh block may have held metadata before, and a dirty buffer for it in the
				// block device's cache must not be written over the new file data.
				unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
				// The page in memory is valid but the fresh block on disk holds none of it, so the
				// whole buffer is dirtied now, including bytes this write leaves alone.
				if (PageUptodate(pg)) {
					clear_buffer_new(bh);
					set_buffer_uptodate(bh);
					mark_buffer_dirty(bh);
					continue;
				}
				if (block_end > to)
					zero_range(pg, to, block_end);
				if (block_start < from)
					zero_range(pg, block_start, from);
				continue;
			}
		}
		if (PageUptodate(pg)) {
			if (!buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			continue;
		}
		if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh) &&
		    (block_start < from || block_end > to)) {
			ll_rw_block(READ, 1, &bh);
			*wait_bh++ = bh;
		}
	}
	// The reads were started together and are collected here, even when get_block failed midway,
	// so none of them is still filling the page while the error path zeroes it. A buffer that is
	// still not valid after the wait means that its read failed.
	while (wait_bh > wait) {
		wait_on_buffer(*--wait_bh);
		if (!buffer_uptodate(*wait_bh))
			err = -EIO;
	}
	if (unlikely(err))
		page_zero_new_buffers(pg, from, to);
	return err;
}

// Marks whole blocks valid and dirty although the range may cover them in part, which relies on
// __block_prepare_write having filled the rest. Buffers outside the range only decide whether the
// page as a whole is valid: one that is not keeps the page flag unset.
int __block_commit_write(inode *inode, page *pg, unsigned from, unsigned to)
{
	bool partial = false;
	const unsigned blocksize = 1U << inode->i_blkbits;
	unsigned block_start = 0, block_end;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	for (; bh != head || !block_start; block_start = block_end, bh = bh->b_this_page) {
		block_end = block_start + blocksize;
		if (block_end <= from || block_start >= to) {
			if (!buffer_uptodate(bh))
				partial = true;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		clear_buffer_new(bh);
	}
	// A page whose buffers are all valid now is valid as a whole.
	if (!partial)
		SetPageUptodate(pg);
	return 0;
}


// Zeroes [zerofrom, zerofrom + len) of page curidx through the mapping's own write path.
int zero_through_pagecache(file *file, address_space *mapping, pgoff_t curidx, unsigned zerofrom, unsigned len)
{
	const loff_t pos = (loff_t)curidx << PAGE_SHIFT | zerofrom;
	page *pg;
	void *fsdata;
	int err = pagecache_write_begin(file, mapping, pos, len, AOP_FLAG_UNINTERRUPTIBLE, &pg, &fsdata);
	if (err)
		return err;
	zero_range(pg, zerofrom, zerofrom + len);
	err = pagecache_write_end(file, mapping, pos, len, len, pg, fsdata);
	if (err < 0)
		return err;
	// The full length was reported as copied, so a shorter positive result would mean that bytes
	// counted as zeroed were not accepted.
	BUG_ON(err != (int)len);
	return 0;
}

// Rounds *bytes up to a block boundary where it lies inside a block.
void round_to_block(loff_t *bytes, unsigned blocksize)
{
	// blocksize is a power of two, so the mask finds the offset inside the block. With 1024-byte
	// blocks, 1500 becomes 2047 and then 2048, while 2048 stays as it is.
	if (*bytes & (blocksize - 1)) {
		*bytes |= (blocksize - 1);
		(*bytes)++;
	}
}

// Writes zeros from *bytes up to pos, page by page, rounding *bytes up to a block boundary
// where it lies inside a block; the file system advances *bytes as it allocates.
int cont_expand_zero(file *file, address_space *mapping, loff_t pos, loff_t *bytes)
{
	inode *inode = mapping->host;
	const unsigned blocksize = 1U << inode->i_blkbits;
	const pgoff_t index = (pgoff_t)(pos >> PAGE_SHIFT);
	const unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
	pgoff_t curidx;
	// With 4096-byte pages, 1024-byte blocks, *bytes = 1500 and pos = 9000, the first turn zeroes
	// [1500, 4096) of page 0 and the next one all of page 1; the last page then gets [0, 808). The
	// loop ends only because the write path moves *bytes on, so it is read again on each turn.
	// zerofrom is taken before the rounding, or bytes 1500 to 2047 would be missed.
	while (index > (curidx = (pgoff_t)((*bytes) >> PAGE_SHIFT))) {
		const unsigned zerofrom = (unsigned)(*bytes & (PAGE_SIZE - 1));
		round_to_block(bytes, blocksize);
		int err = zero_through_pagecache(file, mapping, curidx, zerofrom, PAGE_SIZE - zerofrom);
		if (err)
			return err;
		balance_dirty_pages_ratelimited(mapping);
	}
	if (index == curidx) {
		const unsigned zerofrom = (unsigned)(*bytes & (PAGE_SIZE - 1));
		// The new data starts at or before the end of what is already initialised, so there is no
		// gap to fill.
		if (offset <= zerofrom)
			return 0;
		round_to_block(bytes, blocksize);
		return zero_through_pagecache(file, mapping, curidx, zerofrom, offset - zerofrom);
	}
	return 0;
}

}  // namespace

extern "C" {

// Works in passes over the buffer ring: map what is dirty, lock and mark what will be written,
// then submit. Mapping comes first because it can fail, and at that point no buffer has been
// locked or submitted. The page comes in locked and leaves unlocked, with write-back ended either
// by the completions or here if nothing was submitted.
int __block_write_full_page(inode *inode, page *pg, get_block_t *get_block, writeback_control *wbc,
			    bh_end_io_t *handler)
{
	int err = 0;
	int nr_underway = 0;
	const int write_op = wbc->sync_mode == WB_SYNC_ALL ? DIR_WRITE_SYNC : WRITE;
	BUG_ON(!PageLocked(pg));
	// The last block that holds file data. With 1024-byte blocks a size of 5000 gives 4999 >> 10 =
	// 4, and a size of 4096 gives 3, not 4, thanks to the subtraction.
	const sector_t last_block = (sector_t)((i_size_read(inode) - 1) >> inode->i_blkbits);
	// A page without buffers is taken as valid and dirty throughout, so its new buffers start that
	// way and all blocks within the file get written.
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, 1UL << inode->i_blkbits, (1UL << BH_Dirty) | (1UL << BH_Uptodate));
	sector_t block = (sector_t)pg->index << (PAGE_SHIFT - inode->i_blkbits);
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	do {
		if (block > last_block) {
			// Past the end: zeroed by the caller, nothing to write.
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || buffer_delay(bh)) && buffer_dirty(bh)) {
			WARN_ON(bh->b_size != (1UL << inode->i_blkbits));
			err = get_block(inode, block, bh, 1);
			if (err)
				goto recover;
			clear_buffer_delay(bh);
			if (buffer_new(bh)) {
				clear_buffer_new(bh);
				unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
			}
		}
		bh = bh->b_this_page;
		block++;
	} while (bh != head);
	do {
		if (!buffer_mapped(bh))
			continue;
		// Write-back that must be complete, or that may block, waits for the buffer. Otherwise a
		// busy buffer is skipped and the page is dirtied again, so that a later pass picks it up.
		if (wbc->sync_mode != WB_SYNC_NONE || !wbc->nonblocking) {
			lock_buffer(bh);
		} else if (!trylock_buffer(bh)) {
			redirty_page_for_writepage(wbc, pg);
			continue;
		}
		if (test_clear_buffer_dirty(bh))
			mark_buffer_async_write_endio(bh, handler);
		else
			unlock_buffer(bh);
	} while ((bh = bh->b_this_page) != head);
	BUG_ON(PageWriteback(pg));
	// Set before the first submission, because a completion can arrive at once and ends the
	// write-back of the page.
	test_set_page_writeback(pg);
	do {
		// Read before submit_bh: after the last submission the I/O may finish and the buffers may
		// be freed, so bh must not be followed any more.
		buffer_head *next = bh->b_this_page;
		if (buffer_async_write(bh)) {
			submit_bh(write_op, bh);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(pg);
	err = 0;
done:
	// Everything was written by hand meanwhile: the write-back ends at once.
	if (nr_underway == 0)
		end_page_writeback(pg);
	return err;

// get_block failed before anything was submitted. Buffers that already have a place on disk are
// still written, so that fresh blocks do not keep stale contents; the others lose their dirty flag
// and their data. The error is recorded on the page and the mapping, and err keeps its value for
// the return.
recover:
	bh = head;
	do {
		if (buffer_mapped(bh) && buffer_dirty(bh) && !buffer_delay(bh)) {
			lock_buffer(bh);
			mark_buffer_async_write_endio(bh, handler);
		} else {
			clear_buffer_dirty(bh);
		}
	} while ((bh = bh->b_this_page) != head);
	SetPageError(pg);
	BUG_ON(PageWriteback(pg));
	mapping_set_error(pg->mapping, err);
	test_set_page_writeback(pg);
	do {
		buffer_head *next = bh->b_this_page;
		if (buffer_async_write(bh)) {
			clear_buffer_dirty(bh);
			submit_bh(write_op, bh);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(pg);
	goto done;
}

// Sorts the buffers into those already valid, holes that are zeroed in memory, and those collected
// in arr for reading. The page comes in locked; it is unlocked here if there is nothing to read,
// otherwise by the completion of the last read.
int block_read_full_page(page *pg, get_block_t *get_block)
{
	inode *inode = pg->mapping->host;
	buffer_head *arr[PAGE_SIZE / 512];
	int nr = 0;
	bool fully_mapped = true;
	BUG_ON(!PageLocked(pg));
	const unsigned blocksize = 1U << inode->i_blkbits;
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, blocksize, 0);
	buffer_head *head = page_buffers(pg);
	sector_t iblock = (sector_t)pg->index << (PAGE_SHIFT - inode->i_blkbits);
	// One past the last block with data, hence the rounding up: with 1024-byte blocks a size of
	// 5000 gives 6023 >> 10 = 5, so blocks 0 to 4 are looked up.
	const sector_t lblock = (sector_t)((i_size_read(inode) + blocksize - 1) >> inode->i_blkbits);
	buffer_head *bh = head;
	unsigned i = 0;
	do {
		if (buffer_uptodate(bh))
			continue;
		if (!buffer_mapped(bh)) {
			int err = 0;
			fully_mapped = false;
			if (iblock < lblock) {
				WARN_ON(bh->b_size != blocksize);
				err = get_block(inode, iblock, bh, 0);
				if (err)
					SetPageError(pg);
			}
			if (!buffer_mapped(bh)) {
				// A hole or past the end reads as zeros.
				zero_range(pg, i * blocksize, (i + 1) * blocksize);
				// After a failed lookup the zeros are not the file's data, so the buffer stays
				// invalid and the page error set above keeps the page from being marked valid.
				if (!err)
					set_buffer_uptodate(bh);
				continue;
			}
			if (buffer_uptodate(bh))
				continue;
		}
		arr[nr++] = bh;
	} while (i++, iblock++, (bh = bh->b_this_page) != head);
	if (fully_mapped)
		SetPageMappedToDisk(pg);
	if (!nr) {
		if (!PageError(pg))
			SetPageUptodate(pg);
		unlock_page(pg);
		return 0;
	}
	// All buffers are locked and marked before any is submitted, because a completion looks at the
	// marks of the others to tell whether the page is finished. Submitting earlier could unlock
	// the page too soon.
	for (i = 0; i < (unsigned)nr; i++) {
		lock_buffer(arr[i]);
		mark_buffer_async_read(arr[i]);
	}
	for (i = 0; i < (unsigned)nr; i++) {
		bh = arr[i];
		// The buffer may have been filled by someone else while this call waited for its lock; its
		// completion is then run by hand so that the page is still finished.
		if (buffer_uptodate(bh))
			bh->b_end_io(bh, 1);
		else
			submit_bh(READ, bh);
	}
	return 0;
}
EXPORT_SYMBOL(block_read_full_page);

int block_write_full_page_endio(page *pg, get_block_t *get_block, writeback_control *wbc, bh_end_io_t *handler)
{
	inode *const inode = pg->mapping->host;
	const loff_t i_size = i_size_read(inode);
	const pgoff_t end_index = (pgoff_t)(i_size >> PAGE_SHIFT);
	if (pg->index < end_index)
		return __block_write_full_page(inode, pg, get_block, wbc, handler);
	// With 4096-byte pages, a size of 5000 gives end_index 1 and offset 904, so page 1 is zeroed
	// from byte 904. A size of 8192 gives end_index 2 and offset 0, so page 2 holds no file data
	// at all.
	const unsigned offset = (unsigned)(i_size & (PAGE_SIZE - 1));
	if (pg->index >= end_index + 1 || !offset) {
		// Wholly past the end: truncated meanwhile.
		do_invalidatepage(pg, 0);
		unlock_page(pg);
		return 0;
	}
	// The page straddling the end may be mapped: its tail must go out as zeros.
	zero_range(pg, offset, PAGE_SIZE);
	return __block_write_full_page(inode, pg, get_block, wbc, handler);
}
EXPORT_SYMBOL(block_write_full_page_endio);

int block_write_full_page(page *pg, get_block_t *get_block, writeback_control *wbc)
{
	return block_write_full_page_endio(pg, get_block, wbc, end_buffer_async_write);
}
EXPORT_SYMBOL(block_write_full_page);

// Keeps blocks allocated for a write that failed or fell short from exposing old disk contents.
// New buffers within the range are zeroed and dirtied; if the page is already valid its bytes are
// kept and only the flags change.
void page_zero_new_buffers(page *pg, unsigned from, unsigned to)
{
	BUG_ON(!PageLocked(pg));
	if (!page_has_buffers(pg))
		return;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	unsigned block_start = 0;
	do {
		unsigned block_end = block_start + (unsigned)bh->b_size;
		if (buffer_new(bh)) {
			if (block_end > from && block_start < to) {
				if (!PageUptodate(pg)) {
					// Clipped to the range, since __block_prepare_write has already zeroed the
					// bytes of a new block around it.
					unsigned start = max(from, block_start);
					unsigned size = min(to, block_end) - start;
					zero_range(pg, start, start + size);
					set_buffer_uptodate(bh);
				}
				clear_buffer_new(bh);
				mark_buffer_dirty(bh);
			}
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
}
EXPORT_SYMBOL(page_zero_new_buffers);

int block_prepare_write(page *pg, unsigned from, unsigned to, get_block_t *get_block)
{
	int err = __block_prepare_write(pg->mapping->host, pg, from, to, get_block);
	if (err)
		ClearPageUptodate(pg);
	return err;
}
EXPORT_SYMBOL(block_prepare_write);

int block_commit_write(page *pg, unsigned from, unsigned to)
{
	__block_commit_write(pg->mapping->host, pg, from, to);
	return 0;
}
EXPORT_SYMBOL(block_commit_write);

// Returns with the page prepared and locked for the matching write_end. A page passed in through
// *pagep must be locked and stays with the caller on failure; one obtained here is unlocked,
// released and taken out of *pagep.
int block_write_begin(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      void **, get_block_t *get_block)
{
	inode *inode = mapping->host;
	const pgoff_t index = (pgoff_t)(pos >> PAGE_SHIFT);
	const unsigned start = (unsigned)(pos & (PAGE_SIZE - 1));
	const unsigned end = start + len;
	page *pg = *pagep;
	bool ownpage = false;
	if (!pg) {
		ownpage = true;
		pg = grab_cache_page_write_begin(mapping, index, flags);
		if (!pg)
			return -ENOMEM;
		*pagep = pg;
	} else {
		BUG_ON(!PageLocked(pg));
	}
	int status = __block_prepare_write(inode, pg, start, end, get_block);
	if (unlikely(status)) {
		ClearPageUptodate(pg);
		if (ownpage) {
			unlock_page(pg);
			page_cache_release(pg);
			*pagep = nullptr;
			// Comes after the unlock, because truncate_inode_pages locks the pages it removes and
			// would wait for this one forever.
			if (pos + len > i_size_read(inode))
				cut_beyond_size(inode);
		}
	}
	return status;
}
EXPORT_SYMBOL(block_write_begin);

int block_write_end(file *, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg, void *)
{
	inode *inode = mapping->host;
	const unsigned start = (unsigned)(pos & (PAGE_SIZE - 1));
	if (unlikely(copied < len)) {
		// A short copy into a page that is not valid is redone by the caller.
		if (!PageUptodate(pg))
			copied = 0;
		// New blocks that received no data must not reach the disk with old contents. If copied
		// was set to 0, this covers the whole range of the write.
		page_zero_new_buffers(pg, start + copied, start + len);
	}
	__block_commit_write(inode, pg, start, start + copied);
	return (int)copied;
}
EXPORT_SYMBOL(block_write_end);

int generic_write_end(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		      void *fsdata)
{
	inode *inode = mapping->host;
	bool i_size_changed = false;
	copied = (unsigned)block_write_end(file, mapping, pos, len, copied, pg, fsdata);
	// Uses the count from block_write_end, which may have been cut to 0. The size is raised while
	// the page is still locked, or write-back could take the page with the old size and zero or
	// drop the new data.
	if (pos + copied > inode->i_size) {
		i_size_write(inode, pos + copied);
		i_size_changed = true;
	}
	unlock_page(pg);
	page_cache_release(pg);
	if (i_size_changed)
		mark_inode_dirty(inode);
	return (int)copied;
}
EXPORT_SYMBOL(generic_write_end);

// Tells whether a read can be served from a page that is not valid as a whole. With 1024-byte
// blocks, from = 1000 and a count of 2000, to is 3000 and the buffers of blocks 0 to 2 must all be
// valid.
int block_is_partially_uptodate(page *pg, void *desc, unsigned long from)
{
	read_descriptor_t *rd = (read_descriptor_t *)desc;
	if (!page_has_buffers(pg))
		return 0;
	buffer_head *head = page_buffers(pg);
	const unsigned blocksize = (unsigned)head->b_size;
	unsigned to = (unsigned)min_t(unsigned long, PAGE_SIZE - from, rd->count);
	to = (unsigned)from + to;
	// The whole page is wanted: the page-wide flag answers that.
	if (from < blocksize && to > PAGE_SIZE - blocksize)
		return 0;
	buffer_head *bh = head;
	unsigned block_start = 0;
	do {
		unsigned block_end = block_start + blocksize;
		if (block_end > from && block_start < to) {
			if (!buffer_uptodate(bh))
				return 0;
			if (block_end >= to)
				break;
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
	return 1;
}
EXPORT_SYMBOL(block_is_partially_uptodate);

// Allocates the blocks behind a mapped page before it becomes writable, as a write of the page's
// own contents with no copy in between. On success the page is returned locked, as VM_FAULT_LOCKED
// says.
int block_page_mkwrite(vm_area_struct *vma, vm_fault *vmf, get_block_t get_block)
{
	page *pg = vmf->page;
	inode *inode = vma->vm_file->f_path.dentry->d_inode;
	lock_page(pg);
	loff_t size = i_size_read(inode);
	if (pg->mapping != inode->i_mapping || page_offset(pg) > size) {
		// Truncated meanwhile: the fault is retried.
		unlock_page(pg);
		return VM_FAULT_NOPAGE;
	}
	// Blocks past the end of the file are not allocated: in the last page of a 5000-byte file with
	// 4096-byte pages, end is 904.
	unsigned end = ((size >> PAGE_SHIFT) == (loff_t)pg->index) ? (unsigned)(size & (PAGE_SIZE - 1)) : PAGE_SIZE;
	int ret = block_prepare_write(pg, 0, end, get_block);
	if (!ret)
		ret = block_commit_write(pg, 0, end);
	if (unlikely(ret)) {
		unlock_page(pg);
		return ret == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
	}
	return VM_FAULT_LOCKED;
}
EXPORT_SYMBOL(block_page_mkwrite);

// Zeroes from the cut to the end of its block, so that old data does not show up if the file grows
// again. With 4096-byte pages, 1024-byte blocks and from = 5500, offset is 1404 and length 1024 -
// 380 = 644, so bytes 1404 to 2047 of page 1 are cleared. A cut on a block boundary needs nothing.
int block_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block)
{
	const pgoff_t index = (pgoff_t)(from >> PAGE_SHIFT);
	const unsigned offset = (unsigned)(from & (PAGE_SIZE - 1));
	inode *inode = mapping->host;
	const unsigned blocksize = 1U << inode->i_blkbits;
	unsigned length = offset & (blocksize - 1);
	if (!length)
		return 0;
	length = blocksize - length;
	sector_t iblock = (sector_t)index << (PAGE_SHIFT - inode->i_blkbits);
	page *pg = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
	if (!pg)
		return -ENOMEM;
	int err = 0;
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, blocksize, 0);
	buffer_head *bh = page_buffers(pg);
	unsigned pos = blocksize;
	while (offset >= pos) {
		bh = bh->b_this_page;
		iblock++;
		pos += blocksize;
	}
	if (!buffer_mapped(bh)) {
		WARN_ON(bh->b_size != blocksize);
		err = get_block(inode, iblock, bh, 0);
		if (err || !buffer_mapped(bh))
			goto unlock;  // an error, or a hole: nothing to zero on disk
	}
	if (PageUptodate(pg))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh)) {
		// Set ahead of the read so that the jump below returns it; it is reset once the block has
		// been zeroed.
		err = -EIO;
		ll_rw_block(READ, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			goto unlock;
	}
	zero_range(pg, offset, offset + length);
	mark_buffer_dirty(bh);
	err = 0;
unlock:
	unlock_page(pg);
	page_cache_release(pg);
	return err;
}
EXPORT_SYMBOL(block_truncate_page);

// The error of get_block is not passed on: the result is then whatever b_blocknr holds, which is 0
// unless get_block has set it.
sector_t generic_block_bmap(address_space *mapping, sector_t block, get_block_t *get_block)
{
	inode *inode = mapping->host;
	buffer_head tmp = {};
	tmp.b_size = 1UL << inode->i_blkbits;
	get_block(inode, block, &tmp, 0);
	return tmp.b_blocknr;
}
EXPORT_SYMBOL(generic_block_bmap);

// Grows the file through an empty write at the new size, which leaves allocation and zeroing to
// the file system's write path. generic_write_end raises the size even for zero bytes, since it
// compares pos + copied with the old size.
int generic_cont_expand_simple(inode *inode, loff_t size)
{
	address_space *mapping = inode->i_mapping;
	int err = inode_newsize_ok(inode, size);
	if (err)
		return err;
	page *pg;
	void *fsdata;
	err = pagecache_write_begin(nullptr, mapping, size, 0, AOP_FLAG_UNINTERRUPTIBLE | AOP_FLAG_CONT_EXPAND, &pg,
				    &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(nullptr, mapping, size, 0, 0, pg, fsdata);
	BUG_ON(err > 0);
	return err;
}
EXPORT_SYMBOL(generic_cont_expand_simple);

// Fills the gap between *bytes and pos before preparing the write itself, for files that cannot
// have holes. If the write goes past *bytes, that mark is first moved to a block boundary.
int cont_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		     void **fsdata, get_block_t *get_block, loff_t *bytes)
{
	inode *inode = mapping->host;
	const unsigned blocksize = 1U << inode->i_blkbits;
	int err = cont_expand_zero(file, mapping, pos, bytes);
	if (err)
		return err;
	if (pos + len > *bytes)
		round_to_block(bytes, blocksize);
	*pagep = nullptr;
	return block_write_begin(file, mapping, pos, len, flags, pagep, fsdata, get_block);
}
EXPORT_SYMBOL(cont_write_begin);

}  // extern "C"
