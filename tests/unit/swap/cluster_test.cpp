// Slot clusters: a free cluster is searched for every 256 slots, and on a discardable area the
// slots of each new cluster are discarded before the first of them is written.
#include "swap_fixture.h"

namespace {

using cluster_test = swap_test;

// Slots the allocator hands out one after the other, and what the disk was asked meanwhile.
std::vector<unsigned long> take_slots(unsigned n)
{
	std::vector<unsigned long> slots;
	for (unsigned i = 0; i < n; i++) {
		swp_entry_t e = get_swap_page_of_type(0);
		slots.push_back(e.val ? swp_offset(e) : 0);
	}
	return slots;
}

TEST_F(cluster_test, EachNewClusterOfADiscardableAreaIsDiscardedFirst)
{
	queue_flag_set_unlocked(QF_CAN_DISCARD, q);
	blk_queue_max_discard_sectors(q, 1 << 16);
	struct {
		const char *what;
		unsigned long flags;
		std::vector<disk_request> asked;
	} cases[] = {
		// Slots 1-256, then 257-512: 8 sectors a slot.
		{"discardable", SWP_DISCARDABLE, {{'D', 8, 2048}, {'D', 2056, 2048}}},
		{"not discardable", 0, {}},
	};
	for (const auto &c : cases) {
		make_area(c.flags);
		requests.clear();
		std::vector<unsigned long> slots = take_slots(300);
		EXPECT_EQ(slots.front(), 1u) << c.what;
		EXPECT_EQ(slots.back(), 300u) << c.what;
		EXPECT_EQ(requests, c.asked) << c.what;
		EXPECT_EQ(swap_info[0].lowest_alloc, 0u) << c.what;
		EXPECT_FALSE(swap_info[0].flags & SWP_DISCARDING) << c.what;
	}
}

TEST_F(cluster_test, ASolidStateAreaSearchesOnFromWhereItWas)
{
	make_area(SWP_SOLIDSTATE);
	swap_info[0].cluster_next = 700;
	std::vector<unsigned long> slots = take_slots(2);
	EXPECT_EQ(slots, (std::vector<unsigned long>{700, 701}));
	// On a rotating disk the search starts at the lowest free slot.
	make_area(0);
	swap_info[0].cluster_next = 700;
	EXPECT_EQ(take_slots(1), std::vector<unsigned long>{1});
}

TEST_F(cluster_test, ClusterSearchWrapsBelowItsStart)
{
	make_area(SWP_SOLIDSTATE);
	// From slot 900 no 256 free slots remain above: the search goes on from the bottom.
	swap_info[0].cluster_next = 900;
	EXPECT_EQ(take_slots(1), std::vector<unsigned long>{1});
}

}  // namespace
