// The way out of the messages this host sends on its own (neighbour discovery, ICMPv6, MLD):
// a short-lived route to the next hop's neighbour, a source address, the IPv6 header, and the
// output counters.
#include <quorv/addrconf.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/slab.h>

#include "ndisc_internal.h"

namespace {

void nd_dst_destroy(dst_entry *dst)
{
	auto *rt = (rt6_info *)dst;
	if (rt->rt6i_idev)
		in6_dev_put(rt->rt6i_idev);
}

// Such a route is on the collector's list from birth, so it reads as obsolete; it stays good
// for whoever holds it, an IPsec bundle built on it included.
dst_entry *nd_dst_check(dst_entry *dst, u32) { return dst; }

dst_ops nd_dst_ops = {
	.family = AF_INET6,
	.protocol = htons(ETH_P_IPV6),
	.gc_thresh = 1024,
	.gc = nullptr,
	.check = nd_dst_check,
	.destroy = nd_dst_destroy,
	.ifdown = nullptr,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = nullptr,
	.local_out = __ip6_local_out,
	.entries = {},
	.kmem_cachep = nullptr,
};

// The route the tables give daddr, held; none.
rt6_info *table_route(net *net, const in6_addr *daddr)
{
	const u32 ids[] = {RT6_TABLE_LOCAL, RT6_TABLE_MAIN};
	for (u32 id : ids) {
		fib6_table *tb = fib6_get_table(net, id);
		if (!tb)
			continue;
		read_lock_bh(&tb->tb6_lock);
		fib6_node *fn = fib6_lookup(&tb->tb6_root, daddr, &in6addr_any);
		rt6_info *rt = (fn->fn_flags & RTN_RTINFO) && fn->leaf != net->ipv6.ip6_null_entry ? fn->leaf : nullptr;
		if (rt)
			dst_hold(&rt->dst);
		read_unlock_bh(&tb->tb6_lock);
		if (rt)
			return rt;
	}
	return nullptr;
}

}  // namespace

extern "C" {

int ndisc_output_init(void)
{
	nd_dst_ops.kmem_cachep = kmem_cache_create("ndisc_route", sizeof(rt6_info), 0, 0, nullptr);
	return nd_dst_ops.kmem_cachep ? 0 : -ENOMEM;
}

dst_entry *ndisc_output_dst(net *net, net_device *dev, const in6_addr *daddr, neighbour *neigh)
{
	const in6_addr *nexthop = daddr;
	rt6_info *via = nullptr;
	if (!dev) {
		via = table_route(net, daddr);
		if (!via || (via->rt6i_flags & RTF_REJECT) || !via->dst.dev) {
			if (via)
				dst_release(&via->dst);
			return nullptr;
		}
		dev = via->dst.dev;
		if (via->rt6i_flags & RTF_GATEWAY)
			nexthop = &via->rt6i_gateway;
	}
	inet6_dev *idev = in6_dev_get(dev);
	auto *rt = idev ? (rt6_info *)dst_alloc(&nd_dst_ops) : nullptr;
	if (!rt) {
		if (idev)
			in6_dev_put(idev);
		if (via)
			dst_release(&via->dst);
		return nullptr;
	}
	if (neigh)
		neigh_hold(neigh);
	else
		neigh = ndisc_get_neigh(dev, nexthop);
	if (via)
		dst_release(&via->dst);
	dev_hold(dev);
	rt->dst.dev = dev;
	rt->dst.neighbour = neigh;
	rt->dst.flags = DST_HOST;
	rt->dst.output = neigh ? ip6_output : dst_discard;
	// Sent to this host: the looped packet keeps the route, so it must lead to local input.
	if (dev->flags & IFF_LOOPBACK)
		rt->dst.input = ip6_input;
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 255;
	rt->dst.metrics[RTAX_MTU - 1] = (u32)idev->cnf.mtu6;
	rt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(dev_net(dev), (u32)idev->cnf.mtu6);
	rt->rt6i_idev = idev;
	rt->rt6i_dst.addr = *daddr;
	rt->rt6i_dst.plen = 128;
	dst_hold(&rt->dst);
	// On the collector's list from the start: it goes when the packet lets go of it. The
	// namespace's collection runs while such routes are about.
	__dst_free(&rt->dst);
	fib6_force_start_gc(net);
	return &rt->dst;
}

int ndisc_xmit(sk_buff *skb, dst_entry *dst, u8 type)
{
	net *net = dev_net(dst->dev);
	inet6_dev *idev = ((rt6_info *)dst)->rt6i_idev;
	skb_dst_set(skb, dst);
	skb->dev = dst->dev;
	skb->protocol = htons(ETH_P_IPV6);
	IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTPKTS);
	IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_OUTOCTETS, skb->len);
	int err = NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, dst->dev, dst_output);
	if (!err) {
		ICMP6MSGOUT_INC_STATS(net, idev, type);
		ICMP6_INC_STATS(net, idev, ICMP6_MIB_OUTMSGS);
	}
	return err;
}

}  // extern "C"
