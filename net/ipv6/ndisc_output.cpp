// The way out of the messages this host sends on its own (neighbour discovery, ICMPv6, MLD):
// the short-lived route to a sender on the link, and the output counters.
#include <quorv/addrconf.h>
#include <quorv/dst.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/xfrm_dst.h>

#include "ndisc_internal.h"

namespace {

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

// The message's route after the IPsec policies for its flow; on refusal the route is let go.
int ipsec_route(net *net, dst_entry **dst, const sk_buff *skb, u8 type)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	flowi fl;
	icmpv6_flow_init(nullptr, &fl, type, &hdr->saddr, &hdr->daddr, (*dst)->dev->ifindex);
	return xfrm_lookup(net, dst, &fl, nullptr, 0);
}

}  // namespace

extern "C" {

dst_entry *ndisc_dst_on_link(net *net, const in6_addr *daddr)
{
	rt6_info *via = table_route(net, daddr);
	if (!via)
		return nullptr;
	dst_entry *dst = nullptr;
	if (!(via->rt6i_flags & (RTF_REJECT | RTF_GATEWAY)) && via->dst.dev)
		dst = icmp6_dst_alloc(via->dst.dev, nullptr, daddr);
	dst_release(&via->dst);
	return dst;
}

int ndisc_xmit(sk_buff *skb, dst_entry *dst, u8 type)
{
	net *net = dev_net(dst->dev);
	inet6_dev *idev = ((rt6_info *)dst)->rt6i_idev;
	if (int err = ipsec_route(net, &dst, skb, type)) {
		kfree_skb(skb);
		return err;
	}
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
