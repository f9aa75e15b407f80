// IPv4 forwarding of transit packets: TTL, path-MTU refusals, redirects, then the route's output.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmp.h>
#include <quorv/ip.h>
#include <quorv/ip_steps.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/snmp.h>
#include <quorv/xfrm_dst.h>

extern "C" {

// 0 best effort, 1 filler, 2 bulk, 4 interactive bulk, 6 interactive.
const unsigned char ip_tos2prio[16] = {0, 1, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};

// Runs as the continuation of the FORWARD hook, once the filters let the packet through.
int ip_forward_finish(sk_buff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;

	IP_INC_STATS_BH(dev_net(skb_dst(skb)->dev), IPSTATS_MIB_OUTFORWDATAGRAMS);
	if (opt->optlen)
		ip_forward_options(skb);
	return dst_output(skb);
}

int ip_forward(sk_buff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;
	rtable *rt;
	iphdr *iph;

	// A gso_size without a gso_type marks segments merged on receipt, which can't be forwarded as
	// they came.
	if (skb_shinfo(skb)->gso_size && !skb_shinfo(skb)->gso_type) {
		__skb_warn_lro_forwarding(skb);
		goto drop;
	}
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_FWD, skb))
		goto drop;
	// A router-alert listener that takes the packet owns it, so it isn't freed here.
	if (opt->router_alert && ip_call_ra_chain(skb))
		return NET_RX_SUCCESS;
	if (skb->pkt_type != PACKET_HOST)
		goto drop;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;

	// A TTL of 1 would leave as 0; 2 is the least that passes.
	if (ip_hdr(skb)->ttl <= 1) {
		IP_INC_STATS_BH(dev_net(skb->dev), IPSTATS_MIB_INHDRERRORS);
		icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
		goto drop;
	}
	if (!xfrm4_route_forward(skb))
		goto drop;
	// Read only now, since the xfrm step above may replace the route.
	rt = skb_rtable(skb);
	if (opt->is_strictroute && rt->rt_dst != rt->rt_gateway) {
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
		goto drop;
	}
	{
		u32 mtu = dst_metric(&rt->u.dst, RTAX_MTU);
		// Without DF a packet that is too long goes on, to be fragmented at output.
		if (skb->len > mtu && !skb_shinfo(skb)->gso_size &&
		    (ip_hdr(skb)->frag_off & htons(IP_DF)) && !skb->local_df) {
			IP_INC_STATS(dev_net(rt->u.dst.dev), IPSTATS_MIB_FRAGFAILS);
			icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
			goto drop;
		}
	}
	// Packets from a VENET device keep their TTL. For others the header must be private before it
	// is written, and the copy may move it, so iph is taken afterwards.
	if (!(skb->dev->features & NETIF_F_VENET)) {
		net_device *out = rt->u.dst.dev;
		if (ip_skb_cow(skb, LL_RESERVED_SPACE(out) + rt->u.dst.header_len))
			goto drop;
		iph = ip_hdr(skb);
		// TTL - 1: the checksum rises by 0x0100 in network order, carry wrapped around.
		u32 check = (u32)iph->check + (u32)htons(0x0100);
		// In network order, 0xff00 + 0x0100 = 0x10000 becomes 0x10001 and is stored as 0x0001.
		iph->check = (__sum16)(check + (check >= 0xffff));
		iph->ttl--;
	}
	if ((rt->rt_flags & RTCF_DOREDIRECT) && !opt->srr && !skb->sp)
		ip_rt_send_redirect(skb);

	// The header is looked up again because iph is unset when the TTL step was skipped.
	skb->priority = rt_tos2priority(ip_hdr(skb)->tos);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, rt->u.dst.dev, ip_forward_finish);

drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

}  // extern "C"
