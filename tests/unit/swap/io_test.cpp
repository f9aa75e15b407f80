// Swap-in readahead over the window of used neighbours, the swap token passing to the address
// space that faults hardest, and what a failed read or write of a swap page leaves behind.
#include "swap_fixture.h"

#include <quorv/mm_types.h>
#include <quorv/pagemap.h>
#include <quorv/radix-tree.h>
#include <quorv/writeback.h>

extern "C" int swap_cache_init(void);

namespace {

class io_test : public swap_test {
protected:
	void SetUp() override
	{
		swap_test::SetUp();
		static const bool cache_up = (radix_tree_init(), swap_cache_init() == 0);
		ASSERT_TRUE(cache_up);
		saved_cluster = page_cluster;
	}
	void TearDown() override
	{
		page_cluster = saved_cluster;
		swap_test::TearDown();
	}
	// Marks slots as used once (as a page-table entry would), or bad.
	void use(std::initializer_list<unsigned> slots, unsigned short value = 1)
	{
		for (unsigned s : slots) {
			map[s] = value;
			swap_info[0].inuse_pages++;
		}
	}
	// Drops every page the swap cache holds for the area.
	void empty_cache()
	{
		for (unsigned s = 1; s < area_slots; s++) {
			page *pg = find_get_page(&swapper_space, swp_entry(0, s).val);
			if (!pg)
				continue;
			lock_page(pg);
			delete_from_swap_cache(pg);
			unlock_page(pg);
			put_page(pg);
		}
	}
	int saved_cluster;
};

std::vector<disk_request> reads_of(std::initializer_list<unsigned> slots)
{
	std::vector<disk_request> v;
	for (unsigned s : slots)
		v.push_back({'R', (sector_t)s * 8, 8});
	return v;
}

TEST_F(io_test, SwapInReadsTheUsedNeighboursOfItsWindow)
{
	struct {
		const char *what;
		int cluster;
		std::vector<unsigned> used, bad;
		unsigned target;
		std::vector<disk_request> reads;
	} cases[] = {
		{"the whole window", 3, {8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, 13,
		 reads_of({8, 9, 10, 11, 12, 13, 14, 15})},
		{"a free slot below ends the run", 3, {9, 10, 11, 13, 14, 15}, {}, 13, reads_of({13, 14, 15})},
		{"a bad slot above ends the run", 3, {11, 12, 13, 15}, {14}, 13, reads_of({11, 12, 13})},
		{"slot 0 is never read", 3, {1, 2, 3, 4, 5, 6, 7}, {}, 3, reads_of({1, 2, 3, 4, 5, 6, 7})},
		{"no neighbours: the target alone", 3, {13}, {}, 13, reads_of({13})},
		{"no readahead", 0, {12, 13, 14}, {}, 13, reads_of({13})},
	};
	for (const auto &c : cases) {
		make_area(0);
		page_cluster = c.cluster;
		for (unsigned s : c.used)
			use({s});
		for (unsigned s : c.bad)
			use({s}, SWAP_MAP_BAD);
		requests.clear();
		page *pg = swapin_readahead(swp_entry(0, c.target), GFP_KERNEL, nullptr, 0);
		ASSERT_NE(pg, nullptr) << c.what;
		EXPECT_EQ(page_private(pg), swp_entry(0, c.target).val) << c.what;
		EXPECT_TRUE(PageUptodate(pg)) << c.what;
		EXPECT_FALSE(PageLocked(pg)) << c.what;
		EXPECT_EQ(requests, c.reads) << c.what;
		put_page(pg);
		empty_cache();
	}
}

TEST_F(io_test, FailedReadLeavesThePageNotUptodateAndSaysWhere)
{
	make_area(0);
	page_cluster = 0;
	use({5});
	fail_with = -EIO;
	host_log_clear();
	page *pg = read_swap_cache_async(swp_entry(0, 5), GFP_KERNEL, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_FALSE(PageLocked(pg));
	EXPECT_FALSE(PageUptodate(pg));
	EXPECT_TRUE(PageError(pg));
	EXPECT_NE(host_log().find("<1>Read-error on swap-device (254:1:40)\n"), std::string::npos) << host_log();
	put_page(pg);
	empty_cache();
}

TEST_F(io_test, FailedWriteKeepsThePageDirtyAndUnmarkedForReclaim)
{
	struct {
		const char *what;
		int error;
	} cases[] = {
		{"written", 0},
		{"refused by the disk", -EIO},
	};
	for (const auto &c : cases) {
		make_area(0);
		page *pg = alloc_page(GFP_KERNEL);
		ASSERT_NE(pg, nullptr);
		SetPageUptodate(pg);
		SetPageSwapBacked(pg);  // an anonymous page
		lock_page(pg);
		swp_entry_t e = get_swap_page(nullptr);
		ASSERT_NE(e.val, 0u);
		// A page-table entry's reference to the slot, so that the write is needed.
		ASSERT_EQ(swap_duplicate(e), 0);
		ASSERT_EQ(add_to_swap_cache(pg, e, GFP_KERNEL), 0) << c.what;
		SetPageDirty(pg);
		ASSERT_TRUE(clear_page_dirty_for_io(pg));
		SetPageReclaim(pg);
		fail_with = c.error;
		requests.clear();
		host_log_clear();
		writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_NONE;
		EXPECT_EQ(swap_writepage(pg, &wbc), 0) << c.what;
		EXPECT_EQ(requests, (std::vector<disk_request>{{'W', swp_offset(e) * 8, 8}})) << c.what;
		EXPECT_FALSE(PageWriteback(pg)) << c.what;
		EXPECT_EQ(PageError(pg), c.error != 0) << c.what;
		EXPECT_EQ(PageDirty(pg), c.error != 0) << c.what;
		EXPECT_FALSE(PageReclaim(pg)) << c.what;  // a failed page is not rotated for reclaim
		EXPECT_EQ(host_log().find("Write-error on swap-device (254:1:") != std::string::npos, c.error != 0)
			<< c.what << host_log();
		fail_with = 0;
		lock_page(pg);
		ClearPageDirty(pg);
		delete_from_swap_cache(pg);
		unlock_page(pg);
		swap_free(e);
		put_page(pg);
	}
}

TEST_F(io_test, WritingAPageWhoseSlotNobodyNeedsFreesTheSlotInstead)
{
	make_area(0);
	page *pg = alloc_page(GFP_KERNEL);
	SetPageUptodate(pg);
	SetPageSwapBacked(pg);
	lock_page(pg);
	swp_entry_t e = get_swap_page(nullptr);
	ASSERT_NE(e.val, 0u);
	ASSERT_EQ(add_to_swap_cache(pg, e, GFP_KERNEL), 0);
	swapcache_free(e, nullptr);  // the slot is the cache's alone
	requests.clear();
	writeback_control wbc = {};
	EXPECT_EQ(swap_writepage(pg, &wbc), 0);
	EXPECT_TRUE(requests.empty());
	EXPECT_FALSE(PageSwapCache(pg));
	EXPECT_EQ(map[swp_offset(e)], 0u);
	put_page(pg);
}

TEST(SwapToken, PassesToTheAddressSpaceFaultingFasterThanBefore)
{
	mm_struct a{}, b{};
	swap_token_mm = nullptr;
	struct step {
		mm_struct *faulting;
		mm_struct *holder;  // after the fault
		unsigned prio_a, prio_b;
	};
	const step steps[] = {
		{&a, &a, 2, 0},  // nobody held it
		{&a, &a, 4, 0},  // the holder keeps it and gains
		{&b, &a, 4, 0},  // first fault of b: no interval of its own yet
		{&b, &a, 4, 1},  // b faults sooner after its last fault than before
		{&a, &a, 6, 1},
		{&a, &a, 8, 1},
		{&b, &a, 8, 0},  // slower than before: loses what it had
	};
	for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		grab_swap_token(steps[i].faulting);
		EXPECT_EQ(swap_token_mm, steps[i].holder) << "step " << i;
		EXPECT_EQ(a.token_priority, steps[i].prio_a) << "step " << i;
		EXPECT_EQ(b.token_priority, steps[i].prio_b) << "step " << i;
	}
	// Fault after fault, faster each time, b overtakes the holder.
	b.token_priority = a.token_priority;
	b.last_interval = 100;
	grab_swap_token(&b);
	EXPECT_EQ(swap_token_mm, &b);
	EXPECT_EQ(b.token_priority, a.token_priority + 3);
	put_swap_token(&a);  // not the holder: nothing
	EXPECT_EQ(swap_token_mm, &b);
	put_swap_token(&b);
	EXPECT_EQ(swap_token_mm, nullptr);
}

}  // namespace
