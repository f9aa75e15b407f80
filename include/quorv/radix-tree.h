// Radix trees mapping unsigned long indexes to pointers with 64-way nodes and two tag bits
// per slot propagated towards the root. Readers may run under RCU beside one writer;
// writers are serialised by the user's lock.
#pragma once

#include <quorv/compiler.h>
#include <quorv/gfp_flags.h>
#include <quorv/rcupdate.h>
#include <quorv/types.h>

#define RADIX_TREE_MAP_SHIFT 6
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS 2
#define RADIX_TREE_TAG_LONGS (RADIX_TREE_MAP_SIZE / 32)
#define RADIX_TREE_INDEX_BITS 32
#define RADIX_TREE_MAX_PATH 6  // ceil(32 / 6) levels cover every index
// Bit 0 of `rnode` marks a node rather than a direct item.
#define RADIX_TREE_INDIRECT_PTR 1UL

extern "C" {
struct radix_tree_node {
	unsigned int height;  // 1 for a leaf node
	unsigned int count;   // non-null slots
	struct rcu_head rcu_head;
	void *slots[RADIX_TREE_MAP_SIZE];
	unsigned long tags[RADIX_TREE_MAX_TAGS][RADIX_TREE_TAG_LONGS];
};
static_assert(sizeof(radix_tree_node) == 288);

// gfp_mask bits 23 and 24 are the root's tag bits for tags 0 and 1.
struct radix_tree_root {
	unsigned int height;
	gfp_t gfp_mask;
	struct radix_tree_node *rnode;
};

// Nodes set aside per CPU so that an insertion under a spinlock need not allocate.
struct radix_tree_preload {
	int nr;
	struct radix_tree_node *nodes[RADIX_TREE_MAX_PATH];
};

int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_lookup(radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(radix_tree_root *root, unsigned long index);
void *radix_tree_delete(radix_tree_root *root, unsigned long index);
void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(radix_tree_root *root, unsigned int tag);
unsigned int radix_tree_gang_lookup(radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_slot(radix_tree_root *root, void ***results,
					 unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items,
					unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);
unsigned long radix_tree_next_hole(radix_tree_root *root, unsigned long index,
				   unsigned long max_scan);
unsigned long radix_tree_prev_hole(radix_tree_root *root, unsigned long index,
				   unsigned long max_scan);
int radix_tree_preload(gfp_t gfp_mask);
void radix_tree_init(void);
}

#define RADIX_TREE_INIT(mask) { 0, (mask), nullptr }
#define RADIX_TREE(name, mask) radix_tree_root name = RADIX_TREE_INIT(mask)

inline void INIT_RADIX_TREE(radix_tree_root *root, gfp_t mask)
{
	root->height = 0;
	root->gfp_mask = mask;
	root->rnode = nullptr;
}

// Without preemption the reservation needs no closing step.
inline void radix_tree_preload_end(void) {}

inline bool radix_tree_is_indirect_ptr(const void *ptr)
{
	return (unsigned long)ptr & RADIX_TREE_INDIRECT_PTR;
}

// The item in a slot found by a slot lookup, read once for RCU readers.
inline void *radix_tree_deref_slot(void **pslot) { return rcu_dereference(*pslot); }

// Replaces the item in a slot (the writer's lock held); the new item must be non-null.
inline void radix_tree_replace_slot(void **pslot, void *item)
{
	rcu_assign_pointer(*pslot, item);
}
