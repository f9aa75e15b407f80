// Writes into block-mapped files without keeping buffer heads on their pages: the heads live
// only for the length of one write, and pages known to be wholly allocated skip get_block.
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/mpage.h>
#include <quorv/pagemap.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

namespace {

void zero_range(page *pg, unsigned from, unsigned to)
{
	if (from >= to)
		return;
	char *kaddr = (char *)kmap_atomic(pg, KM_USER0);
	memset(kaddr + from, 0, to - from);
	kunmap_atomic(kaddr, KM_USER0);
}

void free_unattached(buffer_head *head)
{
	while (head) {
		buffer_head *bh = head;
		head = head->b_this_page;
		free_buffer_head(bh);
	}
}

}  // namespace

extern "C" {

void attach_nobh_buffers(page *pg, buffer_head *head)
{
	BUG_ON(!PageLocked(pg));
	spin_lock(&pg->mapping->private_lock);
	buffer_head *bh = head;
	do {
		if (PageDirty(pg))
			set_buffer_dirty(bh);
		if (!bh->b_this_page)
			bh->b_this_page = head;
		bh = bh->b_this_page;
	} while (bh != head);
	attach_page_buffers(pg, head);
	spin_unlock(&pg->mapping->private_lock);
}

int nobh_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		     void **fsdata, get_block_t *get_block)
{
	inode *inode = mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocksize = 1U << blkbits;
	const unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
	const unsigned to = from + len;
	buffer_head *reads[PAGE_SIZE / 512];
	int nr_reads = 0;
	int ret = 0;
	bool mapped_to_disk = true;
	buffer_head *head;
	sector_t block_in_file;

	page *pg = grab_cache_page_write_begin(mapping, (pgoff_t)(pos >> PAGE_SHIFT), flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;
	*fsdata = nullptr;

	if (page_has_buffers(pg)) {
		unlock_page(pg);
		page_cache_release(pg);
		*pagep = nullptr;
		return block_write_begin(file, mapping, pos, len, flags, pagep, fsdata, get_block);
	}
	// Every block is allocated and the page holds the file's data: nothing to map or read. A
	// page that is not up to date (its read failed) is read below like any other, or the bytes
	// around a partial write would reach the disk unread.
	if (PageMappedToDisk(pg) && PageUptodate(pg))
		return 0;

	head = alloc_page_buffers(pg, blocksize, 0);
	if (!head) {
		ret = -ENOMEM;
		goto out_release;
	}

	// Every block of the page, so as to learn whether the whole page is allocated.
	block_in_file = (sector_t)pg->index << (PAGE_SHIFT - blkbits);
	{
		unsigned block_start = 0;
		for (buffer_head *bh = head; block_start < PAGE_SIZE;
		     block_start += blocksize, block_in_file++, bh = bh->b_this_page) {
			const unsigned block_end = block_start + blocksize;
			bh->b_state = 0;
			ret = get_block(inode, block_in_file, bh, block_start < to ? 1 : 0);
			if (ret)
				goto failed;
			if (!buffer_mapped(bh))
				mapped_to_disk = false;
			if (buffer_new(bh))
				unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
			if (PageUptodate(pg)) {
				set_buffer_uptodate(bh);
				continue;
			}
			if (buffer_new(bh) || !buffer_mapped(bh)) {
				// The parts of this block the write leaves alone.
				zero_range(pg, block_start, min(from, block_end));
				zero_range(pg, max(to, block_start), block_end);
				continue;
			}
			if (buffer_uptodate(bh))
				continue;
			if (block_start < from || block_end > to) {
				lock_buffer(bh);
				bh->b_end_io = end_buffer_read_nobh;
				submit_bh(READ, bh);
				reads[nr_reads++] = bh;
			}
		}
	}

	// Only the blocks read here must have come in: fresh and wholly written ones are not
	// up to date yet, and are no error.
	for (int i = 0; i < nr_reads; i++) {
		wait_on_buffer(reads[i]);
		if (!buffer_uptodate(reads[i]))
			ret = -EIO;
	}
	if (ret)
		goto failed;
	if (mapped_to_disk)
		SetPageMappedToDisk(pg);
	*fsdata = head;
	return 0;

failed:
	BUG_ON(!ret);
	// The buffers hold what was allocated: attach them so that the new blocks are zeroed
	// and written rather than left stale on disk.
	attach_nobh_buffers(pg, head);
	page_zero_new_buffers(pg, from, to);
out_release:
	unlock_page(pg);
	page_cache_release(pg);
	*pagep = nullptr;
	if (pos + len > i_size_read(inode))
		vmtruncate(inode, i_size_read(inode));
	return ret;
}
EXPORT_SYMBOL(nobh_write_begin);

int nobh_write_end(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		   void *fsdata)
{
	inode *inode = pg->mapping->host;
	buffer_head *head = (buffer_head *)fsdata;
	BUG_ON(fsdata && page_has_buffers(pg));
	if (unlikely(copied < len) && head)
		attach_nobh_buffers(pg, head);
	if (page_has_buffers(pg))
		return generic_write_end(file, mapping, pos, len, copied, pg, fsdata);
	SetPageUptodate(pg);
	set_page_dirty(pg);
	if (pos + copied > i_size_read(inode)) {
		i_size_write(inode, pos + copied);
		mark_inode_dirty(inode);
	}
	unlock_page(pg);
	page_cache_release(pg);
	free_unattached(head);
	return (int)copied;
}
EXPORT_SYMBOL(nobh_write_end);

int nobh_writepage(page *pg, get_block_t *get_block, writeback_control *wbc)
{
	inode *const inode = pg->mapping->host;
	const loff_t i_size = i_size_read(inode);
	const pgoff_t end_index = (pgoff_t)(i_size >> PAGE_SHIFT);
	if (pg->index >= end_index) {
		const unsigned offset = (unsigned)(i_size & (PAGE_SIZE - 1));
		if (pg->index >= end_index + 1 || !offset) {
			// Wholly past the end: truncated meanwhile.
			unlock_page(pg);
			return 0;
		}
		// The page straddling the end may be mapped: its tail must go out as zeros.
		zero_range(pg, offset, PAGE_SIZE);
	}
	int ret = mpage_writepage(pg, get_block, wbc);
	if (ret == -EAGAIN)
		ret = __block_write_full_page(inode, pg, get_block, wbc, end_buffer_async_write);
	return ret;
}
EXPORT_SYMBOL(nobh_writepage);

int nobh_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block)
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
	page *pg = grab_cache_page(mapping, index);
	if (!pg)
		return -ENOMEM;
	int err;
	buffer_head map_bh = {};
	if (page_has_buffers(pg))
		goto has_buffers;
	for (unsigned pos = blocksize; offset >= pos; pos += blocksize)
		iblock++;
	map_bh.b_size = blocksize;
	map_bh.b_state = 0;
	err = get_block(inode, iblock, &map_bh, 0);
	if (err || !buffer_mapped(&map_bh))
		goto unlock;  // an error, or a hole: nothing on disk to zero
	if (!PageUptodate(pg)) {
		err = mapping->a_ops->readpage(nullptr, pg);
		if (err) {
			page_cache_release(pg);
			return err;
		}
		lock_page(pg);
		if (!PageUptodate(pg)) {
			err = -EIO;
			goto unlock;
		}
		if (page_has_buffers(pg))
			goto has_buffers;
	}
	zero_range(pg, offset, offset + length);
	set_page_dirty(pg);
	err = 0;
unlock:
	unlock_page(pg);
	page_cache_release(pg);
	return err;

has_buffers:
	unlock_page(pg);
	page_cache_release(pg);
	return block_truncate_page(mapping, from, get_block);
}
EXPORT_SYMBOL(nobh_truncate_page);

}  // extern "C"
