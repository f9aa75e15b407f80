// Whole-page reads and writes of a block-mapped file: a file of 1 KiB blocks whose map to the
// disk a table gives, on a disk whose queue serves bios from memory at once and records them.
// Read-ahead batches go as one bio per vector limit, pages that do not fit fall back to the
// per-buffer path, write-back merges contiguous pages, the write path without attached
// buffers zeroes, reads and truncates what it must, and the buffer-attached helpers a file
// system builds its truncation, mapped writes and contiguous growth from do the same; device
// buffers read one by one go out only when stale and unlocked.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "vfs_namei_host.h"
#include "vfs_world.h"

#include <quorv/backing-dev.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/highmem.h>
#include <quorv/kdev_t.h>
#include <quorv/mpage.h>
#include <quorv/pagemap.h>
#include <quorv/radix-tree.h>
#include <quorv/swap.h>
#include <quorv/ve.h>
#include <quorv/writeback.h>

extern "C" void mnt_init(void);
extern "C" void files_init(unsigned long mempages);
extern "C" int init_bio(void);

namespace {

constexpr unsigned BLOCK = 1024;
constexpr unsigned DISK_BYTES = 1 << 20;
constexpr long HOLE = -1;

struct Sent {
	int rw;
	sector_t sector;
	unsigned bytes;
	bool ahead;  // sent as read-ahead
};

// The disk: bytes in memory, every bio served and completed inside submission.
std::vector<unsigned char> disk_bytes;
std::vector<Sent> sent;
bool fail_reads;

int serve_bio(request_queue *, bio *b)
{
	const bool write = bio_data_dir(b) == WRITE;
	sent.push_back({write ? WRITE : READ, b->bi_sector, b->bi_size, bio_rw_flagged(b, BIO_RW_AHEAD)});
	size_t pos = (size_t)b->bi_sector << 9;
	for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		char *p = (char *)kmap_atomic(bv->bv_page, KM_USER0) + bv->bv_offset;
		if (write)
			memcpy(&disk_bytes[pos], p, bv->bv_len);
		else
			memcpy(p, &disk_bytes[pos], bv->bv_len);
		kunmap_atomic(p - bv->bv_offset, KM_USER0);
		pos += bv->bv_len;
	}
	bio_endio(b, !write && fail_reads ? -EIO : 0);
	return 0;
}

// The file: file block i lives at device block map[i] (HOLE: none); writes allocate from
// next_free onwards.
std::vector<long> file_map;
long next_free;
int get_block_calls;
block_device *file_disk;
loff_t *filled_bytes;  // a contiguous file's initialised size, advanced as blocks are allocated

int table_get_block(inode *, sector_t iblock, buffer_head *bh, int create)
{
	get_block_calls++;
	if (iblock >= file_map.size())
		file_map.resize(iblock + 1, HOLE);
	if (file_map[iblock] == HOLE) {
		if (!create)
			return 0;
		file_map[iblock] = next_free++;
		set_buffer_new(bh);
		if (filled_bytes)
			*filled_bytes += BLOCK;
	}
	// As many following blocks as are contiguous on disk and asked for.
	size_t n = 1;
	const size_t want = bh->b_size / BLOCK;
	while (n < want && iblock + n < file_map.size() && file_map[iblock + n] == file_map[iblock] + (long)n)
		n++;
	map_bh(bh, file_disk, (sector_t)file_map[iblock]);
	bh->b_size = n * BLOCK;
	return 0;
}

int writepage_calls;

int file_readpage(file *, page *pg) { return mpage_readpage(pg, table_get_block); }
int file_writepage(page *pg, writeback_control *wbc)
{
	writepage_calls++;
	return block_write_full_page(pg, table_get_block, wbc);
}

int file_write_begin(file *f, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
	void **fsdata)
{
	*pagep = nullptr;
	if (filled_bytes)
		return cont_write_begin(f, mapping, pos, len, flags, pagep, fsdata, table_get_block, filled_bytes);
	return block_write_begin(f, mapping, pos, len, flags, pagep, fsdata, table_get_block);
}

const address_space_operations file_aops = [] {
	address_space_operations ops = {};
	ops.readpage = file_readpage;
	ops.writepage = file_writepage;
	ops.write_begin = file_write_begin;
	ops.write_end = generic_write_end;
	return ops;
}();

// The byte the disk holds at an offset before anything is written.
unsigned char pattern(size_t off) { return (unsigned char)(off * 7 + off / 4096 + 1); }

class MpageTest : public ::testing::Test {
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
			init_bio();
			ready = true;
		}
		init_task.ve_task_info.exec_env = &ve0;
		files_init(8192);
		baseline = fake_machine::pages_in_use();
		saved_mapnr = max_mapnr;
		max_mapnr = 0;  // bit waits on host words are not frames

		disk_bytes.resize(DISK_BYTES);
		for (size_t i = 0; i < DISK_BYTES; i++)
			disk_bytes[i] = pattern(i);
		sent.clear();
		fail_reads = false;
		filled_bytes = nullptr;
		file_map.clear();
		next_free = 600;
		get_block_calls = 0;
		writepage_calls = 0;

		queue = {};
		queue.make_request_fn = serve_bio;
		blk_set_default_limits(&queue.limits);
		queue.limits.max_sectors = 64;  // eight pages a bio
		queue.queue_lock = &queue.__queue_lock;
		disk = {};
		disk.queue = &queue;

		bdi = {};
		bdi.name = "mpage-test";
		bdi.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK;
		ASSERT_EQ(bdi_init(&bdi), 0);

		bdev = bdget(MKDEV(254, 0));
		ASSERT_NE(bdev, nullptr);
		bdev->bd_disk = &disk;
		bdev->bd_inode->i_data.backing_dev_info = &bdi;
		i_size_write(bdev->bd_inode, DISK_BYTES);
		ASSERT_EQ(set_blocksize(bdev, BLOCK), 0);
		file_disk = bdev;

		// The file: another inode of the same pseudo file system, given the table's map.
		holder = bdget(MKDEV(254, 1));
		ASSERT_NE(holder, nullptr);
		file_inode = holder->bd_inode;
		saved_aops = file_inode->i_mapping->a_ops;
		saved_blkbits = file_inode->i_blkbits;
		saved_bdi = file_inode->i_mapping->backing_dev_info;
		file_inode->i_mapping->a_ops = &file_aops;
		file_inode->i_mapping->backing_dev_info = &bdi;
		file_inode->i_blkbits = 10;
	}
	void TearDown() override
	{
		truncate_inode_pages(file_inode->i_mapping, 0);
		file_inode->i_mapping->a_ops = saved_aops;
		file_inode->i_blkbits = saved_blkbits;
		file_inode->i_mapping->backing_dev_info = saved_bdi;
		i_size_write(file_inode, 0);
		bdput(holder);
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

	address_space *mapping() { return file_inode->i_mapping; }

	// File blocks [first, first + n) at device blocks from dev on.
	void map_run(size_t first, size_t n, long dev)
	{
		if (file_map.size() < first + n)
			file_map.resize(first + n, HOLE);
		for (size_t i = 0; i < n; i++)
			file_map[first + i] = dev + (long)i;
	}

	std::vector<unsigned char> page_bytes(page *pg)
	{
		std::vector<unsigned char> out(PAGE_SIZE);
		char *p = (char *)kmap_atomic(pg, KM_USER0);
		memcpy(out.data(), p, PAGE_SIZE);
		kunmap_atomic(p, KM_USER0);
		return out;
	}

	void fill_page(page *pg, unsigned from, unsigned to, unsigned char c)
	{
		char *p = (char *)kmap_atomic(pg, KM_USER0);
		memset(p + from, c, to - from);
		kunmap_atomic(p, KM_USER0);
	}

	// What a page of the file must read as: each block from its device block, holes zero.
	std::vector<unsigned char> expected_page(pgoff_t index)
	{
		std::vector<unsigned char> out(PAGE_SIZE, 0);
		const loff_t size = i_size_read(file_inode);
		for (unsigned i = 0; i < PAGE_SIZE; i++) {
			const size_t fblock = index * 4 + i / BLOCK;
			const loff_t at = (loff_t)index * PAGE_SIZE + i;
			if (fblock < file_map.size() && file_map[fblock] != HOLE && at < ((size + BLOCK - 1) & ~(loff_t)(BLOCK - 1)))
				out[i] = disk_bytes[(size_t)file_map[fblock] * BLOCK + i % BLOCK];
		}
		return out;
	}

	page *locked_new_page(pgoff_t index)
	{
		page *pg = find_or_create_page(mapping(), index, GFP_NOFS);
		EXPECT_NE(pg, nullptr);
		return pg;
	}

	writeback_control sync_all()
	{
		writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.nr_to_write = LONG_MAX;
		wbc.range_start = 0;
		wbc.range_end = LLONG_MAX;
		return wbc;
	}

	block_device *bdev = nullptr;
	block_device *holder = nullptr;
	inode *file_inode = nullptr;
	const address_space_operations *saved_aops = nullptr;
	unsigned saved_blkbits = 0;
	backing_dev_info *saved_bdi = nullptr;
	request_queue queue;
	gendisk disk;
	backing_dev_info bdi;
	unsigned long baseline = 0;
	unsigned long saved_mapnr = 0;
};

// Device buffers read one by one: each read code goes out for a stale unlocked buffer, the
// older read-ahead code 2 as a read-ahead; a buffer already up to date, or locked by someone
// else, is not read.
TEST_F(MpageTest, BufferReadsGoOutOnlyForStaleUnlockedBuffers)
{
	struct Case {
		const char *what;
		int rw;
		bool uptodate, locked;
		bool read, ahead;
	};
	const Case cases[] = {
		{"read", READ, false, false, true, false},
		{"read-ahead", DIR_READ_AHEAD, false, false, true, true},
		{"older read-ahead code", 2, false, false, true, true},
		{"up to date", READ, true, false, false, false},
		{"locked", DIR_READ_AHEAD, false, true, false, false},
	};
	sector_t block = 10;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		buffer_head *bh = __getblk(bdev, block, BLOCK);
		ASSERT_NE(bh, nullptr);
		if (c.uptodate)
			set_buffer_uptodate(bh);
		if (c.locked)
			lock_buffer(bh);
		sent.clear();
		ll_rw_block(c.rw, 1, &bh);
		ASSERT_EQ(sent.size(), c.read ? 1u : 0u);
		if (c.read) {
			EXPECT_EQ(sent[0].rw, READ);
			EXPECT_EQ(sent[0].sector, block * 2);
			EXPECT_EQ(sent[0].ahead, c.ahead);
			wait_on_buffer(bh);
			EXPECT_TRUE(buffer_uptodate(bh));
			EXPECT_EQ((unsigned char)bh->b_data[0], pattern(block * BLOCK));
		}
		EXPECT_EQ(buffer_locked(bh) != 0, c.locked);
		if (c.locked)
			unlock_buffer(bh);
		brelse(bh);
		block++;
	}
}

// A read-ahead batch over a contiguous file: one get_block call maps it all, and the pages go
// in bios of as many pages as the queue takes (eight here), each page up to date with the
// disk's bytes and known to be wholly on disk.
TEST_F(MpageTest, ReadAheadBatchGoesAsFewBios)
{
	const unsigned nr = 20;
	map_run(0, nr * 4, 100);
	i_size_write(file_inode, (loff_t)nr * PAGE_SIZE);
	LIST_HEAD(pages);
	for (pgoff_t i = 0; i < nr; i++) {
		page *pg = page_cache_alloc_cold(mapping());
		ASSERT_NE(pg, nullptr);
		pg->index = i;
		list_add(&pg->lru, &pages);
	}
	EXPECT_EQ(mpage_readpages(mapping(), &pages, nr, table_get_block), 0);
	EXPECT_TRUE(list_empty(&pages));
	EXPECT_EQ(get_block_calls, 1);
	ASSERT_EQ(sent.size(), 3u);
	const unsigned sizes[] = {8 * PAGE_SIZE, 8 * PAGE_SIZE, 4 * PAGE_SIZE};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(sent[i].rw, READ);
		EXPECT_EQ(sent[i].sector, (sector_t)(100 * 2 + i * 64));
		EXPECT_EQ(sent[i].bytes, sizes[i]);
	}
	for (pgoff_t i = 0; i < nr; i++) {
		page *pg = find_get_page(mapping(), i);
		ASSERT_NE(pg, nullptr) << i;
		EXPECT_TRUE(PageUptodate(pg));
		EXPECT_FALSE(PageLocked(pg));
		EXPECT_TRUE(PageMappedToDisk(pg));
		EXPECT_FALSE(page_has_buffers(pg));
		EXPECT_EQ(page_bytes(pg), expected_page(i)) << i;
		page_cache_release(pg);
	}
}

// One page, each layout of its four blocks: what goes to the disk, whether the page falls
// back to buffers, and that it reads as the map says (holes and the part past the end zero).
TEST_F(MpageTest, PageLayoutsPickBioOrBuffers)
{
	struct Case {
		const char *what;
		long blocks[4];
		loff_t size;
		std::vector<Sent> bios;
		bool buffers;
	};
	const Case cases[] = {
		{"contiguous", {40, 41, 42, 43}, 4096, {{READ, 80, 4096}}, false},
		{"hole at the end", {40, 41, HOLE, HOLE}, 4096, {{READ, 80, 2048}}, false},
		{"file ends inside", {40, 41, 42, 43}, 2500, {{READ, 80, 3072}}, false},
		{"wholly a hole", {HOLE, HOLE, HOLE, HOLE}, 4096, {}, false},
		{"hole first", {HOLE, 41, 42, 43}, 4096, {{READ, 82, 1024}, {READ, 84, 1024}, {READ, 86, 1024}}, true},
		{"scattered", {40, 50, 51, 52}, 4096, {{READ, 80, 1024}, {READ, 100, 1024}, {READ, 102, 1024}, {READ, 104, 1024}}, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		file_map.assign(c.blocks, c.blocks + 4);
		i_size_write(file_inode, c.size);
		page *pg = locked_new_page(0);
		fill_page(pg, 0, PAGE_SIZE, 0xee);  // stale bytes must not survive
		EXPECT_EQ(mpage_readpage(pg, table_get_block), 0);
		EXPECT_FALSE(PageLocked(pg));
		EXPECT_TRUE(PageUptodate(pg));
		EXPECT_EQ(page_has_buffers(pg) != 0, c.buffers);
		ASSERT_EQ(sent.size(), c.bios.size());
		for (size_t i = 0; i < sent.size(); i++) {
			EXPECT_EQ(sent[i].sector, c.bios[i].sector) << i;
			EXPECT_EQ(sent[i].bytes, c.bios[i].bytes) << i;
		}
		EXPECT_EQ(page_bytes(pg), expected_page(0));
		page_cache_release(pg);
		truncate_inode_pages(mapping(), 0);
	}
}

// Write-back of dirty pages: contiguous pages share a bio, a page whose blocks jump starts a
// new one, the page straddling the end goes out with zeros past it, and a page with a dirty
// unmapped buffer (written through a mapping) is left to the mapping's writepage.
TEST_F(MpageTest, WritebackMergesContiguousPages)
{
	map_run(0, 8, 200);    // pages 0 and 1
	map_run(8, 8, 300);    // pages 2 and 3, elsewhere
	map_run(16, 4, 400);   // page 4, its third block not yet allocated: a dirty unmapped buffer
	file_map[18] = HOLE;
	i_size_write(file_inode, 4 * PAGE_SIZE + 3 * BLOCK + 100);
	for (pgoff_t i = 0; i < 5; i++) {
		page *pg = locked_new_page(i);
		fill_page(pg, 0, PAGE_SIZE, (unsigned char)(0x10 + i));
		SetPageUptodate(pg);
		if (i == 4) {
			create_empty_buffers(pg, BLOCK, (1UL << BH_Uptodate) | (1UL << BH_Dirty));
			buffer_head *bh = page_buffers(pg);
			for (int b = 0; b < 4; b++, bh = bh->b_this_page)
				if (b != 2)
					map_bh(bh, bdev, (sector_t)(400 + b));
		}
		set_page_dirty(pg);
		unlock_page(pg);
		page_cache_release(pg);
	}
	writeback_control wbc = sync_all();
	EXPECT_EQ(mpage_writepages(mapping(), &wbc, table_get_block), 0);
	EXPECT_EQ(writepage_calls, 1);
	ASSERT_EQ(sent.size(), 6u) << "two bios of two pages, then page 4 block by block";
	EXPECT_EQ(sent[0].rw, WRITE);
	EXPECT_EQ(sent[0].sector, (sector_t)400);
	EXPECT_EQ(sent[0].bytes, 2 * PAGE_SIZE);
	EXPECT_EQ(sent[1].sector, (sector_t)600);
	EXPECT_EQ(sent[1].bytes, 2 * PAGE_SIZE);
	for (size_t off = 0; off < 2 * PAGE_SIZE; off++) {
		ASSERT_EQ(disk_bytes[200 * BLOCK + off], 0x10 + off / PAGE_SIZE) << off;
		ASSERT_EQ(disk_bytes[300 * BLOCK + off], 0x12 + off / PAGE_SIZE) << off;
	}
	// Page 4 through its buffers: the unmapped one got its block from get_block; bytes past
	// the end of the file went out as zeros.
	ASSERT_EQ(file_map[18], 600);
	EXPECT_EQ(disk_bytes[400 * BLOCK], 0x14);
	EXPECT_EQ(disk_bytes[600 * BLOCK + 1023], 0x14);
	EXPECT_EQ(disk_bytes[403 * BLOCK + 99], 0x14);
	EXPECT_EQ(disk_bytes[403 * BLOCK + 100], 0);
	for (pgoff_t i = 0; i < 5; i++) {
		page *pg = find_get_page(mapping(), i);
		ASSERT_NE(pg, nullptr);
		EXPECT_FALSE(PageDirty(pg)) << i;
		EXPECT_FALSE(PageWriteback(pg)) << i;
		page_cache_release(pg);
	}
}

// mpage_writepage refuses what it cannot send as one bio (-EAGAIN, page still locked);
// nobh_writepage then writes it through buffers, and a page wholly past the end is dropped.
TEST_F(MpageTest, NobhWritepageFallsBackToBuffers)
{
	file_map = {70, 90, 91, 92};  // not contiguous
	i_size_write(file_inode, PAGE_SIZE);
	page *pg = locked_new_page(0);
	fill_page(pg, 0, PAGE_SIZE, 0x5a);
	SetPageUptodate(pg);
	writeback_control wbc = sync_all();
	EXPECT_EQ(mpage_writepage(pg, table_get_block, &wbc), -EAGAIN);
	EXPECT_TRUE(PageLocked(pg));
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(nobh_writepage(pg, table_get_block, &wbc), 0);
	EXPECT_FALSE(PageLocked(pg));
	EXPECT_EQ(sent.size(), 4u);
	EXPECT_EQ(disk_bytes[70 * BLOCK], 0x5a);
	EXPECT_EQ(disk_bytes[92 * BLOCK + 1023], 0x5a);
	page_cache_release(pg);

	sent.clear();
	page *past = locked_new_page(3);
	SetPageUptodate(past);
	EXPECT_EQ(nobh_writepage(past, table_get_block, &wbc), 0);
	EXPECT_FALSE(PageLocked(past));
	EXPECT_TRUE(sent.empty());
	page_cache_release(past);
}

// A write through the nobh pair into a new page: blocks are allocated for the written range
// and looked up for the rest, the partly written mapped block is read first, fresh blocks are
// zeroed around the write, and no buffers stay on the page.
TEST_F(MpageTest, NobhWriteKeepsNoBuffers)
{
	file_map = {30, HOLE, HOLE, 33};
	i_size_write(file_inode, PAGE_SIZE);
	next_free = 500;
	page *pg = nullptr;
	void *fsdata = nullptr;
	// Bytes 500 .. 1600: block 0 partly (read), block 1 partly (allocated, zeroed around).
	ASSERT_EQ(nobh_write_begin(nullptr, mapping(), 500, 1100, 0, &pg, &fsdata, table_get_block), 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_NE(fsdata, nullptr);
	EXPECT_FALSE(page_has_buffers(pg));
	EXPECT_EQ(file_map[1], 500);
	EXPECT_EQ(file_map[2], HOLE) << "past the write: looked up, not allocated";
	EXPECT_FALSE(PageMappedToDisk(pg));
	// The partly written mapped block and the untouched mapped one are read.
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].sector, (sector_t)60);
	EXPECT_EQ(sent[1].sector, (sector_t)66);
	fill_page(pg, 500, 1600, 0x77);
	EXPECT_EQ(nobh_write_end(nullptr, mapping(), 500, 1100, 1100, pg, fsdata), 1100);
	EXPECT_FALSE(page_has_buffers(pg));
	EXPECT_TRUE(PageDirty(pg));
	EXPECT_TRUE(PageUptodate(pg));
	std::vector<unsigned char> got = page_bytes(pg);
	EXPECT_EQ(got[0], pattern(30 * BLOCK));
	EXPECT_EQ(got[499], pattern(30 * BLOCK + 499));
	EXPECT_EQ(got[500], 0x77);
	EXPECT_EQ(got[1599], 0x77);
	EXPECT_EQ(got[1600], 0) << "fresh block zeroed after the write";
	EXPECT_EQ(got[2048], 0) << "hole";
	EXPECT_EQ(got[3072], pattern(33 * BLOCK));
	page_cache_release(pg);
}

// A page marked wholly on disk whose read failed is still read around a partial write: the
// bytes the write leaves alone come from the disk, not from the failed page.
TEST_F(MpageTest, NobhWriteReadsAPageWhoseReadFailed)
{
	map_run(0, 4, 20);
	i_size_write(file_inode, PAGE_SIZE);
	page *pg = locked_new_page(0);
	fill_page(pg, 0, PAGE_SIZE, 0xee);
	SetPageMappedToDisk(pg);  // as a read that failed leaves it
	unlock_page(pg);
	page_cache_release(pg);
	pg = nullptr;
	void *fsdata = nullptr;
	ASSERT_EQ(nobh_write_begin(nullptr, mapping(), 10, 10, 0, &pg, &fsdata, table_get_block), 0);
	EXPECT_EQ(sent.size(), 4u) << "every block the write does not cover";
	fill_page(pg, 10, 20, 0x33);
	EXPECT_EQ(nobh_write_end(nullptr, mapping(), 10, 10, 10, pg, fsdata), 10);
	std::vector<unsigned char> got = page_bytes(pg);
	EXPECT_EQ(got[0], pattern(20 * BLOCK));
	EXPECT_EQ(got[10], 0x33);
	EXPECT_EQ(got[1024], pattern(21 * BLOCK));
	EXPECT_EQ(got[4095], pattern(23 * BLOCK + 1023));
	page_cache_release(pg);
}

// Truncation inside a block zeroes the rest of that block in the cache and dirties the page,
// without attaching buffers; on a block boundary or in a hole nothing happens.
TEST_F(MpageTest, NobhTruncateZeroesTheBlockTail)
{
	map_run(0, 2, 10);
	i_size_write(file_inode, PAGE_SIZE);
	EXPECT_EQ(nobh_truncate_page(mapping(), 2048, table_get_block), 0);
	EXPECT_EQ(nobh_truncate_page(mapping(), 2100, table_get_block), 0) << "a hole";
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(nobh_truncate_page(mapping(), 1500, table_get_block), 0);
	page *pg = find_get_page(mapping(), 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_TRUE(PageUptodate(pg)) << "read through readpage";
	EXPECT_TRUE(PageDirty(pg));
	EXPECT_FALSE(page_has_buffers(pg));
	std::vector<unsigned char> got = page_bytes(pg);
	EXPECT_EQ(got[1499], pattern(11 * BLOCK + 475));
	EXPECT_EQ(got[1500], 0);
	EXPECT_EQ(got[2047], 0);
	page_cache_release(pg);
}

// Truncation inside a mapped block reads that block and zeroes its tail on disk through a
// dirty buffer; on a block boundary or in a hole nothing is read, and a failed read zeroes
// nothing.
TEST_F(MpageTest, BlockTruncateZeroesOnlyAReadableMappedBlockTail)
{
	struct {
		const char *what;
		loff_t from;
		bool fail;
		int ret;
		size_t reads;
	} cases[] = {
		{"boundary", 2048, false, 0, 0},
		{"hole", 2100, false, 0, 0},
		{"mapped", 1500, false, 0, 1},
		{"read fails", 1500, true, -EIO, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		truncate_inode_pages(mapping(), 0);
		file_map.clear();
		map_run(0, 2, 10);
		i_size_write(file_inode, PAGE_SIZE);
		for (size_t i = 10 * BLOCK; i < 12 * BLOCK; i++)
			disk_bytes[i] = pattern(i);
		sent.clear();
		fail_reads = c.fail;
		EXPECT_EQ(block_truncate_page(mapping(), c.from, table_get_block), c.ret);
		fail_reads = false;
		EXPECT_EQ(sent.size(), c.reads);
		page *pg = find_get_page(mapping(), 0);
		if (c.from % BLOCK == 0) {
			EXPECT_EQ(pg, nullptr) << "nothing looked at";
			continue;
		}
		ASSERT_NE(pg, nullptr);
		EXPECT_FALSE(PageLocked(pg));
		buffer_head *bh = page_buffers(pg)->b_this_page;  // the block holding byte 1500
		std::vector<unsigned char> got = page_bytes(pg);
		if (c.reads && !c.ret) {
			EXPECT_EQ(got[1499], pattern(11 * BLOCK + 475));
			EXPECT_EQ(got[1500], 0);
			EXPECT_EQ(got[2047], 0);
			EXPECT_TRUE(buffer_dirty(bh));
			lock_page(pg);
			ASSERT_TRUE(clear_page_dirty_for_io(pg));
			writeback_control wbc = sync_all();
			EXPECT_EQ(file_writepage(pg, &wbc), 0);
			EXPECT_EQ(disk_bytes[11 * BLOCK + 475], pattern(11 * BLOCK + 475));
			EXPECT_EQ(disk_bytes[11 * BLOCK + 476], 0);
			EXPECT_EQ(disk_bytes[11 * BLOCK + 1023], 0);
		} else {
			EXPECT_FALSE(buffer_dirty(bh));
			EXPECT_EQ(disk_bytes[11 * BLOCK + 476], pattern(11 * BLOCK + 476));
		}
		page_cache_release(pg);
	}
}

// A write fault: inside the file the page's blocks are mapped, made dirty and the page comes
// back locked; a page the file no longer reaches asks for the fault to be retried, unlocked.
TEST_F(MpageTest, PageMkwriteDirtiesThePageOrRetriesPastTheEnd)
{
	map_run(0, 4, 40);
	i_size_write(file_inode, PAGE_SIZE + 100);
	dentry d = {};
	d.d_inode = file_inode;
	file f = {};
	f.f_path.dentry = &d;
	vm_area_struct vma = {};
	vma.vm_file = &f;

	page *pg = locked_new_page(0);
	SetPageUptodate(pg);
	unlock_page(pg);
	vm_fault vmf = {};
	vmf.page = pg;
	EXPECT_EQ(block_page_mkwrite(&vma, &vmf, table_get_block), VM_FAULT_LOCKED);
	EXPECT_TRUE(PageLocked(pg));
	EXPECT_TRUE(PageUptodate(pg));
	buffer_head *head = page_buffers(pg), *bh = head;
	do {
		EXPECT_TRUE(buffer_mapped(bh) && buffer_dirty(bh) && buffer_uptodate(bh));
		bh = bh->b_this_page;
	} while (bh != head);
	unlock_page(pg);
	page_cache_release(pg);

	page *past = locked_new_page(2);
	unlock_page(past);
	vmf.page = past;
	EXPECT_EQ(block_page_mkwrite(&vma, &vmf, table_get_block), VM_FAULT_NOPAGE);
	EXPECT_FALSE(PageLocked(past));
	EXPECT_FALSE(page_has_buffers(past));
	page_cache_release(past);
}

// Preparing bytes 100..200 of a page of existing 1 KiB blocks reads block 0 alone; the commit
// dirties that block and leaves the page not up to date, since the other blocks were not read.
TEST_F(MpageTest, PrepareWriteReadsOnlyThePartlyWrittenBlock)
{
	map_run(0, 4, 50);
	i_size_write(file_inode, PAGE_SIZE);
	page *pg = locked_new_page(0);
	ASSERT_EQ(block_prepare_write(pg, 100, 200, table_get_block), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sector, (sector_t)100);
	EXPECT_EQ(sent[0].bytes, BLOCK);
	fill_page(pg, 100, 200, 0x42);
	EXPECT_EQ(block_commit_write(pg, 100, 200), 0);
	EXPECT_FALSE(PageUptodate(pg));
	buffer_head *head = page_buffers(pg);
	EXPECT_TRUE(buffer_dirty(head));
	EXPECT_FALSE(buffer_dirty(head->b_this_page));
	EXPECT_FALSE(buffer_uptodate(head->b_this_page));

	// A read of bytes in block 0 needs no I/O; one reaching block 1 does; the whole page always.
	read_descriptor_t rd = {};
	rd.count = 500;
	EXPECT_EQ(block_is_partially_uptodate(pg, &rd, 300), 1);
	EXPECT_EQ(block_is_partially_uptodate(pg, &rd, 800), 0);
	rd.count = PAGE_SIZE;
	EXPECT_EQ(block_is_partially_uptodate(pg, &rd, 0), 0);
	unlock_page(pg);
	page_cache_release(pg);
	page *bare = locked_new_page(1);
	rd.count = 10;
	EXPECT_EQ(block_is_partially_uptodate(bare, &rd, 0), 0) << "no buffers";
	unlock_page(bare);
	page_cache_release(bare);
}

// A file that must be filled in order: a write past its initialised size first writes zeros
// up to the write, block by block through the mapping's own write path (whose write_begin is
// cont_write_begin again), and growing the size alone does the same.
TEST_F(MpageTest, ContiguousFilesAreZeroFilledUpToAWriteOrANewSize)
{
	map_run(0, 1, 70);
	loff_t filled = 700;
	filled_bytes = &filled;
	i_size_write(file_inode, 700);
	page *pg = nullptr;
	void *fsdata = nullptr;
	ASSERT_EQ(cont_write_begin(nullptr, mapping(), 9000, 10, 0, &pg, &fsdata, table_get_block, &filled), 0);
	EXPECT_EQ(i_size_read(file_inode), 9000) << "the zeros before the write";
	EXPECT_EQ(filled, 9 * (loff_t)BLOCK);
	EXPECT_EQ(file_map.size(), 9u);
	fill_page(pg, 9000 - 2 * PAGE_SIZE, 9010 - 2 * PAGE_SIZE, 0x61);
	EXPECT_EQ(generic_write_end(nullptr, mapping(), 9000, 10, 10, pg, fsdata), 10);
	EXPECT_EQ(i_size_read(file_inode), 9010);
	for (pgoff_t i = 0; i < 2; i++) {
		page *p = find_get_page(mapping(), i);
		ASSERT_NE(p, nullptr);
		std::vector<unsigned char> got = page_bytes(p);
		if (i == 0) {
			EXPECT_EQ(got[699], pattern(70 * BLOCK + 699)) << "the old bytes stay";
			EXPECT_EQ(got[700], 0);
		}
		EXPECT_EQ(got[4095], 0);
		page_cache_release(p);
	}

	ASSERT_EQ(generic_cont_expand_simple(file_inode, 14000), 0);
	EXPECT_EQ(i_size_read(file_inode), 14000);
	EXPECT_EQ(filled, 14 * (loff_t)BLOCK);
	page *p = find_get_page(mapping(), 2);
	ASSERT_NE(p, nullptr);
	std::vector<unsigned char> got = page_bytes(p);
	EXPECT_EQ(got[9009 - 2 * PAGE_SIZE], 0x61);
	EXPECT_EQ(got[9010 - 2 * PAGE_SIZE], 0);
	page_cache_release(p);
}

}  // namespace
