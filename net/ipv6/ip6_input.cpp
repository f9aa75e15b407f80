// IPv6 receive: header checks and trimming, the pre-routing hook, route input, and the
// next-header loop that hands the packet from one header's handler to the next until an
// upper protocol takes it.
#include <asm/checksum.h>
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/ip6_route.h>
#include <quorv/ip_steps.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/icmpv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/mroute6.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/ub_net.h>
#include <quorv/xfrm_dst.h>

namespace {

// Pulls the data up to the transport header.
bool pull_to_transport(sk_buff *skb)
{
	int off = (int)(skb->transport_header - skb->data);
	if (off < 0)
		return false;
	if (!pskb_may_pull(skb, (unsigned)off))
		return false;
	skb_pull(skb, (unsigned)(skb->transport_header - skb->data));
	return true;
}

int ip6_input_finish(sk_buff *skb)
{
	net *net = dev_net(skb_dst(skb)->dev);
	inet6_dev *idev;

	rcu_read_lock();
	for (;;) {
		idev = ip6_dst_idev(skb_dst(skb));
		if (!pull_to_transport(skb))
			break;
		u32 nhoff = IP6CB(skb)->nhoff;
		u8 nexthdr = skb->network_header[nhoff];
		int raw = raw6_local_deliver(skb, nexthdr);
		const inet6_protocol *ipprot = rcu_dereference(inet6_protos[nexthdr]);
		if (!ipprot) {
			if (!raw) {
				if (xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
					IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INUNKNOWNPROTOS);
					icmpv6_send(skb, ICMPV6_PARAMPROB, ICMPV6_UNK_NEXTHDR, htonl(nhoff), skb->dev);
				}
			} else {
				IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INDELIVERS);
			}
			kfree_skb(skb);
			rcu_read_unlock();
			return 0;
		}
		if (ipprot->flags & INET6_PROTO_FINAL) {
			ip_nf_reset(skb);
			if (skb->ip_summed == CHECKSUM_COMPLETE)
				skb->csum = csum_sub(skb->csum,
						     csum_partial(skb->network_header,
								  (int)(skb->transport_header - skb->network_header), 0));
			const ipv6hdr *hdr = ipv6_hdr(skb);
			if (ipv6_addr_is_multicast(&hdr->daddr) &&
			    !ipv6_chk_mcast_addr(skb->dev, &hdr->daddr, &hdr->saddr) && !ipv6_is_mld(skb, nexthdr))
				break;
		}
		if (!(ipprot->flags & INET6_PROTO_NOPOLICY) && !xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb))
			break;
		int ret = ipprot->handler(skb);
		if (ret > 0)
			continue;
		if (ret == 0)
			IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INDELIVERS);
		rcu_read_unlock();
		return 0;
	}
	IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INDISCARDS);
	kfree_skb(skb);
	rcu_read_unlock();
	return 0;
}

void rcv_count(net *net, inet6_dev *idev, int field)
{
	IP6_INC_STATS_BH(net, idev, field);
}

}  // namespace

extern "C" {

void icmpv6_param_prob(sk_buff *skb, int code, int pos)
{
	icmpv6_send(skb, ICMPV6_PARAMPROB, code, htonl((u32)pos), skb->dev);
	kfree_skb(skb);
}

int ip6_rcv_finish(sk_buff *skb)
{
	if (!skb_dst(skb))
		ip6_route_input(skb);
	return dst_input(skb);
}

int ip6_input(sk_buff *skb)
{
	return NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_IN, skb, skb->dev, nullptr, ip6_input_finish);
}

}  // extern "C"

namespace {

// An MLD message behind the extension headers (the router-alert check saw one of them).
bool is_mld_message(sk_buff *skb)
{
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	if (!ipv6_ext_hdr(nexthdr))
		return false;
	int offset = ipv6_skip_exthdr(skb, sizeof(ipv6hdr), &nexthdr);
	if (offset < 0 || nexthdr != NEXTHDR_ICMP || !pskb_may_pull(skb, (unsigned int)offset + 1))
		return false;
	switch (skb->network_header[offset]) {
	case ICMPV6_MGM_QUERY:
	case ICMPV6_MGM_REPORT:
	case ICMPV6_MGM_REDUCTION:
	case ICMPV6_MLD2_REPORT:
		return true;
	default:
		return false;
	}
}

}  // namespace

extern "C" {

int ip6_mc_input(sk_buff *skb)
{
	net *net = dev_net(skb_dst(skb)->dev);
	inet6_dev *idev = ip6_dst_idev(skb_dst(skb));
	IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INMCASTPKTS);
	IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_INMCASTOCTETS, skb->len);
	bool deliver = ipv6_chk_mcast_addr(skb->dev, &ipv6_hdr(skb)->daddr, nullptr);
	const ipv6hdr *hdr = ipv6_hdr(skb);
	if (net->ipv6.devconf_all->mc_forwarding && !(ipv6_addr_type(&hdr->daddr) & IPV6_ADDR_LINKLOCAL) &&
	    !(IP6CB(skb)->flags & IP6SKB_FORWARDED)) {
		const inet6_skb_parm *opt = IP6CB(skb);
		if (opt->ra && *(const __be16 *)(skb->network_header + opt->ra + 2) == 0) {
			// Router alert 0 is MLD: taken here, never forwarded.
			deliver = is_mld_message(skb);
		} else if (deliver) {
			if (sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC))
				ip6_mr_input(skb2);
		} else {
			ip6_mr_input(skb);
			return 0;
		}
	}
	if (deliver)
		return ip6_input(skb);
	kfree_skb(skb);
	return 0;
}

int ipv6_rcv(sk_buff *skb, net_device *dev, packet_type *, net_device *)
{
	net *net = dev_net(dev);
	const ipv6hdr *hdr;
	u32 pkt_len;
	inet6_dev *idev;

	if (skb->pkt_type == PACKET_OTHERHOST) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	rcu_read_lock();
	idev = __in6_dev_get(skb->dev);
	rcv_count(net, idev, IPSTATS_MIB_INPKTS);
	IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_INOCTETS, skb->len);

	if (skb_shared(skb)) {
		sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		skb = nskb;
	}
	if (!skb || !idev || idev->cnf.disable_ipv6) {
		rcv_count(net, idev, IPSTATS_MIB_INDISCARDS);
		goto drop;
	}
	__builtin_memset(IP6CB(skb), 0, sizeof(inet6_skb_parm));
	IP6CB(skb)->iif = skb_dst(skb) && ip6_dst_idev(skb_dst(skb))
				  ? ip6_dst_idev(skb_dst(skb))->dev->ifindex
				  : dev->ifindex;

	if (!pskb_may_pull(skb, sizeof(ipv6hdr)))
		goto err;
	skb->network_header = skb->data;
	hdr = ipv6_hdr(skb);
	if (hdr->version != 6)
		goto err;
	// The loopback address never arrives from outside.
	if (ipv6_addr_loopback(&hdr->daddr) && !(dev->flags & IFF_LOOPBACK))
		goto err;

	skb->transport_header = skb->network_header + sizeof(ipv6hdr);
	IP6CB(skb)->nhoff = 6;

	pkt_len = ntohs(hdr->payload_len);
	if (pkt_len || hdr->nexthdr != NEXTHDR_HOP) {
		if (pkt_len + sizeof(ipv6hdr) > skb->len) {
			rcv_count(net, idev, IPSTATS_MIB_INTRUNCATEDPKTS);
			goto drop;
		}
		if (skb->len > pkt_len + sizeof(ipv6hdr)) {
			if (skb->ip_summed == CHECKSUM_COMPLETE)
				skb->ip_summed = CHECKSUM_NONE;
			if (pskb_trim(skb, pkt_len + sizeof(ipv6hdr)))
				goto err;
		}
		hdr = ipv6_hdr(skb);
	}
	if (hdr->nexthdr == NEXTHDR_HOP && ipv6_parse_hopopts(skb) < 0) {
		rcv_count(net, idev, IPSTATS_MIB_INHDRERRORS);
		rcu_read_unlock();
		return NET_RX_DROP;
	}
	rcu_read_unlock();
	ub_skb_uncharge(skb);
	skb_orphan(skb);
	return NF_HOOK(NFPROTO_IPV6, NF_INET_PRE_ROUTING, skb, dev, nullptr, ip6_rcv_finish);

err:
	rcv_count(net, idev, IPSTATS_MIB_INHDRERRORS);
drop:
	rcu_read_unlock();
	kfree_skb(skb);
	return NET_RX_DROP;
}

}  // extern "C"
