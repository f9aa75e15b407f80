// Radix trees: growth and shrinking, tags and their propagation, gang lookups and hole
// searches, checked against a std::map reference and a walk of the node tags.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "host_kernel.h"

#include <quorv/bitops.h>
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/percpu.h>
#include <quorv/radix-tree.h>

extern "C" {
DECLARE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);
}

namespace {

void *item(unsigned long index) { return (void *)((index << 2) | 0x40000000UL); }

class radix_tree_test : public ::testing::Test {
protected:
	// Start-up code: it registers a CPU notifier, so it runs once per process.
	static void SetUpTestSuite()
	{
		static bool initialised;
		if (!initialised)
			radix_tree_init();
		initialised = true;
	}
	void SetUp() override { INIT_RADIX_TREE(&root, GFP_KERNEL); }
	void TearDown() override
	{
		for (auto &[index, tags] : ref)
			radix_tree_delete(&root, index);
		EXPECT_EQ(root.rnode, nullptr);
		rcu_barrier();
	}

	void insert(unsigned long index)
	{
		ASSERT_EQ(radix_tree_insert(&root, index, item(index)), 0) << index;
		ref[index] = 0;
	}
	void tag(unsigned long index, unsigned int t)
	{
		EXPECT_EQ(radix_tree_tag_set(&root, index, t), item(index));
		ref[index] |= 1u << t;
	}
	void remove(unsigned long index)
	{
		EXPECT_EQ(radix_tree_delete(&root, index), ref.count(index) ? item(index) : nullptr);
		ref.erase(index);
	}

	// Returns the tags present below `node` after checking every slot's bits against it.
	unsigned int check_node(radix_tree_node *node, unsigned long base, unsigned int height)
	{
		EXPECT_EQ(node->height, height);
		unsigned int below = 0, count = 0;
		for (unsigned int i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
			unsigned long index = base + ((unsigned long)i << ((height - 1) * RADIX_TREE_MAP_SHIFT));
			unsigned int tags = 0;
			if (node->slots[i]) {
				count++;
				if (height == 1) {
					EXPECT_EQ(node->slots[i], item(index));
					tags = ref.at(index);
				} else {
					tags = check_node((radix_tree_node *)node->slots[i], index, height - 1);
				}
			}
			for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
				EXPECT_EQ(test_bit(i, node->tags[t]) != 0, ((tags >> t) & 1) != 0)
					<< "tag " << t << " of slot " << i << " at height " << height;
			below |= tags;
		}
		EXPECT_EQ(node->count, count);
		return below;
	}

	void check_tree()
	{
		unsigned int tags = 0;
		if (radix_tree_is_indirect_ptr(root.rnode)) {
			auto *top = (radix_tree_node *)((unsigned long)root.rnode & ~1UL);
			tags = check_node(top, 0, root.height);
		} else if (root.rnode) {
			EXPECT_EQ(root.height, 0u);
			tags = ref.at(0);
		}
		for (unsigned int t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			EXPECT_EQ(radix_tree_tagged(&root, t) != 0, (tags >> t) & 1) << "root tag " << t;
		for (auto &[index, t] : ref) {
			EXPECT_EQ(radix_tree_lookup(&root, index), item(index));
			for (unsigned int k = 0; k < RADIX_TREE_MAX_TAGS; k++)
				EXPECT_EQ(radix_tree_tag_get(&root, index, k), (int)((t >> k) & 1));
		}
	}

	radix_tree_root root;
	std::map<unsigned long, unsigned int> ref;  // index -> tag bits
};

TEST_F(radix_tree_test, GrowsFromADirectItemAndShrinksBack)
{
	insert(0);
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ((void *)root.rnode, item(0));
	insert(1);
	EXPECT_EQ(root.height, 1u);
	EXPECT_TRUE(radix_tree_is_indirect_ptr(root.rnode));
	insert(64);
	EXPECT_EQ(root.height, 2u);
	check_tree();
	remove(64);
	EXPECT_EQ(root.height, 1u);
	remove(1);
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ((void *)root.rnode, item(0));
	check_tree();
	insert(0xffffffffUL);
	EXPECT_EQ(root.height, 6u);
	check_tree();
	EXPECT_EQ(radix_tree_lookup(&root, 0xfffffffeUL), nullptr);
}

TEST_F(radix_tree_test, InsertingTwiceKeepsTheFirstItem)
{
	insert(7);
	EXPECT_EQ(radix_tree_insert(&root, 7, item(99)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&root, 7), item(7));
	insert(0);
	EXPECT_EQ(radix_tree_insert(&root, 0, item(99)), -EEXIST);
	EXPECT_EQ(radix_tree_delete(&root, 1000), nullptr);
	check_tree();
}

TEST_F(radix_tree_test, DeletedItemTagsClearToTheRootOthersKeepTheirs)
{
	insert(5);
	tag(5, 0);
	remove(5);
	EXPECT_EQ(radix_tree_tagged(&root, 0), 0);

	for (unsigned long i : {3UL, 5UL, 70UL, 5000UL, 300000UL})
		insert(i);
	tag(5, 0);
	tag(300000, 0);
	tag(300000, 1);
	tag(70, 1);
	check_tree();
	remove(300000);
	check_tree();  // the path to 300000 lost its tags; 5 and 70 kept theirs
	EXPECT_NE(radix_tree_tagged(&root, 0), 0);
	EXPECT_EQ(radix_tree_tag_clear(&root, 5, 0), item(5));
	ref[5] = 0;
	check_tree();
	EXPECT_EQ(radix_tree_tagged(&root, 0), 0);
	EXPECT_EQ(radix_tree_tag_clear(&root, 6, 1), nullptr);
	remove(70);
	EXPECT_EQ(radix_tree_tagged(&root, 1), 0);
	check_tree();
}

TEST_F(radix_tree_test, GangLookupsInIndexOrder)
{
	for (unsigned long i : {3UL, 70UL, 200UL})
		insert(i);
	void *results[4];
	ASSERT_EQ(radix_tree_gang_lookup(&root, results, 0, 2), 2u);
	EXPECT_EQ(results[0], item(3));
	EXPECT_EQ(results[1], item(70));
	ASSERT_EQ(radix_tree_gang_lookup(&root, results, 71, 4), 1u);
	EXPECT_EQ(results[0], item(200));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 201, 4), 0u);

	tag(200, 1);
	ASSERT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 4, 1), 1u);
	EXPECT_EQ(results[0], item(200));
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 4, 0), 0u);

	void **slots[4];
	ASSERT_EQ(radix_tree_gang_lookup_slot(&root, slots, 4, 4), 2u);
	EXPECT_EQ(*slots[0], item(70));
	ASSERT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 0, 4, 1), 1u);
	EXPECT_EQ(*slots[0], item(200));
}

TEST_F(radix_tree_test, DirectItemInGangLookupsAndSlots)
{
	insert(0);
	tag(0, 0);
	void *results[2] = {nullptr, nullptr};
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	EXPECT_EQ(results[0], nullptr);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 1, 2), 0u);
	ASSERT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 2, 0), 1u);
	EXPECT_EQ(results[0], item(0));

	void **slot = radix_tree_lookup_slot(&root, 0);
	ASSERT_NE(slot, nullptr);
	radix_tree_replace_slot(slot, item(0));
	EXPECT_EQ(radix_tree_deref_slot(slot), item(0));
	EXPECT_EQ(radix_tree_lookup_slot(&root, 1), nullptr);
}

TEST_F(radix_tree_test, HolesAndWrapAround)
{
	insert(10);
	insert(11);
	EXPECT_EQ(radix_tree_next_hole(&root, 10, 100), 12UL);
	EXPECT_EQ(radix_tree_next_hole(&root, 10, 1), 11UL);
	EXPECT_EQ(radix_tree_prev_hole(&root, 11, 100), 9UL);
	EXPECT_EQ(radix_tree_next_hole(&root, 5, 100), 5UL);
	insert(0);
	insert(0xffffffffUL);
	EXPECT_EQ(radix_tree_next_hole(&root, 0xffffffffUL, 10), 0UL);
	EXPECT_EQ(radix_tree_prev_hole(&root, 0, 10), ~0UL);
}

TEST_F(radix_tree_test, AtomicRootTakesNodesFromThePreloadPool)
{
	INIT_RADIX_TREE(&root, GFP_ATOMIC);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	struct radix_tree_preload &pool = per_cpu(radix_tree_preloads, 0);
	EXPECT_EQ(pool.nr, RADIX_TREE_MAX_PATH);
	insert(1000);  // a two-level tree: two nodes
	radix_tree_preload_end();
	EXPECT_EQ(pool.nr, RADIX_TREE_MAX_PATH - 2);
	EXPECT_EQ(root.gfp_mask & 0xffffff, (gfp_t)GFP_ATOMIC);

	INIT_RADIX_TREE(&root, GFP_KERNEL);
	ref.clear();
	insert(1000);  // sleeping flags: straight from the cache
	EXPECT_EQ(pool.nr, RADIX_TREE_MAX_PATH - 2);
}

TEST_F(radix_tree_test, DeadCpuPreloadPoolIsFreed)
{
	host_set_cpu(3);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	host_set_cpu(0);
	EXPECT_EQ(per_cpu(radix_tree_preloads, 3).nr, RADIX_TREE_MAX_PATH);
	raw_notifier_call_chain(&cpu_chain, CPU_DEAD, (void *)3);
	EXPECT_EQ(per_cpu(radix_tree_preloads, 3).nr, 0);
	EXPECT_EQ(per_cpu(radix_tree_preloads, 3).nodes[0], nullptr);
}

TEST_F(radix_tree_test, RandomOperationsMatchReference)
{
	std::mt19937 rng(5);
	auto random_index = [&]() -> unsigned long {
		switch (rng() % 4) {
		case 0: return rng() % 64;
		case 1: return rng() % 5000;
		case 2: return rng() % 300000;
		default: return rng();
		}
	};
	for (int step = 0; step < 3000; step++) {
		unsigned long index = random_index();
		switch (rng() % 6) {
		case 0:
		case 1:
			if (!ref.count(index))
				insert(index);
			break;
		case 2:
			if (!ref.empty()) {
				auto it = ref.lower_bound(index);
				remove(it == ref.end() ? ref.begin()->first : it->first);
			}
			break;
		case 3:
			if (!ref.empty()) {
				auto it = ref.lower_bound(index);
				tag(it == ref.end() ? ref.begin()->first : it->first, rng() % 2);
			}
			break;
		case 4:
			if (!ref.empty()) {
				auto it = ref.lower_bound(index);
				unsigned long i = it == ref.end() ? ref.begin()->first : it->first;
				unsigned int t = rng() % 2;
				EXPECT_EQ(radix_tree_tag_clear(&root, i, t), item(i));
				ref[i] &= ~(1u << t);
			}
			break;
		default: {
			unsigned int max = 1 + rng() % 40;
			int t = (int)(rng() % 3) - 1;
			std::vector<void *> want;
			for (auto it = ref.lower_bound(index); it != ref.end() && want.size() < max; ++it)
				if (t < 0 || (it->second >> t) & 1)
					want.push_back(item(it->first));
			std::vector<void *> got(max);
			unsigned int n = t < 0 ? radix_tree_gang_lookup(&root, got.data(), index, max)
					       : radix_tree_gang_lookup_tag(&root, got.data(), index, max, t);
			got.resize(n);
			ASSERT_EQ(got, want) << "from " << index << " tag " << t;
		}
		}
		if (step % 500 == 0)
			check_tree();
	}
	check_tree();
}

} // namespace
