// IPv4's helpers for packet filters and queues: transport checksums with the pseudo-header,
// route lookups for a flow, and routing a locally sent packet again (through its IPsec bundle)
// when a hook or a queue changed its addresses, type of service or mark.
#include <asm/checksum.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/flow.h>
#include <quorv/gfp.h>
#include <quorv/inet_sock.h>
#include <quorv/init.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/netfilter_ipv4.h>
#include <quorv/route.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/xfrm_dst.h>

namespace {

// The routing key a packet queued at local output is saved with.
struct ip_rt_info {
	__be32 daddr;
	__be32 saddr;
	u8 tos;
	u32 mark;
};

ip_rt_info *rt_info_of(const nf_queue_entry *entry) { return (ip_rt_info *)(entry + 1); }

constexpr u8 RT_TOS_MASK = 0x1E;

// The sum a transport checksum starts from: the pseudo-header, or nothing for protocol 0.
__wsum pseudo_header(const sk_buff *skb, unsigned int dataoff, u8 protocol)
{
	if (!protocol)
		return 0;
	const iphdr *iph = ip_hdr(skb);
	return csum_tcpudp_nofold(iph->saddr, iph->daddr, (unsigned short)(skb->len - dataoff), protocol, 0);
}

// The payload's folded sum over len bytes after dataoff: 0 when it holds.
__sum16 software_check(sk_buff *skb, unsigned int dataoff, unsigned int len, u8 protocol)
{
	return csum_fold(skb_checksum(skb, (int)dataoff, (int)len, pseudo_header(skb, dataoff, protocol)));
}

// A hardware sum (from the data pointer on) checked against the payload after dataoff.
bool hardware_sum_holds(sk_buff *skb, unsigned int dataoff, u8 protocol)
{
	__wsum rest = csum_sub(skb->csum, skb_checksum(skb, 0, (int)dataoff, 0));
	return !csum_fold(csum_add(rest, pseudo_header(skb, dataoff, protocol)));
}

const nf_csum_family nf_ip_csum = {
	.hardware_sum_holds = hardware_sum_holds,
	.software_check = software_check,
};

int headroom_for_device(sk_buff *skb)
{
	int hh_len = skb_dst(skb)->dev->hard_header_len;
	if (skb_headroom(skb) < hh_len && pskb_expand_head(skb, hh_len - skb_headroom(skb), 0, GFP_ATOMIC))
		return -1;
	return 0;
}

int nf_ip_route(void **dst, flowi *fl)
{
	rtable *rt;
	int err = ip_route_output_key(&init_net, &rt, fl);
	*dst = err ? nullptr : &rt->u.dst;
	return err;
}

void nf_ip_saveroute(const sk_buff *skb, nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return;
	const iphdr *iph = ip_hdr(skb);
	ip_rt_info *rt_info = rt_info_of(entry);
	rt_info->tos = iph->tos;
	rt_info->daddr = iph->daddr;
	rt_info->saddr = iph->saddr;
	rt_info->mark = skb->mark;
}

int nf_ip_reroute(sk_buff *skb, const nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return 0;
	const iphdr *iph = ip_hdr(skb);
	const ip_rt_info *rt_info = rt_info_of(entry);
	if (iph->tos != rt_info->tos || iph->daddr != rt_info->daddr || iph->saddr != rt_info->saddr ||
	    skb->mark != rt_info->mark)
		return ip_route_me_harder(skb, RTN_UNSPEC);
	return 0;
}

const struct nf_afinfo nf_ip_afinfo = {
	.family = AF_INET,
	.checksum = nf_ip_checksum,
	.checksum_partial = nf_ip_checksum_partial,
	.route = nf_ip_route,
	.saveroute = nf_ip_saveroute,
	.reroute = nf_ip_reroute,
	.route_key_size = sizeof(ip_rt_info),
};

}  // namespace

extern "C" {

__sum16 nf_ip_checksum(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol)
{
	return nf_csum_verify(skb, hook, dataoff, protocol, &nf_ip_csum);
}

__sum16 nf_ip_checksum_partial(sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
			       u8 protocol)
{
	return nf_csum_verify_partial(skb, hook, dataoff, len, protocol, &nf_ip_csum);
}

int ip_route_me_harder(sk_buff *skb, unsigned int addr_type)
{
	const iphdr *iph = ip_hdr(skb);
	net *net = dev_net(skb_dst(skb)->dev);
	sock *sk = skb->sk;
	bool transparent = sk && inet_sk(sk)->transparent;
	unsigned int type = transparent ? (unsigned int)RTN_LOCAL : inet_addr_type(net, iph->saddr);
	if (addr_type == RTN_UNSPEC)
		addr_type = type;
	rtable *rt;
	if (addr_type == RTN_LOCAL) {
		flowi fl{};
		fl.fl4_dst = iph->daddr;
		if (type == RTN_LOCAL)
			fl.fl4_src = iph->saddr;
		fl.fl4_tos = iph->tos & RT_TOS_MASK;
		fl.oif = sk ? sk->__sk_common.skc_bound_dev_if : 0;
		fl.mark = skb->mark;
		fl.flags = transparent ? FLOWI_FLAG_ANYSRC : 0;
		if (ip_route_output_key(net, &rt, &fl) != 0)
			return -1;
		skb_dst_drop(skb);
		skb_dst_set(skb, &rt->u.dst);
	} else {
		// A foreign source: route the packet in as if it came from the device toward that
		// source, so that reverse-path filtering passes.
		flowi fl{};
		fl.fl4_dst = iph->saddr;
		if (ip_route_output_key(net, &rt, &fl) != 0)
			return -1;
		dst_entry *odst = skb_dst(skb);
		skb_dst_set(skb, nullptr);
		if (ip_route_input(skb, iph->daddr, iph->saddr, iph->tos & RT_TOS_MASK, rt->u.dst.dev) != 0) {
			skb_dst_set(skb, odst);
			dst_release(&rt->u.dst);
			return -1;
		}
		dst_release(&rt->u.dst);
		dst_release(odst);
	}
	if (skb_dst(skb)->error)
		return -1;
	flowi fl;
	if (!(IPCB(skb)->flags & IPSKB_XFRM_TRANSFORMED) && xfrm_decode_session(skb, &fl, AF_INET) == 0) {
		dst_entry *dst = skb_dst(skb);
		skb_dst_set(skb, nullptr);
		if (xfrm_lookup(net, &dst, &fl, sk, 0))
			return -1;
		skb_dst_set(skb, dst);
	}
	return headroom_for_device(skb);
}

int ip_xfrm_me_harder(sk_buff *skb)
{
	if (IPCB(skb)->flags & IPSKB_XFRM_TRANSFORMED)
		return 0;
	flowi fl;
	if (xfrm_decode_session(skb, &fl, AF_INET) < 0)
		return -1;
	dst_entry *dst = skb_dst(skb);
	// A bundle is looked up again from the ordinary route under it.
	if (dst->xfrm)
		dst = reinterpret_cast<xfrm_dst *>(dst)->route;
	dst_hold(dst);
	if (xfrm_lookup(dev_net(dst->dev), &dst, &fl, skb->sk, 0) < 0)
		return -1;
	skb_dst_drop(skb);
	skb_dst_set(skb, dst);
	return headroom_for_device(skb);
}

int ipv4_netfilter_init(void) { return nf_register_afinfo(&nf_ip_afinfo); }

void ipv4_netfilter_fini(void) { nf_unregister_afinfo(&nf_ip_afinfo); }

}  // extern "C"

device_initcall(ipv4_netfilter_init);
