// Received IPv6 extension headers: the option walker of hop-by-hop and destination-options
// headers with router alert, jumbo payload and home address, the routing header and the
// no-next-header value. Every malformed header frees the packet once and counts once.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/string.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/sock_sysctl.h>
#include <quorv/addrconf.h>
#include <quorv/timekeeping.h>
#include <quorv/xfrm.h>

namespace {

struct tlvtype_proc {
	int type;
	bool (*func)(sk_buff *skb, int offset);
};

net *pkt_net(const sk_buff *skb)
{
	if (skb_dst(skb) && skb_dst(skb)->dev)
		return dev_net(skb_dst(skb)->dev);
	return skb->dev ? dev_net(skb->dev) : &init_net;
}

// The device state of the route, or of the receiving device before a route is attached.
inet6_dev *pkt_idev(const sk_buff *skb)
{
	if (skb_dst(skb))
		return ip6_dst_idev(skb_dst(skb));
	return skb->dev ? __in6_dev_get(skb->dev) : nullptr;
}

void count(const sk_buff *skb, int field) { IP6_INC_STATS_BH(pkt_net(skb), pkt_idev(skb), field); }

int thoff(const sk_buff *skb) { return (int)(skb->transport_header - skb->network_header); }

// An option this host does not know: its two high bits say what to do.
bool ip6_tlvopt_unknown(sk_buff *skb, int optoff)
{
	switch ((skb->network_header[optoff] & 0xC0) >> 6) {
	case 0:  // skip
		return true;
	case 1:  // drop silently
		break;
	case 3:  // like 2, but never answer a multicast
		if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr))
			break;
		[[fallthrough]];
	case 2:
		icmpv6_param_prob(skb, ICMPV6_UNK_OPTION, optoff);
		return false;
	}
	kfree_skb(skb);
	return false;
}

// Walks the options of the header at the transport header; false when the packet is gone.
bool ip6_parse_tlv(const tlvtype_proc *procs, sk_buff *skb)
{
	int off = thoff(skb);
	int len = (skb->transport_header[1] + 1) << 3;

	if (skb->network_header + off + len > skb->tail)
		goto bad;
	off += 2;
	len -= 2;
	while (len > 0) {
		if (skb->network_header[off] == IPV6_TLV_PAD0) {
			off++;
			len--;
			continue;
		}
		if (len < 2)
			goto bad;
		int optlen = skb->network_header[off + 1] + 2;
		switch (skb->network_header[off]) {
		case IPV6_TLV_PADN:
			break;
		default:
			if (optlen > len)
				goto bad;
			const tlvtype_proc *p;
			for (p = procs; p->type >= 0; p++) {
				if (p->type == skb->network_header[off]) {
					if (!p->func(skb, off))
						return false;
					break;
				}
			}
			if (p->type < 0 && !ip6_tlvopt_unknown(skb, off))
				return false;
			break;
		}
		off += optlen;
		len -= optlen;
	}
	if (len == 0)
		return true;
bad:
	kfree_skb(skb);
	return false;
}

bool ipv6_hop_ra(sk_buff *skb, int optoff)
{
	const unsigned char *nh = skb->network_header;
	if (nh[optoff + 1] == 2) {
		IP6CB(skb)->ra = (u16)optoff;
		return true;
	}
	if (net_msg_warn && net_ratelimit())
		printk(KERN_DEBUG "ipv6_hop_ra: wrong RA length %d\n", nh[optoff + 1]);
	kfree_skb(skb);
	return false;
}

bool ipv6_hop_jumbo(sk_buff *skb, int optoff)
{
	const unsigned char *nh = skb->network_header;
	u32 pkt_len;

	if (nh[optoff + 1] != 4 || (optoff & 3) != 2) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "ipv6_hop_jumbo: wrong jumbo opt length/alignment %d\n",
			       nh[optoff + 1]);
		goto drop;
	}
	__builtin_memcpy(&pkt_len, nh + optoff + 2, 4);
	pkt_len = ntohl(pkt_len);
	// The hop-by-hop walk's caller counts the header error once.
	if (pkt_len <= IPV6_MAXPLEN) {
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, optoff + 2);
		return false;
	}
	if (ipv6_hdr(skb)->payload_len) {
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, optoff);
		return false;
	}
	if (pkt_len > skb->len - sizeof(ipv6hdr)) {
		count(skb, IPSTATS_MIB_INTRUNCATEDPKTS);
		goto drop;
	}
	if (pkt_len + sizeof(ipv6hdr) < skb->len) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, pkt_len + sizeof(ipv6hdr)))
			goto drop;
	}
	return true;
drop:
	kfree_skb(skb);
	return false;
}

// The home-address option: a route-optimisation state must vouch for the home address, which
// then becomes the packet's source.
bool ipv6_dest_hao(sk_buff *skb, int optoff)
{
	inet6_skb_parm *opt = IP6CB(skb);
	// The sender places the option: its address may sit at any byte, so it is read and
	// written through copies.
	in6_addr home;
	in6_addr *src;
	u8 *field = skb->network_header + optoff + 2;
	if (opt->dsthao) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "hao duplicated\n");
		goto drop;
	}
	opt->dsthao = opt->dst1;
	opt->dst1 = 0;
	if (skb->network_header[optoff + 1] != 16) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "hao invalid option length = %d\n", skb->network_header[optoff + 1]);
		goto drop;
	}
	memcpy(&home, field, sizeof(home));
	if (!(__ipv6_addr_type(&home) & IPV6_ADDR_UNICAST)) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "hao is not an unicast addr: %pI6\n", &home);
		goto drop;
	}
	if (xfrm6_input_addr(skb, (xfrm_address_t *)&ipv6_hdr(skb)->daddr, (xfrm_address_t *)&home, NEXTHDR_DEST) < 0)
		goto drop;
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		goto drop;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	// The head may have moved: find both fields again before the swap.
	src = &ipv6_hdr(skb)->saddr;
	field = skb->network_header + optoff + 2;
	memcpy(field, src, sizeof(*src));
	*src = home;
	if (!skb->tstamp)
		skb->tstamp = ktime_get_real();
	return true;
drop:
	kfree_skb(skb);
	return false;
}

const tlvtype_proc tlvprochopopt_lst[] = {
	{IPV6_TLV_ROUTERALERT, ipv6_hop_ra},
	{IPV6_TLV_JUMBO, ipv6_hop_jumbo},
	{-1, nullptr},
};

const tlvtype_proc tlvprocdestopt_lst[] = {
	{IPV6_TLV_HAO, ipv6_dest_hao},
	{-1, nullptr},
};

// Makes the whole header at the transport header linear; false when the packet lacks it.
bool pull_opt_header(sk_buff *skb)
{
	int off = thoff(skb) - (int)(skb->data - skb->network_header);
	if (!pskb_may_pull(skb, (unsigned)(off + 8)))
		return false;
	return pskb_may_pull(skb, (unsigned)(off + ((skb->transport_header[1] + 1) << 3)));
}

int ipv6_destopt_rcv(sk_buff *skb)
{
	if (!pull_opt_header(skb)) {
		count(skb, IPSTATS_MIB_INHDRERRORS);
		kfree_skb(skb);
		return -1;
	}
	inet6_skb_parm *opt = IP6CB(skb);
	u16 dstbuf = (u16)thoff(skb);
	opt->lastopt = opt->dst1 = dstbuf;
	dst_entry *dst = skb_dst(skb);
	net *net = pkt_net(skb);
	inet6_dev *idev = pkt_idev(skb);
	if (dst)
		dst_hold(dst);
	if (ip6_parse_tlv(tlvprocdestopt_lst, skb)) {
		if (dst)
			dst_release(dst);
		skb->transport_header += (skb->transport_header[1] + 1) << 3;
		IP6CB(skb)->nhoff = dstbuf;
		return 1;
	}
	IP6_INC_STATS_BH(net, idev, IPSTATS_MIB_INHDRERRORS);
	if (dst)
		dst_release(dst);
	return -1;
}

// The routing header is finished with: the next header follows it.
int rthdr_done(sk_buff *skb)
{
	inet6_skb_parm *opt = IP6CB(skb);
	auto *hdr = (ipv6_rt_hdr *)skb->transport_header;
	opt->lastopt = opt->srcrt = (u16)thoff(skb);
	skb->transport_header += (hdr->hdrlen + 1) << 3;
	opt->dst0 = opt->dst1;
	opt->dst1 = 0;
	opt->nhoff = (u32)((unsigned char *)hdr - skb->network_header);
	return 1;
}

// A type-2 header with its one segment left: the home address it carries, vouched for by a
// route-optimisation state and one of this host's, becomes the destination, and the packet
// is routed again (delivered here, or passed on by the route it now takes).
int rthdr2_visit(sk_buff *skb)
{
	for (;;) {
		if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC)) {
			count(skb, IPSTATS_MIB_OUTDISCARDS);
			kfree_skb(skb);
			return -1;
		}
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		auto *hdr = (ipv6_rt_hdr *)skb->transport_header;
		hdr->segments_left--;
		auto *addr = (in6_addr *)((u8 *)hdr + 8);
		ipv6hdr *ip6 = ipv6_hdr(skb);
		if (xfrm6_input_addr(skb, (xfrm_address_t *)addr, (xfrm_address_t *)&ip6->saddr, NEXTHDR_ROUTING) < 0 ||
		    !ipv6_chk_home_addr(pkt_net(skb), addr) || ipv6_addr_is_multicast(addr)) {
			count(skb, IPSTATS_MIB_INADDRERRORS);
			kfree_skb(skb);
			return -1;
		}
		in6_addr home = *addr;
		*addr = ip6->daddr;
		ip6->daddr = home;
		skb_dst_drop(skb);
		ip6_route_input(skb);
		dst_entry *dst = skb_dst(skb);
		if (dst->error || !(dst->dev->flags & IFF_LOOPBACK)) {
			skb_push(skb, skb->data - skb->network_header);
			dst_input(skb);
			return -1;
		}
		if (ip6->hop_limit <= 1) {
			count(skb, IPSTATS_MIB_INHDRERRORS);
			icmpv6_send(skb, ICMPV6_TIME_EXCEED, ICMPV6_EXC_HOPLIMIT, 0, skb->dev);
			kfree_skb(skb);
			return -1;
		}
		ip6->hop_limit--;
		if (hdr->segments_left == 0)
			return rthdr_done(skb);
	}
}

int ipv6_rthdr_rcv(sk_buff *skb)
{
	int accept_source_route = pkt_net(skb)->ipv6.devconf_all->accept_source_route;
	if (inet6_dev *idev = skb->dev ? __in6_dev_get(skb->dev) : nullptr)
		if (idev->cnf.accept_source_route < accept_source_route)
			accept_source_route = idev->cnf.accept_source_route;

	if (!pull_opt_header(skb)) {
		count(skb, IPSTATS_MIB_INHDRERRORS);
		kfree_skb(skb);
		return -1;
	}
	auto *hdr = (ipv6_rt_hdr *)skb->transport_header;
	if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr) || skb->pkt_type != PACKET_HOST) {
		count(skb, IPSTATS_MIB_INADDRERRORS);
		kfree_skb(skb);
		return -1;
	}
	if (hdr->segments_left == 0) {
		if (hdr->type == 2) {
			// A home-address header must have been swapped in this very call.
			count(skb, IPSTATS_MIB_INADDRERRORS);
			kfree_skb(skb);
			return -1;
		}
		return rthdr_done(skb);
	}
	if (hdr->type != 2 || accept_source_route < 0) {
		count(skb, IPSTATS_MIB_INHDRERRORS);
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, (int)(&hdr->type - skb->network_header));
		return -1;
	}
	if (hdr->hdrlen != 2 || hdr->segments_left != 1) {
		count(skb, IPSTATS_MIB_INHDRERRORS);
		kfree_skb(skb);
		return -1;
	}
	return rthdr2_visit(skb);
}

int ipv6_nodata_rcv(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

const inet6_protocol rthdr_protocol = {
	.handler = ipv6_rthdr_rcv,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_GSO_EXTHDR,
};
const inet6_protocol destopt_protocol = {
	.handler = ipv6_destopt_rcv,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_GSO_EXTHDR,
};
const inet6_protocol nodata_protocol = {
	.handler = ipv6_nodata_rcv,
	.flags = INET6_PROTO_NOPOLICY,
};

}  // namespace

extern "C" {

int ipv6_parse_hopopts(sk_buff *skb)
{
	// Both pulls count from the network header, where the data starts here.
	if (!pskb_may_pull(skb, sizeof(ipv6hdr) + 8) ||
	    !pskb_may_pull(skb, sizeof(ipv6hdr) + ((skb->transport_header[1] + 1u) << 3))) {
		kfree_skb(skb);
		return -1;
	}
	IP6CB(skb)->hop = sizeof(ipv6hdr);
	if (ip6_parse_tlv(tlvprochopopt_lst, skb)) {
		skb->transport_header += (skb->transport_header[1] + 1) << 3;
		IP6CB(skb)->nhoff = sizeof(ipv6hdr);
		return 1;
	}
	return -1;
}

int ipv6_exthdrs_init(void)
{
	int ret = inet6_add_protocol(&rthdr_protocol, NEXTHDR_ROUTING);
	if (ret)
		return ret;
	ret = inet6_add_protocol(&destopt_protocol, NEXTHDR_DEST);
	if (ret)
		goto out_rthdr;
	ret = inet6_add_protocol(&nodata_protocol, NEXTHDR_NONE);
	if (ret)
		goto out_destopt;
	return 0;
out_destopt:
	inet6_del_protocol(&destopt_protocol, NEXTHDR_DEST);
out_rthdr:
	inet6_del_protocol(&rthdr_protocol, NEXTHDR_ROUTING);
	return ret;
}

void ipv6_exthdrs_exit(void)
{
	inet6_del_protocol(&nodata_protocol, NEXTHDR_NONE);
	inet6_del_protocol(&destopt_protocol, NEXTHDR_DEST);
	inet6_del_protocol(&rthdr_protocol, NEXTHDR_ROUTING);
}

}  // extern "C"
