// Multicast forwarding: packets of a known (source, group) go out on every vif whose
// threshold their TTL passes, unknown ones wait for the daemon, and PIM registers arrive on
// the register interface.
#include "ipmr_internal.h"

#include <asm/checksum.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/igmp.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_steps.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/raw.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/string.h>

namespace {

constexpr __be32 PIM_V1_VERSION = htonl(0x10000000);
constexpr u8 PIM_V1_REGISTER = 1;

// Last step once the netfilter hook has accepted the packet. A tunnelled packet has optlen 0 here
// because ip_encap cleared its control block, so the inner options are not processed again.
int ipmr_forward_finish(sk_buff *skb)
{
	IP_INC_STATS_BH(dev_net(skb_dst(skb)->dev), IPSTATS_MIB_OUTFORWDATAGRAMS);
	if (IPCB(skb)->opt.optlen)
		ip_forward_options(skb);
	return dst_output(skb);
}

// The outer header of a vif's tunnel.
void ip_encap(sk_buff *skb, __be32 saddr, __be32 daddr)
{
	// old remains usable after the push, which only extends the data into headroom that
	// ipmr_queue_xmit has reserved.
	const iphdr *old = ip_hdr(skb);
	skb_push(skb, sizeof(iphdr));
	skb->transport_header = skb->network_header;
	skb->network_header = skb->data;
	iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = old->tos;
	iph->ttl = old->ttl;
	iph->frag_off = 0;
	iph->daddr = daddr;
	iph->saddr = saddr;
	iph->protocol = IPPROTO_IPIP;
	iph->tot_len = htons((u16)skb->len);
	__ip_select_ident(iph, skb_dst(skb), 0);
	ip_send_check(iph);
	// The control block described the inner header, and the outer one has no options.
	// IPSKB_FORWARDED has to be set after this, or it would be wiped.
	memset(IPCB(skb), 0, sizeof(*IPCB(skb)));
	ip_nf_reset(skb);
}

// Sends skb out of one vif and consumes it on every path. The caller passes a clone if it still
// needs the packet.
void ipmr_queue_xmit(net *net, sk_buff *skb, int vifi)
{
	vif_device *vif = &net->ipv4.vif_table[vifi];
	iphdr *iph = ip_hdr(skb);
	if (!vif->dev)
		goto out_free;
	// Nothing is transmitted on a register vif: the daemon gets a copy with the whole packet, and
	// skb itself is freed.
	if (vif->flags & VIFF_REGISTER) {
		vif->pkt_out++;
		vif->bytes_out += skb->len;
		vif->dev->stats.tx_bytes += skb->len;
		vif->dev->stats.tx_packets++;
		ipmr_cache_report(net, skb, vifi, IGMPMSG_WHOLEPKT);
		goto out_free;
	}
	{
		bool tunnel = vif->flags & VIFF_TUNNEL;
		flowi fl;
		memset(&fl, 0, sizeof(fl));
		fl.oif = vif->link;
		// A tunnel is routed by its endpoints, a plain vif by the group address; either way the
		// lookup is bound to vif->link.
		fl.fl4_dst = tunnel ? vif->remote : iph->daddr;
		fl.fl4_src = tunnel ? vif->local : 0;
		fl.fl4_tos = iph->tos & 0x1e;
		fl.proto = IPPROTO_IPIP;
		rtable *rt;
		// Success yields a reference on rt. Each later exit must put it, until skb_dst_set hands
		// it to the packet.
		if (ip_route_output_key(net, &rt, &fl))
			goto out_free;
		net_device *dev = rt->u.dst.dev;
		unsigned int encap = tunnel ? sizeof(iphdr) : 0;
		// The outer header counts too: 1490 bytes into a tunnel over an MTU of 1500 make 1510, so
		// the packet is dropped if DF is set.
		if (skb->len + encap > dst_metric(&rt->u.dst, RTAX_MTU) && (iph->frag_off & htons(IP_DF))) {
			// No ICMP: the sender cannot act on a multicast refusal.
			IP_INC_STATS_BH(dev_net(dev), IPSTATS_MIB_FRAGFAILS);
			ip_rt_put(rt);
			goto out_free;
		}
		encap += LL_RESERVED_SPACE(dev) + rt->u.dst.header_len;
		if (ip_skb_cow(skb, encap)) {
			ip_rt_put(rt);
			goto out_free;
		}
		vif->pkt_out++;
		vif->bytes_out += skb->len;
		skb_dst_drop(skb);
		skb_dst_set(skb, &rt->u.dst);
		// Making headroom may have moved the header, so the earlier pointer is stale.
		iph = ip_hdr(skb);
		// Adjusts the checksum for a TTL one lower without summing the header again. In network
		// order, 0xff00 + 0x0100 gives 0x10000; adding the carry gives 0x10001, which is stored as
		// 0x0001.
		u32 check = (u32)iph->check + (u32)htons(0x0100);
		iph->check = (__sum16)(check + (check >= 0xffff));
		iph->ttl--;
		if (tunnel) {
			ip_encap(skb, vif->local, vif->remote);
			vif->dev->stats.tx_packets++;
			vif->dev->stats.tx_bytes += skb->len;
		}
		// ip_mr_input recognises a looped-back copy by this flag and does not forward it again.
		IPCB(skb)->flags |= IPSKB_FORWARDED;
		NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, dev, ipmr_forward_finish);
		return;
	}
out_free:
	kfree_skb(skb);
}

// A wrong-vif upcall at most every three seconds, when asserts are on.
void wrong_vif(net *net, sk_buff *skb, mfc_cache *cache)
{
	// Each wrong arrival is counted; only the upcall below is rate limited.
	cache->mfc_un.res.wrong_if++;
	int true_vifi = ipmr_find_vif(net, skb->dev);
	// Without PIM, the arrival vif must also be one this entry forwards to (threshold below 255).
	// With PIM that condition is waived.
	if (true_vifi >= 0 && net->ipv4.mroute_do_assert &&
	    (net->ipv4.mroute_do_pim || cache->mfc_un.res.ttls[true_vifi] < 255) &&
	    time_after(jiffies, cache->mfc_un.res.last_assert + MFC_ASSERT_THRESH)) {
		cache->mfc_un.res.last_assert = jiffies;
		ipmr_cache_report(net, skb, true_vifi, IGMPMSG_WRONGVIF);
	}
}

// The inner packet of a register, delivered as if it arrived on the register interface.
int __pim_rcv(sk_buff *skb, unsigned int pimlen)
{
	net *net = dev_net(skb->dev);
	auto *encap = (iphdr *)(skb->data + pimlen);
	// The inner packet has to fit: with pimlen 8 and an inner tot_len of 100, skb must hold at
	// least 108 bytes.
	if (!ipv4_is_multicast(encap->daddr) || encap->tot_len == 0 ||
	    ntohs(encap->tot_len) + pimlen > skb->len)
		return 1;
	net_device *reg_dev = nullptr;
	read_lock(&mrt_lock);
	if (net->ipv4.mroute_reg_vif_num >= 0)
		reg_dev = net->ipv4.vif_table[net->ipv4.mroute_reg_vif_num].dev;
	// The vif may be deleted once the lock is released, so the device is held before that.
	if (reg_dev)
		dev_hold(reg_dev);
	read_unlock(&mrt_lock);
	if (!reg_dev)
		return 1;
	pim_register_deliver(skb, encap, reg_dev, htons(ETH_P_IP));
	return 0;
}

}  // namespace

extern "C" {

// With local zero skb is consumed; otherwise only clones are sent and the caller keeps skb.
int ip_mr_forward(sk_buff *skb, mfc_cache *cache, int local)
{
	net *net = dev_net(skb->dev);
	int vif = cache->mfc_parent;
	cache->mfc_un.res.pkt++;
	cache->mfc_un.res.bytes += skb->len;

	if (vif >= MAXVIFS || net->ipv4.vif_table[vif].dev != skb->dev) {
		// A packet of this host on another interface is not the daemon's business.
		if (skb_rtable(skb)->fl.iif != 0)
			wrong_vif(net, skb, cache);
		goto dont_forward;
	}
	net->ipv4.vif_table[vif].pkt_in++;
	net->ipv4.vif_table[vif].bytes_in += skb->len;
	{
		int psend = -1;
		// psend trails one match behind, so the last match can take the original instead of a
		// clone. With thresholds 1 on vif 1 and 5 on vif 3, TTL 10 first selects vif 3; reaching
		// vif 1 sends a clone to 3, and the original goes to 1. A TTL equal to the threshold does
		// not pass.
		for (int ct = cache->mfc_un.res.maxvif - 1; ct >= cache->mfc_un.res.minvif; ct--) {
			if (ip_hdr(skb)->ttl <= cache->mfc_un.res.ttls[ct])
				continue;
			if (psend != -1) {
				if (sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC))
					ipmr_queue_xmit(net, skb2, psend);
			}
			psend = ct;
		}
		if (psend != -1) {
			if (!local) {
				ipmr_queue_xmit(net, skb, psend);
				return 0;
			}
			if (sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC))
				ipmr_queue_xmit(net, skb2, psend);
		}
	}
dont_forward:
	if (!local)
		kfree_skb(skb);
	return 0;
}

int ip_mr_input(sk_buff *skb)
{
	net *net = dev_net(skb->dev);
	bool local = skb_rtable(skb)->rt_flags & RTCF_LOCAL;

	if (IPCB(skb)->flags & IPSKB_FORWARDED) {
		// Our own forwarded copy came back.
		if (local)
			return ip_local_deliver(skb);
		kfree_skb(skb);
		return 0;
	}
	if (!local) {
		if (IPCB(skb)->opt.router_alert) {
			if (ip_call_ra_chain(skb))
				return 0;
		} else if (ip_hdr(skb)->protocol == IPPROTO_IGMP) {
			// The daemon hears IGMP of groups this host has not joined.
			read_lock(&mrt_lock);
			if (sock *sk = net->ipv4.mroute_sk) {
				ip_nf_reset(skb);
				raw_rcv(sk, skb);
				read_unlock(&mrt_lock);
				return 0;
			}
			read_unlock(&mrt_lock);
		}
	}

	// Held from the lookup to the last use of the entry, because ipmr_mfc_delete frees entries
	// after taking the write side.
	read_lock(&mrt_lock);
	mfc_cache *cache = ipmr_cache_find(net, ip_hdr(skb)->saddr, ip_hdr(skb)->daddr);
	if (!cache) {
		if (local) {
			// Local delivery consumes skb, so the clone that is to wait for the daemon is made
			// first. If cloning fails, the local copy is still delivered.
			sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
			ip_local_deliver(skb);
			if (!skb2) {
				read_unlock(&mrt_lock);
				return -ENOBUFS;
			}
			skb = skb2;
		}
		int vif = ipmr_find_vif(net, skb->dev);
		if (vif >= 0) {
			int err = ipmr_cache_unresolved(net, vif, skb);
			read_unlock(&mrt_lock);
			return err;
		}
		read_unlock(&mrt_lock);
		kfree_skb(skb);
		return -ENODEV;
	}
	// A nonzero local leaves skb intact for the delivery after the unlock.
	ip_mr_forward(skb, cache, local);
	read_unlock(&mrt_lock);
	if (local)
		return ip_local_deliver(skb);
	return 0;
}

int pim_rcv_v1(sk_buff *skb)
{
	// Covers both the register header read here and the inner IP header that __pim_rcv reads.
	// skb->data is taken afterwards, since pulling can move it.
	if (!pskb_may_pull(skb, sizeof(igmphdr) + sizeof(iphdr)))
		goto drop;
	{
		auto *pim = (igmphdr *)skb->data;
		if (!dev_net(skb->dev)->ipv4.mroute_do_pim || pim->group != PIM_V1_VERSION ||
		    pim->code != PIM_V1_REGISTER)
			goto drop;
	}
	if (__pim_rcv(skb, sizeof(igmphdr)) == 0)
		return 0;
drop:
	kfree_skb(skb);
	return 0;
}

// Consumes skb in all cases and returns 0 even for a dropped message.
int pim_rcv(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(pimreghdr) + sizeof(iphdr)))
		goto drop;
	{
		auto *pim = (pimreghdr *)skb->data;
		// A null register carries no packet to deliver, so it is dropped here.
		if (pim->type != ((PIM_VERSION << 4) | PIM_REGISTER) || (pim->flags & htonl(PIM_NULL_REGISTER)))
			goto drop;
		// The checksum covers the header alone, or (by some senders) the whole message.
		if (csum_fold(csum_partial(pim, sizeof(*pim), 0)) &&
		    csum_fold(skb_checksum(skb, 0, skb->len, 0)))
			goto drop;
	}
	if (__pim_rcv(skb, sizeof(pimreghdr)) == 0)
		return 0;
drop:
	kfree_skb(skb);
	return 0;
}

}  // extern "C"
