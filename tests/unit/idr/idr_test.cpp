// idr and ida: allocation order and reuse, growth and shrinking of the layer tree, the
// error codes, replacement, iteration, and removal of ids that were never allocated.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>

namespace {

// Gives each id its own non-null, 4-byte-aligned value that the tests only compare and never
// dereference: id 3 becomes 0x1000000C.
void *ptr_for(int id) { return (void *)(0x10000000UL + 4UL * (unsigned)id); }

class idr_test : public ::testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override { idr_init(&tree); }
	void TearDown() override
	{
		// idr_remove_all gives up the layers in use and idr_destroy the spare ones. Freed layers
		// may still wait for an RCU grace period, so the barrier comes last.
		idr_remove_all(&tree);
		idr_destroy(&tree);
		rcu_barrier();
	}

	// Returns the new id or the negative error. The pointer depends on the id, which is known only
	// after the allocation, so the slot first holds null and then gets ptr_for(id) through
	// idr_replace.
	int alloc_above(int start)
	{
		EXPECT_EQ(idr_pre_get(&tree, GFP_KERNEL), 1);
		int id = -1;
		int err = idr_get_new_above(&tree, nullptr, start, &id);
		if (err)
			return err;
		EXPECT_TRUE(IS_ERR(idr_replace(&tree, ptr_for(id), id)) == false);
		return id;
	}

	struct idr tree;
};

TEST_F(idr_test, LowestFreeIdIsReused)
{
	EXPECT_EQ(alloc_above(0), 0);
	EXPECT_EQ(alloc_above(0), 1);
	EXPECT_EQ(alloc_above(0), 2);
	idr_remove(&tree, 1);
	EXPECT_EQ(idr_find(&tree, 1), nullptr);
	EXPECT_EQ(alloc_above(0), 1);
	EXPECT_EQ(idr_find(&tree, 1), ptr_for(1));
	EXPECT_EQ(alloc_above(0), 3);
}

TEST_F(idr_test, AllocationWithoutPreloadIsEagain)
{
	int id;
	// The new tree has neither layers nor spares, and the allocator takes layers only from what
	// idr_pre_get has stocked.
	EXPECT_EQ(idr_get_new(&tree, ptr_for(0), &id), -EAGAIN);
	ASSERT_EQ(idr_pre_get(&tree, GFP_KERNEL), 1);
	EXPECT_EQ(idr_get_new(&tree, ptr_for(0), &id), 0);
	EXPECT_EQ(id, 0);
}

TEST_F(idr_test, RunningOutOfLayersWhileGrowingLeavesTheTreeAsItWas)
{
	EXPECT_EQ(alloc_above(5), 5);
	idr_destroy(&tree);  // no spare layers left
	int id;
	// Id 40000 lies between 32^3 = 32768 and 32^4, so a tree with 32 slots a layer must grow from
	// one layer to four, with no spare to do it.
	EXPECT_EQ(idr_get_new_above(&tree, ptr_for(1), 40000, &id), -EAGAIN);
	EXPECT_EQ(tree.layers, 1);
	EXPECT_EQ(tree.id_free_cnt, 0);
	EXPECT_EQ(idr_find(&tree, 5), ptr_for(5));
	EXPECT_EQ(alloc_above(40000), 40000);
	EXPECT_EQ(tree.layers, 4);
	EXPECT_EQ(idr_find(&tree, 5), ptr_for(5));
}

TEST_F(idr_test, StartAboveGrowsTheTreeAndFindIgnoresTheTopBit)
{
	EXPECT_EQ(alloc_above(40), 40);
	// One layer covers ids 0 to 31 and two cover 0 to 1023, so 40 needs the second layer while
	// 5000 below lies outside the tree.
	EXPECT_EQ(tree.layers, 2);
	EXPECT_EQ(idr_find(&tree, 40), ptr_for(40));
	EXPECT_EQ(idr_find(&tree, (int)(40 | 0x80000000U)), ptr_for(40));
	EXPECT_EQ(idr_find(&tree, 41), nullptr);
	EXPECT_EQ(idr_find(&tree, 5000), nullptr);
	EXPECT_EQ(alloc_above(0), 0);
}

TEST_F(idr_test, RemovingTheOnlyHighIdShrinksTheTree)
{
	EXPECT_EQ(alloc_above(0), 0);
	EXPECT_EQ(alloc_above(33), 33);
	EXPECT_EQ(tree.layers, 2);
	idr_remove(&tree, 33);
	// With 33 gone, only slot 0 of the top layer is in use, so its child can become the top.
	EXPECT_EQ(tree.layers, 1);
	EXPECT_EQ(idr_find(&tree, 0), ptr_for(0));
	idr_remove(&tree, 0);
	EXPECT_EQ(tree.layers, 0);
	EXPECT_EQ(tree.top, nullptr);
	// Emptied layers go back to the spare list, which a removal must keep below IDR_FREE_MAX.
	EXPECT_LE(tree.id_free_cnt, IDR_FREE_MAX - 1);
}

TEST_F(idr_test, RemovingAnUnallocatedIdWarnsAndChangesNothing)
{
	EXPECT_EQ(alloc_above(0), 0);
	EXPECT_EQ(alloc_above(0), 1);
	// Id 7 is a free slot of the existing leaf; the others lie beyond it. Their low five bits are
	// 1 and 0, so a removal that looked at those bits alone would drop a live id.
	for (int id : {7, 33, 1 << 20}) {
		host_log_clear();
		idr_remove(&tree, id);
		EXPECT_NE(host_log().find("idr_remove called for id=" + std::to_string(id) +
					  " which is not allocated."),
			  std::string::npos)
			<< host_log();
	}
	EXPECT_EQ(idr_find(&tree, 0), ptr_for(0));
	EXPECT_EQ(idr_find(&tree, 1), ptr_for(1));
	EXPECT_EQ(alloc_above(0), 2);
}

TEST_F(idr_test, ReplaceReturnsOldPointerOrError)
{
	EXPECT_EQ(PTR_ERR(idr_replace(&tree, ptr_for(1), 0)), -EINVAL);
	EXPECT_EQ(alloc_above(3), 3);
	EXPECT_EQ(idr_replace(&tree, ptr_for(9), 3), ptr_for(3));
	EXPECT_EQ(idr_find(&tree, 3), ptr_for(9));
	EXPECT_EQ(PTR_ERR(idr_replace(&tree, ptr_for(1), 4)), -ENOENT);
	// A one-layer tree ends at 31, so 32 is out of range and gives -EINVAL, while the free slot 4
	// inside the tree gives -ENOENT.
	EXPECT_EQ(PTR_ERR(idr_replace(&tree, ptr_for(1), 32)), -EINVAL);
}

TEST_F(idr_test, IdSpaceEndsAtTwoToTheThirty)
{
	const int limit = 1 << 30;
	EXPECT_EQ(alloc_above(limit - 1), limit - 1);
	// Six layers of five bits cover exactly 2^30 ids.
	EXPECT_EQ(tree.layers, 6);
	EXPECT_EQ(idr_find(&tree, limit - 1), ptr_for(limit - 1));
	EXPECT_EQ(alloc_above(limit - 1), -ENOSPC);
	EXPECT_EQ(alloc_above(limit), -ENOSPC);
	EXPECT_EQ(alloc_above(-1), -ENOSPC);
	EXPECT_EQ(alloc_above(limit - 2), limit - 2);

	// As if all 2^30 ids were in use: the search must end rather than grow past the limit.
	unsigned long saved = tree.top->bitmap;
	tree.top->bitmap = IDR_FULL;
	EXPECT_EQ(alloc_above(0), -ENOSPC);
	tree.top->bitmap = saved;
}

TEST_F(idr_test, IterationVisitsIdsInOrder)
{
	std::vector<int> ids = {0, 5, 31, 32, 33, 1000, 70000};
	for (int id : ids)
		EXPECT_EQ(alloc_above(id), id);

	std::vector<std::pair<int, void *>> seen;
	auto collect = [](int id, void *p, void *data) {
		auto *v = (std::vector<std::pair<int, void *>> *)data;
		v->push_back({id, p});
		// A non-zero return stops the walk and is handed back by idr_for_each, so 1000 is still
		// collected but 70000 is not: six entries.
		return id == 1000 ? 7 : 0;
	};
	EXPECT_EQ(idr_for_each(&tree, collect, &seen), 7);
	ASSERT_EQ(seen.size(), 6u);
	for (size_t i = 0; i < seen.size(); i++) {
		EXPECT_EQ(seen[i].first, ids[i]);
		EXPECT_EQ(seen[i].second, ptr_for(ids[i]));
	}

	// Start points inside empty subtrees must not skip the ids that follow them.
	struct {
		int start, found;
	} next_cases[] = {{0, 0}, {1, 5}, {6, 31}, {34, 1000}, {1001, 70000}, {70001, -1}};
	for (auto c : next_cases) {
		int id = c.start;
		void *p = idr_get_next(&tree, &id);
		if (c.found < 0) {
			EXPECT_EQ(p, nullptr) << c.start;
		} else {
			EXPECT_EQ(id, c.found) << c.start;
			EXPECT_EQ(p, ptr_for(c.found)) << c.start;
		}
	}
	idr_remove(&tree, 0);
	idr_remove(&tree, 5);
	idr_remove(&tree, 31);
	// The leaf for 0 to 31 is now empty. Stepping over it must round up to 32; adding 32 to 3
	// would give 35 and miss both 32 and 33.
	int id = 3;
	EXPECT_EQ(idr_get_next(&tree, &id), ptr_for(32));
	EXPECT_EQ(id, 32);
}

TEST_F(idr_test, RandomWorkloadMatchesReference)
{
	std::mt19937 rng(3);
	std::set<int> used;
	for (int step = 0; step < 4000; step++) {
		// About two steps in three allocate, and an empty set forces it, so the removal branch has
		// an id to take.
		if (used.empty() || rng() % 3) {
			// A quarter of the starts range up to 199999 to build tall trees; the rest stay below
			// 2000, where they collide often.
			int start = rng() % 4 == 0 ? (int)(rng() % 200000) : (int)(rng() % 2000);
			int want = start;
			while (used.count(want))
				want++;
			ASSERT_EQ(alloc_above(start), want) << "start " << start;
			used.insert(want);
		} else {
			auto it = used.lower_bound((int)(rng() % 200000));
			if (it == used.end())
				it = used.begin();
			idr_remove(&tree, *it);
			EXPECT_EQ(idr_find(&tree, *it), nullptr);
			used.erase(it);
		}
	}
	std::vector<int> walked;
	idr_for_each(&tree, [](int id, void *p, void *data) {
		EXPECT_EQ(p, ptr_for(id));
		((std::vector<int> *)data)->push_back(id);
		return 0;
	}, &walked);
	EXPECT_EQ(walked, std::vector<int>(used.begin(), used.end()));
	EXPECT_EQ(host_warnings(), 0);
}

class ida_test : public ::testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override { ida_init(&ids); }
	void TearDown() override
	{
		ida_destroy(&ids);
		rcu_barrier();
	}

	int get_above(int start)
	{
		EXPECT_EQ(ida_pre_get(&ids, GFP_KERNEL), 1);
		int id = -1;
		int err = ida_get_new_above(&ids, start, &id);
		return err ? err : id;
	}

	struct ida ids;
};

TEST_F(ida_test, AllocatesFromStartAndReuses)
{
	int id;
	EXPECT_EQ(ida_get_new(&ids, &id), -EAGAIN);
	EXPECT_EQ(get_above(1000), 1000);  // leaf slot 1, bit 8
	EXPECT_EQ(get_above(0), 0);
	EXPECT_EQ(get_above(0), 1);
	ida_remove(&ids, 0);
	EXPECT_EQ(get_above(0), 0);
	EXPECT_EQ(get_above(1000), 1001);
	EXPECT_EQ(get_above(-1), -ENOSPC);
	for (int i : {0, 1, 1000, 1001})
		ida_remove(&ids, i);
	EXPECT_EQ(ids.idr.top, nullptr);
	EXPECT_NE(ids.free_bitmap, nullptr);  // the last emptied bitmap is kept as the spare
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(ida_test, FullBitmapMovesOnToTheNextLeafSlot)
{
	for (int i = 0; i < IDA_BITMAP_BITS; i++)
		ASSERT_EQ(get_above(0), i);
	EXPECT_EQ(get_above(0), IDA_BITMAP_BITS);
	// Ids 0 to IDA_BITMAP_BITS - 1 are all taken, so a start of 5 has to leave its own bitmap and
	// land behind the id just given out.
	EXPECT_EQ(get_above(5), IDA_BITMAP_BITS + 1);
	ida_remove(&ids, 500);
	EXPECT_EQ(get_above(0), 500);
	EXPECT_EQ(get_above(40 * IDA_BITMAP_BITS + 3), 40 * IDA_BITMAP_BITS + 3);
	// Slot 40 is past the 32 slots of a single leaf, hence the second layer.
	EXPECT_EQ(ids.idr.layers, 2);
}

TEST_F(ida_test, RemovingUnallocatedIdsWarns)
{
	EXPECT_EQ(get_above(5000), 5000);  // slot 5: slot 1 of the same leaf has no bitmap
	// In turn: a clear bit in an existing bitmap, a slot without a bitmap, a slot beyond the
	// one-layer tree, and a negative id.
	for (int id : {5001, 1000, 50 * IDA_BITMAP_BITS, -3}) {
		host_log_clear();
		ida_remove(&ids, id);
		EXPECT_NE(host_log().find("ida_remove called for id=" + std::to_string(id) +
					  " which is not allocated."),
			  std::string::npos)
			<< host_log();
	}
	EXPECT_EQ(get_above(5000), 5001);
}

} // namespace
