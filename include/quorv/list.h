// Circular doubly linked lists and hash lists, embedded in the records they link.
#pragma once

#include <quorv/kernel.h>

// Links sit inside the records themselves, so linking allocates nothing, and container_of leads
// from a link back to its record. A circular list's head is a node like the rest and points at
// itself when empty, so adding and unlinking need no null checks, but a head must be initialised
// before use. Hash lists have a one-pointer head and end in null. Nothing here takes a lock, so
// callers must serialise changes themselves.
#define LIST_POISON1 ((list_head *)0x00100100)
#define LIST_POISON2 ((list_head *)0x00200200)

extern "C" {
struct list_head {
	list_head *next, *prev;
};
struct hlist_node {
	// pprev holds the address of the pointer that leads here, the head's first or the previous
	// node's next, so unlinking needs neither the head nor a special case for the first node.
	hlist_node *next, **pprev;
};
struct hlist_head {
	hlist_node *first;
};
}

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) list_head name = LIST_HEAD_INIT(name)
#define HLIST_HEAD_INIT { nullptr }

inline void INIT_LIST_HEAD(list_head *list) { list->next = list; list->prev = list; }

inline void __list_add(list_head *n, list_head *prev, list_head *next)
{
	next->prev = n;
	n->next = next;
	n->prev = prev;
	prev->next = n;
}
inline void list_add(list_head *n, list_head *head) { __list_add(n, head, head->next); }
inline void list_add_tail(list_head *n, list_head *head) { __list_add(n, head->prev, head); }

inline void __list_del(list_head *prev, list_head *next)
{
	next->prev = prev;
	prev->next = next;
}
inline void list_del(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	// The poisoned links are neither null nor self-pointing, so list_empty on a deleted entry is
	// false; use list_del_init where that is tested later.
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}
inline void list_del_init(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	INIT_LIST_HEAD(entry);
}
// The old entry's own links are left stale. If old is an empty head, n ends up pointing at itself,
// also empty.
inline void list_replace(list_head *old, list_head *n)
{
	n->next = old->next;
	n->next->prev = n;
	n->prev = old->prev;
	n->prev->next = n;
}
inline void list_move(list_head *e, list_head *head) { __list_del(e->prev, e->next); list_add(e, head); }
inline void list_move_tail(list_head *e, list_head *head) { __list_del(e->prev, e->next); list_add_tail(e, head); }
inline bool list_empty(const list_head *head) { return head->next == head; }
inline bool list_is_last(const list_head *e, const list_head *head) { return e->next == head; }
inline bool list_is_singular(const list_head *head) { return !list_empty(head) && head->next == head->prev; }

// Entries go in at the front in their order: A, B spliced onto a list holding X gives A, B, X.
inline void list_splice_init(list_head *list, list_head *head)
{
	if (list_empty(list))
		return;
	list_head *first = list->next, *last = list->prev, *at = head->next;
	first->prev = head;
	head->next = first;
	last->next = at;
	at->prev = last;
	INIT_LIST_HEAD(list);
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
// The successor is read before the body runs, so the body may unlink pos but not n.
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_entry(pos, head, member) \
	for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head); \
	     pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, n, head, member) \
	for (pos = list_entry((head)->next, __typeof__(*pos), member), \
	    n = list_entry(pos->member.next, __typeof__(*pos), member); \
	     &pos->member != (head); pos = n, n = list_entry(n->member.next, __typeof__(*n), member))

// Range over the records on a list: for (T *p : list_entries(&head, &T::member)).
template <typename T>
struct list_entry_range {
	list_head *head;
	list_head T::*member;
	struct iterator {
		list_head *pos;
		list_head T::*member;
		T *operator*() const { return container_of_member(pos, member); }
		// The step reads the current link after the loop body, so the body must not delete that
		// entry.
		iterator &operator++() { pos = pos->next; return *this; }
		bool operator!=(const iterator &o) const { return pos != o.pos; }
	};
	iterator begin() const { return {head->next, member}; }
	iterator end() const { return {head, member}; }
};
template <typename T>
inline list_entry_range<T> list_entries(list_head *head, list_head T::*member) { return {head, member}; }

inline void INIT_HLIST_NODE(hlist_node *h) { h->next = nullptr; h->pprev = nullptr; }
inline bool hlist_unhashed(const hlist_node *h) { return !h->pprev; }
inline bool hlist_empty(const hlist_head *h) { return !h->first; }
inline void __hlist_del(hlist_node *n)
{
	hlist_node *next = n->next, **pprev = n->pprev;
	*pprev = next;
	if (next)
		next->pprev = pprev;
}
inline void hlist_del_init(hlist_node *n)
{
	// A null pprev marks an unlinked node, which makes a repeated call harmless.
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}
inline void hlist_add_head(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	if (first)
		first->pprev = &n->next;
	h->first = n;
	n->pprev = &h->first;
}
