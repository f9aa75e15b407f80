// Extent maps for file systems that map one block at a time: the blocks a get_block function
// reports are joined into extents as they run on, holes end an extent.
#include <quorv/buffer_head.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/ioctl.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/string.h>

namespace {

// Ask for one more block mapping: the rest of the request in whole blocks (a file's partial
// last block belongs to its run), at least one block.
int map_next(inode *inode, sector_t block, s64 length, buffer_head *bh, get_block_t *get_block)
{
	memset(bh, 0, sizeof(*bh));
	u64 one = 1ULL << inode->i_blkbits;
	u64 want = length > (s64)one ? ((u64)length + one - 1) & ~(one - 1) : one;
	bh->b_size = (size_t)want;
	return get_block(inode, block, bh, 0);
}

}  // namespace

extern "C" {

int __generic_block_fiemap(inode *inode, fiemap_extent_info *fieinfo, u64 start, u64 len, get_block_t *get_block)
{
	int ret = fiemap_check_flags(fieinfo, FIEMAP_FLAG_SYNC);
	if (ret)
		return ret;
	const unsigned bits = inode->i_blkbits;
	const u64 isize = (u64)i_size_read(inode);
	const bool whole_file = len >= isize;
	s64 length = (s64)(whole_file ? isize : len);
	sector_t block = (sector_t)(start >> bits);
	u64 logical = 0, phys = 0, size = 0;
	bool past_eof = false;
	for (;;) {
		buffer_head bh;
		ret = map_next(inode, block, length, &bh, get_block);
		if (ret)
			break;
		if (!buffer_mapped(&bh)) {
			length -= (s64)(1ULL << bits);
			block++;
			if ((u64)block << bits >= isize)
				past_eof = true;
			// The pending extent waits for the next run, so holes up to the end still let it
			// be marked the last; a request ending in a hole keeps it.
			if (size && (past_eof || length <= 0)) {
				u32 flags = FIEMAP_EXTENT_MERGED | (past_eof ? FIEMAP_EXTENT_LAST : 0);
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				break;
			}
			if (length <= 0 || past_eof)
				break;
		} else {
			if (length <= 0 && !whole_file) {
				if (size)
					ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, FIEMAP_EXTENT_MERGED);
				break;
			}
			if (size) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, FIEMAP_EXTENT_MERGED);
				if (ret)
					break;
			}
			logical = (u64)block << bits;
			phys = (u64)bh.b_blocknr << bits;
			size = bh.b_size;
			length -= (s64)size;
			block += (sector_t)(size >> bits);
			if (logical + size >= isize)
				past_eof = true;
		}
		cond_resched();
	}
	// A full array is not an error: the caller reads the count.
	return ret == 1 ? 0 : ret;
}

int generic_block_fiemap(inode *inode, fiemap_extent_info *fieinfo, u64 start, u64 len, get_block_t *get_block)
{
	mutex_lock(&inode->i_mutex);
	int ret = __generic_block_fiemap(inode, fieinfo, start, len, get_block);
	mutex_unlock(&inode->i_mutex);
	return ret;
}
EXPORT_SYMBOL(generic_block_fiemap);
}
