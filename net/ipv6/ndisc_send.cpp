// Building and sending neighbour discovery messages: solicitations, advertisements and router
// solicitations, each with its link-layer address option, checksummed over the pseudo-header.
#include <quorv/addrconf.h>
#include <quorv/arp.h>
#include <quorv/dst.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ndisc.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/errno.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/sock.h>
#include <quorv/string.h>

#include "ndisc_internal.h"

namespace {

int opt_addr_space(const net_device *dev)
{
	int pad = dev->type == ARPHRD_INFINIBAND ? 2 : 0;
	return (dev->addr_len + pad + (int)sizeof(nd_opt_hdr) + 7) & ~7;
}

u8 *fill_addr_option(u8 *opt, int type, const void *data, const net_device *dev)
{
	int space = opt_addr_space(dev);
	int pad = dev->type == ARPHRD_INFINIBAND ? 2 : 0;
	memset(opt, 0, (size_t)space);
	opt[0] = (u8)type;
	opt[1] = (u8)(space >> 3);
	memcpy(opt + 2 + pad, data, dev->addr_len);
	return opt + space;
}

// A complete message: IPv6 header, the ICMPv6 header, the target and one link-layer option.
sk_buff *ndisc_build_skb(net_device *dev, const in6_addr *daddr, const in6_addr *saddr, const icmp6hdr *icmp6h,
			 const in6_addr *target, int llinfo)
{
	if (!dev->addr_len)
		llinfo = 0;
	int len = (int)sizeof(icmp6hdr) + (target ? (int)sizeof(in6_addr) : 0) + (llinfo ? opt_addr_space(dev) : 0);
	int hlen = LL_RESERVED_SPACE(dev);
	int tlen = dev->needed_tailroom;
	sock *sk = dev_net(dev)->ipv6.ndisc_sk;
	int err;
	// Never waits for room: messages are built in the receive path and in timers too.
	sk_buff *skb = sock_alloc_send_skb(sk, (unsigned long)(hlen + (int)sizeof(ipv6hdr) + len + tlen), 1, &err);
	if (!skb) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6 ND: %s() failed to allocate an skb, err=%d.\n", "ndisc_build_skb", err);
		return nullptr;
	}
	skb_reserve(skb, hlen);
	ip6_nd_hdr(sk, skb, dev, saddr, daddr, NEXTHDR_ICMP, len);
	u8 *body = skb_put(skb, (unsigned)len);
	skb->transport_header = body;
	memcpy(body, icmp6h, sizeof(icmp6hdr));
	u8 *opt = body + sizeof(icmp6hdr);
	if (target) {
		memcpy(opt, target, sizeof(in6_addr));
		opt += sizeof(in6_addr);
	}
	if (llinfo)
		fill_addr_option(opt, llinfo, dev->dev_addr, dev);
	auto *hdr = (icmp6hdr *)body;
	hdr->icmp6_cksum = 0;
	hdr->icmp6_cksum = csum_ipv6_magic(saddr, daddr, (u32)len, NEXTHDR_ICMP, csum_partial(body, len, 0));
	return skb;
}

void ndisc_send(net_device *dev, neighbour *neigh, const in6_addr *daddr, const in6_addr *saddr,
		const icmp6hdr *icmp6h, const in6_addr *target, int llinfo)
{
	dst_entry *dst = icmp6_dst_alloc(dev, neigh, daddr);
	if (!dst)
		return;
	sk_buff *skb = ndisc_build_skb(dev, daddr, saddr, icmp6h, target, llinfo);
	if (!skb) {
		dst_release(dst);
		return;
	}
	ndisc_xmit(skb, dst, icmp6h->icmp6_type);
}

}  // namespace

extern "C" {

void ndisc_send_na(net_device *dev, neighbour *neigh, const in6_addr *daddr, const in6_addr *solicited_addr,
		   int router, int solicited, int override, int inc_opt)
{
	in6_addr tmpaddr;
	const in6_addr *src_addr;
	inet6_ifaddr *ifp = ipv6_get_ifaddr(dev_net(dev), solicited_addr, dev, 1);
	if (ifp) {
		src_addr = solicited_addr;
		if (ifp->flags & IFA_F_OPTIMISTIC)
			override = 0;
		in6_ifa_put(ifp);
	} else {
		if (ipv6_dev_get_saddr(dev_net(dev), dev, daddr, inet6_sk(dev_net(dev)->ipv6.ndisc_sk)->srcprefs,
				       &tmpaddr))
			return;
		src_addr = &tmpaddr;
	}
	icmp6hdr icmp6h = {};
	icmp6h.icmp6_type = NDISC_NEIGHBOUR_ADVERTISEMENT;
	icmp6h.icmp6_dataun.un_data8[0] =
		(u8)((router ? ND_NA_ROUTER : 0) | (solicited ? ND_NA_SOLICITED : 0) | (override ? ND_NA_OVERRIDE : 0));
	ndisc_send(dev, neigh, daddr, src_addr, &icmp6h, solicited_addr, inc_opt ? ND_OPT_TARGET_LL_ADDR : 0);
}

void ndisc_send_ns(net_device *dev, neighbour *neigh, const in6_addr *solicit, const in6_addr *daddr,
		   const in6_addr *saddr)
{
	in6_addr addr_buf;
	if (!saddr) {
		if (ipv6_get_lladdr(dev, &addr_buf, IFA_F_TENTATIVE | IFA_F_OPTIMISTIC))
			return;
		saddr = &addr_buf;
	}
	icmp6hdr icmp6h = {};
	icmp6h.icmp6_type = NDISC_NEIGHBOUR_SOLICITATION;
	ndisc_send(dev, neigh, daddr, saddr, &icmp6h, solicit, !ipv6_addr_any(saddr) ? ND_OPT_SOURCE_LL_ADDR : 0);
}

void ndisc_send_rs(net_device *dev, const in6_addr *saddr, const in6_addr *daddr)
{
	int send_llinfo = !ipv6_addr_any(saddr);
	if (send_llinfo) {
		inet6_ifaddr *ifp = ipv6_get_ifaddr(dev_net(dev), saddr, dev, 1);
		if (!ifp || (ifp->flags & IFA_F_OPTIMISTIC))
			send_llinfo = 0;
		if (ifp)
			in6_ifa_put(ifp);
	}
	icmp6hdr icmp6h = {};
	icmp6h.icmp6_type = NDISC_ROUTER_SOLICITATION;
	ndisc_send(dev, nullptr, daddr, saddr, &icmp6h, nullptr, send_llinfo ? ND_OPT_SOURCE_LL_ADDR : 0);
}

void ndisc_send_redirect(sk_buff *skb, neighbour *neigh, const in6_addr *target)
{
	net_device *dev = skb->dev;
	net *net = dev_net(dev);
	const in6_addr *dest = &ipv6_hdr(skb)->daddr;
	in6_addr saddr_buf;
	if (ipv6_get_lladdr(dev, &saddr_buf, IFA_F_TENTATIVE))
		return;
	if (!ipv6_addr_equal(&ipv6_hdr(skb)->daddr, target) &&
	    ipv6_addr_type(target) != (int)(IPV6_ADDR_UNICAST | IPV6_ADDR_LINKLOCAL))
		return;
	// Back to the packet's sender, who must be a neighbour on this link: a redirect names a
	// better first hop, which means nothing to a sender behind a router.
	dst_entry *dst = ndisc_dst_on_link(net, &ipv6_hdr(skb)->saddr);
	if (!dst)
		return;
	if (dst->dev != dev) {
		dst_release(dst);
		return;
	}
	u8 ha_buf[MAX_ADDR_LEN];
	const u8 *lladdr = nullptr;
	int optlen = 0;
	if (dev->addr_len) {
		read_lock_bh(&neigh->lock);
		if (neigh->nud_state & NUD_VALID) {
			memcpy(ha_buf, neigh->ha, dev->addr_len);
			lladdr = ha_buf;
			optlen += opt_addr_space(dev);
		}
		read_unlock_bh(&neigh->lock);
	}
	int rd_len = IPV6_MIN_MTU - (int)sizeof(ipv6hdr) - (int)sizeof(icmp6hdr) - 2 * (int)sizeof(in6_addr) - optlen - 8;
	int pkt_len = (int)(skb->tail - skb->network_header);
	if (rd_len > pkt_len)
		rd_len = pkt_len;
	rd_len &= ~7;
	int len = (int)sizeof(icmp6hdr) + 2 * (int)sizeof(in6_addr) + optlen + (rd_len ? rd_len + 8 : 0);
	sock *sk = net->ipv6.ndisc_sk;
	int err;
	sk_buff *buff = sock_alloc_send_skb(
		sk, (unsigned long)(LL_RESERVED_SPACE(dev) + (int)sizeof(ipv6hdr) + len + dev->needed_tailroom), 1, &err);
	if (!buff) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6 Redirect: %s() failed to allocate an skb, err=%d.\n", "ndisc_send_redirect",
			       err);
		dst_release(dst);
		return;
	}
	const in6_addr *to = &ipv6_hdr(skb)->saddr;
	skb_reserve(buff, LL_RESERVED_SPACE(dev));
	ip6_nd_hdr(sk, buff, dev, &saddr_buf, to, NEXTHDR_ICMP, len);
	u8 *body = skb_put(buff, (unsigned)len);
	memset(body, 0, (size_t)len);
	buff->transport_header = body;
	body[0] = NDISC_REDIRECT;
	u8 *p = body + sizeof(icmp6hdr);
	memcpy(p, target, sizeof(in6_addr));
	memcpy(p + sizeof(in6_addr), dest, sizeof(in6_addr));
	p += 2 * sizeof(in6_addr);
	if (lladdr)
		p = fill_addr_option(p, ND_OPT_TARGET_LL_ADDR, lladdr, dev);
	if (rd_len) {
		p[0] = ND_OPT_REDIRECT_HDR;
		p[1] = (u8)((rd_len + 8) >> 3);
		memcpy(p + 8, skb->network_header, (size_t)rd_len);
	}
	auto *hdr = (icmp6hdr *)body;
	hdr->icmp6_cksum = csum_ipv6_magic(&saddr_buf, to, (u32)len, NEXTHDR_ICMP, csum_partial(body, len, 0));
	ndisc_xmit(buff, dst, NDISC_REDIRECT);
}

}  // extern "C"
