// Red-black trees: exact shapes for known inputs, the colour invariants after random
// insertions and erasures, traversal, and node replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <quorv/rbtree.h>

namespace {

struct item {
	int key;
	rb_node node;
};

item *item_of(rb_node *n) { return rb_entry<item, &item::node>(n); }

// The walk keeps the address of the child link instead of the node, so an empty tree and a full
// one end in the same store through link. Equal keys go right. The new node must be linked before
// rb_insert_color runs, because the rebalancing starts from its parent pointer.
void insert(rb_root *root, item *it)
{
	rb_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		link = it->key < item_of(parent)->key ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&it->node, parent, link);
	rb_insert_color(&it->node, root);
}

item *lookup(rb_root *root, int key)
{
	rb_node *n = root->rb_node;
	while (n) {
		item *it = item_of(n);
		if (key == it->key)
			return it;
		n = key < it->key ? n->rb_left : n->rb_right;
	}
	return nullptr;
}

// Checks parent links, ordering and the red-black rules; returns the black height.
int check_subtree(const rb_node *n, const rb_node *parent, int lo, int hi)
{
	// An empty subtree counts as one black level, so a lone black node returns 2 and a lone red
	// node returns 1.
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent);
	// The parent pointer shares its word with the colour, so a stray bit here would mean that one
	// of the two was stored wrongly.
	EXPECT_EQ(n->rb_parent_color & 2, 0UL);
	int key = item_of((rb_node *)n)->key;
	EXPECT_TRUE(lo <= key && key <= hi);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left)) << "red node " << key << " has a red child";
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right)) << "red node " << key << " has a red child";
	}
	int left = check_subtree(n->rb_left, n, lo, key);
	int right = check_subtree(n->rb_right, n, key, hi);
	EXPECT_EQ(left, right) << "black heights differ below " << key;
	return left + rb_is_black(n);
}

// Takes expect by value because it sorts its copy, so callers may pass keys in any order. An empty
// tree must come with an empty list.
void check_tree(const rb_root *root, std::vector<int> expect)
{
	if (root->rb_node) {
		EXPECT_TRUE(rb_is_black(root->rb_node));
	}
	check_subtree(root->rb_node, nullptr, INT_MIN, INT_MAX);
	std::sort(expect.begin(), expect.end());
	std::vector<int> forward, backward;
	for (rb_node *n = rb_first(root); n; n = rb_next(n))
		forward.push_back(item_of(n)->key);
	// Inserting at the front turns the descending walk into an ascending list, so both directions
	// are compared with the same expect.
	for (rb_node *n = rb_last(root); n; n = rb_prev(n))
		backward.insert(backward.begin(), item_of(n)->key);
	EXPECT_EQ(forward, expect);
	EXPECT_EQ(backward, expect);
}

TEST(rbtree, AscendingInsertsGiveTheKnownShape)
{
	rb_root root = RB_ROOT;
	item items[7];
	for (int i = 0; i < 7; i++) {
		items[i].key = i + 1;
		insert(&root, &items[i]);
	}
	auto key = [](rb_node *n) { return item_of(n)->key; };
	rb_node *r = root.rb_node;
	// Inserting 3 rotates 2 to the top, and 4 only recolours 1 and 3 black. Inserting 5 rotates 4
	// above 3 and 5, 6 recolours 4 red with black children, and 7 rotates 6 above 5 and 7.
	ASSERT_EQ(key(r), 2);
	EXPECT_TRUE(rb_is_black(r));
	EXPECT_EQ(key(r->rb_left), 1);
	EXPECT_TRUE(rb_is_black(r->rb_left));
	rb_node *four = r->rb_right;
	EXPECT_EQ(key(four), 4);
	EXPECT_TRUE(rb_is_red(four));
	EXPECT_EQ(key(four->rb_left), 3);
	EXPECT_TRUE(rb_is_black(four->rb_left));
	rb_node *six = four->rb_right;
	EXPECT_EQ(key(six), 6);
	EXPECT_TRUE(rb_is_black(six));
	EXPECT_EQ(key(six->rb_left), 5);
	EXPECT_TRUE(rb_is_red(six->rb_left));
	EXPECT_EQ(key(six->rb_right), 7);
	EXPECT_TRUE(rb_is_red(six->rb_right));
	check_tree(&root, {1, 2, 3, 4, 5, 6, 7});

	EXPECT_EQ(rb_next(&items[6].node), nullptr);
	EXPECT_EQ(rb_prev(&items[0].node), nullptr);
}

TEST(rbtree, ErasingTheRootOfThreeNodes)
{
	rb_root root = RB_ROOT;
	item items[3] = {{2, {}}, {1, {}}, {3, {}}};
	for (auto &it : items)
		insert(&root, &it);
	// The root is key 2 and has two children, so this erase has to move another node into its
	// place. The two erases after it take keys 1 and 3 and empty the tree.
	rb_erase(root.rb_node, &root);
	check_tree(&root, {1, 3});
	rb_erase(&items[1].node, &root);
	rb_erase(&items[2].node, &root);
	EXPECT_TRUE(RB_EMPTY_ROOT(&root));
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
}

TEST(rbtree, RandomInsertAndEraseKeepInvariants)
{
	// The fixed seed makes each run draw the same sizes, keys and erase orders, so a failure can
	// be repeated.
	std::mt19937 rng(7);
	for (int round = 0; round < 20; round++) {
		int n = 1 + rng() % 300;
		std::vector<item> items(n);
		std::set<int> keys;
		rb_root root = RB_ROOT;
		for (int i = 0; i < n; i++) {
			// Draws again until the set accepts the key. Keys have to be distinct, since the
			// lookup further down must find this very item and not a twin.
			do
				items[i].key = rng() % 100000;
			while (!keys.insert(items[i].key).second);
			insert(&root, &items[i]);
		}
		check_tree(&root, std::vector<int>(keys.begin(), keys.end()));

		std::vector<int> order(n);
		for (int i = 0; i < n; i++)
			order[i] = i;
		std::shuffle(order.begin(), order.end(), rng);
		for (int k = 0; k < n; k++) {
			item &it = items[order[k]];
			ASSERT_EQ(lookup(&root, it.key), &it);
			rb_erase(&it.node, &root);
			keys.erase(it.key);
			EXPECT_EQ(lookup(&root, it.key), nullptr);
			// A full check walks the whole tree, so it runs only at k = 0, 17, 34 and so on, and
			// once more after the last erase.
			if (k % 17 == 0 || k == n - 1)
				check_tree(&root, std::vector<int>(keys.begin(), keys.end()));
		}
		EXPECT_TRUE(RB_EMPTY_ROOT(&root));
	}
}

TEST(rbtree, ReplaceNodeTakesPositionAndColour)
{
	rb_root root = RB_ROOT;
	item items[10];
	for (int i = 0; i < 10; i++) {
		items[i].key = i * 10;
		insert(&root, &items[i]);
	}
	for (int victim : {0, 3, 9}) {
		item *old = lookup(&root, victim * 10);
		unsigned long colour = rb_color(&old->node);
		// The replacement starts with an empty node, so its links and colour can only come from
		// rb_replace_node. The parent checks in check_tree then show whether the neighbours point
		// at it.
		item *repl = new item{victim * 10, {}};
		rb_replace_node(&old->node, &repl->node, &root);
		EXPECT_EQ(lookup(&root, victim * 10), repl);
		EXPECT_EQ(rb_color(&repl->node), colour);
		check_tree(&root, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
		rb_erase(&repl->node, &root);
		delete repl;
		// The old node still holds stale links, which rb_link_node overwrites. Putting it back
		// restores all ten keys for the next victim, and the replacement has to leave the tree
		// before it is deleted.
		insert(&root, old);
	}
}

} // namespace
