// Lists whose nodes can be removed while iterators still hold them.
#pragma once

#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>

extern "C" {
struct klist_node;

struct klist {
	spinlock_t k_lock;
	list_head k_list;
	void (*get)(klist_node *);
	void (*put)(klist_node *);
} __attribute__((aligned(4)));  // bit 0 of a node's owner pointer marks it dead

struct klist_node {
	void *n_klist;  // owning klist | 1 once deleted
	list_head n_node;
	struct kref n_ref;
};

struct klist_iter {
	klist *i_klist;
	klist_node *i_cur;
};

void klist_init(klist *k, void (*get)(klist_node *), void (*put)(klist_node *));
void klist_add_head(klist_node *n, klist *k);
void klist_add_tail(klist_node *n, klist *k);
void klist_add_after(klist_node *n, klist_node *pos);
void klist_add_before(klist_node *n, klist_node *pos);
void klist_del(klist_node *n);
void klist_remove(klist_node *n);
int klist_node_attached(klist_node *n);
void klist_iter_init(klist *k, klist_iter *i);
void klist_iter_init_node(klist *k, klist_iter *i, klist_node *n);
klist_node *klist_next(klist_iter *i);
void klist_iter_exit(klist_iter *i);
}
