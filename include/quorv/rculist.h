// Lists that readers walk under rcu_read_lock while a writer, holding its own lock, adds and
// removes entries.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/rcupdate.h>

// A new entry is complete before it becomes reachable.
inline void list_add_rcu(list_head *n, list_head *head)
{
	list_head *next = head->next;
	n->next = next;
	n->prev = head;
	barrier();
	ACCESS_ONCE(head->next) = n;
	next->prev = n;
}

inline void list_add_tail_rcu(list_head *n, list_head *head)
{
	list_head *prev = head->prev;
	n->next = head;
	n->prev = prev;
	barrier();
	ACCESS_ONCE(prev->next) = n;
	head->prev = n;
}

// The entry keeps its forward link so that a reader standing on it can go on.
inline void list_del_rcu(list_head *entry)
{
	entry->next->prev = entry->prev;
	ACCESS_ONCE(entry->prev->next) = entry->next;
	entry->prev = LIST_POISON2;
}

// The node keeps its forward link for a reader standing on it, and its back link is
// poisoned, not cleared: the node still counts as once hashed until it is freed.
inline void hlist_del_rcu(hlist_node *n)
{
	__hlist_del(n);
	n->pprev = reinterpret_cast<hlist_node **>(LIST_POISON2);
}

#define list_for_each_entry_rcu(pos, head, member)                                            \
	for (pos = list_entry(rcu_dereference((head)->next), __typeof__(*pos), member);       \
	     &pos->member != (head);                                                          \
	     pos = list_entry(rcu_dereference(pos->member.next), __typeof__(*pos), member))
