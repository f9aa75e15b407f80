// The page cache through ramfs files: buffered writes and reads across page boundaries, holes,
// the end of file, truncation down and up, the write limits, invalidation, page-cache symlinks
// and fadvise, with every page returned to the allocator at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "fake_sched.h"
#include "vfs_namei_host.h"
#include "vfs_world.h"

#include <quorv/backing-dev.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fadvise.h>
#include <quorv/file.h>
#include <quorv/highmem.h>
#include <quorv/kernel_stat.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/pagevec.h>
#include <quorv/ramfs.h>
#include <quorv/resource.h>
#include <quorv/rmap.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/swap.h>
#include <quorv/ve.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

namespace {

class FilemapTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		// Fresh RAM holds junk: zeros read back must come from the page cache.
		fake_machine::fill_ram(0xa5);
		vfs_world_up();
		static bool mounts_ready = false;
		if (!mounts_ready) {
			radix_tree_init();
			mnt_init();
			mounts_ready = true;
		}
		init_task.ve_task_info.exec_env = &ve0;
		files_init(8192);
		ASSERT_EQ(init_ramfs_fs(), 0);
		mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
		ASSERT_FALSE(IS_ERR(mnt));
		baseline = fake_machine::pages_in_use();
		open_file("f");
		saved_window = f->f_mapping->backing_dev_info->ra_pages;
	}
	void TearDown() override
	{
		// The simulated memory map has no descriptors for host memory below the RAM, so bit
		// waits on host words (inodes going away) must not take them for frames.
		unsigned long saved_mapnr = max_mapnr;
		max_mapnr = 0;
		if (f) {
			f->f_mapping->backing_dev_info->ra_pages = saved_window;
			fput(f);
		}
		mntput(mnt);
		max_mapnr = saved_mapnr;
		vfs_world_down();
		// Every page the files held went back to the allocator, once the LRU's per-CPU
		// batches let go of theirs.
		lru_add_drain();
		fake_machine::drain();
		EXPECT_EQ(fake_machine::pages_in_use(), baseline);
	}

	dentry *create(const char *name, umode_t mode)
	{
		dentry *root = mnt->mnt_root;
		mutex_lock(&root->d_inode->i_mutex);
		dentry *d = lookup_one_len(name, root, (int)strlen(name));
		EXPECT_FALSE(IS_ERR(d));
		EXPECT_EQ(ramfs_create(root->d_inode, d, mode, nullptr), 0);
		mutex_unlock(&root->d_inode->i_mutex);
		dput(d);  // ramfs keeps its own pin
		return d;
	}

	// A new regular file, opened read-write the way the open call opens it.
	void open_file(const char *name)
	{
		dentry *d = create(name, 0644);
		f = dentry_open(dget(d), mntget(mnt), O_RDWR | O_LARGEFILE, current->cred);
		ASSERT_FALSE(IS_ERR(f));
	}

	// The same file opened afresh, after its device's read-ahead window was set.
	void reopen_with_window(unsigned long pages)
	{
		dentry *d = dget(f->f_path.dentry);
		f->f_mapping->backing_dev_info->ra_pages = pages;
		fput(f);
		f = dentry_open(d, mntget(mnt), O_RDWR | O_LARGEFILE, current->cred);
		ASSERT_FALSE(IS_ERR(f));
	}

	inode *ino() { return f->f_mapping->host; }

	ssize_t write_at(loff_t pos, const std::string &s) { return f->f_op->write(f, s.data(), s.size(), &pos); }

	std::string read_at(loff_t pos, size_t len, ssize_t *ret = nullptr)
	{
		std::string buf(len, '\x5a');
		ssize_t n = f->f_op->read(f, buf.data(), len, &pos);
		if (ret)
			*ret = n;
		buf.resize(n > 0 ? (size_t)n : 0);
		return buf;
	}

	void truncate(loff_t size)
	{
		mutex_lock(&ino()->i_mutex);
		EXPECT_EQ(vmtruncate(ino(), size), 0);
		mutex_unlock(&ino()->i_mutex);
	}

	// The bytes of a cached page, or empty when the page is not in the cache.
	std::string cached_page(pgoff_t index)
	{
		page *pg = find_get_page(f->f_mapping, index);
		if (!pg)
			return {};
		char *k = static_cast<char *>(kmap(pg));
		std::string s(k, PAGE_SIZE);
		kunmap(pg);
		page_cache_release(pg);
		return s;
	}

	// Which of the pages first .. first + n - 1 are cached, as a string of 0 and 1, with an
	// 'm' for a cached page that carries the readahead marker.
	std::string cache_map(pgoff_t first, unsigned n)
	{
		std::string s;
		for (pgoff_t i = first; i < first + n; i++) {
			page *pg = find_get_page(f->f_mapping, i);
			s += !pg ? '0' : PageReclaim(pg) ? 'm' : '1';
			if (pg)
				page_cache_release(pg);
		}
		return s;
	}

	static std::string pattern(size_t len, unsigned seed)
	{
		std::string s(len, '\0');
		for (size_t i = 0; i < len; i++)
			s[i] = char('A' + (i * 7 + seed) % 53);
		return s;
	}

	vfsmount *mnt = nullptr;
	unsigned long baseline = 0;
	file *f = nullptr;
	unsigned long saved_window = 0;
};

TEST_F(FilemapTest, WritesReadBackAcrossPageBoundaries)
{
	struct Case {
		loff_t pos;
		size_t len;
	} cases[] = {
		{0, 10},                 // inside the first page
		{4090, 12},              // straddles pages 0 and 1
		{2 * 4096 - 1, 4098},    // last byte of page 1 to the first of page 3
		{0, 3 * 4096 + 5},       // overwrites all of it, reaching page 3
		{5 * 4096, 4096},        // exactly one page, after a hole
	};
	std::string model;
	unsigned seed = 1;
	for (const Case &c : cases) {
		std::string data = pattern(c.len, seed++);
		ASSERT_EQ(write_at(c.pos, data), (ssize_t)c.len) << c.pos;
		if (model.size() < c.pos + c.len)
			model.resize(c.pos + c.len, '\0');
		model.replace((size_t)c.pos, c.len, data);
		EXPECT_EQ(i_size_read(ino()), (loff_t)model.size());
		EXPECT_EQ(read_at(0, model.size() + 100), model) << "after writing at " << c.pos;
	}
	// The hole at page 4 was read as zeros and is cached now; nothing past the end is.
	EXPECT_EQ(cached_page(4), std::string(4096, '\0'));
	EXPECT_EQ(f->f_mapping->nrpages, 6u);
	EXPECT_EQ(read_at(100 * 4096, 10), "");
	EXPECT_EQ(f->f_mapping->nrpages, 6u);
}

TEST_F(FilemapTest, ReadaheadWindowsGrowForAStreamAndStayOffForRandomReads)
{
	// An open file takes its device's window and has read nothing yet.
	reopen_with_window(32);
	EXPECT_EQ(f->f_ra.ra_pages, 32u);
	EXPECT_EQ(f->f_ra.prev_pos, -1);
	truncate(64 * 4096);

	// A 1-page read at 0: a 4-page window whose marker is the page after the one read.
	ASSERT_EQ(read_at(0, 1), std::string(1, '\0'));
	EXPECT_EQ(cache_map(0, 13), "1m11000000000");
	EXPECT_EQ(f->f_ra.start, 0u);
	EXPECT_EQ(f->f_ra.size, 4u);
	EXPECT_EQ(f->f_ra.async_size, 3u);

	// The reader reaches the marker: the next window, twice as large, starts after this one.
	ASSERT_EQ(read_at(4096, 1).size(), 1u);
	EXPECT_EQ(cache_map(0, 13), "1111m11111110");
	EXPECT_EQ(f->f_ra.start, 4u);
	EXPECT_EQ(f->f_ra.size, 8u);

	// A 1-page read far from the stream reads that page alone and keeps the window.
	ASSERT_EQ(read_at(40 * 4096, 1).size(), 1u);
	EXPECT_EQ(cache_map(38, 5), "00100");
	EXPECT_EQ(f->f_ra.start, 4u);
	EXPECT_EQ(f->f_ra.size, 8u);
}

TEST_F(FilemapTest, ReadaheadStopsAtTheEndOfTheFileAndIsOffWithoutAWindow)
{
	struct Case {
		unsigned ra_pages;
		loff_t size;
		std::string want;
	} cases[] = {
		{32, 2 * 4096, "1m000"},  // the 4-page window is cut at the last page
		{0, 8 * 4096, "10000"},   // no window: only the page read
		{32, 0, "00000"},         // nothing to read
	};
	for (const Case &c : cases) {
		truncate(0);
		truncate(c.size);
		reopen_with_window(c.ra_pages);
		read_at(0, 1);
		EXPECT_EQ(cache_map(0, 5), c.want) << c.ra_pages << " " << c.size;
	}
}

TEST_F(FilemapTest, HolesReadAsZerosAndEndOfFileShortensReads)
{
	const std::string tail = "tail";
	ASSERT_EQ(write_at(3 * 4096 + 100, tail), 4);
	const loff_t size = 3 * 4096 + 104;
	ASSERT_EQ(i_size_read(ino()), size);

	struct Case {
		loff_t pos;
		size_t len;
		std::string want;
	} cases[] = {
		{0, 8, std::string(8, '\0')},                      // a hole before the data
		{4096 - 2, 4, std::string(4, '\0')},               // across two holes
		{3 * 4096 + 98, 100, std::string(2, '\0') + tail}, // short read at end of file
		{size, 10, ""},                                    // exactly at end of file
		{size + 5000, 10, ""},                             // past it
		{(1LL << 44) + 3 * 4096, 10, ""},                  // past any page index
	};
	for (const Case &c : cases) {
		ssize_t n;
		EXPECT_EQ(read_at(c.pos, c.len, &n), c.want) << c.pos;
		EXPECT_EQ(n, (ssize_t)c.want.size()) << c.pos;
	}
}

TEST_F(FilemapTest, TruncateDownThenUpGivesZeros)
{
	ASSERT_EQ(write_at(0, std::string(3 * 4096, '\xff')), 3 * 4096);
	truncate(5000);
	EXPECT_EQ(i_size_read(ino()), 5000);
	// Page 1 stays cached with its tail beyond the size zeroed; page 2 is gone.
	EXPECT_EQ(f->f_mapping->nrpages, 2u);
	std::string p1 = cached_page(1);
	ASSERT_EQ(p1.size(), PAGE_SIZE);
	EXPECT_EQ(p1.substr(0, 904), std::string(904, '\xff'));
	EXPECT_EQ(p1.substr(904), std::string(4096 - 904, '\0'));
	EXPECT_EQ(cached_page(2), "");

	truncate(3 * 4096);
	EXPECT_EQ(read_at(0, 4 * 4096), std::string(5000, '\xff') + std::string(3 * 4096 - 5000, '\0'));

	// To a page boundary: nothing partial to zero, the pages from there on go.
	truncate(4096);
	EXPECT_EQ(f->f_mapping->nrpages, 1u);
	EXPECT_EQ(cached_page(0), std::string(4096, '\xff'));
}

TEST_F(FilemapTest, WriteLimits)
{
	ino()->i_sb->s_maxbytes = 1LL << 40;
	struct Case {
		unsigned flags;
		loff_t pos;
		size_t count;
		int err;
		size_t want_count;
	} cases[] = {
		{0, 0x7fffffff, 1, -EFBIG, 1},                     // no large-file support
		{0, 0x7fffffff - 10, 100, 0, 10},                  // straddling is cut
		{O_LARGEFILE, 0x7fffffff, 100, 0, 100},
		{O_LARGEFILE, 1LL << 40, 0, 0, 0},                 // zero bytes at the maximum
		{O_LARGEFILE, 1LL << 40, 1, -EFBIG, 1},            // one byte there
		{O_LARGEFILE, (1LL << 40) - 3, 10, 0, 3},          // straddling the maximum is cut
		{O_LARGEFILE, -1, 1, -EINVAL, 1},
	};
	for (const Case &c : cases) {
		f->f_flags = O_RDWR | c.flags;
		loff_t pos = c.pos;
		size_t count = c.count;
		EXPECT_EQ(generic_write_checks(f, &pos, &count, 0), c.err) << c.pos;
		EXPECT_EQ(count, c.want_count) << c.pos;
	}
}

TEST_F(FilemapTest, FileSizeLimitSignalsAndRefuses)
{
	rlimit saved = current->signal->rlim[RLIMIT_FSIZE];
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = 10000;
	loff_t pos = 9000;
	size_t count = 5000;
	EXPECT_EQ(generic_write_checks(f, &pos, &count, 0), 0);
	EXPECT_EQ(count, 1000u);
	pos = 10000;
	EXPECT_EQ(generic_write_checks(f, &pos, &count, 0), -EFBIG);
	EXPECT_TRUE(sigismember(&current->pending.signal, SIGXFSZ));
	sigdelset(&current->pending.signal, SIGXFSZ);
	current->signal->rlim[RLIMIT_FSIZE] = saved;
}

TEST_F(FilemapTest, AppendWritesAtTheSize)
{
	ASSERT_EQ(write_at(0, "abc"), 3);
	f->f_flags |= O_APPEND;
	loff_t pos = 0;
	ASSERT_EQ(f->f_op->write(f, "de", 2, &pos), 2);
	EXPECT_EQ(pos, 5);
	EXPECT_EQ(read_at(0, 10), "abcde");
}

// Reclaim entered while a buffered write runs may still write to the device the writer fills:
// the write names that device on the task for its whole length, and no longer.
backing_dev_info *device_seen_by_write_begin;
const address_space_operations *ramfs_aops;

int recording_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			  page **pagep, void **fsdata)
{
	device_seen_by_write_begin = current->backing_dev_info;
	return ramfs_aops->write_begin(filp, mapping, pos, len, flags, pagep, fsdata);
}

TEST_F(FilemapTest, BufferedWriteNamesItsDeviceOnTheTaskWhileItRuns)
{
	ramfs_aops = f->f_mapping->a_ops;
	address_space_operations recording = *ramfs_aops;
	recording.write_begin = recording_write_begin;
	f->f_mapping->a_ops = &recording;
	device_seen_by_write_begin = nullptr;
	EXPECT_EQ(write_at(0, "abc"), 3);
	EXPECT_EQ(device_seen_by_write_begin, f->f_mapping->backing_dev_info);
	EXPECT_EQ(current->backing_dev_info, nullptr);
	// A write the limits refuse leaves nothing behind either.
	EXPECT_EQ(write_at(-1, "x"), -EINVAL);
	EXPECT_EQ(current->backing_dev_info, nullptr);
	f->f_mapping->a_ops = ramfs_aops;
	EXPECT_EQ(read_at(0, 3), "abc");
}

TEST_F(FilemapTest, BadUserBuffers)
{
	// A first segment outside the address range fails; nothing is written.
	loff_t pos = 0;
	EXPECT_EQ(f->f_op->write(f, reinterpret_cast<const char *>(16), 10, &pos), -EFAULT);
	EXPECT_EQ(i_size_read(ino()), 0);
	ASSERT_EQ(write_at(0, "0123456789"), 10);
	pos = 0;
	EXPECT_EQ(f->f_op->read(f, reinterpret_cast<char *>(16), 10, &pos), -EFAULT);
}

TEST_F(FilemapTest, InsertionRefusesATakenIndexAndLookupsLock)
{
	ASSERT_EQ(write_at(0, "x"), 1);
	page *pg = alloc_page(GFP_KERNEL);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(add_to_page_cache_lru(pg, f->f_mapping, 0, GFP_KERNEL), -EEXIST);
	EXPECT_FALSE(PageLocked(pg));
	EXPECT_EQ(pg->mapping, nullptr);
	EXPECT_EQ(add_to_page_cache_lru(pg, f->f_mapping, 7, GFP_KERNEL), 0);
	EXPECT_TRUE(PageLocked(pg));
	lru_add_drain();
	EXPECT_EQ(page_count(pg), 2);  // ours and the cache's, once the LRU batch let go
	unlock_page(pg);
	page_cache_release(pg);

	page *found = find_lock_page(f->f_mapping, 7);
	EXPECT_EQ(found, pg);
	EXPECT_TRUE(PageLocked(found));
	EXPECT_EQ(grab_cache_page_nowait(f->f_mapping, 7), nullptr);  // locked: not waited for
	unlock_page(found);
	page_cache_release(found);

	page *batch[PAGEVEC_SIZE];
	ASSERT_EQ(find_get_pages(f->f_mapping, 0, PAGEVEC_SIZE, batch), 2u);
	EXPECT_EQ(batch[0]->index, 0u);
	EXPECT_EQ(batch[1]->index, 7u);
	page_cache_release(batch[0]);
	page_cache_release(batch[1]);
	EXPECT_EQ(find_get_pages_contig(f->f_mapping, 0, PAGEVEC_SIZE, batch), 1u);
	page_cache_release(batch[0]);
}

TEST_F(FilemapTest, PageWaitersSleepUntilTheBitClears)
{
	ASSERT_EQ(write_at(0, "x"), 1);
	page *pg = find_lock_page(f->f_mapping, 0);
	ASSERT_NE(pg, nullptr);
	std::atomic<int> step{0};
	fake_task *t = fake_task_start("locker", [&] {
		lock_page(pg);
		step = 1;
		unlock_page(pg);
	});
	fake_task_wait_sleeping(t);
	EXPECT_EQ(step, 0);
	unlock_page(pg);
	fake_task_join(t);
	EXPECT_EQ(step, 1);
	EXPECT_FALSE(PageLocked(pg));

	SetPageWriteback(pg);
	t = fake_task_start("waiter", [&] {
		wait_on_page_writeback(pg);
		step = 2;
	});
	fake_task_wait_sleeping(t);
	EXPECT_EQ(step, 1);
	end_page_writeback(pg);
	fake_task_join(t);
	EXPECT_EQ(step, 2);
	EXPECT_FALSE(PageWriteback(pg));
	page_cache_release(pg);
}

std::atomic<int> swap_kicks;
void count_swap_kick(page *) { swap_kicks++; }

TEST_F(FilemapTest, WaitersOnSwapCachePagesKickTheSwapDevice)
{
	// The swap cache's address space is the one a waiter must unplug: the page's own mapping
	// field is empty or names its anonymous records.
	address_space_operations swap_ops = {};
	swap_ops.sync_page = count_swap_kick;
	const address_space_operations *saved = swapper_space.a_ops;
	swapper_space.a_ops = &swap_ops;
	anon_vma av = {};
	struct {
		const char *what;
		bool swap_cache, mapped;
		bool kicked;
	} cases[] = {
		{"swap cache, read in, not mapped yet", true, false, true},
		{"swap cache, mapped anonymously", true, true, true},
		{"anonymous, no swap cache", false, true, false},
	};
	for (const auto &c : cases) {
		page *pg = alloc_page(GFP_KERNEL);
		ASSERT_NE(pg, nullptr);
		if (c.swap_cache)
			SetPageSwapCache(pg);
		if (c.mapped)
			pg->mapping = (address_space *)((unsigned long)&av | PAGE_MAPPING_ANON);
		swap_kicks = 0;
		lock_page(pg);
		fake_task *t = fake_task_start("waiter", [&] {
			lock_page(pg);
			unlock_page(pg);
		});
		fake_task_wait_sleeping(t);
		unlock_page(pg);
		fake_task_join(t);
		EXPECT_EQ(swap_kicks > 0, c.kicked) << c.what;
		ClearPageSwapCache(pg);
		pg->mapping = nullptr;
		__free_page(pg);
	}
	swapper_space.a_ops = saved;
}

TEST_F(FilemapTest, StrictInvalidationReportsPagesThatCannotGo)
{
	ASSERT_EQ(write_at(0, std::string(3 * 4096, 'q')), 3 * 4096);
	page *pg = find_get_page(f->f_mapping, 1);
	ClearPageDirty(pg);
	page_cache_release(pg);
	// Dirty pages without a laundering operation stay; the clean one goes.
	EXPECT_EQ(invalidate_inode_pages2(f->f_mapping), -EBUSY);
	EXPECT_EQ(f->f_mapping->nrpages, 2u);
	EXPECT_EQ(cached_page(1), "");
	EXPECT_EQ(read_at(0, 3 * 4096), std::string(4096, 'q') + std::string(4096, '\0') + std::string(4096, 'q'));
}

TEST_F(FilemapTest, InvalidationDropsOnlyCleanPages)
{
	ASSERT_EQ(write_at(0, std::string(4 * 4096, 'q')), 4 * 4096);
	lru_add_drain();  // the LRU's per-CPU batch holds references of its own until drained
	// ramfs pages are dirty for ever: none can be dropped.
	EXPECT_EQ(invalidate_mapping_pages(f->f_mapping, 0, ~0UL), 0u);
	EXPECT_EQ(f->f_mapping->nrpages, 4u);
	for (pgoff_t i : {1UL, 2UL}) {
		page *pg = find_get_page(f->f_mapping, i);
		ClearPageDirty(pg);
		page_cache_release(pg);
	}
	// A page still referenced elsewhere stays too.
	page *held = find_get_page(f->f_mapping, 2);
	EXPECT_EQ(invalidate_mapping_pages(f->f_mapping, 0, ~0UL), 1u);
	EXPECT_EQ(cached_page(1), "");
	page_cache_release(held);
	EXPECT_EQ(invalidate_mapping_pages(f->f_mapping, 2, 2), 1u);
	EXPECT_EQ(f->f_mapping->nrpages, 2u);
}

TEST_F(FilemapTest, FadviseDontNeedKeepsThePageWhereTheRangeStarts)
{
	ASSERT_EQ(write_at(0, std::string(4 * 4096, 'q')), 4 * 4096);
	lru_add_drain();  // the LRU's per-CPU batch holds references of its own until drained
	for (pgoff_t i = 0; i < 4; i++) {
		page *pg = find_get_page(f->f_mapping, i);
		ClearPageDirty(pg);
		page_cache_release(pg);
	}
	host_namei_set_fd(5, f);
	struct Case {
		loff_t offset, len;
		int advice;
		long ret;
	} cases[] = {
		{0, 0, 6, -EINVAL},
		{0, -1, POSIX_FADV_DONTNEED, -EINVAL},
		{100, 4096, POSIX_FADV_DONTNEED, 0},  // starts inside page 0: page 0 stays
		{0, 0, POSIX_FADV_RANDOM, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(sys_fadvise64_64(5, c.offset, c.len, c.advice), c.ret) << c.advice;
	EXPECT_NE(cached_page(0), "");
	EXPECT_EQ(cached_page(1), "");
	EXPECT_NE(cached_page(2), "");
	EXPECT_TRUE(f->f_mode & FMODE_RANDOM);
	// len 0 covers the rest of the file.
	EXPECT_EQ(sys_fadvise64_64(5, 2 * 4096, 0, POSIX_FADV_DONTNEED), 0);
	EXPECT_EQ(f->f_mapping->nrpages, 1u);
	EXPECT_EQ(sys_fadvise64_64(6, 0, 0, POSIX_FADV_NORMAL), -EBADF);
}

TEST_F(FilemapTest, SymlinkTargetLivesInThePageCache)
{
	dentry *root = mnt->mnt_root;
	mutex_lock(&root->d_inode->i_mutex);
	dentry *d = lookup_one_len("l", root, 1);
	ASSERT_FALSE(IS_ERR(d));
	ASSERT_EQ(ramfs_symlink(root->d_inode, d, "/some/target"), 0);
	mutex_unlock(&root->d_inode->i_mutex);
	EXPECT_EQ(i_size_read(d->d_inode), 12);
	EXPECT_EQ(d->d_inode->i_op, &page_symlink_inode_operations);

	char buf[64];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(d->d_inode->i_op->readlink(d, buf, sizeof(buf)), 12);
	EXPECT_EQ(std::string(buf, 13), "/some/target#");  // no terminator written
	EXPECT_EQ(d->d_inode->i_op->readlink(d, buf, 5), 5);
	EXPECT_EQ(std::string(buf, 5), "/some");
	dput(d);
}

}  // namespace

namespace {

// An unused, hashed inode of the mount holding three cached pages, dirty or clean.
inode *unused_inode_with_pages(super_block *sb, const address_space *like, unsigned long ino, bool dirty)
{
	inode *i = new_inode(sb);
	i->i_ino = ino;
	i->i_nlink = 1;
	i->i_mapping->a_ops = like->a_ops;
	i->i_mapping->backing_dev_info = like->backing_dev_info;
	insert_inode_hash(i);
	for (pgoff_t idx = 0; idx < 3; idx++) {
		page *pg = find_or_create_page(i->i_mapping, idx, GFP_KERNEL);
		SetPageUptodate(pg);
		if (dirty)
			set_page_dirty(pg);
		unlock_page(pg);
		page_cache_release(pg);
	}
	lru_add_drain();
	unsigned long saved_mapnr = max_mapnr;  // inode bit waits are on host words
	max_mapnr = 0;
	iput(i);
	max_mapnr = saved_mapnr;
	return i;
}

}  // namespace

TEST_F(FilemapTest, InodeShrinkerDropsCleanPagesOfUnusedInodesAndKeepsDirtyOnes)
{
	super_block *sb = mnt->mnt_sb;
	// ramfs deletes its inodes at the last reference: these stay cached like a disk's.
	const super_operations *ramfs_ops = sb->s_op;
	super_operations keep_unused = *ramfs_ops;
	keep_unused.drop_inode = nullptr;
	sb->s_op = &keep_unused;
	unused_inode_with_pages(sb, ino()->i_mapping, 9001, true);
	unused_inode_with_pages(sb, ino()->i_mapping, 9002, false);
	unsigned long steals = vm_events(PGINODESTEAL);
	unsigned long calls = kstat_glob.shrink_icache.cur.count;

	unsigned long saved_mapnr = max_mapnr;
	max_mapnr = 0;
	shrink_icache_memory(inodes_stat.nr_unused, GFP_KERNEL);
	max_mapnr = saved_mapnr;
	EXPECT_EQ(vm_events(PGINODESTEAL), steals + 3);
	EXPECT_EQ(ilookup(sb, 9002), nullptr);  // clean pages dropped, then the inode
	inode *dirty = ilookup(sb, 9001);  // dirty pages pin it
	ASSERT_NE(dirty, nullptr);
	EXPECT_EQ(dirty->i_data.nrpages, 3UL);
	sb->s_op = ramfs_ops;
	max_mapnr = 0;
	iput(dirty);  // deleted now, its pages with it
	max_mapnr = saved_mapnr;

	// Every call is timed, the report-only and the refused ones too.
	shrink_icache_memory(0, GFP_KERNEL);
	EXPECT_EQ(shrink_icache_memory(1, GFP_NOFS), -1);
	EXPECT_EQ(kstat_glob.shrink_icache.cur.count, calls + 3);
}

namespace {

// A device whose page reads go wrong as a case says. Pages below `from` always read well.
enum class Read { good, fails, stays_stale, truncated_once, shrinks_file };
struct FlakyDevice {
	Read mode = Read::good;
	pgoff_t from = 0;
	int reads = 0;
	inode *host = nullptr;
} flaky;

int flaky_readpage(file *, page *pg)
{
	flaky.reads++;
	Read mode = pg->index < flaky.from ? Read::good : flaky.mode;
	switch (mode) {
	case Read::fails:
		unlock_page(pg);
		return -EIO;
	case Read::stays_stale:  // the read ended without data
		unlock_page(pg);
		return 0;
	case Read::truncated_once:
		flaky.mode = Read::good;
		unlock_page(pg);
		return AOP_TRUNCATED_PAGE;
	case Read::shrinks_file:
		i_size_write(flaky.host, 0);
		[[fallthrough]];
	case Read::good:
		memset(kmap(pg), 'd', PAGE_SIZE);
		kunmap(pg);
		SetPageUptodate(pg);
		unlock_page(pg);
		return 0;
	}
	return 0;
}

class FlakyFileTest : public FilemapTest {
protected:
	void SetUp() override
	{
		FilemapTest::SetUp();
		ramfs_ops = f->f_mapping->a_ops;
		flaky_ops = *ramfs_ops;
		flaky_ops.readpage = flaky_readpage;
		flaky_ops.readpages = nullptr;
	}
	void TearDown() override
	{
		if (f)
			f->f_mapping->a_ops = ramfs_ops;
		FilemapTest::TearDown();
	}

	// The file afresh on the flaky device: three pages long, none of them cached, read
	// through a window of the given size.
	void start(unsigned long window, Read mode, pgoff_t from = 0)
	{
		f->f_mapping->a_ops = ramfs_ops;
		i_size_write(ino(), 0);
		truncate_inode_pages(f->f_mapping, 0);
		reopen_with_window(window);
		f->f_mapping->a_ops = &flaky_ops;
		i_size_write(ino(), 3 * 4096);
		flaky = {mode, from, 0, ino()};
	}

	const address_space_operations *ramfs_ops = nullptr;
	address_space_operations flaky_ops = {};
};

}  // namespace

TEST_F(FlakyFileTest, ReadErrorsReachTheReaderAfterTheBytesBeforeThem)
{
	struct Case {
		const char *what;
		unsigned long window;
		Read mode;
		pgoff_t from;
		size_t len;
		ssize_t ret;
		unsigned ra_pages;  // the file's window afterwards
	} cases[] = {
		{"the device's error", 0, Read::fails, 0, 100, -EIO, 0},
		{"bytes before a failing page", 0, Read::fails, 1, 8192, 4096, 0},
		{"a read that left no data quarters the window", 32, Read::stays_stale, 0, 100, -EIO, 8},
		{"a truncated page is looked up again", 0, Read::truncated_once, 0, 100, 100, 0},
	};
	for (const Case &c : cases) {
		start(c.window, c.mode, c.from);
		ssize_t n;
		std::string got = read_at(0, c.len, &n);
		EXPECT_EQ(n, c.ret) << c.what;
		if (n > 0) {
			EXPECT_EQ(got, std::string((size_t)n, 'd')) << c.what;
		}
		EXPECT_EQ(f->f_ra.ra_pages, c.ra_pages) << c.what;
	}
	// The error is reported once the good bytes were taken: the next read gets it.
	start(0, Read::fails, 1);
	ssize_t n;
	read_at(0, 8192, &n);
	read_at(4096, 100, &n);
	EXPECT_EQ(n, -EIO);
}

TEST_F(FlakyFileTest, AReaderWaitingForAPageLockIsEndedByAFatalSignal)
{
	start(0, Read::good);
	page *pg = find_or_create_page(f->f_mapping, 0, GFP_KERNEL);  // locked, not read yet
	ASSERT_NE(pg, nullptr);
	ssize_t n = 0;
	fake_task *t = fake_task_start("reader", [&] { read_at(0, 100, &n); });
	fake_task_wait_sleeping(t);
	fake_task_set_signal(fake_task_struct(t), true);
	fake_task_join(t);
	EXPECT_EQ(n, -EINTR);
	EXPECT_EQ(flaky.reads, 0);
	unlock_page(pg);
	page_cache_release(pg);
}

TEST_F(FlakyFileTest, FaultsReadAroundMissesAndReportWhatTheDeviceCouldNotRead)
{
	struct Case {
		const char *what;
		unsigned long window;
		Read mode;
		bool cached;  // page 1 was read before the fault
		unsigned miss;  // the file's miss count before
		pgoff_t pgoff;
		int ret;
		std::string cache;  // pages 0-2 cached afterwards
		unsigned miss_after, ra_after;
	} cases[] = {
		{"past the end", 4, Read::good, false, 0, 3, VM_FAULT_SIGBUS, "000", 0, 4},
		{"a miss reads around", 4, Read::good, false, 0, 1, VM_FAULT_MAJOR | VM_FAULT_LOCKED, "111", 1, 4},
		{"a file missed too often is read page by page", 4, Read::good, false, 100, 1,
		 VM_FAULT_MAJOR | VM_FAULT_LOCKED, "010", 101, 4},
		{"a hit lowers the miss count", 4, Read::good, true, 5, 1, VM_FAULT_LOCKED, "010", 4, 4},
		{"a failing device quarters the window", 4, Read::fails, false, 0, 1, VM_FAULT_SIGBUS, "111", 1, 1},
		{"the file shrank while its page was read", 0, Read::shrinks_file, false, 0, 1, VM_FAULT_SIGBUS,
		 "010", 1, 0},
	};
	for (const Case &c : cases) {
		start(c.window, c.mode);
		if (c.cached) {
			page *pg = read_cache_page_gfp(f->f_mapping, 1, GFP_KERNEL);
			ASSERT_FALSE(IS_ERR(pg)) << c.what;
			page_cache_release(pg);
		}
		f->f_ra.mmap_miss = c.miss;
		vm_area_struct vma = {};
		vma.vm_file = f;
		vma.vm_flags = VM_READ | VM_MAYREAD;
		vm_fault vmf = {};
		vmf.pgoff = c.pgoff;
		EXPECT_EQ(filemap_fault(&vma, &vmf), c.ret) << c.what;
		if (c.ret & VM_FAULT_LOCKED) {
			ASSERT_NE(vmf.page, nullptr) << c.what;
			EXPECT_TRUE(PageLocked(vmf.page) && PageUptodate(vmf.page)) << c.what;
			EXPECT_EQ(f->f_ra.prev_pos, (loff_t)c.pgoff * 4096) << c.what;
			unlock_page(vmf.page);
			page_cache_release(vmf.page);
		}
		EXPECT_EQ(cache_map(0, 3), c.cache) << c.what;
		EXPECT_EQ(f->f_ra.mmap_miss, c.miss_after) << c.what;
		EXPECT_EQ(f->f_ra.ra_pages, c.ra_after) << c.what;
	}
}

TEST_F(FlakyFileTest, CachePageReadsGiveAnUptodatePageOrTheError)
{
	struct Case {
		Read mode;
		long err;  // 0: the page
		int reads;
	} cases[] = {
		{Read::good, 0, 1},
		{Read::fails, -EIO, 1},
		{Read::stays_stale, -EIO, 2},  // a read that ended without data is tried once more
	};
	for (const Case &c : cases) {
		start(0, c.mode);
		page *pg = read_cache_page_gfp(f->f_mapping, 2, GFP_KERNEL);
		EXPECT_EQ(flaky.reads, c.reads) << (int)c.mode;
		if (c.err) {
			EXPECT_EQ(PTR_ERR(pg), c.err) << (int)c.mode;
			continue;
		}
		ASSERT_FALSE(IS_ERR(pg));
		EXPECT_TRUE(PageUptodate(pg));
		EXPECT_EQ(static_cast<char *>(kmap(pg))[4095], 'd');
		kunmap(pg);
		page_cache_release(pg);
	}
	// A page that an earlier read left without data is read again.
	start(0, Read::stays_stale);
	page *pg = read_cache_page_gfp(f->f_mapping, 2, GFP_KERNEL);
	EXPECT_TRUE(IS_ERR(pg));
	flaky.mode = Read::good;
	pg = read_cache_page_gfp(f->f_mapping, 2, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(pg));
	EXPECT_EQ(flaky.reads, 3);
	page_cache_release(pg);
}

TEST_F(FlakyFileTest, ASequentialReaderMarksAPageAccessedOnce)
{
	start(0, Read::good);
	mapping_clear_unevictable(f->f_mapping);  // on the file list, where a second mark activates
	read_at(0, 100);
	lru_add_drain();
	page *pg = find_get_page(f->f_mapping, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_TRUE(PageReferenced(pg));
	// Each read goes on where the last one stopped: the page is not touched again.
	read_at(100, 100);
	read_at(200, 100);
	EXPECT_FALSE(PageActive(pg));
	// Reading it from elsewhere is a second use.
	read_at(0, 100);
	EXPECT_TRUE(PageActive(pg));
	page_cache_release(pg);
}
