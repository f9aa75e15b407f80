// Direct reclaim counts the slab pages its shrinkers freed (reported through the task's
// reclaim record, as the slab allocator does) towards what it was asked for.
#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/sched.h>
#include <quorv/shrinker.h>
#include <quorv/swap.h>

namespace {

unsigned long slab_pages_per_call;

// A cache whose every scan frees slab pages.
int frees_slab_pages(int nr_to_scan, gfp_t)
{
	if (nr_to_scan && current->reclaim_state)
		current->reclaim_state->reclaimed_slab += slab_pages_per_call;
	return 1000;
}

TEST(DirectReclaim, SlabPagesFreedByShrinkersCountAsReclaimed)
{
	struct {
		const char *what;
		unsigned long per_call;
		unsigned long reclaimed;
		int last_priority;  // the priority reclaim stopped at
	} cases[] = {
		// 15 batches of 128 objects in the first round: 60 pages, enough at once.
		{"enough slab pages in the first round", 4, 60, DEF_PRIORITY},
		{"slab gives nothing: every priority is tried", 0, 0, 0},
	};
	for (const auto &c : cases) {
		fake_machine::build({.dma = 0, .normal = 512, .high = 0});
		zone *z = fake_machine::zone_of(ZONE_NORMAL);
		slab_pages_per_call = c.per_call;
		shrinker cache = {frees_slab_pages, DEFAULT_SEEKS, {}, 0};
		ASSERT_EQ(register_shrinker(&cache), 0);
		// What the allocator's slow path gives a direct reclaimer.
		reclaim_state rs = {0};
		current->reclaim_state = &rs;
		zonelist *zl = &NODE_DATA(0)->node_zonelists[0];
		EXPECT_EQ(try_to_free_pages(zl, 0, GFP_KERNEL, nullptr), c.reclaimed) << c.what;
		current->reclaim_state = nullptr;
		EXPECT_EQ(rs.reclaimed_slab, 0u) << c.what;  // taken into the count
		EXPECT_EQ(z->prev_priority, c.last_priority) << c.what;
		unregister_shrinker(&cache);
	}
}

}  // namespace
