// Priority lists: ascending order, FIFO among equal priorities, one prio_list entry per
// distinct priority.
#include <vector>

#include <gtest/gtest.h>

#include <quorv/plist.h>

namespace {

// Builds priority lists from items that embed their node, and compares two walks of each list with
// what is expected: one over all the entries, one over the entries that stand for a distinct
// priority. The first test follows four items through a fixed sequence; the second checks a long
// pseudo-random run against a plain vector. The nodes are linked in place, so an item must stay
// where it is while it is listed.
struct item {
	int id;
	plist_node node;
};

std::vector<int> ids_in_order(plist_head *head)
{
	std::vector<int> ids;
	item *it;
	plist_for_each_entry(it, head, node)
		ids.push_back(it->id);
	return ids;
}

std::vector<int> prio_list_ids(plist_head *head)
{
	std::vector<int> ids;
	// The links are circular, so the walk ends on coming back to the head. Each link sits inside
	// an item, and container_of steps back from it to the item.
	for (list_head *p = head->prio_list.next; p != &head->prio_list; p = p->next)
		ids.push_back(container_of(p, item, node.plist.prio_list)->id);
	return ids;
}

TEST(plist, EqualPrioritiesKeepInsertionOrderAndShareOnePrioEntry)
{
	plist_head head = PLIST_HEAD_INIT(head);
	item items[] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
	const int prios[] = {5, 3, 5, 1};
	for (int i = 0; i < 4; i++) {
		plist_node_init(&items[i].node, prios[i]);
		plist_add(&items[i].node, &head);
	}
	// Items 0 to 3 go in with priorities 5, 3, 5 and 1, so the order is 3 (1), 1 (3), 0 (5), 2
	// (5). Item 2 is missing from the next check because item 0 already stands for priority 5.
	EXPECT_EQ(ids_in_order(&head), (std::vector<int>{3, 1, 0, 2}));
	EXPECT_EQ(prio_list_ids(&head), (std::vector<int>{3, 1, 0}));
	EXPECT_EQ(container_of(plist_first(&head), item, node)->id, 3);

	// The second 5 takes over the first one's place among the priorities.
	plist_del(&items[0].node, &head);
	EXPECT_TRUE(plist_node_empty(&items[0].node));
	EXPECT_EQ(ids_in_order(&head), (std::vector<int>{3, 1, 2}));
	EXPECT_EQ(prio_list_ids(&head), (std::vector<int>{3, 1, 2}));

	plist_del(&items[3].node, &head);
	EXPECT_EQ(plist_first(&head), &items[1].node);
	plist_del(&items[1].node, &head);
	plist_del(&items[2].node, &head);
	EXPECT_TRUE(plist_head_empty(&head));
	EXPECT_TRUE(list_empty(&head.prio_list));
}

TEST(plist, MatchesAStableSortUnderMixedAddsAndDeletes)
{
	constexpr int n = 64;
	plist_head head = PLIST_HEAD_INIT(head);
	item items[n];
	std::vector<int> model;  // ids in expected order
	unsigned seed = 12345;
	// The fixed seed makes a failing run repeatable. Unsigned arithmetic wraps by definition, and
	// the shift drops the low bits, which repeat soonest in such a generator.
	auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };

	for (int i = 0; i < n; i++) {
		items[i].id = i;
		// Six priorities over 64 items give many ties, which is where FIFO order can go wrong.
		plist_node_init(&items[i].node, next() % 6);
	}
	for (int step = 0; step < 400; step++) {
		item &it = items[next() % n];
		// The node itself tells whether it is listed, so this relies on plist_del leaving it empty
		// again.
		if (plist_node_empty(&it.node)) {
			plist_add(&it.node, &head);
			auto pos = model.begin();
			// Passing equal priorities as well puts the newcomer behind them: a 5 added to 3, 5, 5
			// lands at the end. With a plain less-than it would land before both.
			while (pos != model.end() && items[*pos].node.prio <= it.node.prio)
				++pos;
			model.insert(pos, it.id);
		} else {
			plist_del(&it.node, &head);
			std::erase(model, it.id);
		}
		ASSERT_EQ(ids_in_order(&head), model);
		std::vector<int> firsts;
		for (size_t i = 0; i < model.size(); i++)
			if (i == 0 || items[model[i - 1]].node.prio != items[model[i]].node.prio)
				firsts.push_back(model[i]);
		ASSERT_EQ(prio_list_ids(&head), firsts);
	}
}
}
