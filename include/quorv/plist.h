// Priority-sorted lists: every node on node_list in ascending priority (FIFO among equals),
// and only the first node of each priority on prio_list, so insertion walks priorities only.
#pragma once

#include <quorv/list.h>

extern "C" {
struct plist_head {
	list_head prio_list;
	list_head node_list;
};

struct plist_node {
	int prio;
	plist_head plist;  // the node's links: prio_list and node_list
};

void plist_add(plist_node *node, plist_head *head);
void plist_del(plist_node *node, plist_head *head);
}

#define PLIST_HEAD_INIT(head) { LIST_HEAD_INIT((head).prio_list), LIST_HEAD_INIT((head).node_list) }
#define PLIST_NODE_INIT(node, __prio) { (__prio), PLIST_HEAD_INIT((node).plist) }

inline void plist_head_init(plist_head *head)
{
	INIT_LIST_HEAD(&head->prio_list);
	INIT_LIST_HEAD(&head->node_list);
}

inline void plist_node_init(plist_node *node, int prio)
{
	node->prio = prio;
	plist_head_init(&node->plist);
}

inline bool plist_head_empty(const plist_head *head) { return list_empty(&head->node_list); }
inline bool plist_node_empty(const plist_node *node) { return list_empty(&node->plist.node_list); }

inline plist_node *plist_node_of(list_head *node_link)
{
	return container_of(node_link, plist_node, plist.node_list);
}

// The most important (lowest-numbered) node; the list must not be empty.
inline plist_node *plist_first(const plist_head *head) { return plist_node_of(head->node_list.next); }
inline plist_node *plist_last(const plist_head *head) { return plist_node_of(head->node_list.prev); }

#define plist_first_entry(head, type, member) container_of(plist_first(head), type, member)
#define plist_last_entry(head, type, member) container_of(plist_last(head), type, member)

#define plist_for_each(pos, head) list_for_each_entry(pos, &(head)->node_list, plist.node_list)
#define plist_for_each_safe(pos, n, head) \
	list_for_each_entry_safe(pos, n, &(head)->node_list, plist.node_list)
#define plist_for_each_entry(pos, head, mem) \
	list_for_each_entry(pos, &(head)->node_list, mem.plist.node_list)
#define plist_for_each_entry_safe(pos, n, head, m) \
	list_for_each_entry_safe(pos, n, &(head)->node_list, m.plist.node_list)
