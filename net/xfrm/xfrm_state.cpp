// The state database of a namespace: security associations by destination, source and SPI,
// their insertion, addition, update, deletion, flushing, walking and deferred destruction.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/mutex.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/wait.h>

#include "xfrm_internal.h"
#include "xfrm_state_internal.h"

DEFINE_SPINLOCK(xfrm_state_lock);

namespace {

u32 xfrm_state_genid;
DEFINE_MUTEX(hash_resize_mutex);

void unlink_state(xfrm_state *x)
{
	list_del_init(&x->km.all);
	hlist_del_init(&x->bydst);
	hlist_del_init(&x->bysrc);
	if (x->id.spi)
		hlist_del_init(&x->byspi);
}

// Gives older states of the same pair and request a generation that bundles built on them
// no longer match.
void __xfrm_state_bump_genids(xfrm_state *xnew)
{
	net *net = xs_net(xnew);
	unsigned short family = xnew->props.family;
	unsigned int h = xfrm_dst_hash(net, &xnew->id.daddr, &xnew->props.saddr, xnew->props.reqid, family);
	for (hlist_node *n = net->xfrm.state_bydst[h].first; n; n = n->next) {
		xfrm_state *x = state_bydst_entry(n);
		if (x->props.family == family && x->props.reqid == xnew->props.reqid &&
		    xfrm_addr_equal(&x->id.daddr, &xnew->id.daddr, family) &&
		    xfrm_addr_equal(&x->props.saddr, &xnew->props.saddr, family))
			x->genid = xfrm_state_genid;
	}
}

void __xfrm_state_insert(xfrm_state *x)
{
	net *net = xs_net(x);
	x->genid = ++xfrm_state_genid;
	list_add(&x->km.all, &net->xfrm.state_all);
	unsigned int h = xfrm_dst_hash(net, &x->id.daddr, &x->props.saddr, x->props.reqid, x->props.family);
	hlist_add_head(&x->bydst, net->xfrm.state_bydst + h);
	h = xfrm_src_hash(net, &x->id.daddr, &x->props.saddr, x->props.family);
	hlist_add_head(&x->bysrc, net->xfrm.state_bysrc + h);
	if (x->id.spi) {
		h = xfrm_spi_hash(net, &x->id.daddr, x->id.spi, x->id.proto, x->props.family);
		hlist_add_head(&x->byspi, net->xfrm.state_byspi + h);
	}
	mod_timer(&x->timer, jiffies + HZ);
	if (x->replay_maxage)
		mod_timer(&x->rtimer, jiffies + x->replay_maxage);
	wake_up(&net->xfrm.km_waitq);
	net->xfrm.state_num++;
	xfrm_hash_grow_check(net, x->bydst.next != nullptr);
}

bool uses_spi(u8 proto) { return xfrm_id_proto_match(proto, IPSEC_PROTO_ANY); }

// The state an addition or update of x collides with, held, or none.
xfrm_state *find_existing(xfrm_state *x)
{
	if (uses_spi(x->id.proto))
		return __xfrm_state_lookup(xs_net(x), &x->id.daddr, x->id.spi, x->id.proto, x->props.family);
	return __xfrm_state_lookup_byaddr(xs_net(x), &x->id.daddr, &x->props.saddr, x->id.proto,
					  x->props.family);
}

}  // namespace

void xfrm_hash_grow_check(net *net, int have_hash_collision)
{
	if (have_hash_collision && net->xfrm.state_hmask + 1 < XFRM_HASH_MAX &&
	    net->xfrm.state_num > net->xfrm.state_hmask)
		schedule_work(&net->xfrm.state_hash_work);
}

void xfrm_state_hash_resize(work_struct *work)
{
	net *net = container_of(work, struct net, xfrm.state_hash_work);
	mutex_lock(&hash_resize_mutex);
	unsigned int nhashmask = net->xfrm.state_hmask * 2 + 1;
	unsigned int nsize = xfrm_hash_bytes(nhashmask);
	hlist_head *ndst = xfrm_hash_alloc(nsize);
	hlist_head *nsrc = ndst ? xfrm_hash_alloc(nsize) : nullptr;
	hlist_head *nspi = nsrc ? xfrm_hash_alloc(nsize) : nullptr;
	if (!nspi) {
		if (ndst)
			xfrm_hash_free(ndst, nsize);
		if (nsrc)
			xfrm_hash_free(nsrc, nsize);
		mutex_unlock(&hash_resize_mutex);
		return;
	}
	spin_lock_bh(&xfrm_state_lock);
	unsigned int ohashmask = net->xfrm.state_hmask;
	for (int i = ohashmask; i >= 0; i--) {
		hlist_head *list = net->xfrm.state_bydst + i;
		while (list->first) {
			xfrm_state *x = state_bydst_entry(list->first);
			hlist_del_init(&x->bydst);
			hlist_del_init(&x->bysrc);
			unsigned int h = __xfrm_state_dst_hash(&x->id.daddr, &x->props.saddr, x->props.reqid,
							       x->props.family, nhashmask);
			hlist_add_head(&x->bydst, ndst + h);
			h = __xfrm_src_hash(&x->id.daddr, &x->props.saddr, x->props.family, nhashmask);
			hlist_add_head(&x->bysrc, nsrc + h);
			if (x->id.spi) {
				hlist_del_init(&x->byspi);
				h = __xfrm_spi_hash(&x->id.daddr, x->id.spi, x->id.proto, x->props.family, nhashmask);
				hlist_add_head(&x->byspi, nspi + h);
			}
		}
	}
	hlist_head *odst = net->xfrm.state_bydst, *osrc = net->xfrm.state_bysrc, *ospi = net->xfrm.state_byspi;
	net->xfrm.state_bydst = ndst;
	net->xfrm.state_bysrc = nsrc;
	net->xfrm.state_byspi = nspi;
	net->xfrm.state_hmask = nhashmask;
	spin_unlock_bh(&xfrm_state_lock);
	unsigned int osize = xfrm_hash_bytes(ohashmask);
	xfrm_hash_free(odst, osize);
	xfrm_hash_free(osrc, osize);
	xfrm_hash_free(ospi, osize);
	mutex_unlock(&hash_resize_mutex);
}

xfrm_state *xfrm_state_alloc(net *net)
{
	auto *x = static_cast<xfrm_state *>(kzalloc(sizeof(xfrm_state), GFP_ATOMIC));
	if (!x)
		return nullptr;
	x->refcnt.counter = 1;
	x->xs_net = net;
	INIT_LIST_HEAD(&x->km.all);
	INIT_HLIST_NODE(&x->bydst);
	INIT_HLIST_NODE(&x->bysrc);
	INIT_HLIST_NODE(&x->byspi);
	spin_lock_init(&x->lock);
	setup_timer(&x->timer, xfrm_timer_handler, reinterpret_cast<unsigned long>(x));
	setup_timer(&x->rtimer, xfrm_replay_timer_handler, reinterpret_cast<unsigned long>(x));
	x->curlft.add_time = get_seconds();
	x->lft.soft_byte_limit = XFRM_INF;
	x->lft.soft_packet_limit = XFRM_INF;
	x->lft.hard_byte_limit = XFRM_INF;
	x->lft.hard_packet_limit = XFRM_INF;
	return x;
}
EXPORT_SYMBOL(xfrm_state_alloc);

int __xfrm_state_delete(xfrm_state *x)
{
	if (x->km.state == XFRM_STATE_DEAD)
		return -ESRCH;
	x->km.state = XFRM_STATE_DEAD;
	spin_lock(&xfrm_state_lock);
	unlink_state(x);
	xs_net(x)->xfrm.state_num--;
	spin_unlock(&xfrm_state_lock);
	xfrm_state_put(x);
	return 0;
}

int xfrm_state_delete(xfrm_state *x)
{
	spin_lock_bh(&x->lock);
	int err = __xfrm_state_delete(x);
	spin_unlock_bh(&x->lock);
	return err;
}
EXPORT_SYMBOL(xfrm_state_delete);

void xfrm_state_delete_tunnel(xfrm_state *x)
{
	xfrm_state *t = x->tunnel;
	if (!t)
		return;
	if (__atomic_load_n(&t->tunnel_users.counter, __ATOMIC_SEQ_CST) == 2)
		xfrm_state_delete(t);
	__atomic_sub_fetch(&t->tunnel_users.counter, 1, __ATOMIC_SEQ_CST);
	xfrm_state_put(t);
	x->tunnel = nullptr;
}

int xfrm_state_flush(net *net, u8 proto, xfrm_audit *audit_info)
{
	spin_lock_bh(&xfrm_state_lock);
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
	restart:
		for (hlist_node *n = net->xfrm.state_bydst[i].first; n; n = n->next) {
			xfrm_state *x = state_bydst_entry(n);
			if (xfrm_state_kern(x) || !xfrm_state_proto_match(x->id.proto, proto))
				continue;
			xfrm_state_hold(x);
			spin_unlock_bh(&xfrm_state_lock);
			int err = xfrm_state_delete(x);
			xfrm_audit_state_delete(x, err ? 0 : 1, audit_info->loginuid, audit_info->sessionid,
						audit_info->secid);
			xfrm_state_put(x);
			spin_lock_bh(&xfrm_state_lock);
			goto restart;
		}
	}
	spin_unlock_bh(&xfrm_state_lock);
	wake_up(&net->xfrm.km_waitq);
	return 0;
}
EXPORT_SYMBOL(xfrm_state_flush);

void xfrm_state_insert(xfrm_state *x)
{
	spin_lock_bh(&xfrm_state_lock);
	__xfrm_state_bump_genids(x);
	__xfrm_state_insert(x);
	spin_unlock_bh(&xfrm_state_lock);
}

int xfrm_state_add(xfrm_state *x)
{
	net *net = xs_net(x);
	unsigned short family = x->props.family;
	bool use_spi = uses_spi(x->id.proto);
	xfrm_state *x1 = nullptr;
	spin_lock_bh(&xfrm_state_lock);
	xfrm_state *found = find_existing(x);
	if (found) {
		spin_unlock_bh(&xfrm_state_lock);
		xfrm_state_put(found);
		return -EEXIST;
	}
	if (use_spi && x->km.seq) {
		x1 = __xfrm_find_acq_byseq(net, x->km.seq);
		if (x1 && (x1->id.proto != x->id.proto || !xfrm_addr_equal(&x1->id.daddr, &x->id.daddr, family))) {
			xfrm_state_put(x1);
			x1 = nullptr;
		}
	}
	if (use_spi && !x1)
		x1 = __find_acq_core(net, family, x->props.mode, x->props.reqid, x->id.proto, &x->id.daddr,
				     &x->props.saddr, 0);
	__xfrm_state_bump_genids(x);
	__xfrm_state_insert(x);
	spin_unlock_bh(&xfrm_state_lock);
	if (x1) {
		xfrm_state_delete(x1);
		xfrm_state_put(x1);
	}
	return 0;
}
EXPORT_SYMBOL(xfrm_state_add);

int xfrm_state_update(xfrm_state *x)
{
	int err = -ESRCH;
	spin_lock_bh(&xfrm_state_lock);
	xfrm_state *x1 = find_existing(x);
	if (!x1) {
		spin_unlock_bh(&xfrm_state_lock);
		return -ESRCH;
	}
	if (xfrm_state_kern(x1)) {
		spin_unlock_bh(&xfrm_state_lock);
		xfrm_state_put(x1);
		return -EEXIST;
	}
	if (x1->km.state == XFRM_STATE_ACQ) {
		__xfrm_state_insert(x);
		spin_unlock_bh(&xfrm_state_lock);
		xfrm_state_delete(x1);
		xfrm_state_put(x1);
		return 0;
	}
	spin_unlock_bh(&xfrm_state_lock);

	err = -EINVAL;
	spin_lock_bh(&x1->lock);
	if (x1->km.state == XFRM_STATE_VALID) {
		if (x->encap && x1->encap)
			memcpy(x1->encap, x->encap, sizeof(*x1->encap));
		if (x->coaddr && x1->coaddr)
			memcpy(x1->coaddr, x->coaddr, sizeof(*x1->coaddr));
		if (!uses_spi(x->id.proto) && memcmp(&x1->sel, &x->sel, sizeof(x1->sel)))
			x1->sel = x->sel;
		x1->lft = x->lft;
		x1->km.dying = 0;
		mod_timer(&x1->timer, jiffies + HZ);
		if (x1->curlft.use_time)
			xfrm_state_check_expire(x1);
		err = 0;
	}
	spin_unlock_bh(&x1->lock);
	xfrm_state_put(x1);
	return err;
}
EXPORT_SYMBOL(xfrm_state_update);

int xfrm_state_mtu(xfrm_state *x, int mtu)
{
	spin_lock_bh(&x->lock);
	int res;
	if (x->km.state == XFRM_STATE_VALID && x->type && x->type->get_mtu)
		res = x->type->get_mtu(x, mtu);
	else
		res = mtu - x->props.header_len;
	spin_unlock_bh(&x->lock);
	return res;
}

void xfrm_state_walk_init(struct xfrm_state_walk *walk, u8 proto)
{
	INIT_LIST_HEAD(&walk->all);
	walk->proto = proto;
	walk->state = XFRM_STATE_DEAD;
	walk->seq = 0;
}

int xfrm_state_walk(net *net, struct xfrm_state_walk *walk, int (*func)(xfrm_state *, int, void *), void *data)
{
	if (walk->seq != 0 && list_empty(&walk->all))
		return 0;
	int err = 0;
	spin_lock_bh(&xfrm_state_lock);
	list_head *start = list_empty(&walk->all) ? &net->xfrm.state_all : &walk->all;
	for (list_head *pos = start->next; pos != &net->xfrm.state_all; pos = pos->next) {
		auto *x = container_of(pos, struct xfrm_state_walk, all);
		if (x->state == XFRM_STATE_DEAD)
			continue;
		xfrm_state *state = container_of(x, xfrm_state, km);
		if (!xfrm_state_proto_match(state->id.proto, walk->proto))
			continue;
		err = func(state, walk->seq, data);
		if (err) {
			list_del_init(&walk->all);
			list_add_tail(&walk->all, &x->all);
			goto out;
		}
		walk->seq++;
	}
	if (walk->seq == 0)
		err = -ENOENT;
	else
		list_del_init(&walk->all);
out:
	spin_unlock_bh(&xfrm_state_lock);
	return err;
}

void xfrm_state_walk_done(struct xfrm_state_walk *walk)
{
	if (list_empty(&walk->all))
		return;
	spin_lock_bh(&xfrm_state_lock);
	list_del_init(&walk->all);
	spin_unlock_bh(&xfrm_state_lock);
}

int xfrm_state_init(net *net)
{
	INIT_LIST_HEAD(&net->xfrm.state_all);
	unsigned int sz = xfrm_hash_bytes(7);
	net->xfrm.state_bydst = xfrm_hash_alloc(sz);
	net->xfrm.state_bysrc = net->xfrm.state_bydst ? xfrm_hash_alloc(sz) : nullptr;
	net->xfrm.state_byspi = net->xfrm.state_bysrc ? xfrm_hash_alloc(sz) : nullptr;
	if (!net->xfrm.state_byspi) {
		if (net->xfrm.state_bysrc)
			xfrm_hash_free(net->xfrm.state_bysrc, sz);
		if (net->xfrm.state_bydst)
			xfrm_hash_free(net->xfrm.state_bydst, sz);
		return -ENOMEM;
	}
	net->xfrm.state_hmask = 7;
	net->xfrm.state_num = 0;
	INIT_WORK(&net->xfrm.state_hash_work, xfrm_state_hash_resize);
	net->xfrm.state_gc_list.first = nullptr;
	INIT_WORK(&net->xfrm.state_gc_work, xfrm_state_gc_task);
	init_waitqueue_head(&net->xfrm.km_waitq);
	return 0;
}

void xfrm_state_fini(net *net)
{
	flush_work(&net->xfrm.state_hash_work);
	xfrm_audit audit = {~0u, ~0u, 0};
	xfrm_state_flush(net, IPSEC_PROTO_ANY, &audit);
	flush_work(&net->xfrm.state_gc_work);
	WARN_ON(!list_empty(&net->xfrm.state_all));
	unsigned int sz = xfrm_hash_bytes(net->xfrm.state_hmask);
	WARN_ON(!hlist_empty(net->xfrm.state_byspi));
	xfrm_hash_free(net->xfrm.state_byspi, sz);
	WARN_ON(!hlist_empty(net->xfrm.state_bysrc));
	xfrm_hash_free(net->xfrm.state_bysrc, sz);
	WARN_ON(!hlist_empty(net->xfrm.state_bydst));
	xfrm_hash_free(net->xfrm.state_bydst, sz);
}
