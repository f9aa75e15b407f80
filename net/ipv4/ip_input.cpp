// IPv4 receive: header checks, the hand-off to the route cache, delivery to raw sockets, the
// upper protocols and the router-alert sockets.
#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp_flags.h>
#include <quorv/icmp.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/raw.h>
#include <quorv/route.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/xfrm_dst.h>

extern "C" {
// Carries a received IPv4 packet from the device layer to its consumer. ip_rcv checks the header
// and passes the pre-routing hook, then ip_rcv_finish attaches a route, applies options and calls
// dst_input. Packets for this host come to ip_local_deliver, which reassembles them and passes the
// local-in hook to ip_local_deliver_finish, where raw sockets and the protocol handler get them.
// These stages consume the skb whatever they return; ip_call_ra_chain consumes it just when it
// returns 1.
struct ip_ra_chain *ip_ra_chain;
// Guards the ip_ra_chain list. ip_call_ra_chain holds it for reading until the last raw_rcv, so
// writers must take it to remove an entry.
rwlock_t ip_ra_lock = __RW_LOCK_UNLOCKED(ip_ra_lock);
}

// Gives the caller a buffer of its own. The reference passed in is given up even when the clone
// fails and null comes back.
sk_buff *ip_skb_share_check(sk_buff *skb)
{
	if (!skb_shared(skb))
		return skb;
	sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
	kfree_skb(skb);
	return nskb;
}

int ip_skb_cow(sk_buff *skb, unsigned int headroom)
{
	int delta = 0;
	if (headroom < NET_SKB_PAD)
		headroom = NET_SKB_PAD;
	// Grows by whole pads: with a pad of 32, a request for 40 bytes where 16 are free has a delta
	// of 24, rounded up to 32. A cloned skb with enough room has delta 0 and is copied without
	// growing. Header pointers taken before the call may be stale afterwards.
	if ((int)headroom > skb_headroom(skb))
		delta = (int)headroom - skb_headroom(skb);
	if (delta || skb_cloned(skb))
		return pskb_expand_head(skb, (delta + NET_SKB_PAD - 1) & ~(NET_SKB_PAD - 1), 0, GFP_ATOMIC);
	return 0;
}

// Pointers are nulled because a resubmitted packet can come here more than once with the same skb.
void ip_nf_reset(sk_buff *skb)
{
	if (skb->nfct) {
		nf_conntrack_destroy(skb->nfct);
		skb->nfct = nullptr;
	}
	if (skb->nfct_reasm) {
		kfree_skb(skb->nfct_reasm);
		skb->nfct_reasm = nullptr;
	}
	skb->nf_bridge = nullptr;
}

extern "C" {

int ip_call_ra_chain(sk_buff *skb)
{
	u8 protocol = ip_hdr(skb)->protocol;
	net_device *dev = skb->dev;
	sock *last = nullptr;

	read_lock(&ip_ra_lock);
	for (struct ip_ra_chain *ra = ip_ra_chain; ra; ra = ra->next) {
		sock *sk = ra->sk;
		if (!sk || inet_sk(sk)->num != protocol ||
		    (sk->__sk_common.skc_bound_dev_if && sk->__sk_common.skc_bound_dev_if != dev->ifindex) ||
		    sock_net(sk) != dev_net(dev))
			continue;
		// Reassembly waits until a socket wants the packet. After it succeeds the fragment bits
		// are clear, so further matches skip this step.
		if (ntohs(ip_hdr(skb)->frag_off) & (IP_MF | IP_OFFSET)) {
			// Nonzero means the fragment was queued or dropped; either way it is consumed, hence
			// the return of 1.
			if (ip_defrag(skb, IP_DEFRAG_CALL_RA_CHAIN)) {
				read_unlock(&ip_ra_lock);
				return 1;
			}
		}
		// Delivery lags one socket behind, so the final match gets the original: three matches
		// cost two clones. If a clone fails, that socket misses the packet and the rest still get
		// theirs.
		if (last) {
			sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
			if (skb2)
				raw_rcv(last, skb2);
		}
		last = sk;
	}
	if (last) {
		raw_rcv(last, skb);
		read_unlock(&ip_ra_lock);
		return 1;
	}
	read_unlock(&ip_ra_lock);
	return 0;
}

int ip_local_deliver_finish(sk_buff *skb)
{
	net *net = dev_net(skb->dev);

	// Releases the tie to a previous owner before the packet is handed to a receiving socket.
	if (skb->destructor)
		skb_orphan(skb);
	// Moves data past the IP header and options; ip_hdr still works because it goes by
	// network_header.
	skb_pull(skb, ip_hdrlen(skb));
	skb->transport_header = skb->data;

	int protocol = ip_hdr(skb)->protocol;
	for (;;) {
		// Raw sockets are served before the protocol handler; the result matters when no handler
		// exists, to tell a delivered packet from an unknown protocol.
		int raw = raw_local_deliver(skb, protocol);
		const net_protocol *ipprot = inet_protos[protocol & (MAX_INET_PROTOS - 1)];
		if (ipprot) {
			if (net != &init_net && !ipprot->netns_ok) {
				if (net_ratelimit())
					printk("%s: proto %d isn't netns-ready\n", "ip_local_deliver_finish",
					       protocol);
				kfree_skb(skb);
				return 0;
			}
			if (!ipprot->no_policy) {
				if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
					kfree_skb(skb);
					return 0;
				}
				ip_nf_reset(skb);
			}
			int ret = ipprot->handler(skb);
			// A negative result names another protocol to try on the same skb: -6 sends it round
			// again as protocol 6. Zero or more means the handler has taken the skb.
			if (ret < 0) {
				protocol = -ret;
				continue;
			}
			IP_INC_STATS_BH(net, IPSTATS_MIB_INDELIVERS);
			return 0;
		}
		if (raw) {
			IP_INC_STATS_BH(net, IPSTATS_MIB_INDELIVERS);
		} else if (xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
			// The ICMP error goes out just for packets the policy admits; others vanish without a
			// reply.
			IP_INC_STATS_BH(net, IPSTATS_MIB_INUNKNOWNPROTOS);
			icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0);
		}
		kfree_skb(skb);
		return 0;
	}
}

int ip_local_deliver(sk_buff *skb)
{
	// Don't-fragment alone (0x4000) is outside the mask 0x3FFF, so such a packet goes straight on.
	if (ntohs(ip_hdr(skb)->frag_off) & (IP_MF | IP_OFFSET)) {
		if (ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER))
			return 0;
	}
	return NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, skb->dev, nullptr, ip_local_deliver_finish);
}

}  // extern "C"

namespace {

// Parses the options of a received header and applies a source route; true to go on.
bool ip_rcv_options(sk_buff *skb)
{
	net_device *dev = skb->dev;

	// Parsing writes into the header, so a cloned skb must get private data first.
	if (ip_skb_cow(skb, (unsigned)skb_headroom(skb))) {
		IP_INC_STATS_BH(dev_net(dev), IPSTATS_MIB_INDISCARDS);
		return false;
	}
	// Read after the copy above, which may have moved the header.
	iphdr *iph = ip_hdr(skb);
	ip_options *opt = &IPCB(skb)->opt;
	// Must be set before compiling, which walks just this many bytes: an ihl of 15 gives 60 - 20 =
	// 40.
	opt->optlen = (unsigned char)(iph->ihl * 4 - sizeof(iphdr));
	if (ip_options_compile(dev_net(dev), opt, skb)) {
		IP_INC_STATS_BH(dev_net(dev), IPSTATS_MIB_INHDRERRORS);
		return false;
	}
	if (opt->srr) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev && !in_dev_conf_and(in_dev, IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE)) {
			if (in_dev_conf_or(in_dev, IPV4_DEVCONF_LOG_MARTIANS) && net_ratelimit())
				printk(KERN_INFO "source route option %pI4 -> %pI4\n", &iph->saddr,
				       &iph->daddr);
			return false;
		}
		// May replace the route on the skb, which is why the caller reads the route type
		// afterwards.
		if (ip_options_rcv_srr(skb))
			return false;
	}
	return true;
}

}  // namespace

extern "C" {

int ip_rcv_finish(sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);

	// A packet that arrives with a route keeps it.
	if (!skb_dst(skb)) {
		int err = ip_route_input(skb, iph->daddr, iph->saddr, iph->tos, skb->dev);
		if (err) {
			if (err == -EHOSTUNREACH)
				IP_INC_STATS_BH(dev_net(skb->dev), IPSTATS_MIB_INADDRERRORS);
			else if (err == -ENETUNREACH)
				IP_INC_STATS_BH(dev_net(skb->dev), IPSTATS_MIB_INNOROUTES);
			goto drop;
		}
	}
	if (u32 tclassid = skb_dst(skb)->tclassid) {
		// The route's classes: the low byte counts what it carries out, the third in.
		rt_acct *st = per_cpu_ptr(ip_rt_acct, smp_processor_id());
		st[tclassid & 0xFF].o_packets++;
		st[tclassid & 0xFF].o_bytes += skb->len;
		st[(tclassid >> 16) & 0xFF].i_packets++;
		st[(tclassid >> 16) & 0xFF].i_bytes += skb->len;
	}
	// Options come after routing because record route, timestamp and source route read the
	// attached route.
	if (ip_hdr(skb)->ihl > 5 && !ip_rcv_options(skb))
		goto drop;
	{
		rtable *rt = skb_rtable(skb);
		if (rt->rt_type == RTN_MULTICAST) {
			IP_INC_STATS_BH(dev_net(rt->u.dst.dev), IPSTATS_MIB_INMCASTPKTS);
			IP_ADD_STATS_BH(dev_net(rt->u.dst.dev), IPSTATS_MIB_INMCASTOCTETS, skb->len);
		} else if (rt->rt_type == RTN_BROADCAST) {
			IP_INC_STATS_BH(dev_net(rt->u.dst.dev), IPSTATS_MIB_INBCASTPKTS);
			IP_ADD_STATS_BH(dev_net(rt->u.dst.dev), IPSTATS_MIB_INBCASTOCTETS, skb->len);
		}
	}
	return dst_input(skb);
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_rcv(sk_buff *skb, net_device *dev, packet_type *, net_device *)
{
	net *net = dev_net(dev);
	const iphdr *iph;
	unsigned int len;

	// Frames addressed to another host are dropped before they are counted as received.
	if (skb->pkt_type == PACKET_OTHERHOST)
		goto drop;
	IP_INC_STATS_BH(net, IPSTATS_MIB_INPKTS);
	IP_ADD_STATS_BH(net, IPSTATS_MIB_INOCTETS, skb->len);

	skb = ip_skb_share_check(skb);
	if (!skb) {
		IP_INC_STATS_BH(net, IPSTATS_MIB_INDISCARDS);
		return NET_RX_DROP;
	}
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		goto inhdr_error;
	skb->network_header = skb->data;
	// Read again after each pull, since pskb_may_pull may reallocate the data.
	iph = ip_hdr(skb);
	if (iph->ihl < 5 || iph->version != 4)
		goto inhdr_error;
	if (!pskb_may_pull(skb, iph->ihl * 4u))
		goto inhdr_error;
	skb->network_header = skb->data;
	iph = ip_hdr(skb);
	// Summing a correct header with its checksum field included gives 0.
	if (ip_fast_csum(iph, iph->ihl))
		goto inhdr_error;
	len = ntohs(iph->tot_len);
	if (skb->len < len) {
		IP_INC_STATS_BH(net, IPSTATS_MIB_INTRUNCATEDPKTS);
		goto drop;
	}
	if (len < iph->ihl * 4u)
		goto inhdr_error;
	// Cuts off link padding: a 40-byte datagram in a 46-byte Ethernet payload is trimmed to 40. A
	// hardware sum over all 46 bytes would no longer match, so it is discarded first.
	if (skb->len > len) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, len)) {
			IP_INC_STATS_BH(net, IPSTATS_MIB_INDISCARDS);
			goto drop;
		}
	}
	// Removes what lower layers left in the control block. Option parsing depends on it, as a
	// nonzero offset there reads as an option already seen.
	__builtin_memset(IPCB(skb), 0, sizeof(inet_skb_parm));
	skb_orphan(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, dev, nullptr, ip_rcv_finish);

// Header errors fall through to drop after being counted.
inhdr_error:
	IP_INC_STATS_BH(net, IPSTATS_MIB_INHDRERRORS);
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

// 0x0800 is the Ethernet type of IPv4.
packet_type ip_packet_type = {
	.type = htons(0x0800),
	.func = ip_rcv,
	.gso_segment = inet_gso_segment,
	.gso_send_check = inet_gso_send_check,
	.gro_receive = inet_gro_receive,
	.gro_complete = inet_gro_complete,
};

}  // extern "C"
