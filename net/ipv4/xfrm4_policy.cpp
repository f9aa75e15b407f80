// The IPv4 half of the IPsec policy lookups: routes toward tunnel end points, flows decoded
// from packets, bundles over IPv4 routes and their destination operations.
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/inetdevice.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/net_namespace.h>
#include <quorv/sock_sysctl.h>
#include <quorv/sysctl.h>
#include <quorv/xfrm_dst.h>

#include "xfrm4.h"

namespace {

// Supplies the IPv4 callbacks and destination operations that the common IPsec policy code reaches
// through two tables, xfrm4_policy_afinfo and xfrm4_dst_ops. A bundle entry is filled from its
// IPv4 route by xfrm4_fill_dst, found again by flow in __xfrm4_find_bundle, and gives up its inet
// device and peer references in xfrm4_dst_destroy. xfrm4_init fills and registers the tables, and
// xfrm4_policy_fini takes the registrations back.
xfrm_policy_afinfo xfrm4_policy_afinfo;

dst_entry *xfrm4_dst_lookup(net *net, int tos, xfrm_address_t *saddr, xfrm_address_t *daddr)
{
	flowi fl{};
	fl.fl4_dst = daddr->a4;
	fl.fl4_tos = tos;
	if (saddr)
		fl.fl4_src = saddr->a4;
	rtable *rt;
	int err = __ip_route_output_key(net, &rt, &fl);
	// Failure comes back as an error pointer, not null, so callers must test with IS_ERR; on
	// success they own a reference, as the release in xfrm4_get_saddr shows.
	if (err)
		return static_cast<dst_entry *>(ERR_PTR(err));
	return &rt->u.dst;
}

int xfrm4_get_saddr(net *net, xfrm_address_t *saddr, xfrm_address_t *daddr)
{
	dst_entry *dst = xfrm4_dst_lookup(net, 0, nullptr, daddr);
	if (IS_ERR(dst))
		return -EHOSTUNREACH;
	saddr->a4 = reinterpret_cast<rtable *>(dst)->rt_src;
	dst_release(dst);
	return 0;
}

dst_entry *__xfrm4_find_bundle(flowi *fl, xfrm_policy *policy)
{
	dst_entry *dst;
	read_lock_bh(&policy->lock);
	for (dst = policy->bundles; dst; dst = dst->next) {
		auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
		const flowi &key = xdst->u.rt.fl;
		// The XOR keeps the tos bits that differ and the mask drops those outside IPTOS_RT_MASK,
		// so two flows that differ just there share a bundle.
		if (key.oif == fl->oif && key.fl4_dst == fl->fl4_dst && key.fl4_src == fl->fl4_src &&
		    !((key.fl4_tos ^ fl->fl4_tos) & IPTOS_RT_MASK) && xfrm_bundle_ok(policy, xdst, fl, AF_INET, 0)) {
			// The reference is taken before the lock is dropped, so the bundle can't go away under
			// the caller. Without a match the loop ends with dst null.
			dst_clone(dst);
			break;
		}
	}
	read_unlock_bh(&policy->lock);
	return dst;
}

int xfrm4_get_tos(flowi *fl) { return fl->fl4_tos & IPTOS_RT_MASK; }

int xfrm4_init_path(dst_entry *, dst_entry *, int) { return 0; }

int xfrm4_fill_dst(dst_entry *d, net_device *dev)
{
	auto *xdst = reinterpret_cast<xfrm_dst *>(d);
	auto *rt = reinterpret_cast<rtable *>(xdst->route);
	xdst->u.rt.fl = rt->fl;
	xdst->u.dst.dev = dev;
	dev_hold(dev);
	xdst->u.rt.idev = in_dev_get(dev);
	// idev stays null on this path, which is why xfrm4_dst_destroy tests idev and peer before
	// putting them.
	if (!xdst->u.rt.idev)
		return -ENODEV;
	xdst->u.rt.peer = rt->peer;
	// The entry now shares the route's peer and needs its own count, which xfrm4_dst_destroy gives
	// back.
	if (rt->peer)
		__atomic_add_fetch(&rt->peer->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	xdst->u.rt.rt_flags = rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST | RTCF_LOCAL);
	xdst->u.rt.rt_type = rt->rt_type;
	xdst->u.rt.rt_src = rt->rt_src;
	xdst->u.rt.rt_dst = rt->rt_dst;
	xdst->u.rt.rt_gateway = rt->rt_gateway;
	xdst->u.rt.rt_spec_dst = rt->rt_spec_dst;
	return 0;
}

int xfrm4_garbage_collect(dst_ops *ops)
{
	xfrm4_policy_afinfo.garbage_collect(&init_net);
	// Nonzero means still too full after collecting: with a threshold of 1024, 2048 entries give 0
	// and 2049 give 1.
	return __atomic_load_n(&ops->entries.counter, __ATOMIC_SEQ_CST) > (int)ops->gc_thresh * 2;
}

void xfrm4_update_pmtu(dst_entry *dst, u32 mtu)
{
	dst_entry *path = reinterpret_cast<xfrm_dst *>(dst)->route;
	path->ops->update_pmtu(path, mtu);
}

void xfrm4_dst_destroy(dst_entry *dst)
{
	auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
	if (xdst->u.rt.idev)
		in_dev_put(xdst->u.rt.idev);
	if (xdst->u.rt.peer)
		inet_putpeer(xdst->u.rt.peer);
	xfrm_dst_destroy(xdst);
}

void xfrm4_dst_ifdown(dst_entry *dst, net_device *dev, int unregister)
{
	if (!unregister)
		return;
	auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
	if (xdst->u.rt.idev && xdst->u.rt.idev->dev == dev) {
		// This reference belongs to the function and keeps the loopback record alive during the
		// walk; it is dropped after the loop, while each rewritten entry holds its own.
		in_device *loopback_idev = in_dev_get(dev_net(dev)->loopback_dev);
		BUG_ON(!loopback_idev);
		do {
			in_dev_put(xdst->u.rt.idev);
			xdst->u.rt.idev = loopback_idev;
			in_dev_hold(loopback_idev);
			// The walk goes down the bundle and stops at the first child without a transform, so
			// the plain route at the bottom is left untouched.
			xdst = reinterpret_cast<xfrm_dst *>(xdst->u.dst.child);
		} while (xdst->u.dst.xfrm);
		in_dev_put(loopback_idev);
	}
	xfrm_dst_ifdown(dst, dev);
}

dst_ops xfrm4_dst_ops = {
	.family = AF_INET,
	.protocol = htons(ETH_P_IP),
	.gc_thresh = 1024,
	.gc = xfrm4_garbage_collect,
	.check = nullptr,
	.destroy = xfrm4_dst_destroy,
	.ifdown = xfrm4_dst_ifdown,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = xfrm4_update_pmtu,
	.local_out = __ip_local_out,
	.entries = {0},
	.kmem_cachep = nullptr,
};

ctl_table xfrm4_policy_table[] = {
	{0, "xfrm4_gc_thresh", &xfrm4_dst_ops.gc_thresh, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{},
};

const ctl_path net_ipv4_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};

ctl_table_header *sysctl_hdr;

}  // namespace

void xfrm4_init(int rt_max_size)
{
	xfrm4_state_init();
	// garbage_collect starts out null although xfrm4_garbage_collect calls through it, so it has
	// to be set before the first collection.
	xfrm4_policy_afinfo = {
		.family = AF_INET,
		.dst_ops = &xfrm4_dst_ops,
		.garbage_collect = nullptr,
		.dst_lookup = xfrm4_dst_lookup,
		.get_saddr = xfrm4_get_saddr,
		.find_bundle = __xfrm4_find_bundle,
		.decode_session = _decode_session4,
		.get_tos = xfrm4_get_tos,
		.init_path = xfrm4_init_path,
		.fill_dst = xfrm4_fill_dst,
	};
	xfrm_policy_register_afinfo(&xfrm4_policy_afinfo);
	// Since collection compares against twice this value, an rt_max_size of 4096 gives a threshold
	// of 2048 and a limit of 4096 entries.
	xfrm4_dst_ops.gc_thresh = rt_max_size / 2;
	sysctl_hdr = register_net_sysctl_table(&init_net, net_ipv4_path, xfrm4_policy_table);
}

void xfrm4_policy_fini(void)
{
	if (sysctl_hdr)
		unregister_net_sysctl_table(sysctl_hdr);
	xfrm_policy_unregister_afinfo(&xfrm4_policy_afinfo);
}
