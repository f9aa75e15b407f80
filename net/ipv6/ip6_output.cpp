// IPv6 output: the route's output step with fragmentation to the path MTU (a corked datagram's
// buffers sent as the fragments when they fit), the neighbour hand over, the header of the
// messages the host sends itself, and the fragment identification shared by every sender.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/ip6_route.h>
#include <quorv/ip_steps.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/icmpv6.h>
#include <quorv/if_packet.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/ipv6_sock.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "ndisc_internal.h"

namespace {

constexpr u8 IPV6_PMTUDISC_PROBE = 3;

spinlock_t ip6_id_lock = __SPIN_LOCK_UNLOCKED(ip6_id_lock);
u32 ip6_ident = 1;

net *dst_net(dst_entry *dst) { return dev_net(dst->dev); }

void count(dst_entry *dst, int field) { IP6_INC_STATS(dst_net(dst), ip6_dst_idev(dst), field); }

int ip6_output_finish(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	if (dst->hh)
		return neigh_hh_output(dst->hh, skb);
	if (dst->neighbour)
		return dst->neighbour->output(skb);
	// A route that is no clone for one destination (one marked as having no next hop) has no
	// neighbour of its own: the packet goes on a short-lived route to its next hop's entry on
	// the device.
	auto *rt = (rt6_info *)dst;
	const in6_addr *nexthop = (rt->rt6i_flags & RTF_GATEWAY) ? &rt->rt6i_gateway : &ipv6_hdr(skb)->daddr;
	dst_entry *to_hop = icmp6_dst_alloc(dst->dev, nullptr, nexthop);
	if (to_hop && to_hop->neighbour) {
		skb_dst_drop(skb);
		skb_dst_set(skb, to_hop);
		return to_hop->neighbour->output(skb);
	}
	if (to_hop)
		dst_release(to_hop);
	count(dst, IPSTATS_MIB_OUTNOROUTES);
	kfree_skb(skb);
	return -EINVAL;
}

// Whether this host listens to the multicast packet it sends: a multicast router does, and
// so does a member of the group for the source, unless the sending socket said no.
bool loops_back(const sk_buff *skb, net_device *dev)
{
	if (dev->flags & IFF_LOOPBACK)
		return false;
	sock *sk = skb->sk;
	if (sk && sk->sk_family == AF_INET6 && !inet6_sk(sk)->mc_loop)
		return false;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	return (dev_net(dev)->ipv6.mroute6_sk && !(IP6CB(skb)->flags & IP6SKB_FORWARDED)) ||
	       ipv6_chk_mcast_addr(dev, &hdr->daddr, &hdr->saddr);
}

// A multicast copy for this host's own listeners goes back to the receive path, as IPv4's does.
int ip6_dev_loopback_xmit(sk_buff *newskb) { return ip_dev_loopback_xmit(newskb); }

int ip6_output2(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	skb->protocol = htons(ETH_P_IPV6);
	skb->dev = dst->dev;
	if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr)) {
		if (loops_back(skb, skb->dev)) {
			sk_buff *newskb = skb_clone(skb, GFP_ATOMIC);
			if (newskb)
				NF_HOOK(NFPROTO_IPV6, NF_INET_POST_ROUTING, newskb, nullptr, newskb->dev,
					ip6_dev_loopback_xmit);
			// A hop limit of 0 keeps the packet to this host's own listeners; one nobody
			// here hears goes out as it is.
			if (ipv6_hdr(skb)->hop_limit == 0) {
				count(dst, IPSTATS_MIB_OUTDISCARDS);
				kfree_skb(skb);
				return 0;
			}
		}
		IP6_INC_STATS(dst_net(dst), ip6_dst_idev(dst), IPSTATS_MIB_OUTMCASTPKTS);
		IP6_ADD_STATS_BH(dst_net(dst), ip6_dst_idev(dst), IPSTATS_MIB_OUTMCASTOCTETS, skb->len);
	}
	return NF_HOOK(NFPROTO_IPV6, NF_INET_POST_ROUTING, skb, nullptr, skb->dev, ip6_output_finish);
}

unsigned int route_mtu(dst_entry *dst) { return dst_metric(dst, RTAX_MTU); }

// The sending IPv6 socket, if the packet has one.
ipv6_pinfo *sender(const sk_buff *skb)
{
	sock *sk = skb->sk;
	return sk && sk->sk_family == AF_INET6 ? inet6_sk(sk) : nullptr;
}

// A socket probing the path sends up to its device's MTU, others to the route's path MTU.
unsigned int output_mtu(const sk_buff *skb, dst_entry *dst)
{
	ipv6_pinfo *np = sender(skb);
	if (np && np->pmtudisc == IPV6_PMTUDISC_PROBE)
		return dst->dev->mtu;
	return dst_metric(dst->path ? dst->path : dst, RTAX_MTU);
}

void set_frag(frag_hdr *fh, u8 nexthdr, int offset, bool more, __be32 id)
{
	fh->nexthdr = nexthdr;
	fh->reserved = 0;
	fh->frag_off = htons((u16)(offset | (more ? IP6_MF : 0)));
	fh->identification = id;
}

unsigned int skb_pagelen(const sk_buff *skb)
{
	unsigned int len = skb_headlen(skb);
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
		len += skb_shinfo(skb)->frags[i].size;
	return len;
}

// Whether the chained buffers the datagram builder laid out can go as the fragments
// themselves: whole multiples of 8 within the room, each with headroom for the headers.
// Checking hands each to the packet's socket; a refusal gives them back.
bool frag_list_fits(sk_buff *skb, unsigned int hlen, unsigned int mtu)
{
	unsigned int first = skb_pagelen(skb) - hlen;
	if (first > mtu || (first & 7) || skb_cloned(skb))
		return false;
	sk_buff *frag;
	for (frag = skb_shinfo(skb)->frag_list; frag; frag = frag->next) {
		if (frag->len > mtu || ((frag->len & 7) && frag->next) ||
		    skb_headroom(frag) < hlen + sizeof(frag_hdr) || skb_shared(frag))
			break;
		BUG_ON(frag->sk);
		if (skb->sk) {
			frag->sk = skb->sk;
			frag->destructor = sock_wfree;
		}
		skb->truesize -= frag->truesize;
	}
	if (!frag)
		return true;
	for (sk_buff *f = skb_shinfo(skb)->frag_list; f != frag; f = f->next) {
		f->sk = nullptr;
		f->destructor = nullptr;
		skb->truesize += f->truesize;
	}
	return false;
}

// Sends the packet and each chained buffer as one fragment, the unfragmentable headers
// copied in front of each.
int fragment_frag_list(sk_buff *skb, int hlen, u8 nexthdr, u8 *prevhdr, int (*output)(sk_buff *))
{
	dst_entry *dst = skb_dst(skb);
	sk_buff *frag = skb_shinfo(skb)->frag_list;
	skb_shinfo(skb)->frag_list = nullptr;
	*prevhdr = NEXTHDR_FRAGMENT;
	u8 *tmp_hdr = (u8 *)kmemdup(skb->network_header, (size_t)hlen, GFP_ATOMIC);
	if (!tmp_hdr) {
		count(dst, IPSTATS_MIB_FRAGFAILS);
		kfree_skb(skb);
		while (frag) {
			sk_buff *next = frag->next;
			kfree_skb(frag);
			frag = next;
		}
		return -ENOMEM;
	}
	skb_pull(skb, (unsigned)hlen);
	auto *fh = (frag_hdr *)skb_push(skb, sizeof(frag_hdr));
	skb->network_header = skb_push(skb, (unsigned)hlen);
	memcpy(skb->network_header, tmp_hdr, (size_t)hlen);
	ipv6_select_ident(fh);
	__be32 frag_id = fh->identification;
	set_frag(fh, nexthdr, 0, true, frag_id);
	unsigned int first_len = skb_pagelen(skb);
	skb->data_len = first_len - skb_headlen(skb);
	skb->len = first_len;
	ipv6_hdr(skb)->payload_len = htons((u16)(first_len - sizeof(ipv6hdr)));
	dst_hold(dst);

	int offset = 0, err;
	for (;;) {
		// The next fragment is made ready before this one goes.
		if (frag) {
			frag->ip_summed = CHECKSUM_NONE;
			frag->transport_header = frag->data;
			fh = (frag_hdr *)skb_push(frag, sizeof(frag_hdr));
			frag->network_header = skb_push(frag, (unsigned)hlen);
			memcpy(frag->network_header, tmp_hdr, (size_t)hlen);
			offset += (int)(skb->len - (unsigned)hlen - sizeof(frag_hdr));
			set_frag(fh, nexthdr, offset, frag->next != nullptr, frag_id);
			ipv6_hdr(frag)->payload_len = htons((u16)(frag->len - sizeof(ipv6hdr)));
			ip6_copy_metadata(frag, skb);
		}
		err = output(skb);
		if (!err)
			count(dst, IPSTATS_MIB_FRAGCREATES);
		if (err || !frag)
			break;
		skb = frag;
		frag = skb->next;
		skb->next = nullptr;
	}
	kfree(tmp_hdr);
	if (!err) {
		count(dst, IPSTATS_MIB_FRAGOKS);
		dst_release(dst);
		return 0;
	}
	while (frag) {
		sk_buff *next = frag->next;
		kfree_skb(frag);
		frag = next;
	}
	count(dst, IPSTATS_MIB_FRAGFAILS);
	dst_release(dst);
	return err;
}

// Copies the payload into new fragments of at most mtu bytes, multiples of 8 but the last.
int fragment_by_copy(sk_buff *skb, int hlen, u8 nexthdr, u8 *prevhdr, unsigned int mtu, int (*output)(sk_buff *))
{
	dst_entry *dst = skb_dst(skb);
	net_device *dev = dst->dev;
	int err = 0;
	unsigned int left = skb->len - (unsigned)(skb->data - skb->network_header) - (unsigned)hlen;
	int ptr = (int)(skb->network_header - skb->data) + hlen;
	int offset = 0;
	unsigned int hroom = LL_RESERVED_SPACE(dev);
	__be32 frag_id = 0;
	*prevhdr = NEXTHDR_FRAGMENT;

	while (left > 0) {
		unsigned int len = left;
		if (len > mtu)
			len = mtu;
		if (len < left)
			len &= ~7u;

		sk_buff *frag = alloc_skb(len + (unsigned)hlen + sizeof(frag_hdr) + hroom + (unsigned)dev->needed_tailroom,
					  GFP_ATOMIC);
		if (!frag) {
			if (net_msg_warn)
				printk(KERN_INFO "IPv6: frag: no memory for new fragment!\n");
			count(dst, IPSTATS_MIB_FRAGFAILS);
			err = -ENOMEM;
			goto fail;
		}
		ip6_copy_metadata(frag, skb);
		skb_reserve(frag, (int)hroom);
		skb_put(frag, len + (unsigned)hlen + sizeof(frag_hdr));
		frag->network_header = frag->data;
		auto *fh = (frag_hdr *)(frag->data + hlen);
		frag->transport_header = (unsigned char *)(fh + 1);
		if (skb->sk)
			skb_set_owner_w(frag, skb->sk);

		memcpy(frag->network_header, skb->network_header, (size_t)hlen);
		if (!frag_id) {
			ipv6_select_ident(fh);
			frag_id = fh->identification;
		}
		set_frag(fh, nexthdr, offset, left - len > 0, frag_id);
		if (skb_copy_bits(skb, ptr, frag->transport_header, (int)len))
			BUG();
		left -= len;
		ipv6_hdr(frag)->payload_len = htons((u16)(frag->len - sizeof(ipv6hdr)));
		ptr += (int)len;
		offset += (int)len;

		err = output(frag);
		if (err) {
			count(dst, IPSTATS_MIB_FRAGFAILS);
			goto fail;
		}
		count(dst, IPSTATS_MIB_FRAGCREATES);
	}
	count(dst, IPSTATS_MIB_FRAGOKS);
	kfree_skb(skb);
	return 0;
fail:
	kfree_skb(skb);
	return err;
}

}  // namespace

extern "C" {

void ipv6_select_ident(frag_hdr *fhdr)
{
	spin_lock_bh(&ip6_id_lock);
	fhdr->identification = htonl(ip6_ident);
	if (++ip6_ident == 0)
		ip6_ident = 1;
	spin_unlock_bh(&ip6_id_lock);
}

void ip6_copy_metadata(sk_buff *to, sk_buff *from) { skb_copy_frag_metadata(to, from); }

int ip6_find_1stfragopt(sk_buff *skb, u8 **nexthdr)
{
	unsigned int offset = sizeof(ipv6hdr);
	auto *exthdr = (ipv6_opt_hdr *)(ipv6_hdr(skb) + 1);
	unsigned int packet_len = (unsigned int)(skb->tail - skb->network_header);
	bool found_rhdr = false;

	*nexthdr = &ipv6_hdr(skb)->nexthdr;
	// Both bytes of a header's start must be there to step over it.
	while (offset + 2 <= packet_len) {
		switch (**nexthdr) {
		case NEXTHDR_HOP:
			break;
		case NEXTHDR_ROUTING:
			found_rhdr = true;
			break;
		case NEXTHDR_DEST:
			if (ipv6_find_tlv(skb, (int)offset, IPV6_TLV_HAO) >= 0)
				break;
			if (found_rhdr)
				return (int)offset;
			break;
		default:
			return (int)offset;
		}
		offset += (exthdr->hdrlen + 1u) << 3;
		*nexthdr = &exthdr->nexthdr;
		exthdr = (ipv6_opt_hdr *)(skb->network_header + offset);
	}
	return (int)offset;
}
EXPORT_SYMBOL(ip6_find_1stfragopt);

int ip6_fragment(sk_buff *skb, int (*output)(sk_buff *))
{
	dst_entry *dst = skb_dst(skb);
	net_device *dev = dst->dev;
	u8 *prevhdr;
	int hlen = ip6_find_1stfragopt(skb, &prevhdr);
	u8 nexthdr = *prevhdr;
	unsigned int mtu = output_mtu(skb, dst);

	// The unfragmentable part must be in the buffer, and room must be left for data.
	if (hlen < (int)sizeof(ipv6hdr) || (unsigned)hlen > skb_headlen(skb) + (skb->data - skb->network_header) ||
	    mtu < (unsigned)hlen + sizeof(frag_hdr) + 8) {
		count(dst, IPSTATS_MIB_FRAGFAILS);
		kfree_skb(skb);
		return -EINVAL;
	}
	if (!skb->local_df) {
		skb->dev = dev;
		icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, htonl(mtu), dev);
		count(dst, IPSTATS_MIB_FRAGFAILS);
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	ipv6_pinfo *np = sender(skb);
	if (np && np->frag_size && np->frag_size < mtu && np->frag_size >= (unsigned)hlen + sizeof(frag_hdr) + 8)
		mtu = np->frag_size;
	mtu -= (unsigned)hlen + sizeof(frag_hdr);

	if (skb_shinfo(skb)->frag_list && skb->data == skb->network_header &&
	    frag_list_fits(skb, (unsigned)hlen, mtu))
		return fragment_frag_list(skb, hlen, nexthdr, prevhdr, output);
	return fragment_by_copy(skb, hlen, nexthdr, prevhdr, mtu, output);
}

int ip6_output(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	inet6_dev *idev = ip6_dst_idev(dst);
	if (idev && idev->cnf.disable_ipv6) {
		count(dst, IPSTATS_MIB_OUTDISCARDS);
		kfree_skb(skb);
		return 0;
	}
	if ((skb->len > output_mtu(skb, dst) && !skb_is_gso(skb)) ||
	    (dst_metric(dst, RTAX_FEATURES) & RTAX_FEATURE_ALLFRAG))
		return ip6_fragment(skb, ip6_output2);
	return ip6_output2(skb);
}

int ip6_nd_hdr(sock *sk, sk_buff *skb, net_device *dev, const in6_addr *saddr, const in6_addr *daddr, int proto,
	       int len)
{
	skb->protocol = htons(ETH_P_IPV6);
	skb->dev = dev;
	skb->network_header = skb->tail;
	auto *hdr = (ipv6hdr *)skb_put(skb, sizeof(ipv6hdr));
	*(__be32 *)hdr = htonl(0x60000000);
	hdr->payload_len = htons((u16)len);
	hdr->nexthdr = (u8)proto;
	hdr->hop_limit = (u8)inet6_sk(sk)->hop_limit;
	hdr->saddr = *saddr;
	hdr->daddr = *daddr;
	return 0;
}

int ip6_xmit(sock *sk, sk_buff *skb, flowi *fl, ipv6_txoptions *opt, int ipfragok)
{
	dst_entry *dst = skb_dst(skb);
	net *net = dst_net(dst);
	ipv6_pinfo *np = sk ? inet6_sk(sk) : nullptr;
	auto *first_hop = (in6_addr *)fl->nl_u.ip6_u.daddr;
	u8 proto = fl->proto;
	unsigned int seg_len = skb->len;
	if (opt) {
		seg_len += opt->opt_nflen + opt->opt_flen;
		unsigned int head_room = opt->opt_nflen + opt->opt_flen + sizeof(ipv6hdr) + LL_RESERVED_SPACE(dst->dev);
		if (skb_headroom(skb) < head_room) {
			sk_buff *skb2 = skb_realloc_headroom(skb, head_room);
			kfree_skb(skb);
			if (!skb2) {
				count(dst, IPSTATS_MIB_OUTDISCARDS);
				return -ENOBUFS;
			}
			skb = skb2;
			if (sk)
				skb_set_owner_w(skb, sk);
		}
		if (opt->opt_flen)
			ipv6_push_frag_opts(skb, opt, &proto);
		if (opt->opt_nflen)
			ipv6_push_nfrag_opts(skb, opt, &proto, &first_hop);
	}
	skb->network_header = skb_push(skb, sizeof(ipv6hdr));
	if (ipfragok)
		skb->local_df = 1;
	int hlimit = np ? np->hop_limit : -1;
	if (hlimit < 0)
		hlimit = ip6_dst_hoplimit(dst);
	u32 tclass = np ? np->tclass : 0;
	ipv6hdr *hdr = ipv6_hdr(skb);
	*(__be32 *)hdr = htonl(0x60000000 | tclass << 20) | fl->nl_u.ip6_u.flowlabel;
	hdr->payload_len = htons((u16)seg_len);
	hdr->nexthdr = proto;
	hdr->hop_limit = (u8)hlimit;
	hdr->saddr = *(in6_addr *)fl->nl_u.ip6_u.saddr;
	hdr->daddr = *first_hop;
	if (sk) {
		skb->priority = sk->sk_priority;
		skb->mark = sk->sk_mark;
	}
	unsigned int mtu = route_mtu(dst);
	if (skb->len <= mtu || skb->local_df || skb_is_gso(skb)) {
		count(dst, IPSTATS_MIB_OUTPKTS);
		IP6_ADD_STATS_BH(net, ip6_dst_idev(dst), IPSTATS_MIB_OUTOCTETS, skb->len);
		return NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, dst->dev, dst_output);
	}
	if (net_ratelimit())
		printk(KERN_DEBUG "IPv6: sending pkt_too_big to self\n");
	skb->dev = dst->dev;
	icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, htonl(mtu), skb->dev);
	count(dst, IPSTATS_MIB_FRAGFAILS);
	kfree_skb(skb);
	return -EMSGSIZE;
}

int __ip6_local_out(sk_buff *skb)
{
	unsigned int len = skb->len - sizeof(ipv6hdr);
	// A jumbogram carries its length in an option.
	ipv6_hdr(skb)->payload_len = htons((u16)(len > IPV6_MAXPLEN ? 0 : len));
	return nf_hook_thresh(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, skb_dst(skb)->dev, dst_output,
			      NF_IP_PRI_FIRST);
}

int ip6_local_out(sk_buff *skb)
{
	int err = __ip6_local_out(skb);
	if (err == 1)
		err = dst_output(skb);
	return err;
}

}  // extern "C"
