// Red-black tree rebalancing after a leaf insert or an erase, and in-order traversal by
// parent pointers.
#include <quorv/rbtree.h>

namespace {

// Points whatever referred to `old` (its parent's link, or the root) at `replacement`.
void rb_change_child(rb_node *old, rb_node *replacement, rb_node *parent, rb_root *root)
{
	if (!parent)
		root->rb_node = replacement;
	else if (parent->rb_left == old)
		parent->rb_left = replacement;
	else
		parent->rb_right = replacement;
}

bool rb_black_or_missing(const rb_node *n) { return !n || rb_is_black(n); }

// Restores the black height after a black node was removed at `node` (possibly missing)
// under `parent`.
void rb_erase_color(rb_node *node, rb_node *parent, rb_root *root)
{
	while (rb_black_or_missing(node) && node != root->rb_node) {
		if (parent->rb_left == node) {
			rb_node *other = parent->rb_right;
			if (rb_is_red(other)) {
				rb_set_black(other);
				rb_set_red(parent);
				__rb_rotate_left(parent, root);
				other = parent->rb_right;
			}
			if (rb_black_or_missing(other->rb_left) && rb_black_or_missing(other->rb_right)) {
				rb_set_red(other);
				node = parent;
				parent = rb_parent(node);
				continue;
			}
			if (rb_black_or_missing(other->rb_right)) {
				rb_set_black(other->rb_left);
				rb_set_red(other);
				__rb_rotate_right(other, root);
				other = parent->rb_right;
			}
			rb_set_color(other, rb_color(parent));
			rb_set_black(parent);
			rb_set_black(other->rb_right);
			__rb_rotate_left(parent, root);
		} else {
			rb_node *other = parent->rb_left;
			if (rb_is_red(other)) {
				rb_set_black(other);
				rb_set_red(parent);
				__rb_rotate_right(parent, root);
				other = parent->rb_left;
			}
			if (rb_black_or_missing(other->rb_left) && rb_black_or_missing(other->rb_right)) {
				rb_set_red(other);
				node = parent;
				parent = rb_parent(node);
				continue;
			}
			if (rb_black_or_missing(other->rb_left)) {
				rb_set_black(other->rb_right);
				rb_set_red(other);
				__rb_rotate_left(other, root);
				other = parent->rb_left;
			}
			rb_set_color(other, rb_color(parent));
			rb_set_black(parent);
			rb_set_black(other->rb_left);
			__rb_rotate_right(parent, root);
		}
		node = root->rb_node;
		break;
	}
	if (node)
		rb_set_black(node);
}

} // namespace

extern "C" {

void __rb_rotate_left(rb_node *node, rb_root *root)
{
	rb_node *right = node->rb_right;
	rb_node *parent = rb_parent(node);

	node->rb_right = right->rb_left;
	if (node->rb_right)
		rb_set_parent(node->rb_right, node);
	right->rb_left = node;
	rb_set_parent(right, parent);
	rb_change_child(node, right, parent, root);
	rb_set_parent(node, right);
}

void __rb_rotate_right(rb_node *node, rb_root *root)
{
	rb_node *left = node->rb_left;
	rb_node *parent = rb_parent(node);

	node->rb_left = left->rb_right;
	if (node->rb_left)
		rb_set_parent(node->rb_left, node);
	left->rb_right = node;
	rb_set_parent(left, parent);
	rb_change_child(node, left, parent, root);
	rb_set_parent(node, left);
}

void rb_insert_color(rb_node *node, rb_root *root)
{
	rb_node *parent;

	while ((parent = rb_parent(node)) && rb_is_red(parent)) {
		rb_node *gparent = rb_parent(parent);
		if (parent == gparent->rb_left) {
			rb_node *uncle = gparent->rb_right;
			if (uncle && rb_is_red(uncle)) {
				rb_set_black(uncle);
				rb_set_black(parent);
				rb_set_red(gparent);
				node = gparent;
				continue;
			}
			if (parent->rb_right == node) {
				__rb_rotate_left(parent, root);
				swap(parent, node);
			}
			rb_set_black(parent);
			rb_set_red(gparent);
			__rb_rotate_right(gparent, root);
		} else {
			rb_node *uncle = gparent->rb_left;
			if (uncle && rb_is_red(uncle)) {
				rb_set_black(uncle);
				rb_set_black(parent);
				rb_set_red(gparent);
				node = gparent;
				continue;
			}
			if (parent->rb_left == node) {
				__rb_rotate_right(parent, root);
				swap(parent, node);
			}
			rb_set_black(parent);
			rb_set_red(gparent);
			__rb_rotate_left(gparent, root);
		}
	}
	rb_set_black(root->rb_node);
}

void rb_erase(rb_node *node, rb_root *root)
{
	rb_node *child, *parent;
	unsigned long color;

	if (node->rb_left && node->rb_right) {
		// Two children: the in-order successor takes the node's place, links and colour.
		rb_node *old = node;
		node = node->rb_right;
		while (node->rb_left)
			node = node->rb_left;
		rb_change_child(old, node, rb_parent(old), root);

		child = node->rb_right;
		parent = rb_parent(node);
		color = rb_color(node);
		if (parent == old) {
			parent = node;
		} else {
			if (child)
				rb_set_parent(child, parent);
			parent->rb_left = child;
			node->rb_right = old->rb_right;
			rb_set_parent(old->rb_right, node);
		}
		node->rb_parent_color = old->rb_parent_color;
		node->rb_left = old->rb_left;
		rb_set_parent(old->rb_left, node);
	} else {
		child = node->rb_left ? node->rb_left : node->rb_right;
		parent = rb_parent(node);
		color = rb_color(node);
		if (child)
			rb_set_parent(child, parent);
		rb_change_child(node, child, parent, root);
	}
	if (color == RB_BLACK)
		rb_erase_color(child, parent, root);
}

rb_node *rb_first(const rb_root *root)
{
	rb_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

rb_node *rb_last(const rb_root *root)
{
	rb_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}

rb_node *rb_next(const rb_node *node)
{
	if (node->rb_right) {
		node = node->rb_right;
		while (node->rb_left)
			node = node->rb_left;
		return (rb_node *)node;
	}
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->rb_right)
		node = parent;
	return parent;
}

rb_node *rb_prev(const rb_node *node)
{
	if (node->rb_left) {
		node = node->rb_left;
		while (node->rb_right)
			node = node->rb_right;
		return (rb_node *)node;
	}
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->rb_left)
		node = parent;
	return parent;
}

void rb_replace_node(rb_node *victim, rb_node *new_node, rb_root *root)
{
	rb_change_child(victim, new_node, rb_parent(victim), root);
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_node);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_node);
	*new_node = *victim;
}

}
