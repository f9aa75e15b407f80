// IPv6 forwarding: a packet routed through this host spends one hop, may draw a redirect when
// it leaves where it came in, and is refused with the ICMPv6 error its fault calls for.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmp.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/ndisc.h>
#include <quorv/neighbour.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm_dst.h>

namespace {

int ip6_forward_finish(sk_buff *skb) { return dst_output(skb); }

bool source_is_link_local(const in6_addr *a) { return (a->s6_addr16[0] & htons(0xFFC0)) == htons(0xFE80); }

// The target is the better first hop: the gateway, or the destination itself on the link.
// Routes are not cloned per destination, so an on-link route carries no neighbour: the
// target's entry is found or made here.
void send_redirect(sk_buff *skb, rt6_info *rt, const ipv6hdr *hdr)
{
	dst_entry *dst = &rt->dst;
	const in6_addr *hop = (rt->rt6i_flags & RTF_GATEWAY) ? &rt->rt6i_gateway : &hdr->daddr;
	neighbour *n = dst->neighbour ? neigh_clone(dst->neighbour) : ndisc_get_neigh(dst->dev, hop);
	if (!n)
		return;
	ndisc_send_redirect(skb, n, hop);
	neigh_release(n);
}

// Makes the header private with room for the outgoing link header in front.
int make_header_writable(sk_buff *skb, unsigned int headroom)
{
	int delta = 0;
	if (headroom < 32)
		headroom = 32;
	if ((int)headroom > skb_headroom(skb))
		delta = (int)headroom - skb_headroom(skb);
	if (delta || skb_cloned(skb))
		return pskb_expand_head(skb, (delta + 31) & ~31, 0, GFP_ATOMIC);
	return 0;
}

}  // namespace

extern "C" {

int ip6_forward(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	net *net = dev_net(dst->dev);
	inet6_dev *idev = ip6_dst_idev(dst);
	ipv6hdr *hdr = ipv6_hdr(skb);
	inet6_skb_parm *opt = IP6CB(skb);
	u32 mtu;

	if (!ipv6_devconf_all.forwarding) {
		IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INADDRERRORS);
		goto drop;
	}
	if (skb_shinfo(skb)->gso_size && !skb_shinfo(skb)->gso_type) {
		__skb_warn_lro_forwarding(skb);
		goto drop;
	}
	if (!xfrm6_policy_check(nullptr, XFRM_POLICY_FWD, skb)) {
		IP6_INC_STATS(net, idev, IPSTATS_MIB_INDISCARDS);
		goto drop;
	}
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;

	if (hdr->hop_limit <= 1) {
		skb->dev = dst->dev;
		icmpv6_send(skb, ICMPV6_TIME_EXCEED, ICMPV6_EXC_HOPLIMIT, 0, skb->dev);
		IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INHDRERRORS);
		kfree_skb(skb);
		return -ETIMEDOUT;
	}

	if (!xfrm6_route_forward(skb)) {
		IP6_INC_STATS(net, idev, IPSTATS_MIB_INDISCARDS);
		goto drop;
	}
	// The forwarding lookup may have put the packet on a bundle.
	dst = skb_dst(skb);

	if (skb->dev == dst->dev && !opt->srcrt && !skb->sp) {
		// Leaving where it came in: tell the sender of the better first hop, at most once a second.
		if (xrlim_allow(dst, 1 * HZ))
			send_redirect(skb, (rt6_info *)dst, hdr);
	} else {
		const in6_addr *src = &hdr->saddr;
		bool unspecified = !(src->s6_addr32[0] | src->s6_addr32[1] | src->s6_addr32[2] | src->s6_addr32[3]);
		if (unspecified || ipv6_addr_is_multicast(src) || ipv6_addr_loopback(src))
			goto error;
		if (source_is_link_local(src)) {
			icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_NOT_NEIGHBOUR, 0, skb->dev);
			goto error;
		}
	}

	mtu = dst_metric(dst, RTAX_MTU);
	if (mtu < IPV6_MIN_MTU)
		mtu = IPV6_MIN_MTU;
	if (skb->len > mtu) {
		skb->dev = dst->dev;
		icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, htonl(mtu), skb->dev);
		IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INTOOBIGERRORS);
		IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_FRAGFAILS);
		kfree_skb(skb);
		return -EMSGSIZE;
	}

	if (!(skb->dev->features & NETIF_F_VENET)) {
		if (make_header_writable(skb, dst->dev->hard_header_len)) {
			IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTDISCARDS);
			goto drop;
		}
		hdr = ipv6_hdr(skb);
		hdr->hop_limit--;
	}
	IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_OUTFORWDATAGRAMS);
	return NF_HOOK(NFPROTO_IPV6, NF_INET_FORWARD, skb, skb->dev, dst->dev, ip6_forward_finish);

error:
	IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INADDRERRORS);
drop:
	kfree_skb(skb);
	return -EINVAL;
}

}  // extern "C"
