// How reclaim divides a zone's scan between anonymous and file pages, how much of each list a
// round takes (small amounts saved for later rounds), and when it isolates whole blocks.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include "../../../mm/vmscan_internal.h"

namespace {

struct balance_case {
	const char *what;
	bool can_swap;
	unsigned long anon, file, free, high;
	zone_reclaim_stat stat;
	int swappiness;
	unsigned long anon_pct;
};

TEST(ScanBalance, SharesFollowSwapAndRecentRotations)
{
	const balance_case cases[] = {
		{"no swap: file only", false, 1000, 1000, 0, 10, {}, 60, 0},
		{"few file pages: anon only", true, 1000, 5, 4, 10, {}, 60, 100},
		{"file plus free at the mark still anon only", true, 1000, 6, 4, 10, {}, 60, 100},
		{"fresh statistics, default swappiness", true, 1000, 1000, 0, 10, {}, 60, 30},
		{"swappiness 0: the anon share rounds to nothing", true, 1000, 1000, 0, 10, {{0, 0}, {100, 100}, {}}, 0, 0},
		{"swappiness 100 weighs both alike", true, 1000, 1000, 0, 10, {}, 100, 49},
		// Anonymous pages keep being referenced: reclaim turns to the file pages.
		{"rotated anon", true, 1000, 1000, 0, 10, {{99, 0}, {100, 100}, {}}, 60, 0},
		// File pages keep being referenced: the anon share grows.
		{"rotated file", true, 1000, 1000, 0, 10, {{0, 99}, {100, 100}, {}}, 60, 97},
	};
	for (const auto &c : cases) {
		zone_reclaim_stat stat = c.stat;
		unsigned long pct[2];
		scan_balance(c.anon, c.file, c.free, c.high, &stat, c.swappiness, c.can_swap, pct);
		EXPECT_EQ(pct[0], c.anon_pct) << c.what;
		EXPECT_EQ(pct[0] + pct[1], 100u) << c.what;
	}
}

TEST(ScanBalance, OldHistoryIsHalvedPerKind)
{
	// Over a quarter of the anon pages scanned recently: that kind's history halves, the
	// file kind's (under its quarter) stays.
	zone_reclaim_stat stat = {{10, 7}, {40, 30}, {}};
	unsigned long pct[2];
	scan_balance(100, 1000, 0, 0, &stat, 60, true, pct);
	EXPECT_EQ(stat.recent_scanned[0], 20u);
	EXPECT_EQ(stat.recent_rotated[0], 5u);
	EXPECT_EQ(stat.recent_scanned[1], 30u);
	EXPECT_EQ(stat.recent_rotated[1], 7u);
}

TEST(ScanBalance, LumpyIsolationAndSynchronousWriteOut)
{
	struct {
		int order, priority;
		bool lumpy, sync;
	} cases[] = {
		{0, DEF_PRIORITY, false, false},
		{1, DEF_PRIORITY, false, false}, {1, 10, false, false}, {1, 9, true, false}, {1, 4, true, true},
		{3, 10, false, false}, {3, 9, true, false},
		{4, DEF_PRIORITY, true, true}, {9, 0, true, true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(lumpy_reclaim_mode(c.order, c.priority), c.lumpy) << c.order << "@" << c.priority;
		if (c.lumpy) {
			EXPECT_EQ(lumpy_sync_writeout(c.order, c.priority), c.sync) << c.order << "@" << c.priority;
		}
	}
}

zone test_zone;

void set_lru(int l, long pages) { test_zone.vm_stat[NR_LRU_BASE + l].counter = pages; }

TEST(ScanBalance, SmallRoundsAreSavedUntilABatch)
{
	test_zone = {};
	set_lru(LRU_INACTIVE_FILE, 8192);
	set_lru(LRU_ACTIVE_FILE, 40960);
	set_lru(LRU_INACTIVE_ANON, 1 << 20);
	const unsigned long pct[2] = {50, 50};
	unsigned long nr[NR_LRU_LISTS];

	// Priority 12: one inactive file page a round, saved until 32 have gathered.
	for (int round = 1; round < 32; round++) {
		zone_scan_targets(&test_zone, DEF_PRIORITY, false, pct, SWAP_CLUSTER_MAX, nr);
		ASSERT_EQ(nr[LRU_INACTIVE_FILE], 0u) << round;
	}
	zone_scan_targets(&test_zone, DEF_PRIORITY, false, pct, SWAP_CLUSTER_MAX, nr);
	EXPECT_EQ(nr[LRU_INACTIVE_FILE], 32u);
	EXPECT_EQ(test_zone.reclaim_stat.nr_saved_scan[LRU_INACTIVE_FILE], 0u);
	// Anon at its share: (2^20 >> 12) * 50% = 128 each round.
	EXPECT_EQ(nr[LRU_INACTIVE_ANON], 128u);
	EXPECT_EQ(nr[LRU_UNEVICTABLE], 0u);

	// Priority 0 with swap scans whole lists, whatever the share.
	test_zone.reclaim_stat = {};
	zone_scan_targets(&test_zone, 0, false, pct, SWAP_CLUSTER_MAX, nr);
	EXPECT_EQ(nr[LRU_ACTIVE_FILE], 40960u);
	EXPECT_EQ(nr[LRU_INACTIVE_ANON], 1u << 20);
	// Without swap the share still applies at priority 0.
	const unsigned long file_only[2] = {0, 100};
	test_zone.reclaim_stat = {};
	zone_scan_targets(&test_zone, 0, true, file_only, SWAP_CLUSTER_MAX, nr);
	EXPECT_EQ(nr[LRU_INACTIVE_ANON], 0u);
	EXPECT_EQ(nr[LRU_INACTIVE_FILE], 8192u);
}

}  // namespace
