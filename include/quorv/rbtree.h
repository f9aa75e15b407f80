// Intrusive red-black trees: the user walks down to the insertion point, links the node
// as a red leaf and asks for the colour fix-up; the tree only balances and traverses.
#pragma once

#include <quorv/kernel.h>

#define RB_RED 0
#define RB_BLACK 1

extern "C" {
struct rb_node {
	unsigned long rb_parent_color;  // parent address | colour bit (1 = black)
	rb_node *rb_right;
	rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));
static_assert(sizeof(rb_node) == 12);

struct rb_root {
	rb_node *rb_node;
};

void rb_insert_color(rb_node *node, rb_root *root);
void rb_erase(rb_node *node, rb_root *root);
rb_node *rb_first(const rb_root *root);
rb_node *rb_last(const rb_root *root);
rb_node *rb_next(const rb_node *node);
rb_node *rb_prev(const rb_node *node);
void rb_replace_node(rb_node *victim, rb_node *new_node, rb_root *root);
void __rb_rotate_left(rb_node *node, rb_root *root);
void __rb_rotate_right(rb_node *node, rb_root *root);
}

#define RB_ROOT (rb_root{ nullptr })
#define rb_entry(ptr, type, member) container_of(ptr, type, member)

// Type-safe access to the record that embeds a node: rb_entry<T, &T::member>(node).
template <typename T, rb_node T::*member>
inline T *(rb_entry)(rb_node *node)
{
	return node ? container_of_member(node, member) : nullptr;
}

inline rb_node *rb_parent(const rb_node *r) { return (rb_node *)(r->rb_parent_color & ~3UL); }
inline unsigned long rb_color(const rb_node *r) { return r->rb_parent_color & 1; }
inline bool rb_is_red(const rb_node *r) { return !rb_color(r); }
inline bool rb_is_black(const rb_node *r) { return rb_color(r); }
inline void rb_set_red(rb_node *r) { r->rb_parent_color &= ~1UL; }
inline void rb_set_black(rb_node *r) { r->rb_parent_color |= 1UL; }
inline void rb_set_parent(rb_node *r, rb_node *p)
{
	r->rb_parent_color = (r->rb_parent_color & 3) | (unsigned long)p;
}
inline void rb_set_color(rb_node *r, unsigned long color)
{
	r->rb_parent_color = (r->rb_parent_color & ~1UL) | color;
}

inline bool RB_EMPTY_ROOT(const rb_root *root) { return root->rb_node == nullptr; }
// A node that is in no tree points to itself.
inline bool RB_EMPTY_NODE(const rb_node *node) { return rb_parent(node) == node; }
inline void RB_CLEAR_NODE(rb_node *node) { rb_set_parent(node, node); }

// Links `node` as a red leaf under `parent` at `*rb_link`; rb_insert_color must follow.
inline void rb_link_node(rb_node *node, rb_node *parent, rb_node **rb_link)
{
	node->rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}
