// Hash chains whose end is not a null pointer but an odd value naming the chain, so that a
// reader walking without a lock can tell whether a moved entry took it into another chain.
#pragma once

#include <quorv/kernel.h>
#include <quorv/types.h>

struct hlist_nulls_node {
	hlist_nulls_node *next, **pprev;
};
struct hlist_nulls_head {
	hlist_nulls_node *first;
};

inline bool is_a_nulls(const hlist_nulls_node *ptr) { return (unsigned long)ptr & 1; }
inline unsigned long get_nulls_value(const hlist_nulls_node *ptr) { return (unsigned long)ptr >> 1; }
inline hlist_nulls_node *nulls_end(unsigned long value) { return (hlist_nulls_node *)(1UL | (value << 1)); }

inline void INIT_HLIST_NULLS_HEAD(hlist_nulls_head *h, unsigned long value) { h->first = nulls_end(value); }
inline bool hlist_nulls_unhashed(const hlist_nulls_node *h) { return !h->pprev; }
inline bool hlist_nulls_empty(const hlist_nulls_head *h) { return is_a_nulls(h->first); }

// Writers hold the chain's lock; the store of first publishes the entry to lock-free readers.
inline void hlist_nulls_add_head_rcu(hlist_nulls_node *n, hlist_nulls_head *h)
{
	hlist_nulls_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	if (!is_a_nulls(first))
		first->pprev = &n->next;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
}

// The entry keeps its next so that a reader standing on it walks on.
inline void hlist_nulls_del_rcu(hlist_nulls_node *n)
{
	hlist_nulls_node *next = n->next, **pprev = n->pprev;
	__atomic_store_n(pprev, next, __ATOMIC_RELEASE);
	if (!is_a_nulls(next))
		next->pprev = pprev;
	n->pprev = nullptr;
}

inline void hlist_nulls_del_init_rcu(hlist_nulls_node *n)
{
	if (!hlist_nulls_unhashed(n))
		hlist_nulls_del_rcu(n);
}

#define hlist_nulls_for_each_entry_rcu(tpos, pos, head, member)                                    \
	for (pos = __atomic_load_n(&(head)->first, __ATOMIC_ACQUIRE);                              \
	     !is_a_nulls(pos) && ((tpos = container_of(pos, __typeof__(*tpos), member)), 1);       \
	     pos = __atomic_load_n(&pos->next, __ATOMIC_ACQUIRE))
#define hlist_nulls_for_each_entry(tpos, pos, head, member)                                        \
	for (pos = (head)->first;                                                                  \
	     !is_a_nulls(pos) && ((tpos = container_of(pos, __typeof__(*tpos), member)), 1);       \
	     pos = pos->next)
