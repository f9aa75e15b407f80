// Mobile IPv6 route optimisation: the home-address option and the type-2 routing header as
// IPsec transformation types of route-optimisation states, and the check of Mobility Header
// messages before raw sockets see them.
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/init.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/net.h>
#include <quorv/printk.h>
#include <quorv/raw6.h>
#include <quorv/skbuff.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "mip6.h"

namespace {

constexpr int MIP6_HEADER_LEN = 24;

struct ipv6_destopt_hao {
	u8 type;
	u8 length;
	in6_addr addr;
} __attribute__((packed));

struct rt2_hdr {
	ipv6_rt_hdr rt_hdr;
	u32 reserved;
	in6_addr addr;
};

struct ip6_mh {
	u8 ip6mh_proto;
	u8 ip6mh_hdrlen;
	u8 ip6mh_type;
	u8 ip6mh_reserved;
	__be16 ip6mh_cksum;
};

int mip6_mh_len(int type)
{
	switch (type) {
	case 1:
	case 2:
	case 5:
	case 6:
		return 1;
	case 3:
	case 4:
	case 7:
		return 2;
	default:
		return 0;
	}
}

int init_state(xfrm_state *x, const char *fn)
{
	if (x->id.spi) {
		printk(KERN_INFO "%s: spi is not 0: %u\n", fn, ntohl(x->id.spi));
		return -EINVAL;
	}
	if (x->props.mode != XFRM_MODE_ROUTEOPTIMIZATION) {
		printk(KERN_INFO "%s: state's mode is not %u: %u\n", fn, XFRM_MODE_ROUTEOPTIMIZATION, x->props.mode);
		return -EINVAL;
	}
	x->props.header_len = MIP6_HEADER_LEN;
	return 0;
}

int mip6_destopt_init_state(xfrm_state *x) { return init_state(x, "mip6_destopt_init_state"); }
int mip6_rthdr_init_state(xfrm_state *x) { return init_state(x, "mip6_rthdr_init_state"); }
void mip6_destopt_destroy(xfrm_state *) {}
void mip6_rthdr_destroy(xfrm_state *) {}

// The packet's care-of address (its source with the home-address option, its destination with
// the type-2 header) checked against the state's; the header's next header when it fits. The
// header sits at the data pointer.
int input_checked(xfrm_state *x, sk_buff *skb, const in6_addr *claimed)
{
	spin_lock(&x->lock);
	auto *coaddr = reinterpret_cast<const in6_addr *>(x->coaddr);
	// An all-zero care-of address takes any.
	bool refused = coaddr && !ipv6_addr_any(coaddr) && !ipv6_addr_equal(claimed, coaddr);
	spin_unlock(&x->lock);
	return refused ? -ENOENT : skb->data[0];
}

int mip6_destopt_input(xfrm_state *x, sk_buff *skb)
{
	return input_checked(x, skb, &ipv6_hdr(skb)->saddr);
}

// The header carries the home address; the packet came to the care-of address.
int mip6_rthdr_input(xfrm_state *x, sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(rt2_hdr)))
		return -EINVAL;
	return input_checked(x, skb, &ipv6_hdr(skb)->daddr);
}

// The new header goes at the transport header; the byte the mode located (at the link-layer
// header mark) is the next-header field that must point to it.
u8 *begin_output(xfrm_state *x, sk_buff *skb, u8 proto)
{
	skb_push(skb, skb->data - skb->network_header);
	u8 *hdr = skb->transport_header;
	hdr[0] = *skb->mac_header;
	*skb->mac_header = proto;
	hdr[1] = (u8)(x->props.header_len / 8 - 1);
	return hdr;
}

int mip6_destopt_output(xfrm_state *x, sk_buff *skb)
{
	ipv6hdr *iph = ipv6_hdr(skb);
	u8 *hdr = begin_output(x, skb, NEXTHDR_DEST);
	// PadN of two bytes puts the address on an 8-byte boundary.
	hdr[2] = 1;
	hdr[3] = 2;
	hdr[4] = hdr[5] = 0;
	auto *hao = reinterpret_cast<ipv6_destopt_hao *>(hdr + 6);
	hao->type = IPV6_TLV_HAO;
	hao->length = 16;
	hao->addr = iph->saddr;
	spin_lock_bh(&x->lock);
	memcpy(&iph->saddr, x->coaddr, sizeof(iph->saddr));
	spin_unlock_bh(&x->lock);
	WARN_ON((int)(sizeof(ipv6_destopt_hao) + 6) != x->props.header_len);
	return 0;
}

int mip6_rthdr_output(xfrm_state *x, sk_buff *skb)
{
	ipv6hdr *iph = ipv6_hdr(skb);
	auto *rt2 = reinterpret_cast<rt2_hdr *>(begin_output(x, skb, NEXTHDR_ROUTING));
	WARN_ON(rt2->rt_hdr.hdrlen != 2);
	rt2->rt_hdr.type = 2;
	rt2->rt_hdr.segments_left = 1;
	rt2->reserved = 0;
	rt2->addr = iph->daddr;
	spin_lock_bh(&x->lock);
	memcpy(&iph->daddr, x->coaddr, sizeof(iph->daddr));
	spin_unlock_bh(&x->lock);
	return 0;
}

// Where a header of the given type goes: the offset after the IPv6 header and the extension
// headers that come before it, and the next-header byte to redirect.
int hdr_offset(sk_buff *skb, u8 **nexthdr, bool for_rthdr)
{
	u16 offset = sizeof(ipv6hdr);
	auto *exthdr = reinterpret_cast<ipv6_opt_hdr *>(ipv6_hdr(skb) + 1);
	const u8 *end = skb->tail;
	*nexthdr = &ipv6_hdr(skb)->nexthdr;
	bool found_rhdr = false;
	while (skb->network_header + offset + 1 <= end) {
		switch (**nexthdr) {
		case NEXTHDR_HOP:
			break;
		case NEXTHDR_ROUTING:
			if (for_rthdr) {
				if (skb->network_header + offset + 3 <= end &&
				    reinterpret_cast<ipv6_rt_hdr *>(exthdr)->type != 0)
					return offset;
			}
			found_rhdr = true;
			break;
		case NEXTHDR_DEST:
			if (ipv6_find_tlv(skb, offset, IPV6_TLV_HAO) >= 0) {
				if (!for_rthdr && net_msg_warn && net_ratelimit())
					printk(KERN_WARNING "mip6: hao exists already, override\n");
				return offset;
			}
			if (found_rhdr)
				return offset;
			break;
		default:
			return offset;
		}
		// The length byte must be there to skip the header.
		if (skb->network_header + offset + 2 > end)
			return offset;
		offset += ipv6_optlen(exthdr);
		*nexthdr = &exthdr->nexthdr;
		exthdr = reinterpret_cast<ipv6_opt_hdr *>(skb->network_header + offset);
	}
	return offset;
}

int mip6_destopt_offset(xfrm_state *, sk_buff *skb, u8 **nexthdr) { return hdr_offset(skb, nexthdr, false); }
int mip6_rthdr_offset(xfrm_state *, sk_buff *skb, u8 **nexthdr) { return hdr_offset(skb, nexthdr, true); }

struct report_limiter {
	spinlock_t lock;
	ktime_t stamp;
	int iif;
	in6_addr src;
	in6_addr dst;
} mip6_report_rl = {.lock = __SPIN_LOCK_UNLOCKED(mip6_report_rl.lock), .stamp = 0, .iif = 0, .src = {}, .dst = {}};

// True once per distinct packet: a rejection repeated for the same packet is reported once.
bool report_allowed(sk_buff *skb, const in6_addr *src)
{
	const in6_addr *dst = &ipv6_hdr(skb)->daddr;
	bool allow = false;
	spin_lock_bh(&mip6_report_rl.lock);
	if (mip6_report_rl.stamp != skb->tstamp || mip6_report_rl.iif != skb->iif ||
	    !ipv6_addr_equal(&mip6_report_rl.src, src) || !ipv6_addr_equal(&mip6_report_rl.dst, dst)) {
		mip6_report_rl.stamp = skb->tstamp;
		mip6_report_rl.iif = skb->iif;
		mip6_report_rl.src = *src;
		mip6_report_rl.dst = *dst;
		allow = true;
	}
	spin_unlock_bh(&mip6_report_rl.lock);
	return allow;
}

int mip6_destopt_reject(xfrm_state *x, sk_buff *skb, flowi *fl)
{
	if (fl->proto == 135 && fl->uli_u.icmpt.type <= 7)
		return 0;
	inet6_skb_parm *opt = IP6CB(skb);
	// The option lies where the sender put it: its address is copied out, not pointed at.
	in6_addr src = ipv6_hdr(skb)->saddr;
	bool hao = false;
	if (opt->dsthao) {
		int off = ipv6_find_tlv(skb, opt->dsthao, IPV6_TLV_HAO);
		if (off >= 0) {
			memcpy(&src, skb->network_header + off + offsetof(ipv6_destopt_hao, addr), sizeof(src));
			hao = true;
		}
	}
	if (!report_allowed(skb, &src))
		return 0;
	xfrm_selector sel{};
	memcpy(&sel.daddr, &ipv6_hdr(skb)->daddr, sizeof(sel.daddr));
	sel.prefixlen_d = 128;
	memcpy(&sel.saddr, &ipv6_hdr(skb)->saddr, sizeof(sel.saddr));
	sel.prefixlen_s = 128;
	sel.family = AF_INET6;
	sel.proto = fl->proto;
	sel.dport = xfrm_flowi_dport(fl);
	if (sel.dport)
		sel.dport_mask = htons(0xffff);
	sel.sport = xfrm_flowi_sport(fl);
	if (sel.sport)
		sel.sport_mask = htons(0xffff);
	sel.ifindex = fl->oif;
	xfrm_address_t home;
	if (hao)
		memcpy(&home, &src, sizeof(home));
	return km_report(xs_net(x), NEXTHDR_DEST, &sel, hao ? &home : nullptr);
}

const xfrm_type mip6_destopt_type = {
	.description = "MIP6DESTOPT",
	.owner = nullptr,
	.proto = NEXTHDR_DEST,
	.flags = XFRM_TYPE_NON_FRAGMENT | XFRM_TYPE_LOCAL_COADDR,
	.init_state = mip6_destopt_init_state,
	.destructor = mip6_destopt_destroy,
	.input = mip6_destopt_input,
	.output = mip6_destopt_output,
	.reject = mip6_destopt_reject,
	.hdr_offset = mip6_destopt_offset,
	.get_mtu = nullptr,
};

const xfrm_type mip6_rthdr_type = {
	.description = "MIP6RT",
	.owner = nullptr,
	.proto = NEXTHDR_ROUTING,
	.flags = XFRM_TYPE_NON_FRAGMENT | XFRM_TYPE_REMOTE_COADDR,
	.init_state = mip6_rthdr_init_state,
	.destructor = mip6_rthdr_destroy,
	.input = mip6_rthdr_input,
	.output = mip6_rthdr_output,
	.reject = nullptr,
	.hdr_offset = mip6_rthdr_offset,
	.get_mtu = nullptr,
};

}  // namespace

int mip6_mh_filter(sock *, sk_buff *skb)
{
	int off = (int)(skb->transport_header - skb->data);
	if (off < 0 || !pskb_may_pull(skb, (unsigned)off + 8))
		return -1;
	auto *mh = reinterpret_cast<const ip6_mh *>(skb->transport_header);
	if (!pskb_may_pull(skb, (unsigned)off + (mh->ip6mh_hdrlen + 1u) * 8))
		return -1;
	mh = reinterpret_cast<const ip6_mh *>(skb->transport_header);
	int min = mip6_mh_len(mh->ip6mh_type);
	// The packet stays the caller's: the error is sent about it, not instead of it.
	if (mh->ip6mh_hdrlen < min) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "mip6: MH message too short: %d vs >=%d\n", mh->ip6mh_hdrlen, min);
		icmpv6_send(skb, ICMPV6_PARAMPROB, 0, htonl((u32)(&mh->ip6mh_hdrlen - skb->network_header)), skb->dev);
		return -1;
	}
	if (mh->ip6mh_proto != NEXTHDR_NONE) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "mip6: MH invalid payload proto = %d\n", mh->ip6mh_proto);
		icmpv6_send(skb, ICMPV6_PARAMPROB, 0, htonl((u32)(&mh->ip6mh_proto - skb->network_header)), skb->dev);
		return -1;
	}
	return 0;
}

int mip6_init(void)
{
	printk(KERN_INFO "Mobile IPv6\n");
	if (xfrm_register_type(&mip6_destopt_type, AF_INET6) < 0) {
		printk(KERN_INFO "%s: can't add xfrm type(destopt)\n", "mip6_init");
		return -EAGAIN;
	}
	if (xfrm_register_type(&mip6_rthdr_type, AF_INET6) < 0) {
		printk(KERN_INFO "%s: can't add xfrm type(rthdr)\n", "mip6_init");
		xfrm_unregister_type(&mip6_destopt_type, AF_INET6);
		return -EAGAIN;
	}
	if (rawv6_mh_filter_register(mip6_mh_filter) < 0) {
		printk(KERN_INFO "%s: can't add rawv6 mh filter\n", "mip6_init");
		xfrm_unregister_type(&mip6_rthdr_type, AF_INET6);
		xfrm_unregister_type(&mip6_destopt_type, AF_INET6);
		return -EAGAIN;
	}
	return 0;
}

void mip6_fini(void)
{
	if (rawv6_mh_filter_unregister(mip6_mh_filter) < 0)
		printk(KERN_INFO "%s: can't remove rawv6 mh filter\n", "mip6_fini");
	if (xfrm_unregister_type(&mip6_rthdr_type, AF_INET6) < 0)
		printk(KERN_INFO "%s: can't remove xfrm type(rthdr)\n", "mip6_fini");
	if (xfrm_unregister_type(&mip6_destopt_type, AF_INET6) < 0)
		printk(KERN_INFO "%s: can't remove xfrm type(destopt)\n", "mip6_fini");
}

device_initcall(mip6_init);
