// Priority-sorted lists for rt-mutex waiters, boosting waiters and futex queues.
#include <quorv/bug.h>
#include <quorv/plist.h>

namespace {
plist_node *plist_prio_entry(list_head *prio_link)
{
	return container_of(prio_link, plist_node, plist.prio_list);
}
}

extern "C" {

void plist_add(plist_node *node, plist_head *head)
{
	WARN_ON(!plist_node_empty(node));

	// Insert before the first node of a greater priority; behind any equal peers.
	list_head *prio_pos;
	for (prio_pos = head->prio_list.next; prio_pos != &head->prio_list; prio_pos = prio_pos->next) {
		plist_node *first = plist_prio_entry(prio_pos);
		if (node->prio < first->prio)
			break;
		if (node->prio == first->prio) {
			list_head *next_prio = first->plist.prio_list.next;
			list_head *node_pos = next_prio == &head->prio_list
				? &head->node_list : &plist_prio_entry(next_prio)->plist.node_list;
			list_add_tail(&node->plist.node_list, node_pos);
			return;
		}
	}
	list_head *node_pos = prio_pos == &head->prio_list
		? &head->node_list : &plist_prio_entry(prio_pos)->plist.node_list;
	list_add_tail(&node->plist.prio_list, prio_pos);
	list_add_tail(&node->plist.node_list, node_pos);
}

void plist_del(plist_node *node, plist_head *head)
{
	if (!list_empty(&node->plist.prio_list)) {
		// The next peer of the same priority inherits the place on prio_list.
		list_head *next_link = node->plist.node_list.next;
		if (next_link != &head->node_list) {
			plist_node *next = plist_node_of(next_link);
			if (next->prio == node->prio)
				list_add(&next->plist.prio_list, &node->plist.prio_list);
		}
		list_del_init(&node->plist.prio_list);
	}
	list_del_init(&node->plist.node_list);
}
}
