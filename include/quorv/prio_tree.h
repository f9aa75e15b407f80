// Priority-search trees of closed intervals [start, last]: a radix tree on `start` that is
// also a heap on `last`, so that every interval overlapping a query range is found without
// visiting unrelated nodes. Nodes are embedded in the users' records.
#pragma once

#include <quorv/kernel.h>

extern "C" {
struct prio_tree_node;

// The links only; the interval comes from the embedding record (raw trees).
struct raw_prio_tree_node {
	prio_tree_node *left;
	prio_tree_node *right;
	prio_tree_node *parent;
};

// An absent child, and the root's parent, point to the node itself.
struct prio_tree_node {
	prio_tree_node *left;
	prio_tree_node *right;
	prio_tree_node *parent;
	unsigned long start;
	unsigned long last;
};
static_assert(sizeof(raw_prio_tree_node) == 12 && sizeof(prio_tree_node) == 20);

struct prio_tree_root {
	prio_tree_node *prio_tree_node;
	unsigned short index_bits;  // indexes up to 2^index_bits - 1 fit
	unsigned short raw;         // nodes are raw links embedded in vm_area_struct
};

struct prio_tree_iter {
	prio_tree_node *cur;
	unsigned long mask;   // selects the branch at the current depth
	unsigned long value;  // radix prefix of the current subtree
	int size_level;       // 0 in the radix levels, else depth within the size levels
	prio_tree_root *root;
	unsigned long r_index;  // the query interval
	unsigned long h_index;
};

extern unsigned long index_bits_to_maxindex[BITS_PER_LONG];

prio_tree_node *prio_tree_insert(prio_tree_root *root, prio_tree_node *node);
void prio_tree_remove(prio_tree_root *root, prio_tree_node *node);
prio_tree_node *prio_tree_replace(prio_tree_root *root, prio_tree_node *old,
				  prio_tree_node *node);
prio_tree_node *prio_tree_next(prio_tree_iter *iter);
void prio_tree_init(void);
}

#define prio_tree_entry(ptr, type, member) container_of(ptr, type, member)

inline void INIT_PRIO_TREE_ROOT(prio_tree_root *root, unsigned short raw = 0)
{
	root->prio_tree_node = nullptr;
	root->index_bits = 1;
	root->raw = raw;
}
inline void INIT_RAW_PRIO_TREE_ROOT(prio_tree_root *root) { INIT_PRIO_TREE_ROOT(root, 1); }

inline void INIT_PRIO_TREE_NODE(prio_tree_node *node)
{
	node->left = node;
	node->right = node;
	node->parent = node;
}

inline void INIT_PRIO_TREE_ITER(prio_tree_iter *iter)
{
	iter->cur = nullptr;
	iter->mask = 0;
	iter->value = 0;
	iter->size_level = 0;
}

// Starts a query for the intervals overlapping [r_index, h_index].
inline void prio_tree_iter_init(prio_tree_iter *iter, prio_tree_root *root, unsigned long r_index,
				unsigned long h_index)
{
	iter->root = root;
	iter->r_index = r_index;
	iter->h_index = h_index;
	INIT_PRIO_TREE_ITER(iter);
}

inline bool prio_tree_empty(const prio_tree_root *root) { return root->prio_tree_node == nullptr; }
inline bool prio_tree_root_node(const prio_tree_node *node) { return node == node->parent; }
inline bool prio_tree_left_empty(const prio_tree_node *node) { return node == node->left; }
inline bool prio_tree_right_empty(const prio_tree_node *node) { return node == node->right; }
