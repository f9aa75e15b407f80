// Radix tree: 64-way nodes indexed by 6-bit digits of the index, tags propagated upwards,
// nodes published with ordered stores and freed after an RCU grace period.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/percpu.h>
#include <quorv/radix-tree.h>
#include <quorv/slab.h>

extern "C" {
// The largest index a tree of each height holds; filled by radix_tree_init.
unsigned long height_to_maxindex[RADIX_TREE_MAX_PATH + 1];
DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);
}

namespace {

constexpr unsigned int ROOT_TAG_SHIFT = 23;  // root tag bits sit above the allocation flags
// Tag 0 is bit 23 of the root's gfp_mask and tag 1 is bit 24; this mask strips them before the
// flags reach the allocator.
constexpr gfp_t ROOT_GFP_MASK = (1u << ROOT_TAG_SHIFT) - 1;

kmem_cache *radix_tree_node_cachep;

// One step of a recorded walk: the node and the slot taken in it.
struct radix_tree_path {
	radix_tree_node *node;
	unsigned int offset;
};

// The marker bit tells a root pointer to a node from an item stored directly in the root. Only
// root->rnode carries it; pointers in node slots are plain, so it must be removed before a node is
// used or linked below another.
inline radix_tree_node *indirect_to_ptr(const void *ptr)
{
	return (radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INDIRECT_PTR);
}

inline radix_tree_node *ptr_to_indirect(const void *ptr)
{
	return (radix_tree_node *)((unsigned long)ptr | RADIX_TREE_INDIRECT_PTR);
}

inline unsigned long radix_tree_maxindex(unsigned int height) { return height_to_maxindex[height]; }

inline unsigned int digit(unsigned long index, unsigned int shift)
{
	return (index >> shift) & RADIX_TREE_MAP_MASK;
}

inline gfp_t root_gfp_mask(const radix_tree_root *root) { return root->gfp_mask & ROOT_GFP_MASK; }

// The bit operations are not atomic and nothing in the tree takes a lock, so callers must keep
// updates of one tree from running at the same time.
inline void tag_set(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__set_bit(offset, node->tags[tag]);
}

inline void tag_clear(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__clear_bit(offset, node->tags[tag]);
}

inline int tag_get(const radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return test_bit(offset, node->tags[tag]);
}

inline bool any_tag_set(const radix_tree_node *node, unsigned int tag)
{
	for (unsigned int i = 0; i < RADIX_TREE_TAG_LONGS; i++)
		if (node->tags[tag][i])
			return true;
	return false;
}

inline void root_tag_set(radix_tree_root *root, unsigned int tag)
{
	root->gfp_mask |= 1u << (tag + ROOT_TAG_SHIFT);
}

inline void root_tag_clear(radix_tree_root *root, unsigned int tag)
{
	root->gfp_mask &= ~(1u << (tag + ROOT_TAG_SHIFT));
}

inline void root_tag_clear_all(radix_tree_root *root) { root->gfp_mask &= ROOT_GFP_MASK; }

inline int root_tag_get(const radix_tree_root *root, unsigned int tag)
{
	return root->gfp_mask & (1u << (tag + ROOT_TAG_SHIFT));
}

// Callers that may not sleep draw on this CPU's preloaded nodes first, then fall back to the
// cache. A null return is possible. The node arrives with empty slots, clear tags and a zero
// count, and the callers rely on that.
radix_tree_node *radix_tree_node_alloc(radix_tree_root *root)
{
	radix_tree_node *ret = nullptr;
	gfp_t gfp_mask = root_gfp_mask(root);

	if (!(gfp_mask & GFP_WAIT)) {
		struct radix_tree_preload *rtp = &__get_cpu_var(radix_tree_preloads);
		if (rtp->nr) {
			ret = rtp->nodes[--rtp->nr];
			rtp->nodes[rtp->nr] = nullptr;
		}
	}
	if (!ret)
		ret = (radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
	BUG_ON(radix_tree_is_indirect_ptr(ret));
	return ret;
}

// A shrink leaves the old root's slot 0 and its tags behind for readers still inside;
// they are cleared here, after the grace period, so the cache gets the node back zeroed.
void radix_tree_node_rcu_free(rcu_head *head)
{
	radix_tree_node *node = container_of(head, radix_tree_node, rcu_head);
	for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		tag_clear(node, tag, 0);
	node->slots[0] = nullptr;
	node->count = 0;
	kmem_cache_free(radix_tree_node_cachep, node);
}

inline void radix_tree_node_free(radix_tree_node *node)
{
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

// A slab constructor runs when the object is set up, not on each allocation, so every node must go
// back to the cache with its slots, tags and count cleared again.
void radix_tree_node_ctor(void *node)
{
	unsigned char *p = (unsigned char *)node;
	for (size_t i = 0; i < sizeof(radix_tree_node); i++)
		p[i] = 0;
}

// Adds levels on top until `index` fits.
int radix_tree_extend(radix_tree_root *root, unsigned long index)
{
	// Index 5000 needs height 3: two levels reach 4095, three reach 262143.
	unsigned int height = root->height + 1;
	while (index > radix_tree_maxindex(height))
		height++;

	// An empty tree only records its new height; radix_tree_insert then allocates the nodes along
	// the path.
	if (!root->rnode) {
		root->height = height;
		return 0;
	}

	// Every index already present has 0 as its new top digit, so the old root goes into slot 0 of
	// the new one, and the root's tags are copied to that slot. Height, count and tags are filled
	// in before the node is published. If a later allocation fails, the levels already added
	// remain a valid taller tree, because root->height follows each step.
	do {
		radix_tree_node *node = radix_tree_node_alloc(root);
		if (!node)
			return -ENOMEM;
		node->slots[0] = indirect_to_ptr(root->rnode);
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			if (root_tag_get(root, tag))
				tag_set(node, tag, 0);
		node->height = root->height + 1;
		node->count = 1;
		rcu_assign_pointer(root->rnode, ptr_to_indirect(node));
		root->height = node->height;
	} while (height > root->height);
	return 0;
}

// While the root node holds only slot 0, its child becomes the root.
void radix_tree_shrink(radix_tree_root *root)
{
	while (root->height > 0) {
		BUG_ON(!radix_tree_is_indirect_ptr(root->rnode));
		radix_tree_node *to_free = indirect_to_ptr(root->rnode);
		// A single child in another slot has a nonzero top digit, so that level is still needed.
		if (to_free->count != 1 || !to_free->slots[0])
			break;
		void *newptr = to_free->slots[0];
		// At height 1 the child is an item and goes into the root unmarked; above that it is a
		// node and needs the marker.
		if (root->height > 1)
			newptr = ptr_to_indirect(newptr);
		root->rnode = (radix_tree_node *)newptr;
		root->height--;
		radix_tree_node_free(to_free);
	}
}

// Returns the item, or with is_slot the address of the slot holding it; null when the index is
// absent. At height 0 the root pointer itself is the slot, valid for index 0 only.
void *radix_tree_lookup_element(radix_tree_root *root, unsigned long index, bool is_slot)
{
	radix_tree_node *node = rcu_dereference(root->rnode);
	if (!node)
		return nullptr;
	if (!radix_tree_is_indirect_ptr(node)) {
		if (index > 0)
			return nullptr;
		return is_slot ? (void *)&root->rnode : (void *)node;
	}
	node = indirect_to_ptr(node);

	// The node's own height, not the root's: a reader may race with a grow or shrink.
	unsigned int height = node->height;
	if (index > radix_tree_maxindex(height))
		return nullptr;
	// The top digit is taken first. For index 5000 at height 3 the shifts 12, 6 and 0 give slots
	// 1, 14 and 8.
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	void **slot;
	do {
		slot = &node->slots[digit(index, shift)];
		node = (radix_tree_node *)rcu_dereference(*slot);
		if (!node)
			return nullptr;
		shift -= RADIX_TREE_MAP_SHIFT;
	} while (--height > 0);
	return is_slot ? (void *)slot : (void *)node;
}

// Collects up to max_items slots from `index` on below `slot`, descending only through
// slots that are non-empty (tag < 0) or carry `tag`. *next_index is where to go on.
unsigned int radix_tree_lookup_leaf(radix_tree_node *slot, void ***results, unsigned long index,
				    unsigned int max_items, unsigned long *next_index, int tag)
{
	unsigned int nr_found = 0;
	unsigned int height = slot->height;
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	// A tag bit in an inner node stands for its whole subtree, so a clear bit lets the walk skip
	// everything below that slot.
	auto usable = [tag](radix_tree_node *n, unsigned int i) {
		return tag < 0 ? n->slots[i] != nullptr : tag_get(n, tag, i) != 0;
	};

	for (; height > 1; height--) {
		unsigned int i = digit(index, shift);
		while (!usable(slot, i)) {
			// Skip the whole subtree under this slot.
			index &= ~((1UL << shift) - 1);
			// With shift 6, index 70 is rounded down to 64 and moved on to 128, the first index
			// under the next slot. Zero means the index wrapped; running out of slots ends this
			// call, and the caller starts again from the top with the new index.
			index += 1UL << shift;
			if (index == 0 || ++i == RADIX_TREE_MAP_SIZE)
				goto out;
		}
		radix_tree_node *child = (radix_tree_node *)rcu_dereference(slot->slots[i]);
		if (!child) {
			// Emptied under an RCU reader: skip that subtree as well.
			index &= ~((1UL << shift) - 1);
			index += 1UL << shift;
			goto out;
		}
		slot = child;
		shift -= RADIX_TREE_MAP_SHIFT;
	}

	for (unsigned int i = digit(index, 0); i < RADIX_TREE_MAP_SIZE; i++) {
		// Advancing before the test leaves *next_index just past the last slot examined, even when
		// max_items stops the loop.
		index++;
		if (!slot->slots[i] || (tag >= 0 && !tag_get(slot, tag, i)))
			continue;
		results[nr_found++] = &slot->slots[i];
		if (nr_found == max_items)
			break;
	}
out:
	*next_index = index;
	return nr_found;
}

// Gang lookup over the whole tree; items_only re-reads each slot and drops emptied ones.
unsigned int radix_tree_gang(radix_tree_root *root, void ***results, unsigned long first_index,
			     unsigned int max_items, int tag, bool items_only)
{
	// The root tag summarises the whole tree, so an unused tag costs no walk.
	if (tag >= 0 && !root_tag_get(root, tag))
		return 0;
	radix_tree_node *node = rcu_dereference(root->rnode);
	if (!node || max_items == 0)
		return 0;
	if (!radix_tree_is_indirect_ptr(node)) {
		if (first_index > 0)
			return 0;
		results[0] = items_only ? (void **)node : (void **)&root->rnode;
		return 1;
	}
	node = indirect_to_ptr(node);

	unsigned long max_index = radix_tree_maxindex(node->height);
	unsigned long cur_index = first_index;
	unsigned int ret = 0;
	// One call covers at most one leaf, so the walk restarts from the root node until the results
	// are full or the index passes the tree's range.
	while (ret < max_items && cur_index <= max_index) {
		unsigned long next_index;
		unsigned int slots_found = radix_tree_lookup_leaf(node, results + ret, cur_index,
								  max_items - ret, &next_index, tag);
		if (items_only) {
			unsigned int nr_found = 0;
			for (unsigned int i = 0; i < slots_found; i++) {
				void *item = rcu_dereference(*results[ret + i]);
				// The array first holds slot addresses and is then overwritten with items. Packing
				// in place works because the write position never passes the read position.
				if (item)
					results[ret + nr_found++] = (void **)item;
			}
			slots_found = nr_found;
		}
		ret += slots_found;
		// Only an index that wrapped past the largest value gives 0; going on would return the
		// first items again.
		if (next_index == 0)
			break;
		cur_index = next_index;
	}
	return ret;
}

// A CPU that died leaves its preloaded nodes behind; give them back.
int radix_tree_callback(notifier_block *, unsigned long action, void *hcpu)
{
	if (action == CPU_DEAD || action == CPU_DEAD_FROZEN) {
		// Nothing runs on the dead CPU any more, so its pool can be emptied from here. The nodes
		// were never used and are still zeroed.
		struct radix_tree_preload *rtp = &per_cpu(radix_tree_preloads, (long)hcpu);
		while (rtp->nr) {
			kmem_cache_free(radix_tree_node_cachep, rtp->nodes[--rtp->nr]);
			rtp->nodes[rtp->nr] = nullptr;
		}
	}
	return NOTIFY_OK;
}

notifier_block radix_tree_cpu_nb = {radix_tree_callback, nullptr, 0};

} // namespace

extern "C" {

// Fills this CPU's pool so that a later insert that may not sleep finds its nodes there. On
// -ENOMEM the nodes already pooled stay for later use.
int radix_tree_preload(gfp_t gfp_mask)
{
	struct radix_tree_preload *rtp = &__get_cpu_var(radix_tree_preloads);
	while (rtp->nr < (int)ARRAY_SIZE(rtp->nodes)) {
		auto *node = (radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (!node)
			return -ENOMEM;
		// The allocation may have slept and the pool been filled meanwhile.
		rtp = &__get_cpu_var(radix_tree_preloads);
		if (rtp->nr < (int)ARRAY_SIZE(rtp->nodes))
			rtp->nodes[rtp->nr++] = node;
		else
			kmem_cache_free(radix_tree_node_cachep, node);
	}
	return 0;
}

// The item must not have the marker bit set, or it would be taken for a node. An occupied index
// gives -EEXIST and keeps its old item.
int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item)
{
	BUG_ON(radix_tree_is_indirect_ptr(item));

	if (index > radix_tree_maxindex(root->height)) {
		int error = radix_tree_extend(root, index);
		if (error)
			return error;
	}

	radix_tree_node *node = nullptr;
	radix_tree_node *slot = indirect_to_ptr(root->rnode);
	unsigned int height = root->height;
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	unsigned int offset = 0;

	while (height > 0) {
		if (!slot) {
			slot = radix_tree_node_alloc(root);
			if (!slot)
				return -ENOMEM;
			// The height must be set before the node is linked, because lock-free readers derive
			// their shift from it.
			slot->height = height;
			if (node) {
				rcu_assign_pointer(node->slots[offset], slot);
				node->count++;
			} else {
				rcu_assign_pointer(root->rnode, ptr_to_indirect(slot));
			}
		}
		offset = digit(index, shift);
		node = slot;
		slot = (radix_tree_node *)node->slots[offset];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}

	if (slot)
		return -EEXIST;

	// At height 0 there is no node, and the item goes straight into the root. The tag checks hold
	// because radix_tree_delete clears an item's tags before emptying its slot.
	if (node) {
		node->count++;
		rcu_assign_pointer(node->slots[offset], item);
		BUG_ON(tag_get(node, 0, offset) || tag_get(node, 1, offset));
	} else {
		rcu_assign_pointer(root->rnode, (radix_tree_node *)item);
		BUG_ON(root_tag_get(root, 0) || root_tag_get(root, 1));
	}
	return 0;
}

void *radix_tree_lookup(radix_tree_root *root, unsigned long index)
{
	return radix_tree_lookup_element(root, index, false);
}

void **radix_tree_lookup_slot(radix_tree_root *root, unsigned long index)
{
	return (void **)radix_tree_lookup_element(root, index, true);
}

// Marks the slot at every level on the way down and then the root, which is what lets lookups
// prune by tag. The index must hold an item: a gap on the path hits the BUG_ON.
void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	unsigned int height = root->height;
	BUG_ON(index > radix_tree_maxindex(height));

	radix_tree_node *slot = indirect_to_ptr(root->rnode);
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	while (height > 0) {
		unsigned int offset = digit(index, shift);
		if (!tag_get(slot, tag, offset))
			tag_set(slot, tag, offset);
		slot = (radix_tree_node *)slot->slots[offset];
		BUG_ON(!slot);
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
	if (slot && !root_tag_get(root, tag))
		root_tag_set(root, tag);
	return slot;
}

// Returns the item whether or not it was tagged, or null if the index is empty; nothing is changed
// until the whole path has been found.
void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	radix_tree_path path[RADIX_TREE_MAX_PATH + 1], *pathp = path;
	unsigned int height = root->height;

	if (index > radix_tree_maxindex(height))
		return nullptr;

	radix_tree_node *slot = indirect_to_ptr(root->rnode);
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	// The null node in the first entry stops the walk back up.
	pathp->node = nullptr;
	while (height > 0) {
		if (!slot)
			return nullptr;
		unsigned int offset = digit(index, shift);
		pathp++;
		pathp->offset = offset;
		pathp->node = slot;
		slot = (radix_tree_node *)slot->slots[offset];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
	if (!slot)
		return nullptr;

	// Going up, a level loses its bit only while the node below has no tagged slot left. The first
	// node that still has one ends the walk, since its ancestors must stay tagged.
	for (; pathp->node; pathp--) {
		if (!tag_get(pathp->node, tag, pathp->offset))
			return slot;
		tag_clear(pathp->node, tag, pathp->offset);
		if (any_tag_set(pathp->node, tag))
			return slot;
	}
	// No level holds the tag any more.
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
	return slot;
}

int radix_tree_tag_get(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	if (!root_tag_get(root, tag))
		return 0;
	radix_tree_node *node = rcu_dereference(root->rnode);
	if (!node)
		return 0;
	// A lone item in the root has no node to hold tag bits, so the root tag checked above is its
	// own tag.
	if (!radix_tree_is_indirect_ptr(node))
		return index == 0;
	node = indirect_to_ptr(node);

	unsigned int height = node->height;
	if (index > radix_tree_maxindex(height))
		return 0;
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	bool saw_unset_tag = false;
	for (;;) {
		if (!node)
			return 0;
		unsigned int offset = digit(index, shift);
		int ret = tag_get(node, tag, offset);
		if (height == 1) {
			// A tagged item below an untagged slot means the propagation broke.
			BUG_ON(ret && saw_unset_tag);
			return ret != 0;
		}
		// The walk goes on below a clear bit, so that the leaf can check the propagation.
		if (!ret)
			saw_unset_tag = true;
		node = (radix_tree_node *)rcu_dereference(node->slots[offset]);
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
}

// The result is the raw bit of gfp_mask, so test it for nonzero rather than comparing it with 1.
int radix_tree_tagged(radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

// Returns the removed item, or null if there was none. The path is recorded on the way down so
// that emptied nodes can be unlinked from the bottom up.
void *radix_tree_delete(radix_tree_root *root, unsigned long index)
{
	radix_tree_path path[RADIX_TREE_MAX_PATH + 1], *pathp = path;
	unsigned int height = root->height;

	if (index > radix_tree_maxindex(height))
		return nullptr;

	radix_tree_node *slot = root->rnode;
	if (height == 0) {
		root_tag_clear_all(root);
		root->rnode = nullptr;
		return slot;
	}

	slot = indirect_to_ptr(slot);
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	pathp->node = nullptr;
	do {
		if (!slot)
			return nullptr;
		pathp++;
		pathp->offset = digit(index, shift);
		pathp->node = slot;
		slot = (radix_tree_node *)slot->slots[pathp->offset];
		shift -= RADIX_TREE_MAP_SHIFT;
	} while (--height > 0);

	if (!slot)
		return nullptr;

	// This must come before the slots are cleared: radix_tree_tag_clear walks down to the item
	// again and gives up if it is gone.
	for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		if (tag_get(pathp->node, tag, pathp->offset))
			radix_tree_tag_clear(root, index, tag);

	radix_tree_node *to_free = nullptr;
	for (; pathp->node; pathp--) {
		pathp->node->slots[pathp->offset] = nullptr;
		pathp->node->count--;
		// The emptied child is unreachable now that its slot is clear.
		if (to_free)
			radix_tree_node_free(to_free);
		// A node that still has entries ends the climb, since its ancestors keep their child. Only
		// the root node can have become too tall, so shrinking is tried there alone.
		if (pathp->node->count) {
			if (pathp->node == indirect_to_ptr(root->rnode))
				radix_tree_shrink(root);
			return slot;
		}
		to_free = pathp->node;
	}

	// The root node itself became empty.
	root_tag_clear_all(root);
	// With height back at 0, the next insert at index 0 is stored directly in the root.
	root->height = 0;
	root->rnode = nullptr;
	if (to_free)
		radix_tree_node_free(to_free);
	return slot;
}

// The results array doubles as scratch space for slot addresses during the walk, hence the cast.
unsigned int radix_tree_gang_lookup(radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items)
{
	return radix_tree_gang(root, (void ***)results, first_index, max_items, -1, true);
}

unsigned int radix_tree_gang_lookup_slot(radix_tree_root *root, void ***results,
					 unsigned long first_index, unsigned int max_items)
{
	return radix_tree_gang(root, results, first_index, max_items, -1, false);
}

unsigned int radix_tree_gang_lookup_tag(radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items,
					unsigned int tag)
{
	return radix_tree_gang(root, (void ***)results, first_index, max_items, (int)tag, true);
}

unsigned int radix_tree_gang_lookup_tag_slot(radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	return radix_tree_gang(root, results, first_index, max_items, (int)tag, false);
}

// Returns the first empty index at or after the given one. If max_scan entries are all occupied,
// the result is index + max_scan, which was not examined; a scan that passes the largest index
// returns 0.
unsigned long radix_tree_next_hole(radix_tree_root *root, unsigned long index,
				   unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!radix_tree_lookup(root, index))
			break;
		if (++index == 0)
			break;
	}
	return index;
}

// The same search downwards; stepping below index 0 wraps and returns ~0UL.
unsigned long radix_tree_prev_hole(radix_tree_root *root, unsigned long index,
				   unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!radix_tree_lookup(root, index))
			break;
		if (--index == ~0UL)
			break;
	}
	return index;
}

void radix_tree_init(void)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT,
						   radix_tree_node_ctor);
	for (unsigned int height = 0; height <= RADIX_TREE_MAX_PATH; height++) {
		unsigned int width = height * RADIX_TREE_MAP_SHIFT;
		// Height 0 gives 0, height 1 gives 63 and height 2 gives 4095. Once the digits cover the
		// whole index, ~0UL is used, because shifting by the full word width is undefined.
		height_to_maxindex[height] = width >= RADIX_TREE_INDEX_BITS ? ~0UL : (1UL << width) - 1;
	}
	register_cpu_notifier(&radix_tree_cpu_nb);
}

}
