// IPv6's helpers for packet filters and queues: transport checksums with the pseudo-header,
// route lookups for a flow, and routing a locally sent packet again when its addresses or
// mark changed while it waited in a queue.
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/flow.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netfilter.h>
#include <quorv/netfilter_ipv6.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

namespace {

// The routing key a queued packet is saved with.
struct ip6_rt_info {
	in6_addr daddr;
	in6_addr saddr;
	u32 mark;
};
static_assert(sizeof(ip6_rt_info) == 36);

ip6_rt_info *rt_info_of(const nf_queue_entry *entry) { return (ip6_rt_info *)(entry + 1); }

// The folded transport checksum of the payload after dataoff (len bytes of it) with the
// pseudo-header of the packet's addresses: 0 when it holds.
__sum16 software_check(sk_buff *skb, unsigned dataoff, unsigned len, u8 protocol)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	__wsum sum = skb_checksum(skb, (int)dataoff, (int)len, 0);
	return csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len - dataoff, protocol, sum);
}

// A hardware sum (from the data pointer on) checked against the payload after dataoff.
bool hardware_sum_holds(sk_buff *skb, unsigned int dataoff, u8 protocol)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	__wsum rest = csum_sub(skb->csum, skb_checksum(skb, 0, (int)dataoff, 0));
	return !csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len - dataoff, protocol, rest);
}

const nf_csum_family nf_ip6_csum = {
	.hardware_sum_holds = hardware_sum_holds,
	.software_check = software_check,
};

int nf_ip6_route(void **dst, flowi *fl)
{
	dst_entry *d = ip6_route_output(&init_net, nullptr, fl);
	*dst = d;
	return d->error;
}

void nf_ip6_saveroute(const sk_buff *skb, nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return;
	const ipv6hdr *iph = ipv6_hdr(skb);
	ip6_rt_info *rt_info = rt_info_of(entry);
	rt_info->daddr = iph->daddr;
	rt_info->saddr = iph->saddr;
	rt_info->mark = skb->mark;
}

int nf_ip6_reroute(sk_buff *skb, const nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return 0;
	const ipv6hdr *iph = ipv6_hdr(skb);
	const ip6_rt_info *rt_info = rt_info_of(entry);
	if (!ipv6_addr_equal(&iph->daddr, &rt_info->daddr) || !ipv6_addr_equal(&iph->saddr, &rt_info->saddr) ||
	    skb->mark != rt_info->mark)
		return ip6_route_me_harder(skb);
	return 0;
}

const struct nf_afinfo nf_ip6_afinfo = {
	.family = AF_INET6,
	.checksum = nf_ip6_checksum,
	.checksum_partial = nf_ip6_checksum_partial,
	.route = nf_ip6_route,
	.saveroute = nf_ip6_saveroute,
	.reroute = nf_ip6_reroute,
	.route_key_size = sizeof(ip6_rt_info),
};

}  // namespace

extern "C" {

__sum16 nf_ip6_checksum(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol)
{
	return nf_csum_verify(skb, hook, dataoff, protocol, &nf_ip6_csum);
}

__sum16 nf_ip6_checksum_partial(sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
				u8 protocol)
{
	return nf_csum_verify_partial(skb, hook, dataoff, len, protocol, &nf_ip6_csum);
}

int ip6_route_me_harder(sk_buff *skb)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	net *net = dev_net(skb_dst(skb)->dev);
	flowi fl{};
	fl.oif = skb->sk ? skb->sk->__sk_common.skc_bound_dev_if : 0;
	fl.mark = skb->mark;
	memcpy(fl.nl_u.ip6_u.daddr, &iph->daddr, 16);
	memcpy(fl.nl_u.ip6_u.saddr, &iph->saddr, 16);
	dst_entry *dst = ip6_route_output(net, skb->sk, &fl);
	if (dst->error) {
		IP6_INC_STATS(net, ip6_dst_idev(dst), IPSTATS_MIB_OUTNOROUTES);
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "ip6_route_me_harder: No more route.\n");
		dst_release(dst);
		return -EINVAL;
	}
	flowi xfl;
	if (!(IP6CB(skb)->flags & IP6SKB_XFRM_TRANSFORMED) && xfrm_decode_session(skb, &xfl, AF_INET6) == 0 &&
	    xfrm_lookup(net, &dst, &xfl, skb->sk, 0)) {
		skb_dst_drop(skb);
		return -1;
	}
	skb_dst_drop(skb);
	skb_dst_set(skb, dst);
	return 0;
}

int ipv6_netfilter_init(void) { return nf_register_afinfo(&nf_ip6_afinfo); }

void ipv6_netfilter_fini(void) { nf_unregister_afinfo(&nf_ip6_afinfo); }

}  // extern "C"
