// Dirty and writeback transitions of page-cache pages: the flags, the mapping's radix-tree
// tags and the counters; then the write-out of a mapping's dirty pages.
#include <gtest/gtest.h>

#include <vector>

#include "host_kernel.h"
#include "flusher_record_host.h"

#include <quorv/errno.h>

#include "writeback_fixture.h"

namespace {

class dirty_pages : public writeback_fixture {};

TEST_F(dirty_pages, DirtyingTagsTheTreeAndCountsOnce)
{
	page *pg = add_page(7);
	// The result is 1 only when the page goes from clean to dirty.
	EXPECT_EQ(set_page_dirty(pg), 1);
	EXPECT_TRUE(PageDirty(pg));
	EXPECT_TRUE(tagged(7, PAGECACHE_TAG_DIRTY));
	EXPECT_TRUE(mapping_tagged(&mapping, PAGECACHE_TAG_DIRTY));
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 1);
	EXPECT_EQ(bdi_count(BDI_RECLAIMABLE), 1);

	// A repeat must not count again: cleaning takes one off per page, so a double count would
	// never return to 0.
	EXPECT_EQ(set_page_dirty(pg), 0);
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 1);
	EXPECT_EQ(bdi_count(BDI_RECLAIMABLE), 1);
}

TEST_F(dirty_pages, MappingsOwnDirtyOperationIsUsed)
{
	// The mapping points at aops, so changing the table redirects set_page_dirty(). This operation
	// sets only the page flag; without the tag, a walk over dirty tags does not find the page.
	aops.set_page_dirty = __set_page_dirty_no_writeback;
	page *pg = add_page(0);
	EXPECT_EQ(set_page_dirty(pg), 0);
	EXPECT_TRUE(PageDirty(pg));
	EXPECT_FALSE(tagged(0, PAGECACHE_TAG_DIRTY));
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
}

TEST_F(dirty_pages, TruncatedPageIsDirtiedWithoutAccounting)
{
	// A page without a mapping stands for one that was truncated before it could be dirtied.
	page *pg = alloc_pages(GFP_KERNEL, 0);
	EXPECT_EQ(__set_page_dirty_nobuffers(pg), 1);
	EXPECT_TRUE(PageDirty(pg));
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
	// The page was never put in cached, so TearDown does not know it and the test has to clear and
	// release it.
	ClearPageDirty(pg);
	put_page(pg);
}

TEST_F(dirty_pages, CleaningForIoUndoesTheCountsButKeepsTheTag)
{
	page *pg = add_page(3);
	set_page_dirty(pg);
	SetPageReclaim(pg);
	// Cleaning for I/O is done with the page locked, here and in the tests below.
	lock_page(pg);
	EXPECT_EQ(clear_page_dirty_for_io(pg), 1);
	EXPECT_FALSE(PageDirty(pg));
	EXPECT_FALSE(PageReclaim(pg));
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
	EXPECT_EQ(bdi_count(BDI_RECLAIMABLE), 0);
	// The tag outlives the flag on purpose: until write-out starts, a walk over the dirty tags can
	// still find the page. test_set_page_writeback() settles the tag later.
	EXPECT_TRUE(tagged(3, PAGECACHE_TAG_DIRTY));
	// Cleaning a clean page reports 0 and takes nothing off, or the counter would fall to -1.
	EXPECT_EQ(clear_page_dirty_for_io(pg), 0);
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
	unlock_page(pg);
}

TEST_F(dirty_pages, DeviceWithoutDirtyAccountingMovesNoCounter)
{
	// Only the counters depend on this capability; the return values, flag and tag behave as for
	// any other device.
	bdi.capabilities = BDI_CAP_NO_ACCT_DIRTY;
	page *pg = add_page(1);
	EXPECT_EQ(set_page_dirty(pg), 1);
	EXPECT_TRUE(tagged(1, PAGECACHE_TAG_DIRTY));
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
	EXPECT_EQ(bdi_count(BDI_RECLAIMABLE), 0);
	lock_page(pg);
	EXPECT_EQ(clear_page_dirty_for_io(pg), 1);
	EXPECT_FALSE(PageDirty(pg));
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
	unlock_page(pg);
}

TEST_F(dirty_pages, WritebackMovesTheTagsAndCounters)
{
	page *pg = add_page(9);
	set_page_dirty(pg);
	lock_page(pg);
	clear_page_dirty_for_io(pg);

	// Both test_ functions return the previous state of the writeback flag, and the counters move
	// only when it changes. Starting twice therefore gives 0, then 1, with one page counted.
	EXPECT_EQ(test_set_page_writeback(pg), 0);
	EXPECT_TRUE(PageWriteback(pg));
	EXPECT_TRUE(tagged(9, PAGECACHE_TAG_WRITEBACK));
	EXPECT_FALSE(tagged(9, PAGECACHE_TAG_DIRTY));
	EXPECT_EQ(global_count(NR_WRITEBACK), 1);
	EXPECT_EQ(bdi_count(BDI_WRITEBACK), 1);
	EXPECT_EQ(test_set_page_writeback(pg), 1);
	EXPECT_EQ(global_count(NR_WRITEBACK), 1);
	unlock_page(pg);

	EXPECT_EQ(test_clear_page_writeback(pg), 1);
	EXPECT_FALSE(PageWriteback(pg));
	EXPECT_FALSE(tagged(9, PAGECACHE_TAG_WRITEBACK));
	EXPECT_EQ(global_count(NR_WRITEBACK), 0);
	EXPECT_EQ(bdi_count(BDI_WRITEBACK), 0);
	EXPECT_EQ(test_clear_page_writeback(pg), 0);
	EXPECT_EQ(global_count(NR_WRITEBACK), 0);
}

TEST_F(dirty_pages, PageRedirtiedBeforeWritebackKeepsItsDirtyTag)
{
	page *pg = add_page(2);
	set_page_dirty(pg);
	lock_page(pg);
	clear_page_dirty_for_io(pg);
	// Dirtied again after the cleaning, the page carries data that this write-out may miss. Its
	// dirty tag has to survive the start of writeback, or no later walk would find it.
	set_page_dirty(pg);
	test_set_page_writeback(pg);
	EXPECT_TRUE(tagged(2, PAGECACHE_TAG_DIRTY));
	EXPECT_TRUE(tagged(2, PAGECACHE_TAG_WRITEBACK));
	unlock_page(pg);
	test_clear_page_writeback(pg);
}

// A writepage that starts write-out and ends it at once, as a synchronous device would.
struct recorder {
	std::vector<pgoff_t> written;
	// Both fields are compared with the page index, so -1 matches no page used here and leaves the
	// behaviour switched off.
	int fail_at = -1;  // index whose write fails with -EIO
	int activate_at = -1;
};

// The page arrives locked and already cleaned. Each path unlocks it except the activate one, which
// leaves that to write_cache_pages(). A failed page is not recorded, an activated one is.
int record_writepage(page *pg, writeback_control *wbc, void *data)
{
	recorder *r = (recorder *)data;
	if ((int)pg->index == r->fail_at) {
		unlock_page(pg);
		return -EIO;
	}
	if ((int)pg->index == r->activate_at) {
		r->written.push_back(pg->index);
		return AOP_WRITEPAGE_ACTIVATE;  // page left locked for the caller to unlock
	}
	// Writeback starts before the unlock, so nobody can lock the page while it is neither dirty
	// nor under writeback.
	test_set_page_writeback(pg);
	unlock_page(pg);
	test_clear_page_writeback(pg);
	r->written.push_back(pg->index);
	return 0;
}

class write_out : public writeback_fixture {
protected:
	// Pages are added in the order given, so cached[0] is the page of the first index.
	void dirty(std::initializer_list<pgoff_t> indexes)
	{
		for (pgoff_t i : indexes)
			set_page_dirty(add_page(i));
	}
	static writeback_control request(long budget, bool cyclic, int mode = WB_SYNC_NONE)
	{
		writeback_control wbc = {};
		wbc.sync_mode = (writeback_sync_modes)mode;
		wbc.nr_to_write = budget;
		wbc.range_cyclic = cyclic;
		wbc.range_start = 0;
		// The largest loff_t: together with a start of 0 the request covers the whole file.
		wbc.range_end = 0x7fffffffffffffffLL;
		return wbc;
	}
	recorder rec;
};

TEST_F(write_out, CyclicWalkWrapsOnceAndStopsBeforeItsStart)
{
	dirty({0, 1, 2, 5, 6, 7, 40});
	// The walk goes from 5 to the end, wraps to 0 and stops before 5. Seven pages leave 100 - 7 =
	// 93 of the budget, and the next start is one past the last page written, 2 + 1 = 3.
	mapping.writeback_index = 5;
	writeback_control wbc = request(100, true);
	EXPECT_EQ(write_cache_pages(&mapping, &wbc, record_writepage, &rec), 0);
	EXPECT_EQ(rec.written, (std::vector<pgoff_t>{5, 6, 7, 40, 0, 1, 2}));
	EXPECT_EQ(wbc.nr_to_write, 93);
	EXPECT_EQ(mapping.writeback_index, 3u);
	EXPECT_EQ(global_count(NR_FILE_DIRTY), 0);
	EXPECT_FALSE(mapping_tagged(&mapping, PAGECACHE_TAG_DIRTY));
}

TEST_F(write_out, CyclicWalkDoesNotRewriteWhatWasDirtiedBehindIt)
{
	dirty({2, 5});
	// The start lies between the two dirty pages: 5 comes first, then the wrap brings 2, and the
	// walk ends before 3.
	mapping.writeback_index = 3;
	writeback_control wbc = request(100, true);
	write_cache_pages(&mapping, &wbc, record_writepage, &rec);
	EXPECT_EQ(rec.written, (std::vector<pgoff_t>{5, 2}));
}

TEST_F(write_out, BudgetOfOneWritesOnePageAndRecordsWhereItStopped)
{
	dirty({4, 8, 12});
	writeback_control wbc = request(1, true);
	write_cache_pages(&mapping, &wbc, record_writepage, &rec);
	EXPECT_EQ(rec.written, std::vector<pgoff_t>{4});
	EXPECT_EQ(wbc.nr_to_write, 0);
	EXPECT_EQ(mapping.writeback_index, 5u);

	rec.written.clear();
	// The first budget is spent, so a new request is needed. It resumes at index 5, where the last
	// walk left off, and finds 8.
	wbc = request(1, true);
	write_cache_pages(&mapping, &wbc, record_writepage, &rec);
	EXPECT_EQ(rec.written, std::vector<pgoff_t>{8});
	EXPECT_EQ(mapping.writeback_index, 9u);
}

TEST_F(write_out, IntegritySyncIgnoresTheBudget)
{
	dirty({1, 2, 3});
	// A sync for integrity must write every dirty page, so all three go out on a budget of one.
	writeback_control wbc = request(1, false, WB_SYNC_ALL);
	write_cache_pages(&mapping, &wbc, record_writepage, &rec);
	EXPECT_EQ(rec.written, (std::vector<pgoff_t>{1, 2, 3}));
}

TEST_F(write_out, RangeLimitsTheWalk)
{
	dirty({0, 1, 2, 3, 4});
	writeback_control wbc = request(100, false);
	// The range is in bytes and its end is the last byte included. 4096 is the start of page 1 and
	// 12287 the last byte of page 2; 12288 would bring in page 3.
	wbc.range_start = 4096;
	wbc.range_end = 3 * 4096 - 1;
	write_cache_pages(&mapping, &wbc, record_writepage, &rec);
	EXPECT_EQ(rec.written, (std::vector<pgoff_t>{1, 2}));
	// Not a whole-file request: where the walk ended is not recorded.
	EXPECT_EQ(mapping.writeback_index, 0u);
	EXPECT_TRUE(tagged(0, PAGECACHE_TAG_DIRTY));
	EXPECT_TRUE(tagged(3, PAGECACHE_TAG_DIRTY));
}

TEST_F(write_out, WritepageErrorEndsTheWalkAndIsReturned)
{
	dirty({0, 1, 2});
	// Page 0 is written, page 1 fails, and page 2 is never visited and keeps its tag.
	rec.fail_at = 1;
	writeback_control wbc = request(100, false);
	EXPECT_EQ(write_cache_pages(&mapping, &wbc, record_writepage, &rec), -EIO);
	EXPECT_EQ(rec.written, std::vector<pgoff_t>{0});
	EXPECT_TRUE(tagged(2, PAGECACHE_TAG_DIRTY));
}

TEST_F(write_out, ActivateResultUnlocksAndCountsAsSuccess)
{
	dirty({0, 1});
	rec.activate_at = 0;
	writeback_control wbc = request(100, false);
	EXPECT_EQ(write_cache_pages(&mapping, &wbc, record_writepage, &rec), 0);
	EXPECT_EQ(rec.written, (std::vector<pgoff_t>{0, 1}));
	// The recorder returned with this page locked, so the unlock was done by write_cache_pages(),
	// which then went on to page 1.
	EXPECT_FALSE(PageLocked(cached[0]));
}

TEST_F(write_out, NonblockingRequestStopsAtACongestedDevice)
{
	dirty({0});
	set_bit(BDI_async_congested, &bdi.state);
	writeback_control wbc = request(100, false);
	wbc.nonblocking = 1;
	EXPECT_EQ(write_cache_pages(&mapping, &wbc, record_writepage, &rec), 0);
	// The return value is 0 as for a finished walk, so this field is how the caller learns that it
	// stopped early.
	EXPECT_TRUE(wbc.encountered_congestion);
	EXPECT_TRUE(rec.written.empty());
}

// The mapping's own writepage, as generic_writepages calls it.
std::vector<pgoff_t> *aop_written;
// Plain globals, because a mapping's writepage gets no caller data. aop_written must point to a
// live vector before any successful write, and a non-zero aop_result makes each write fail until
// it is set back to 0.
int aop_result;
int aop_writepage(page *pg, writeback_control *)
{
	if (aop_result) {
		unlock_page(pg);
		return aop_result;
	}
	aop_written->push_back(pg->index);
	unlock_page(pg);
	return 0;
}

TEST_F(write_out, GenericWritepagesRecordsFailuresOnTheMapping)
{
	struct {
		int result;
		int flag;
	} cases[] = {{-ENOSPC, AS_ENOSPC}, {-EIO, AS_EIO}};
	std::vector<pgoff_t> written;
	aop_written = &written;
	aops.writepage = aop_writepage;
	pgoff_t index = 0;
	for (const auto &c : cases) {
		// Cleared for each row so that a flag from the row before cannot satisfy the check. The
		// index moves on too, since a second page at the same index could not be inserted.
		mapping.flags = 0;
		dirty({index++});
		aop_result = c.result;
		writeback_control wbc = request(100, false);
		EXPECT_EQ(do_writepages(&mapping, &wbc), c.result);
		// The AS_ values are bit numbers, hence the shift.
		EXPECT_TRUE(mapping.flags & (1UL << c.flag)) << c.result;
	}
	aop_result = 0;
}

TEST_F(write_out, DoWritepagesNeedsABudgetAndAWritepage)
{
	dirty({0});
	// With no budget the call returns before it looks for pages; the next request has one but
	// meets an empty operations table.
	writeback_control wbc = request(0, false);
	EXPECT_EQ(do_writepages(&mapping, &wbc), 0);
	wbc = request(10, false);
	EXPECT_EQ(do_writepages(&mapping, &wbc), 0);  // no writepage: nothing written
	EXPECT_TRUE(PageDirty(cached[0]));

	std::vector<pgoff_t> written;
	aop_written = &written;
	aop_result = 0;
	aops.writepage = aop_writepage;
	EXPECT_EQ(do_writepages(&mapping, &wbc), 0);
	EXPECT_EQ(written, std::vector<pgoff_t>{0});
	EXPECT_FALSE(PageDirty(cached[0]));
}

TEST_F(write_out, WriteOnePage)
{
	std::vector<pgoff_t> written;
	aop_written = &written;
	aop_result = 0;
	aops.writepage = aop_writepage;
	dirty({6});
	page *pg = cached[0];
	lock_page(pg);
	EXPECT_EQ(write_one_page(pg, 1), 0);
	EXPECT_EQ(written, std::vector<pgoff_t>{6});
	EXPECT_FALSE(PageLocked(pg));
	// Any reference taken during the write has been dropped, leaving the one from the allocation.
	EXPECT_EQ(page_count(pg), 1);

	// A clean page is only unlocked.
	lock_page(pg);
	EXPECT_EQ(write_one_page(pg, 1), 0);
	EXPECT_EQ(written.size(), 1u);
	EXPECT_FALSE(PageLocked(pg));
}

TEST_F(write_out, ThrottledWriterWritesItsDeviceInodesWhenOverItsLimit)
{
	// Everything dirty is this device's and far above every limit.
	vm_dirty_bytes = 8192;
	// The limit is 8192 bytes, or two pages. Both the global and the device counter are raised,
	// because either one within its limit could let the writer go.
	vm_stat[NR_FILE_DIRTY].counter = 1000;
	percpu_counter_set(&bdi.bdi_stat[BDI_RECLAIMABLE], 1000);
	// The hook claims the whole budget as written, so one round satisfies the writer. The counters
	// stay at 1000 and would not end the loop by themselves.
	host_set_inode_writeback([](writeback_control *wbc) { wbc->nr_to_write = 0; });
	balance_dirty_pages_ratelimited_nr(&mapping, 1000);
	EXPECT_EQ(host_inode_writebacks(), 1);
	EXPECT_TRUE(bdi.dirty_exceeded);
	EXPECT_EQ(host_started_writebacks(), 1);
	bdi.dirty_exceeded = 0;
	percpu_counter_set(&bdi.bdi_stat[BDI_RECLAIMABLE], 0);
}

TEST_F(write_out, WriterWithinItsDeviceLimitClearsTheExceededMark)
{
	// The completions give the device a share; without them its limit would be 0.
	for (int i = 0; i < 4096; i++)
		bdi_writeout_inc(&bdi);
	bdi.dirty_exceeded = 1;
	// Eight pages are fewer than the usual minimum interval of 16, so the check is reached only
	// because the mark is set.
	balance_dirty_pages_ratelimited_nr(&mapping, 8);  // the lowered ratelimit while exceeded
	EXPECT_EQ(host_inode_writebacks(), 0);
	EXPECT_FALSE(bdi.dirty_exceeded);
	EXPECT_EQ(host_started_writebacks(), 0);  // nothing dirty above the background limit
}

TEST_F(write_out, WriterBelowTheRatelimitIsNotChecked)
{
	vm_dirty_bytes = 8192;
	vm_stat[NR_FILE_DIRTY].counter = 1000;
	percpu_counter_set(&bdi.bdi_stat[BDI_RECLAIMABLE], 1000);
	lru_add_drain();
	// The device is far over its limit, but one page does not use up the interval, so the limits
	// are not looked at.
	balance_dirty_pages_ratelimited_nr(&mapping, 1);
	EXPECT_EQ(host_inode_writebacks(), 0);
	percpu_counter_set(&bdi.bdi_stat[BDI_RECLAIMABLE], 0);
}

}  // namespace
