// A namespace's policy tables: set-up, tear-down and growth. A direction's table doubles once
// it holds more policies than buckets, keeping every chain's priority order; the index table
// follows the total.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/mutex.h>
#include <quorv/net_namespace.h>

#include "xfrm_internal.h"

namespace {

DEFINE_MUTEX(hash_resize_mutex);
constexpr xfrm_audit flush_identity = {~0u, ~0u, 0};

void free_policy_tables(net *net)
{
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		xfrm_policy_hash *h = &net->xfrm.policy_bydst[dir];
		if (h->table)
			xfrm_hash_free(h->table, xfrm_hash_bytes(h->hmask));
		h->table = nullptr;
	}
	if (net->xfrm.policy_byidx)
		xfrm_hash_free(net->xfrm.policy_byidx, xfrm_hash_bytes(net->xfrm.policy_idx_hmask));
	net->xfrm.policy_byidx = nullptr;
}


xfrm_policy *bydst_entry(hlist_node *n) { return container_of(n, xfrm_policy, bydst); }

// Moves one old chain, first policy to the head of its new chain and every later one of the
// same new bucket right behind the previous one moved, until the old chain is empty.
void xfrm_dst_hash_transfer(hlist_head *list, hlist_head *ndsttable, unsigned int nhashmask)
{
	while (list->first) {
		hlist_node *n = list->first;
		xfrm_policy *pol = bydst_entry(n);
		unsigned int h0 = __xfrm_dst_hash(&pol->selector.daddr, &pol->selector.saddr, pol->family,
						  nhashmask);
		hlist_del_init(n);
		hlist_add_head(n, ndsttable + h0);
		hlist_node *prev = n;
		hlist_node *m = list->first;
		while (m) {
			hlist_node *next = m->next;
			xfrm_policy *p = bydst_entry(m);
			if (__xfrm_dst_hash(&p->selector.daddr, &p->selector.saddr, p->family, nhashmask) == h0) {
				__hlist_del(m);
				m->next = prev->next;
				prev->next = m;
				m->pprev = &prev->next;
				if (m->next)
					m->next->pprev = &m->next;
				prev = m;
			}
			m = next;
		}
	}
}

void xfrm_idx_hash_transfer(hlist_head *list, hlist_head *nidxtable, unsigned int nhashmask)
{
	while (list->first) {
		hlist_node *n = list->first;
		xfrm_policy *pol = container_of(n, xfrm_policy, byidx);
		hlist_del_init(n);
		hlist_add_head(n, nidxtable + __idx_hash(pol->index, nhashmask));
	}
}

bool xfrm_bydst_should_resize(net *net, int dir, unsigned int *total)
{
	unsigned int cnt = net->xfrm.policy_count[dir];
	unsigned int hmask = net->xfrm.policy_bydst[dir].hmask;
	if (total)
		*total += cnt;
	return hmask + 1 < XFRM_HASH_MAX && cnt > hmask;
}

bool xfrm_byidx_should_resize(net *net, unsigned int total)
{
	unsigned int hmask = net->xfrm.policy_idx_hmask;
	return hmask + 1 < XFRM_HASH_MAX && total > hmask;
}

void xfrm_bydst_resize(net *net, int dir)
{
	unsigned int hmask = net->xfrm.policy_bydst[dir].hmask;
	unsigned int nhashmask = hmask * 2 + 1;
	hlist_head *ndst = xfrm_hash_alloc(xfrm_hash_bytes(nhashmask));
	if (!ndst)
		return;
	hlist_head *odst = net->xfrm.policy_bydst[dir].table;
	write_lock_bh(&xfrm_policy_lock);
	for (int i = hmask; i >= 0; i--)
		xfrm_dst_hash_transfer(odst + i, ndst, nhashmask);
	net->xfrm.policy_bydst[dir].table = ndst;
	net->xfrm.policy_bydst[dir].hmask = nhashmask;
	write_unlock_bh(&xfrm_policy_lock);
	xfrm_hash_free(odst, xfrm_hash_bytes(hmask));
}

void xfrm_byidx_resize(net *net)
{
	unsigned int hmask = net->xfrm.policy_idx_hmask;
	unsigned int nhashmask = hmask * 2 + 1;
	hlist_head *nidx = xfrm_hash_alloc(xfrm_hash_bytes(nhashmask));
	if (!nidx)
		return;
	hlist_head *oidx = net->xfrm.policy_byidx;
	write_lock_bh(&xfrm_policy_lock);
	for (int i = hmask; i >= 0; i--)
		xfrm_idx_hash_transfer(oidx + i, nidx, nhashmask);
	net->xfrm.policy_byidx = nidx;
	net->xfrm.policy_idx_hmask = nhashmask;
	write_unlock_bh(&xfrm_policy_lock);
	xfrm_hash_free(oidx, xfrm_hash_bytes(hmask));
}

}  // namespace

void xfrm_hash_resize(work_struct *work)
{
	net *net = container_of(work, struct net, xfrm.policy_hash_work);
	unsigned int total = 0;
	mutex_lock(&hash_resize_mutex);
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		if (xfrm_bydst_should_resize(net, dir, &total))
			xfrm_bydst_resize(net, dir);
	}
	if (xfrm_byidx_should_resize(net, total))
		xfrm_byidx_resize(net);
	mutex_unlock(&hash_resize_mutex);
}

int xfrm_policy_net_init(net *net)
{
	net->xfrm.policy_idx_hmask = 7;
	net->xfrm.policy_byidx = xfrm_hash_alloc(xfrm_hash_bytes(7));
	if (!net->xfrm.policy_byidx)
		return -ENOMEM;
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		net->xfrm.policy_count[dir] = 0;
		net->xfrm.policy_inexact[dir].first = nullptr;
		net->xfrm.policy_bydst[dir].hmask = 7;
		net->xfrm.policy_bydst[dir].table = xfrm_hash_alloc(xfrm_hash_bytes(7));
		if (!net->xfrm.policy_bydst[dir].table) {
			free_policy_tables(net);
			return -ENOMEM;
		}
	}
	INIT_LIST_HEAD(&net->xfrm.policy_all);
	INIT_WORK(&net->xfrm.policy_hash_work, xfrm_hash_resize);
	return 0;
}

void xfrm_policy_net_fini(net *net)
{
	flush_work(&net->xfrm.policy_hash_work);
	xfrm_audit audit = flush_identity;
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_SUB, &audit);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, &audit);
	xfrm_policy_gc_flush();
	WARN_ON(!list_empty(&net->xfrm.policy_all));
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		WARN_ON(!hlist_empty(&net->xfrm.policy_inexact[dir]));
		WARN_ON(!hlist_empty(net->xfrm.policy_bydst[dir].table));
	}
	WARN_ON(!hlist_empty(net->xfrm.policy_byidx));
	free_policy_tables(net);
}
