// Priority-search tree: insertion keeps the heap order on `last` while branching on the
// bits of `start` (then of the size), removal pulls the larger child up, and the overlap
// iterator prunes subtrees by heap index and radix prefix.
#include <quorv/bug.h>
#include <quorv/mm_types.h>
#include <quorv/prio_tree.h>

extern "C" {
unsigned long index_bits_to_maxindex[BITS_PER_LONG];
}

namespace {

// The interval of a node: radix index = start, heap index = last. A raw node is the link
// of a mapping region, whose interval is the file pages it maps.
void prio_tree_get_index(const prio_tree_root *root, const prio_tree_node *node,
			 unsigned long *radix, unsigned long *heap)
{
	if (root->raw) {
		const vm_area_struct *vma = container_of((const raw_prio_tree_node *)node,
							 vm_area_struct, shared.prio_tree_node);
		*radix = vma->vm_pgoff;
		*heap = vma->vm_pgoff + vma_pages(vma) - 1;
		return;
	}
	*radix = node->start;
	*heap = node->last;
}

inline unsigned long prio_tree_maxindex(unsigned int bits) { return index_bits_to_maxindex[bits - 1]; }

// Grows the tree so that `max_heap_index` fits; `node` becomes the new root.
prio_tree_node *prio_tree_expand(prio_tree_root *root, prio_tree_node *node,
				 unsigned long max_heap_index)
{
	prio_tree_node *first = nullptr, *last = nullptr;

	if (max_heap_index > prio_tree_maxindex(root->index_bits))
		root->index_bits++;

	while (max_heap_index > prio_tree_maxindex(root->index_bits)) {
		root->index_bits++;
		if (prio_tree_empty(root))
			continue;
		// Every present index has the new top bit 0: the old root moves down the left chain.
		prio_tree_node *moved = root->prio_tree_node;
		prio_tree_remove(root, moved);
		INIT_PRIO_TREE_NODE(moved);
		if (!first) {
			first = moved;
		} else {
			last->left = moved;
			moved->parent = last;
		}
		last = moved;
	}

	INIT_PRIO_TREE_NODE(node);
	if (first) {
		node->left = first;
		first->parent = node;
	} else {
		last = node;
	}
	if (!prio_tree_empty(root)) {
		last->left = root->prio_tree_node;
		last->left->parent = last;
	}
	root->prio_tree_node = node;
	return node;
}

// Moves the iterator one level down to `child`, keeping mask and size level in step.
void prio_tree_iter_descend(prio_tree_iter *iter, prio_tree_node *child)
{
	iter->cur = child;
	iter->mask >>= 1;
	if (iter->mask) {
		if (iter->size_level)
			iter->size_level++;
	} else if (iter->size_level) {
		// Past the last size bit only a leaf can remain.
		BUG_ON(!prio_tree_left_empty(child) || !prio_tree_right_empty(child));
		iter->size_level++;
		iter->mask = ~0UL;
	} else {
		iter->size_level = 1;
		iter->mask = 1UL << (BITS_PER_LONG - 1);
	}
}

prio_tree_node *prio_tree_left(prio_tree_iter *iter, unsigned long *r_index, unsigned long *h_index)
{
	if (prio_tree_left_empty(iter->cur))
		return nullptr;
	prio_tree_get_index(iter->root, iter->cur->left, r_index, h_index);
	if (iter->r_index > *h_index)
		return nullptr;
	prio_tree_iter_descend(iter, iter->cur->left);
	return iter->cur;
}

prio_tree_node *prio_tree_right(prio_tree_iter *iter, unsigned long *r_index, unsigned long *h_index)
{
	if (prio_tree_right_empty(iter->cur))
		return nullptr;
	unsigned long value = iter->size_level ? iter->value : iter->value | iter->mask;
	if (iter->h_index < value)
		return nullptr;
	prio_tree_get_index(iter->root, iter->cur->right, r_index, h_index);
	if (iter->r_index > *h_index)
		return nullptr;
	prio_tree_iter_descend(iter, iter->cur->right);
	iter->value = value;
	return iter->cur;
}

void prio_tree_parent(prio_tree_iter *iter)
{
	iter->cur = iter->cur->parent;
	if (iter->mask == ~0UL || iter->size_level == 1)
		iter->mask = 1UL;
	else
		iter->mask <<= 1;
	if (iter->size_level)
		iter->size_level--;
	if (!iter->size_level && (iter->value & iter->mask))
		iter->value ^= iter->mask;
}

inline bool prio_tree_overlap(const prio_tree_iter *iter, unsigned long r_index, unsigned long h_index)
{
	return iter->h_index >= r_index && iter->r_index <= h_index;
}

prio_tree_node *prio_tree_first(prio_tree_iter *iter)
{
	prio_tree_root *root = iter->root;
	unsigned long r_index, h_index;

	INIT_PRIO_TREE_ITER(iter);
	if (prio_tree_empty(root))
		return nullptr;
	prio_tree_get_index(root, root->prio_tree_node, &r_index, &h_index);
	if (iter->r_index > h_index)
		return nullptr;

	iter->mask = 1UL << (root->index_bits - 1);
	iter->cur = root->prio_tree_node;
	for (;;) {
		if (prio_tree_overlap(iter, r_index, h_index))
			return iter->cur;
		if (prio_tree_left(iter, &r_index, &h_index))
			continue;
		if (prio_tree_right(iter, &r_index, &h_index))
			continue;
		break;
	}
	return nullptr;
}

} // namespace

extern "C" {

void prio_tree_init(void)
{
	for (unsigned int i = 0; i < BITS_PER_LONG - 1; i++)
		index_bits_to_maxindex[i] = (1UL << (i + 1)) - 1;
	index_bits_to_maxindex[BITS_PER_LONG - 1] = ~0UL;
}

prio_tree_node *prio_tree_replace(prio_tree_root *root, prio_tree_node *old, prio_tree_node *node)
{
	INIT_PRIO_TREE_NODE(node);
	if (prio_tree_root_node(old)) {
		BUG_ON(root->prio_tree_node != old);
		node->parent = node;
		root->prio_tree_node = node;
	} else {
		node->parent = old->parent;
		if (old->parent->left == old)
			old->parent->left = node;
		else
			old->parent->right = node;
	}
	if (!prio_tree_left_empty(old)) {
		node->left = old->left;
		old->left->parent = node;
	}
	if (!prio_tree_right_empty(old)) {
		node->right = old->right;
		old->right->parent = node;
	}
	return old;
}

prio_tree_node *prio_tree_insert(prio_tree_root *root, prio_tree_node *node)
{
	prio_tree_node *cur, *res = node;
	unsigned long radix_index, heap_index, r_index, h_index;
	bool size_flag = false;

	prio_tree_get_index(root, node, &radix_index, &heap_index);
	if (prio_tree_empty(root) || heap_index > prio_tree_maxindex(root->index_bits))
		return prio_tree_expand(root, node, heap_index);

	cur = root->prio_tree_node;
	unsigned long mask = 1UL << (root->index_bits - 1);
	for (;;) {
		prio_tree_get_index(root, cur, &r_index, &h_index);
		if (r_index == radix_index && h_index == heap_index)
			return cur;

		// The node with the larger heap index (or, tied, the smaller radix index) stays higher.
		if (h_index < heap_index || (h_index == heap_index && r_index > radix_index)) {
			prio_tree_node *displaced = prio_tree_replace(root, cur, node);
			cur = node;
			node = displaced;
			swap(r_index, radix_index);
			swap(h_index, heap_index);
		}

		unsigned long index = size_flag ? heap_index - radix_index : radix_index;
		prio_tree_node **side = (index & mask) ? &cur->right : &cur->left;
		if (*side == cur) {
			INIT_PRIO_TREE_NODE(node);
			*side = node;
			node->parent = cur;
			return res;
		}
		cur = *side;

		mask >>= 1;
		if (!mask) {
			mask = 1UL << (BITS_PER_LONG - 1);
			size_flag = true;
		}
	}
}

void prio_tree_remove(prio_tree_root *root, prio_tree_node *node)
{
	prio_tree_node *cur = node;
	unsigned long r_index, h_index_left, h_index_right;

	// Walk to a leaf along the children with the larger heap index.
	while (!prio_tree_left_empty(cur) || !prio_tree_right_empty(cur)) {
		if (prio_tree_left_empty(cur)) {
			cur = cur->right;
			continue;
		}
		if (prio_tree_right_empty(cur)) {
			cur = cur->left;
			continue;
		}
		prio_tree_get_index(root, cur->left, &r_index, &h_index_left);
		prio_tree_get_index(root, cur->right, &r_index, &h_index_right);
		cur = h_index_left >= h_index_right ? cur->left : cur->right;
	}

	if (prio_tree_root_node(cur)) {
		BUG_ON(root->prio_tree_node != cur);
		INIT_PRIO_TREE_ROOT(root, root->raw);
		return;
	}

	if (cur->parent->right == cur)
		cur->parent->right = cur->parent;
	else
		cur->parent->left = cur->parent;

	// Each node of the path moves up into its parent's place, up to the removed node.
	while (cur != node)
		cur = prio_tree_replace(root, cur->parent, cur);
}

prio_tree_node *prio_tree_next(prio_tree_iter *iter)
{
	unsigned long r_index, h_index;

	if (!iter->cur)
		return prio_tree_first(iter);

	for (;;) {
		while (prio_tree_left(iter, &r_index, &h_index))
			if (prio_tree_overlap(iter, r_index, h_index))
				return iter->cur;

		while (!prio_tree_right(iter, &r_index, &h_index)) {
			while (!prio_tree_root_node(iter->cur) && iter->cur->parent->right == iter->cur)
				prio_tree_parent(iter);
			if (prio_tree_root_node(iter->cur))
				return nullptr;
			prio_tree_parent(iter);
		}
		if (prio_tree_overlap(iter, r_index, h_index))
			return iter->cur;
	}
}

}
