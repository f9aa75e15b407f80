// The readers' view of the disk: 512-byte sectors read through the whole disk's page cache.
#include "check.h"

#include <quorv/blkdev.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/pagemap.h>

extern "C" {

unsigned char *read_dev_sector(block_device *bdev, u64 n, Sector *p)
{
	// A sector past the device would only ever read as zeroes or an error: none.
	if (n >= part_dev_bytes(bdev) >> 9)
		return nullptr;
	address_space *mapping = bdev->bd_inode->i_mapping;
	constexpr unsigned int per_page = PAGE_CACHE_SHIFT - 9;
	page *pg = read_cache_page(mapping, (pgoff_t)(n >> per_page), (filler_t *)mapping->a_ops->readpage,
				   nullptr);
	if (IS_ERR(pg))
		return nullptr;
	if (PageError(pg)) {
		page_cache_release(pg);
		return nullptr;
	}
	p->v = pg;
	return (unsigned char *)kmap(pg) + ((n & ((1U << per_page) - 1)) << 9);
}

void put_dev_sector(Sector p)
{
	kunmap(p.v);
	page_cache_release(p.v);
}

u64 part_dev_bytes(block_device *bdev) { return (u64)i_size_read(bdev->bd_inode); }

unsigned int part_dev_block_size(block_device *bdev)
{
	return queue_logical_block_size(bdev->bd_disk->queue);
}

const char *part_dev_name(block_device *bdev, char *buf)
{
	return disk_name(bdev->bd_disk, bdev->bd_part ? bdev->bd_part->partno : 0, buf);
}

}  // extern "C"
