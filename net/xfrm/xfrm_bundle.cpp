// Bundles: chains of destination entries, one per transformation, that end in the ordinary
// route and are cached on their policy; their building, validation and collection.
#include <quorv/err.h>
#include <quorv/neighbour.h>
#include <quorv/notifier.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "xfrm_bundle.h"
#include "xfrm_internal.h"

namespace {

kmem_cache *xfrm_dst_cache;

u32 dst_mtu_of(const dst_entry *dst) { return dst_metric(dst, RTAX_MTU); }

// A route marked obsolete that its family's check rejects.
bool route_stale(dst_entry *dst, u32 cookie)
{
	return dst->obsolete && (!dst->ops->check || !dst->ops->check(dst, cookie));
}

xfrm_dst *as_xdst(dst_entry *dst) { return reinterpret_cast<xfrm_dst *>(dst); }

dst_entry *xfrm_alloc_dst(int family)
{
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return static_cast<dst_entry *>(ERR_PTR(-EINVAL));
	auto *dst = static_cast<dst_entry *>(dst_alloc(afinfo->dst_ops));
	xfrm_policy_put_afinfo(afinfo);
	return dst ? dst : static_cast<dst_entry *>(ERR_PTR(-ENOBUFS));
}

// The route toward a state's end points, moving the current addresses along.
dst_entry *xfrm_dst_lookup(xfrm_state *x, int tos, xfrm_address_t *prev_saddr, xfrm_address_t *prev_daddr,
			   int family)
{
	xfrm_address_t *saddr = &x->props.saddr, *daddr = &x->id.daddr;
	if (x->type->flags & XFRM_TYPE_LOCAL_COADDR) {
		saddr = x->coaddr;
		daddr = prev_daddr;
	}
	if (x->type->flags & XFRM_TYPE_REMOTE_COADDR) {
		saddr = prev_saddr;
		daddr = x->coaddr;
	}
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return static_cast<dst_entry *>(ERR_PTR(-EAFNOSUPPORT));
	dst_entry *dst = afinfo->dst_lookup(xs_net(x), tos, saddr, daddr);
	xfrm_policy_put_afinfo(afinfo);
	if (!IS_ERR(dst)) {
		if (prev_saddr != saddr)
			*prev_saddr = *saddr;
		if (prev_daddr != daddr)
			*prev_daddr = *daddr;
	}
	return dst;
}

int xfrm_get_tos(flowi *fl, int family)
{
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return -EINVAL;
	int tos = afinfo->get_tos(fl);
	xfrm_policy_put_afinfo(afinfo);
	return tos;
}

void xfrm_init_path(xfrm_dst *path, dst_entry *dst, int nfheader_len)
{
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(dst->ops->family);
	if (!afinfo)
		return;
	afinfo->init_path(&path->u.dst, dst, nfheader_len);
	xfrm_policy_put_afinfo(afinfo);
}

int xfrm_fill_dst(xfrm_dst *xdst, net_device *dev)
{
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(xdst->u.dst.ops->family);
	if (!afinfo)
		return -EINVAL;
	int err = afinfo->fill_dst(&xdst->u.dst, dev);
	xfrm_policy_put_afinfo(afinfo);
	return err;
}

// Each entry's MTU, from the last (reached first through the back links) to the first.
void xfrm_init_pmtu(dst_entry *dst)
{
	do {
		xfrm_dst *xdst = as_xdst(dst);
		u32 pmtu = dst_mtu_of(dst->child);
		xdst->child_mtu_cached = pmtu;
		pmtu = xfrm_state_mtu(dst->xfrm, pmtu);
		u32 route_mtu = dst_mtu_of(xdst->route);
		xdst->route_mtu_cached = route_mtu;
		if (pmtu > route_mtu)
			pmtu = route_mtu;
		dst->metrics[RTAX_MTU - 1] = pmtu;
	} while ((dst = dst->next));
}

bool flow_uli_equal(const flowi *a, const flowi *b)
{
	return a->proto == b->proto && !memcmp(&a->uli_u, &b->uli_u, sizeof(a->uli_u.spi));
}

bool state_fits_flow(xfrm_state *x, flowi *fl, unsigned short family)
{
	xfrm_address_t *d = xfrm_flowi_daddr(fl, family), *s = xfrm_flowi_saddr(fl, family);
	if (!d || !xfrm_addr_equal(&x->id.daddr, d, family))
		return false;
	return xfrm_addr_any(s, family) || xfrm_addr_any(&x->props.saddr, family) ||
	       xfrm_addr_equal(&x->props.saddr, s, family);
}

}  // namespace

int xfrm_init_bundle_cache(void)
{
	xfrm_dst_cache = kmem_cache_create("xfrm_dst_cache", sizeof(xfrm_dst), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					   nullptr);
	return xfrm_dst_cache ? 0 : -ENOMEM;
}

kmem_cache *xfrm_bundle_cache(void) { return xfrm_dst_cache; }

void xfrm_bundles_free(dst_entry *list)
{
	while (list) {
		dst_entry *next = list->next;
		dst_free(list);
		list = next;
	}
}

void xfrm_dst_destroy(xfrm_dst *xdst)
{
	kfree(xdst->origin);
	xdst->origin = nullptr;
	kfree(xdst->partner);
	xdst->partner = nullptr;
	if (xdst->route)
		dst_release(xdst->route);
	xdst->route = nullptr;
	if (xdst->u.dst.xfrm)
		xfrm_state_put(xdst->u.dst.xfrm);
	xdst->u.dst.xfrm = nullptr;
}

dst_entry *xfrm_bundle_create(xfrm_policy *policy, xfrm_state **xfrm, int nx, flowi *fl, dst_entry *dst)
{
	int family = policy->selector.family;
	dst_entry *dst_prev = nullptr, *dst0 = nullptr;
	int i = 0, err, header_len = 0, nfheader_len = 0, trailer_len = 0;
	xfrm_address_t saddr{}, daddr{};
	if (xfrm_address_t *d = xfrm_flowi_daddr(fl, family)) {
		memcpy(&daddr, d, family == 10 ? 16 : 4);
		memcpy(&saddr, xfrm_flowi_saddr(fl, family), family == 10 ? 16 : 4);
	}
	int tos = xfrm_get_tos(fl, family);
	err = tos;
	if (tos < 0)
		goto put_states;
	dst_hold(dst);
	for (; i < nx; i++) {
		dst_entry *d1 = xfrm_alloc_dst(family);
		if (IS_ERR(d1)) {
			err = PTR_ERR(d1);
			dst_release(dst);
			goto put_states;
		}
		xfrm_dst *xdst = as_xdst(d1);
		if (!dst_prev)
			dst0 = d1;
		else {
			dst_prev->child = dst_clone(d1);
			d1->flags |= DST_NOHASH;
		}
		xdst->route = dst;
		memcpy(d1->metrics, dst->metrics, sizeof(d1->metrics));
		if (xfrm[i]->props.mode != XFRM_MODE_TRANSPORT) {
			family = xfrm[i]->props.family;
			dst = xfrm_dst_lookup(xfrm[i], tos, &saddr, &daddr, family);
			err = PTR_ERR(dst);
			if (IS_ERR(dst))
				goto put_states;
		} else {
			dst_hold(dst);
		}
		d1->xfrm = xfrm[i];
		xdst->genid = xfrm[i]->genid;
		d1->obsolete = -1;
		d1->flags |= DST_HOST;
		d1->lastuse = jiffies;
		d1->input = dst_discard;
		d1->output = xfrm[i]->outer_mode->afinfo->output;
		d1->next = dst_prev;
		dst_prev = d1;
		header_len += xfrm[i]->props.header_len;
		if (xfrm[i]->type->flags & XFRM_TYPE_NON_FRAGMENT)
			nfheader_len += xfrm[i]->props.header_len;
		trailer_len += xfrm[i]->props.trailer_len;
	}
	dst_prev->child = dst;
	dst0->path = dst;
	err = -ENODEV;
	if (!dst->dev)
		goto free_dst;
	dst0->neighbour = neigh_clone(dst->neighbour);
	xfrm_init_path(as_xdst(dst0), dst, nfheader_len);
	xfrm_init_pmtu(dst_prev);
	for (dst_prev = dst0; dst_prev != dst; dst_prev = dst_prev->child) {
		xfrm_dst *xdst = as_xdst(dst_prev);
		err = xfrm_fill_dst(xdst, dst->dev);
		if (err)
			goto free_dst;
		dst_prev->header_len = header_len;
		dst_prev->trailer_len = trailer_len;
		header_len -= dst_prev->xfrm->props.header_len;
		trailer_len -= dst_prev->xfrm->props.trailer_len;
	}
	dst0->next = nullptr;
	return dst0;

put_states:
	for (; i < nx; i++)
		xfrm_state_put(xfrm[i]);
free_dst:
	if (dst0) {
		dst0->next = nullptr;
		dst_free(dst0);
	}
	return static_cast<dst_entry *>(ERR_PTR(err));
}

int xfrm_bundle_ok(xfrm_policy *, xfrm_dst *first, flowi *fl, int family, int strict)
{
	dst_entry *dst = &first->u.dst;
	if (route_stale(dst->path, first->path_cookie) || (dst->dev && !netif_running(dst->dev)))
		return 0;
	if (fl) {
		if (first->origin && !flow_uli_equal(first->origin, fl))
			return 0;
		if (first->partner && !xfrm_selector_match(first->partner, fl, family))
			return 0;
	}
	xfrm_dst *last = nullptr;
	do {
		xfrm_dst *xdst = as_xdst(dst);
		auto *x = dst->xfrm;
		if (fl && !xfrm_selector_match(&x->sel, fl, family))
			return 0;
		if (x->km.state != XFRM_STATE_VALID || xdst->genid != x->genid)
			return 0;
		if (strict && fl && !(x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL) && !state_fits_flow(x, fl, family))
			return 0;
		u32 mtu = dst_mtu_of(dst->child);
		if (xdst->child_mtu_cached != mtu) {
			last = xdst;
			xdst->child_mtu_cached = mtu;
		}
		if (route_stale(xdst->route, xdst->route_cookie))
			return 0;
		mtu = dst_mtu_of(xdst->route);
		if (xdst->route_mtu_cached != mtu) {
			last = xdst;
			xdst->route_mtu_cached = mtu;
		}
		dst = dst->child;
	} while (dst->xfrm);
	if (!last)
		return 1;
	u32 mtu = last->child_mtu_cached;
	for (;;) {
		dst = &last->u.dst;
		mtu = xfrm_state_mtu(dst->xfrm, mtu);
		if (mtu > last->route_mtu_cached)
			mtu = last->route_mtu_cached;
		dst->metrics[RTAX_MTU - 1] = mtu;
		if (last == first)
			break;
		last = as_xdst(last->u.dst.next);
		last->child_mtu_cached = mtu;
	}
	return 1;
}

dst_entry *xfrm_dst_check(dst_entry *dst, u32)
{
	if (dst->obsolete < 0 && xfrm_bundle_ok(nullptr, as_xdst(dst), nullptr, 0, 0))
		return dst;
	return nullptr;
}

dst_entry *xfrm_negative_advice(dst_entry *dst)
{
	if (dst && dst->obsolete) {
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

void xfrm_link_failure(sk_buff *) {}

void xfrm_prune_bundles(net *net, bool (*func)(dst_entry *))
{
	dst_entry *gc_list = nullptr;
	read_lock_bh(&xfrm_policy_lock);
	for (int dir = 0; dir < XFRM_POLICY_SLOTS; dir++) {
		auto prune_chain = [&](hlist_head *chain) {
			for (hlist_node *n = chain->first; n; n = n->next) {
				xfrm_policy *pol = container_of(n, xfrm_policy, bydst);
				write_lock(&pol->lock);
				dst_entry **dstp = &pol->bundles;
				while (dst_entry *dst = *dstp) {
					if (func(dst)) {
						*dstp = dst->next;
						dst->next = gc_list;
						gc_list = dst;
					} else {
						dstp = &dst->next;
					}
				}
				write_unlock(&pol->lock);
			}
		};
		prune_chain(&net->xfrm.policy_inexact[dir]);
		for (int i = net->xfrm.policy_bydst[dir].hmask; i >= 0; i--)
			prune_chain(net->xfrm.policy_bydst[dir].table + i);
	}
	read_unlock_bh(&xfrm_policy_lock);
	xfrm_bundles_free(gc_list);
}

namespace {

bool unused_bundle(dst_entry *dst) { return !__atomic_load_n(&dst->__refcnt.counter, __ATOMIC_SEQ_CST); }
bool stale_bundle(dst_entry *dst) { return !xfrm_bundle_ok(nullptr, as_xdst(dst), nullptr, 0, 0); }

int xfrm_dev_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_DOWN)
		xfrm_prune_bundles(dev_net(static_cast<net_device *>(ptr)), stale_bundle);
	return NOTIFY_DONE;
}

}  // namespace

notifier_block xfrm_dev_notifier = {.notifier_call = xfrm_dev_event, .next = nullptr, .priority = 0};

void __xfrm_garbage_collect(net *net) { xfrm_prune_bundles(net, unused_bundle); }

void xfrm_flush_stale_bundles(net *net) { xfrm_prune_bundles(net, stale_bundle); }

void xfrm_dst_ifdown(dst_entry *dst, net_device *dev)
{
	while ((dst = dst->child) && dst->xfrm && dst->dev == dev) {
		dst->dev = dev_net(dev)->loopback_dev;
		dev_hold(dst->dev);
		dev_put(dev);
	}
}
