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
#include <quorv/ipv6_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/ndisc.h>
#include <quorv/neighbour.h>
#include <quorv/raw6.h>
#include <quorv/icmpv6.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm_dst.h>

namespace {

int ip6_forward_finish(sk_buff *skb) { return dst_output(skb); }

bool source_is_link_local(const in6_addr *a) { return (a->s6_addr16[0] & htons(0xFFC0)) == htons(0xFE80); }

// The target is the better first hop: the gateway, or the destination itself on the link.
// A route that is no clone for one destination carries no neighbour: the target's entry is
// then found or made here.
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

// A packet with the router-alert option goes to every raw socket that selected its value (on
// any device or the one it came in on) instead of onwards; true when one took it.
bool ip6_call_ra_chain(sk_buff *skb, int sel)
{
	sock *last = nullptr;
	read_lock(&ip6_ra_lock);
	for (ip6_ra_chain *ra = ip6_ra_chain_head; ra; ra = ra->next) {
		sock *sk = ra->sk;
		if (!sk || ra->sel != sel)
			continue;
		int bound = sk->__sk_common.skc_bound_dev_if;
		if (bound && bound != skb->dev->ifindex)
			continue;
		if (last) {
			sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
			if (skb2)
				rawv6_rcv(last, skb2);
		}
		last = sk;
	}
	if (last) {
		rawv6_rcv(last, skb);
		read_unlock(&ip6_ra_lock);
		return true;
	}
	read_unlock(&ip6_ra_lock);
	return false;
}

// For a destination this host answers for by proxy: 1 for a neighbour discovery message,
// which is this host's to handle; -1 for anything else to a link-local address, which cannot
// be passed on; 0 to forward it.
int ip6_forward_proxy_check(sk_buff *skb)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	u8 nexthdr = hdr->nexthdr;
	int offset = (int)sizeof(ipv6hdr);
	if (ipv6_ext_hdr(nexthdr)) {
		offset = ipv6_skip_exthdr(skb, offset, &nexthdr);
		if (offset < 0)
			return 0;
	}
	if (nexthdr == NEXTHDR_ICMP) {
		if (!pskb_may_pull(skb, (unsigned)(skb->network_header + offset + 1 - skb->data)))
			return 0;
		u8 type = skb->network_header[offset];
		if (type >= NDISC_ROUTER_SOLICITATION && type <= NDISC_REDIRECT)
			return 1;
	}
	// A link-local destination of another link is unreachable from here.
	if (ipv6_addr_type(&ipv6_hdr(skb)->daddr) & IPV6_ADDR_LINKLOCAL) {
		dst_entry *dst = skb_dst(skb);
		if (dst->ops && dst->ops->link_failure)
			dst->ops->link_failure(skb);
		return -1;
	}
	return 0;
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

	if (!net->ipv6.devconf_all->forwarding) {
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

	if (opt->ra && ip6_call_ra_chain(skb, ntohs(*(const __be16 *)(skb->network_header + opt->ra + 2))))
		return 0;

	if (hdr->hop_limit <= 1) {
		skb->dev = dst->dev;
		icmpv6_send(skb, ICMPV6_TIME_EXCEED, ICMPV6_EXC_HOPLIMIT, 0, skb->dev);
		IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INHDRERRORS);
		kfree_skb(skb);
		return -ETIMEDOUT;
	}

	if (net->ipv6.devconf_all->proxy_ndp && pneigh_lookup(&nd_tbl, net, &hdr->daddr, skb->dev, 0)) {
		int proxied = ip6_forward_proxy_check(skb);
		if (proxied > 0)
			return ip6_input(skb);
		if (proxied < 0) {
			IP6_INC_STATS(net, idev, IPSTATS_MIB_INDISCARDS);
			goto drop;
		}
		hdr = ipv6_hdr(skb);  // the pull may have moved the header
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
