// The IPv6 half of the IPsec policy lookups: routes toward transformation end points, source
// choice, bundles over IPv6 routes and their destination operations, and the family's start-up.
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/ip6_fib.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net_namespace.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/xfrm_dst.h>

#include "xfrm6.h"

namespace {

// These callbacks give the common IPsec policy code its IPv6 routes, source addresses and bundles.
// A bundle entry is an xfrm_dst that copies the key, gateway and node of its underlying route, and
// holds its own references to a device and an inet6_dev until it is destroyed or the device goes
// away. xfrm6_init registers the callbacks before the state half and the sysctl, and xfrm6_fini
// takes the sysctl away first.
xfrm_policy_afinfo xfrm6_policy_afinfo;

// On success the caller owns the route's reference. A failed lookup still yields a referenced dst
// that carries the error, so it is released before the error is returned as a pointer.
dst_entry *xfrm6_dst_lookup(net *net, int, xfrm_address_t *saddr, xfrm_address_t *daddr)
{
	flowi fl{};
	memcpy(fl.nl_u.ip6_u.daddr, daddr, 16);
	if (saddr)
		memcpy(fl.nl_u.ip6_u.saddr, saddr, 16);
	dst_entry *dst = ip6_route_output(net, nullptr, &fl);
	if (int err = dst->error) {
		dst_release(dst);
		return static_cast<dst_entry *>(ERR_PTR(err));
	}
	return dst;
}

// The route is looked up without a source, only to learn which device leads to daddr; the address
// is then chosen for that device. Whatever error the lookup gave, the caller sees -EHOSTUNREACH.
int xfrm6_get_saddr(net *net, xfrm_address_t *saddr, xfrm_address_t *daddr)
{
	dst_entry *dst = xfrm6_dst_lookup(net, 0, nullptr, daddr);
	if (IS_ERR(dst))
		return -EHOSTUNREACH;
	net_device *dev = reinterpret_cast<rt6_info *>(dst)->rt6i_idev->dev;
	ipv6_dev_get_saddr(dev_net(dev), dev, reinterpret_cast<const in6_addr *>(daddr), 0,
			   reinterpret_cast<in6_addr *>(saddr));
	dst_release(dst);
	return 0;
}

// The flow's address cut to the prefix a bundle entry covers.
bool prefix_matches(const u8 *addr, const rt6key &key)
{
	// With plen 64, 2001:db8::5 is cut to 2001:db8:: and compared whole, so key.addr must itself
	// have no bits set past the prefix.
	in6_addr cut;
	ipv6_addr_prefix(&cut, reinterpret_cast<const in6_addr *>(addr), key.plen);
	return ipv6_addr_equal(&cut, &key.addr);
}

// The result carries a reference for the caller, or is null when the list runs out without a
// match.
dst_entry *__xfrm6_find_bundle(flowi *fl, xfrm_policy *policy)
{
	dst_entry *dst;
	read_lock_bh(&policy->lock);
	for (dst = policy->bundles; dst; dst = dst->next) {
		auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
		const rt6_info &rt = xdst->u.rt6;
		// Two /128 keys already pin both addresses, so strict is false; a /64 on either side
		// covers many flows and asks xfrm_bundle_ok for the strict check.
		bool strict = rt.rt6i_dst.plen != 128 || rt.rt6i_src.plen != 128;
		if (prefix_matches(fl->nl_u.ip6_u.daddr, rt.rt6i_dst) &&
		    prefix_matches(fl->nl_u.ip6_u.saddr, rt.rt6i_src) &&
		    xfrm_bundle_ok(policy, xdst, fl, AF_INET6, strict)) {
			// The reference is taken before the policy lock is dropped, while the entry is still
			// on the list.
			dst_clone(dst);
			break;
		}
	}
	read_unlock_bh(&policy->lock);
	return dst;
}

int xfrm6_get_tos(flowi *) { return 0; }

int xfrm6_init_path(dst_entry *path, dst_entry *dst, int nfheader_len)
{
	auto *xpath = reinterpret_cast<xfrm_dst *>(path);
	if (dst->ops->family == AF_INET6) {
		auto *rt = reinterpret_cast<rt6_info *>(dst);
		// The node's serial number is kept so that a later change in the routing tree can be
		// noticed by comparison.
		if (rt->rt6i_node)
			xpath->path_cookie = rt->rt6i_node->fn_sernum;
	}
	xpath->u.rt6.rt6i_nfheader_len = (u16)nfheader_len;
	return 0;
}

int xfrm6_fill_dst(dst_entry *d, net_device *dev)
{
	auto *xdst = reinterpret_cast<xfrm_dst *>(d);
	auto *rt = reinterpret_cast<rt6_info *>(xdst->route);
	xdst->u.dst.dev = dev;
	dev_hold(dev);
	// The inet6_dev comes from the underlying route's device, which need not be dev. When there is
	// none the field stays null, a case xfrm6_dst_destroy allows for.
	xdst->u.rt6.rt6i_idev = in6_dev_get(rt->dst.dev);
	if (!xdst->u.rt6.rt6i_idev)
		return -ENODEV;
	xdst->u.rt6.rt6i_flags = rt->rt6i_flags & (RTF_ANYCAST | RTF_LOCAL);
	xdst->u.rt6.rt6i_metric = rt->rt6i_metric;
	xdst->u.rt6.rt6i_node = rt->rt6i_node;
	if (rt->rt6i_node)
		xdst->route_cookie = rt->rt6i_node->fn_sernum;
	xdst->u.rt6.rt6i_gateway = rt->rt6i_gateway;
	xdst->u.rt6.rt6i_dst = rt->rt6i_dst;
	xdst->u.rt6.rt6i_src = rt->rt6i_src;
	return 0;
}

// A nonzero result says the table is still too full after collecting: with the threshold of 2048
// set in xfrm6_init, that is above 4096 entries.
int xfrm6_garbage_collect(dst_ops *ops)
{
	xfrm6_policy_afinfo.garbage_collect(&init_net);
	return __atomic_load_n(&ops->entries.counter, __ATOMIC_SEQ_CST) > (int)ops->gc_thresh * 2;
}

// The new MTU goes to the route beneath this entry, through that route's own operations.
void xfrm6_update_pmtu(dst_entry *dst, u32 mtu)
{
	dst_entry *path = reinterpret_cast<xfrm_dst *>(dst)->route;
	path->ops->update_pmtu(path, mtu);
}

void xfrm6_dst_destroy(dst_entry *dst)
{
	auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
	if (xdst->u.rt6.rt6i_idev)
		in6_dev_put(xdst->u.rt6.rt6i_idev);
	xfrm_dst_destroy(xdst);
}

// Entries that would pin a vanishing device are moved to the loopback's inet6_dev, starting here
// and following child until an entry without a transformation, the plain route.
void xfrm6_dst_ifdown(dst_entry *dst, net_device *dev, int unregister)
{
	if (!unregister)
		return;
	auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
	if (xdst->u.rt6.rt6i_idev && xdst->u.rt6.rt6i_idev->dev == dev) {
		inet6_dev *loopback_idev = in6_dev_get(dev_net(dev)->loopback_dev);
		BUG_ON(!loopback_idev);
		do {
			in6_dev_put(xdst->u.rt6.rt6i_idev);
			xdst->u.rt6.rt6i_idev = loopback_idev;
			// Each entry takes its own reference, apart from the one in6_dev_get gave the walk.
			// For two entries that is one plus two, and the final put leaves two.
			in6_dev_hold(loopback_idev);
			xdst = reinterpret_cast<xfrm_dst *>(xdst->u.dst.child);
		} while (xdst->u.dst.xfrm);
		in6_dev_put(loopback_idev);
	}
	xfrm_dst_ifdown(dst, dev);
}

dst_ops xfrm6_dst_ops = {
	.family = AF_INET6,
	.protocol = htons(ETH_P_IPV6),
	.gc_thresh = 1024,
	.gc = xfrm6_garbage_collect,
	.check = nullptr,
	.destroy = xfrm6_dst_destroy,
	.ifdown = xfrm6_dst_ifdown,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = xfrm6_update_pmtu,
	.local_out = __ip6_local_out,
	.entries = {0},
	.kmem_cachep = nullptr,
};

// The entry points straight at gc_thresh, so a written value counts from the next collection.
ctl_table xfrm6_policy_table[] = {
	{0, "xfrm6_gc_thresh", &xfrm6_dst_ops.gc_thresh, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{},
};

const ctl_path net_ipv6_path[] = {{"net", CTL_NET}, {"ipv6", NET_IPV6}, {}};

ctl_table_header *sysctl_hdr;

}  // namespace

int xfrm6_init(void)
{
	xfrm6_policy_afinfo = {
		.family = AF_INET6,
		.dst_ops = &xfrm6_dst_ops,
		.garbage_collect = nullptr,
		.dst_lookup = xfrm6_dst_lookup,
		.get_saddr = xfrm6_get_saddr,
		.find_bundle = __xfrm6_find_bundle,
		.decode_session = _decode_session6,
		.get_tos = xfrm6_get_tos,
		.init_path = xfrm6_init_path,
		.fill_dst = xfrm6_fill_dst,
	};
	int err = xfrm_policy_register_afinfo(&xfrm6_policy_afinfo);
	if (err)
		return err;
	err = xfrm6_state_init();
	if (err) {
		xfrm_policy_unregister_afinfo(&xfrm6_policy_afinfo);
		return err;
	}
	xfrm6_dst_ops.gc_thresh = 2048;
	// A failed sysctl registration does not fail start-up; it leaves sysctl_hdr null, which
	// xfrm6_fini checks.
	sysctl_hdr = register_net_sysctl_table(&init_net, net_ipv6_path, xfrm6_policy_table);
	return 0;
}

void xfrm6_fini(void)
{
	if (sysctl_hdr) {
		unregister_net_sysctl_table(sysctl_hdr);
		sysctl_hdr = nullptr;
	}
	xfrm_policy_unregister_afinfo(&xfrm6_policy_afinfo);
	xfrm6_state_fini();
}
