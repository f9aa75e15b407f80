// Priority-search trees: stabbing and range queries against a brute-force reference,
// duplicate intervals, growth of the index width, removal, and raw trees of mapping regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <quorv/mm_types.h>
#include <quorv/prio_tree.h>

namespace {

using interval = std::pair<unsigned long, unsigned long>;

// The tree links nodes without owning them; nodes keeps them alive, including those an insert
// refused.
class prio_tree_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		prio_tree_init();
		INIT_PRIO_TREE_ROOT(&root);
	}

	// Only makes the node; the caller inserts it. Each node is allocated on its own, so its
	// address stays valid when the vector grows.
	prio_tree_node *make(unsigned long start, unsigned long last)
	{
		nodes.push_back(std::make_unique<prio_tree_node>());
		prio_tree_node *n = nodes.back().get();
		n->start = start;
		n->last = last;
		return n;
	}

	// Collects into a multiset so that a node returned twice makes the comparison fail. Both ends
	// of the range are inclusive.
	std::multiset<interval> query(unsigned long first, unsigned long last)
	{
		std::multiset<interval> found;
		prio_tree_iter iter;
		prio_tree_iter_init(&iter, &root, first, last);
		while (prio_tree_node *n = prio_tree_next(&iter))
			found.insert({n->start, n->last});
		return found;
	}

	prio_tree_root root;
	std::vector<std::unique_ptr<prio_tree_node>> nodes;
};

TEST_F(prio_tree_test, QueryFindsOverlappingIntervalsOnly)
{
	for (auto [s, l] : std::vector<interval>{{0, 9}, {5, 5}, {20, 30}})
		prio_tree_insert(&root, make(s, l));
	EXPECT_EQ(query(6, 21), (std::multiset<interval>{{0, 9}, {20, 30}}));
	EXPECT_EQ(query(5, 5), (std::multiset<interval>{{0, 9}, {5, 5}}));
	EXPECT_EQ(query(31, 100), std::multiset<interval>{});
	// 10 to 19 is exactly the gap between the last index 9 and the start 20, so an error of one at
	// either end would show.
	EXPECT_EQ(query(10, 19), std::multiset<interval>{});
}

TEST_F(prio_tree_test, EqualIntervalReturnsTheExistingNode)
{
	prio_tree_node *a = make(3, 8);
	prio_tree_insert(&root, a);
	prio_tree_insert(&root, make(1, 2));
	prio_tree_node *dup = make(3, 8);
	// The second {3, 8} is not linked: the caller gets the node already there, and the query finds
	// the interval once.
	EXPECT_EQ(prio_tree_insert(&root, dup), a);
	EXPECT_EQ(query(0, 100), (std::multiset<interval>{{1, 2}, {3, 8}}));
}

TEST_F(prio_tree_test, WideIntervalRaisesIndexBitsAndBecomesRoot)
{
	for (auto [s, l] : std::vector<interval>{{1, 3}, {2, 9}, {4, 15}, {0, 0}})
		prio_tree_insert(&root, make(s, l));
	ASSERT_EQ(root.index_bits, 4);
	prio_tree_node *wide = make(0, 1000);
	EXPECT_EQ(prio_tree_insert(&root, wide), wide);
	// The width is what the largest last index needs: 15 fits in 4 bits, 1000 needs 10. The node
	// with the largest last index sits at the root, so the wide one moves there.
	EXPECT_EQ(root.index_bits, 10);
	EXPECT_EQ(root.prio_tree_node, wide);
	EXPECT_EQ(query(0, 0), (std::multiset<interval>{{0, 0}, {0, 1000}}));
	EXPECT_EQ(query(5, 5), (std::multiset<interval>{{2, 9}, {4, 15}, {0, 1000}}));
}

TEST_F(prio_tree_test, RandomIntervalsMatchBruteForceThroughInsertAndRemove)
{
	std::mt19937 rng(11);
	for (int round = 0; round < 10; round++) {
		// The root is reset before the old nodes are freed, so it does not go on pointing at them.
		INIT_PRIO_TREE_ROOT(&root);
		nodes.clear();
		// Odd rounds use 64 start values and at most 17 lengths, so that 300 draws bring
		// duplicates; even rounds spread out from 256 up to 65536.
		unsigned long span = round % 2 ? 64 : 1UL << (8 + round);
		std::vector<prio_tree_node *> live;
		std::multiset<interval> ref;
		for (int i = 0; i < 300; i++) {
			unsigned long s = rng() % span, l = s + rng() % (span / 4 + 1);
			if (round == 9)
				l = i == 150 ? ~0UL : l;  // one interval reaching the top index
			prio_tree_node *n = make(s, l);
			// Only nodes the tree took go into live and ref. A refused duplicate was never linked,
			// so it must not be removed later.
			prio_tree_node *got = prio_tree_insert(&root, n);
			if (got == n) {
				live.push_back(n);
				ref.insert({s, l});
			} else {
				EXPECT_EQ(got->start, s);
				EXPECT_EQ(got->last, l);
			}
		}
		auto check_queries = [&] {
			for (int q = 0; q < 40; q++) {
				// Queries may start up to a quarter beyond the largest start, which brings in
				// ranges that few or no intervals reach.
				unsigned long a = rng() % (span + span / 4), b = a + rng() % (span / 8 + 1);
				if (q % 4 == 0)
					b = a;  // stabbing query
				std::multiset<interval> want;
				for (auto iv : ref)
					if (iv.first <= b && iv.second >= a)
						want.insert(iv);
				ASSERT_EQ(query(a, b), want) << "query [" << a << "," << b << "] round " << round;
			}
		};
		check_queries();
		std::vector<size_t> order(live.size());
		for (size_t i = 0; i < order.size(); i++)
			order[i] = i;
		std::shuffle(order.begin(), order.end(), rng);
		for (size_t i = 0; i < order.size(); i++) {
			prio_tree_node *n = live[order[i]];
			prio_tree_remove(&root, n);
			ref.erase(ref.find({n->start, n->last}));
			// Querying between removals checks the trees in between, not just the empty one at the
			// end.
			if (i % 50 == 0)
				check_queries();
		}
		EXPECT_TRUE(prio_tree_empty(&root));
		// Emptying the tree also takes the index width back to 1, even after an interval that
		// reached the top index.
		EXPECT_EQ(root.index_bits, 1);
	}
}

// Raw trees key each region by the file pages it maps: [vm_pgoff, vm_pgoff + pages - 1].
TEST(raw_prio_tree, StabbingQueriesFindTheRegionsMappingAPage)
{
	prio_tree_init();
	prio_tree_root root;
	INIT_RAW_PRIO_TREE_ROOT(&root);
	std::mt19937 rng(5);
	// Sized once and not resized afterwards, because the tree and live hold pointers into it.
	std::vector<vm_area_struct> vmas(200);
	std::vector<vm_area_struct *> live;
	// A raw node has no start and last fields. The cast pointer serves only as a handle, and the
	// range has to be read from the region that vma_of finds.
	auto node_of = [](vm_area_struct *v) { return (prio_tree_node *)&v->shared.prio_tree_node; };
	auto vma_of = [](prio_tree_node *n) {
		return container_of((raw_prio_tree_node *)n, vm_area_struct, shared.prio_tree_node);
	};
	for (auto &v : vmas) {
		v.vm_start = 0x08000000 + (rng() % 1024) * 4096;
		v.vm_end = v.vm_start + (1 + rng() % 40) * 4096;  // a different address, the same key rule
		v.vm_pgoff = rng() % 3000;
		prio_tree_node *got = prio_tree_insert(&root, node_of(&v));
		if (got == node_of(&v)) {
			live.push_back(&v);
		} else {
			vm_area_struct *old = vma_of(got);  // same page range: the caller chains it
			EXPECT_EQ(old->vm_pgoff, v.vm_pgoff);
			EXPECT_EQ(vma_pages(old), vma_pages(&v));
		}
	}
	auto check = [&] {
		// The last page a region can map is 2999 + 39 = 3038, so the final steps also ask for
		// pages that nothing maps.
		for (unsigned long page = 0; page < 3100; page += 7) {
			std::set<vm_area_struct *> want, got;
			for (vm_area_struct *v : live)
				if (v->vm_pgoff <= page && page <= v->vm_pgoff + vma_pages(v) - 1)
					want.insert(v);
			prio_tree_iter iter;
			prio_tree_iter_init(&iter, &root, page, page);
			// The insert reports whether the region is new, which catches a region returned twice
			// that the set alone would hide.
			while (prio_tree_node *n = prio_tree_next(&iter))
				EXPECT_TRUE(got.insert(vma_of(n)).second) << "page " << page;
			ASSERT_EQ(got, want) << "page " << page;
		}
	};
	check();
	for (size_t i = live.size() - 1; i > 0; i--)  // kernel.h's swap would make std::shuffle ambiguous
		std::swap(live[i], live[rng() % (i + 1)]);
	// Stops at 20 regions, so that the second check runs on a thinned tree and not an empty one.
	while (live.size() > 20) {
		prio_tree_remove(&root, node_of(live.back()));
		live.pop_back();
	}
	check();
}

} // namespace
