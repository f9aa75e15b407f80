// The buffer cache of a block device without a disk behind it: the per-CPU lookup cache and
// its references, block sizes __getblk refuses, page-wide completion of buffer reads in any
// order, freeing a page's buffers, an inode's list of associated buffers, and brelse of a free
// buffer. No test submits I/O.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "vfs_namei_host.h"
#include "vfs_world.h"

#include <quorv/backing-dev.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/kdev_t.h>
#include <quorv/pagemap.h>
#include <quorv/radix-tree.h>
#include <quorv/swap.h>
#include <quorv/ve.h>

extern "C" void mnt_init(void);
extern "C" void files_init(unsigned long mempages);

namespace {

class BufferTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		vfs_world_up();
		static bool ready = false;
		if (!ready) {
			radix_tree_init();
			mnt_init();
			buffer_init();
			bdev_cache_init();
			ready = true;
		}
		init_task.ve_task_info.exec_env = &ve0;
		files_init(8192);
		baseline = fake_machine::pages_in_use();
		// The simulated memory map has no descriptors for host memory below the RAM, so bit
		// waits on host words (inodes, buffer heads) must not take them for frames.
		saved_mapnr = max_mapnr;
		max_mapnr = 0;
		bdev = bdget(MKDEV(254, 0));
		ASSERT_NE(bdev, nullptr);
		// A device in place of a queue's: nothing is counted or written back.
		bdi = {};
		bdi.name = "buffer-test";
		bdi.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK;
		ASSERT_EQ(bdi_init(&bdi), 0);
		bdev->bd_inode->i_data.backing_dev_info = &bdi;
		i_size_write(bdev->bd_inode, 1 << 20);
		ASSERT_EQ(set_blocksize(bdev, 1024), 0);
	}
	void TearDown() override
	{
		invalidate_bh_lrus();
		kill_bdev(bdev);
		bdev->bd_disk = nullptr;
		bdput(bdev);
		max_mapnr = saved_mapnr;
		bdi_destroy(&bdi);
		vfs_world_down();
		lru_add_drain();
		fake_machine::drain();
		EXPECT_EQ(fake_machine::pages_in_use(), baseline);
	}

	// A locked page of the device's cache with 1 KiB buffers mapped to its blocks, unlocked.
	page *page_with_buffers(pgoff_t index)
	{
		page *pg = find_or_create_page(bdev->bd_inode->i_mapping, index, GFP_NOFS);
		EXPECT_NE(pg, nullptr);
		create_empty_buffers(pg, 1024, 0);
		buffer_head *bh = page_buffers(pg);
		for (int i = 0; i < 4; i++, bh = bh->b_this_page)
			map_bh(bh, bdev, (sector_t)index * 4 + i);
		return pg;
	}

	void drop_page(page *pg)
	{
		unlock_page(pg);
		page_cache_release(pg);
	}

	block_device *bdev = nullptr;
	unsigned long baseline = 0;
	unsigned long saved_mapnr = 0;
	backing_dev_info bdi;
};

// Lookups go through the eight-entry cache: each entry holds a reference, the ninth distinct
// block pushes out the least recent one, and a hit moves to the front without a new entry.
TEST_F(BufferTest, LookupCacheKeepsEightMostRecent)
{
	std::vector<buffer_head *> bhs;
	for (int b = 0; b < 9; b++) {
		buffer_head *bh = __getblk(bdev, (sector_t)b, 1024);
		ASSERT_NE(bh, nullptr);
		EXPECT_EQ(bh->b_blocknr, (sector_t)b);
		EXPECT_TRUE(buffer_mapped(bh));
		EXPECT_EQ(bh->b_bdev, bdev);
		EXPECT_EQ(bh_count(bh), 2) << "the caller's and the cache's reference, block " << b;
		brelse(bh);
		bhs.push_back(bh);
	}
	EXPECT_EQ(bh_count(bhs[0]), 0) << "block 0 was pushed out";
	for (int b = 1; b < 9; b++)
		EXPECT_EQ(bh_count(bhs[b]), 1);
	// Block 1, now the least recent, is looked up again: it moves to the front, so block 2
	// goes when a new block comes.
	buffer_head *again = __find_get_block(bdev, 1, 1024);
	EXPECT_EQ(again, bhs[1]);
	brelse(again);
	buffer_head *bh9 = __getblk(bdev, 9, 1024);
	brelse(bh9);
	EXPECT_EQ(bh_count(bhs[1]), 1);
	EXPECT_EQ(bh_count(bhs[2]), 0);
	// Buffers of one page share it: 4 KiB pages hold four 1 KiB blocks.
	EXPECT_EQ(bhs[0]->b_page, bhs[3]->b_page);
	EXPECT_NE(bhs[3]->b_page, bhs[4]->b_page);
	invalidate_bh_lrus();
	for (int b = 0; b < 9; b++)
		EXPECT_EQ(bh_count(bhs[b]), 0);
}

// Sizes beyond a page or below the logical block size give no buffer, with the reason logged.
TEST_F(BufferTest, GetblkRefusesBadSizes)
{
	EXPECT_EQ(__getblk(bdev, 0, 8192), nullptr);
	EXPECT_NE(host_log().find("getblk(): invalid block size 8192 requested"), std::string::npos);
	request_queue q = {};
	q.limits.logical_block_size = 2048;
	gendisk disk = {};
	disk.queue = &q;
	bdev->bd_disk = &disk;
	host_log_clear();
	EXPECT_EQ(__getblk(bdev, 0, 1024), nullptr);
	EXPECT_NE(host_log().find("getblk(): invalid block size 1024 requested"), std::string::npos);
	EXPECT_NE(host_log().find("logical block size: 2048"), std::string::npos);
	EXPECT_EQ(set_blocksize(bdev, 1024), -EINVAL);
	EXPECT_EQ(set_blocksize(bdev, 1536), -EINVAL);
	EXPECT_EQ(set_blocksize(bdev, 8192), -EINVAL);
	bdev->bd_disk = nullptr;
}

// A page read completes when its last buffer does, whatever the order; one failed buffer
// leaves the page not up to date but unlocked, with its error flag.
TEST_F(BufferTest, PageReadCompletesOnLastBuffer)
{
	struct Case {
		int order[4];
		int failed;  // buffer index that fails, or -1
	};
	const Case cases[] = {
		{{0, 1, 2, 3}, -1},
		{{3, 1, 0, 2}, -1},
		{{2, 0, 3, 1}, 0},
		{{1, 3, 2, 0}, 3},
	};
	pgoff_t index = 0;
	for (const Case &c : cases) {
		page *pg = page_with_buffers(index++);
		buffer_head *bhs[4];
		buffer_head *bh = page_buffers(pg);
		for (int i = 0; i < 4; i++, bh = bh->b_this_page) {
			bhs[i] = bh;
			lock_buffer(bh);
			mark_buffer_async_read(bh);
		}
		for (int i = 0; i < 4; i++) {
			EXPECT_TRUE(PageLocked(pg)) << "before buffer " << c.order[i];
			int n = c.order[i];
			bhs[n]->b_end_io(bhs[n], n != c.failed);
			EXPECT_FALSE(buffer_locked(bhs[n]));
		}
		EXPECT_FALSE(PageLocked(pg));
		EXPECT_EQ(PageUptodate(pg) != 0, c.failed < 0);
		EXPECT_EQ(PageError(pg) != 0, c.failed >= 0);
		if (c.failed >= 0) {
			EXPECT_NE(host_log().find("Buffer I/O error on device"), std::string::npos);
		}
		lock_page(pg);
		ClearPageError(pg);
		EXPECT_EQ(try_to_free_buffers(pg), 1);
		drop_page(pg);
	}
}

// A page's buffers go only together and only when none is busy.
TEST_F(BufferTest, BusyBufferKeepsThePagesBuffers)
{
	page *pg = page_with_buffers(3);
	buffer_head *second = page_buffers(pg)->b_this_page;
	set_buffer_dirty(second);
	EXPECT_EQ(try_to_free_buffers(pg), 0);
	EXPECT_TRUE(page_has_buffers(pg));
	clear_buffer_dirty(second);
	get_bh(second);
	EXPECT_EQ(try_to_free_buffers(pg), 0);
	put_bh(second);
	EXPECT_EQ(try_to_free_buffers(pg), 1);
	EXPECT_FALSE(page_has_buffers(pg));
	drop_page(pg);
}

// Writing a clean buffer submits nothing and unlocks it; a locked one is skipped at once.
TEST_F(BufferTest, WriteOfCleanOrLockedBufferSubmitsNothing)
{
	buffer_head *bh = __getblk(bdev, 5, 1024);
	ASSERT_NE(bh, nullptr);
	set_buffer_uptodate(bh);
	ll_rw_block(WRITE, 1, &bh);
	EXPECT_FALSE(buffer_locked(bh));
	EXPECT_FALSE(buffer_req(bh));
	lock_buffer(bh);
	set_buffer_dirty(bh);
	ll_rw_block(WRITE, 1, &bh);
	EXPECT_TRUE(buffer_dirty(bh)) << "skipped, not written";
	clear_buffer_dirty(bh);
	unlock_buffer(bh);
	brelse(bh);
}

// An inode's associated buffers: removal stops at the first dirty one; invalidation takes all.
TEST_F(BufferTest, InodeBufferListStopsAtDirty)
{
	block_device *other = bdget(MKDEV(254, 1));
	ASSERT_NE(other, nullptr);
	inode *owner = other->bd_inode;
	buffer_head *a = __getblk(bdev, 0, 1024);
	buffer_head *b = __getblk(bdev, 1, 1024);
	set_buffer_uptodate(a);
	set_buffer_uptodate(b);
	mark_buffer_dirty_inode(a, owner);
	mark_buffer_dirty_inode(b, owner);
	EXPECT_TRUE(inode_has_buffers(owner));
	EXPECT_EQ(a->b_assoc_map, owner->i_mapping);
	EXPECT_TRUE(PageDirty(a->b_page));
	clear_buffer_dirty(a);
	EXPECT_EQ(remove_inode_buffers(owner), 0);
	EXPECT_EQ(a->b_assoc_map, nullptr);
	EXPECT_EQ(b->b_assoc_map, owner->i_mapping);
	invalidate_inode_buffers(owner);
	EXPECT_FALSE(inode_has_buffers(owner));
	EXPECT_EQ(remove_inode_buffers(owner), 1);
	clear_buffer_dirty(b);
	ClearPageDirty(a->b_page);
	brelse(a);
	brelse(b);
	owner->i_mapping->assoc_mapping = nullptr;
	bdput(other);
}

// Releasing a buffer nobody holds warns and leaves the count alone.
TEST_F(BufferTest, BrelseOfFreeBufferWarns)
{
	buffer_head *bh = __getblk(bdev, 7, 1024);
	ASSERT_NE(bh, nullptr);
	brelse(bh);
	invalidate_bh_lrus();
	ASSERT_EQ(bh_count(bh), 0);
	host_log_clear();
	__brelse(bh);
	EXPECT_EQ(bh_count(bh), 0);
	EXPECT_NE(host_log().find("VFS: brelse: Trying to free free buffer"), std::string::npos);
}

// The device size picks the largest block size from the logical one up to a page that divides it.
backing_dev_info *kicked;
void note_kick(backing_dev_info *b, page *) { kicked = b; }

TEST_F(BufferTest, PageSyncKicksTheDeviceBehindThePage)
{
	bdi.unplug_io_fn = note_kick;
	backing_dev_info swap_bdi = {};
	swap_bdi.unplug_io_fn = note_kick;
	backing_dev_info *saved = swapper_space.backing_dev_info;
	swapper_space.backing_dev_info = &swap_bdi;
	page *cached = page_with_buffers(0);
	page *anon = alloc_page(GFP_KERNEL);
	ASSERT_NE(anon, nullptr);
	static const int av = 0;
	struct {
		const char *what;
		page *pg;
		bool swap_cache, mapped;
		backing_dev_info *device;
	} cases[] = {
		{"a page of the device's cache", cached, false, false, &bdi},
		{"swap cache, not mapped yet", anon, true, false, &swap_bdi},
		{"swap cache, mapped anonymously", anon, true, true, &swap_bdi},
		{"anonymous only", anon, false, true, nullptr},
	};
	for (const auto &c : cases) {
		if (c.swap_cache)
			SetPageSwapCache(c.pg);
		if (c.mapped)
			c.pg->mapping = (address_space *)((unsigned long)&av | PAGE_MAPPING_ANON);
		kicked = nullptr;
		block_sync_page(c.pg);
		EXPECT_EQ(kicked, c.device) << c.what;
		if (c.pg == anon) {
			ClearPageSwapCache(anon);
			anon->mapping = nullptr;
		}
	}
	__free_page(anon);
	drop_page(cached);
	swapper_space.backing_dev_info = saved;
	bdi.unplug_io_fn = nullptr;
}

TEST_F(BufferTest, SetSizePicksBlockSize)
{
	const struct {
		loff_t size;
		unsigned block;
	} cases[] = {{1 << 20, 4096}, {(1 << 20) + 512, 512}, {(1 << 20) + 2048, 2048}, {0, 4096}};
	for (const auto &c : cases) {
		bd_set_size(bdev, c.size);
		EXPECT_EQ(bdev->bd_block_size, c.block) << c.size;
		EXPECT_EQ(1U << bdev->bd_inode->i_blkbits, c.block);
	}
	i_size_write(bdev->bd_inode, 1 << 20);
}

}  // namespace
