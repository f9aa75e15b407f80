// What IPv6 datagram sockets share: connecting (IPv4-mapped peers through the IPv4 part); the
// ancillary data of a send turned into a flow, options, hop limit and traffic class; the
// ancillary data of a receive built from the packet's headers;
// and the extended-error queue (received ICMPv6 errors and errors found here).
#include <quorv/byteorder.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/flow.h>
#include <quorv/inet_sock.h>
#include <quorv/ip.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/scm.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/udp.h>
#include <quorv/xfrm_dst.h>

namespace {
constexpr unsigned int CMSG_HDR = sizeof(cmsghdr);
// The same as (hdrlen + 1) * 8 for the hdrlen of 2 that send_one insists on.
constexpr int RT2_HDR_LEN = 24;  // a type 2 routing header: 8 bytes and one address

// The record passed with level 41, type 25 (error, then the offender's address).
struct ipv6_err_record {
	sock_extended_err ee;
	sockaddr_in6 offender;
};
// 16 bytes of error and 28 of address.
static_assert(sizeof(ipv6_err_record) == 44);
// The error's record must not overwrite the per-packet parameters kept in front of it.
static_assert(sizeof(inet6_skb_parm) <= offsetof(sock_exterr_skb, ee));

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

// Applies the interface and source address a sender asked for to the flow. An interface may fill
// an open fl->oif but not contradict one already set; the unspecified address leaves the flow's
// source as it was.
int send_pktinfo(net *net, flowi *fl, const u8 *data, unsigned int len)
{
	if (len < sizeof(in6_pktinfo))
		return -EINVAL;
	in6_pktinfo info;
	// Copied out, so the record's alignment does not matter.
	memcpy(&info, data, sizeof(info));
	if (info.ipi6_ifindex) {
		if (fl->oif && info.ipi6_ifindex != fl->oif)
			return -EINVAL;
		fl->oif = info.ipi6_ifindex;
	}
	int addr_type = ipv6_addr_type(&info.ipi6_addr);
	net_device *dev = nullptr;
	if (fl->oif) {
		dev = dev_get_by_index(net, fl->oif);
		if (!dev)
			return -ENODEV;
	} else if (addr_type & IPV6_ADDR_LINKLOCAL) {
		// A link-local address means nothing without an interface to say which link.
		return -EINVAL;
	}
	int err = 0;
	if (addr_type != IPV6_ADDR_ANY) {
		// A source of link-local scope or narrower must belong to the chosen device itself; a
		// wider one may be on any device of the namespace, so null is passed.
		int strict = __ipv6_addr_src_scope(addr_type) <= IPV6_ADDR_SCOPE_LINKLOCAL;
		if (ipv6_chk_addr(net, &info.ipi6_addr, strict ? dev : nullptr, 0))
			*flow_saddr(fl) = info.ipi6_addr;
		else
			err = -EINVAL;
	}
	if (dev)
		dev_put(dev);
	return err;
}

// An options header of the record: long enough for itself, and the sender may send raw options.
int options_header(const u8 *data, unsigned int len)
{
	// The first two bytes must be there before ipv6_optlen may read the length byte. A length byte
	// of 1 means (1 + 1) * 8 = 16 bytes, so a record with 12 is refused.
	if (len < 2 || len < (unsigned int)ipv6_optlen(data))
		return -EINVAL;
	if (!capable(CAP_NET_RAW))
		return -EPERM;
	return 0;
}

// -1 to 255 in a record of exactly one int.
int small_int(const cmsghdr *cmsg, const u8 *data, int *out)
{
	// The exact length is checked first, which makes the copy of an int valid. *out is written
	// only when the value is in range.
	if (cmsg->cmsg_len != CMSG_HDR + sizeof(int))
		return -EINVAL;
	int v;
	memcpy(&v, data, sizeof(v));
	if (v < -1 || v > 0xff)
		return -EINVAL;
	*out = v;
	return 0;
}

// Handles one record of level SOL_IPV6. The options are not copied: opt points into the control
// buffer, which must outlive its use. opt_nflen sums the headers kept in hopopt, dst0opt and
// srcrt, opt_flen those in dst1opt, so each replaced or moved header must be taken out of its sum.
int send_one(net *net, const cmsghdr *cmsg, const u8 *data, unsigned int len, flowi *fl, ipv6_txoptions *opt,
	     int *hlimit, int *tclass)
{
	int err;
	switch (cmsg->cmsg_type) {
	case IPV6_PKTINFO:
	case IPV6_2292PKTINFO:
		return send_pktinfo(net, fl, data, len);
	case IPV6_FLOWINFO: {
		if (len < 4)
			return -EINVAL;
		__be32 info;
		memcpy(&info, data, 4);
		__be32 &flow = fl->nl_u.ip6_u.flowlabel;
		if (flow && ((flow ^ info) & ~IPV6_FLOWINFO_MASK))
			return -EINVAL;
		flow = IPV6_FLOWINFO_MASK & info;
		return 0;
	}
	case IPV6_2292HOPOPTS:
	case IPV6_HOPOPTS:
		// Unlike IPV6_DSTOPTS, a second hop-by-hop record is an error, not a replacement.
		if (opt->hopopt)
			return -EINVAL;
		if ((err = options_header(data, len)))
			return err;
		opt->opt_nflen += (u16)ipv6_optlen(data);
		opt->hopopt = (ipv6_opt_hdr *)data;
		return 0;
	case IPV6_2292DSTOPTS:
		if ((err = options_header(data, len)))
			return err;
		if (opt->dst1opt)
			return -EINVAL;
		opt->opt_flen += (u16)ipv6_optlen(data);
		opt->dst1opt = (ipv6_opt_hdr *)data;
		return 0;
	case IPV6_DSTOPTS:
	case IPV6_RTHDRDSTOPTS: {
		if ((err = options_header(data, len)))
			return err;
		// The plain form is counted in opt_flen, the one meant to go before a routing header in
		// opt_nflen.
		ipv6_opt_hdr **slot = cmsg->cmsg_type == IPV6_DSTOPTS ? &opt->dst1opt : &opt->dst0opt;
		u16 *total = cmsg->cmsg_type == IPV6_DSTOPTS ? &opt->opt_flen : &opt->opt_nflen;
		// A repeated record replaces the earlier one.
		if (*slot)
			*total = (u16)(*total - ipv6_optlen(*slot));
		*slot = (ipv6_opt_hdr *)data;
		*total = (u16)(*total + ipv6_optlen(data));
		return 0;
	}
	case IPV6_2292RTHDR:
	case IPV6_RTHDR: {
		// Enough for the four fixed bytes tested next; the full 24 are required once the type is
		// known.
		if (len < 4)
			return -EINVAL;
		auto *rthdr = (const ipv6_rt_hdr *)data;
		// Only the type 2 header of Mobile IPv6, with its one address.
		if (rthdr->type != 2 || rthdr->hdrlen != 2 || rthdr->segments_left != 1)
			return -EINVAL;
		if (len < (unsigned int)RT2_HDR_LEN)
			return -EINVAL;
		// A repeated routing header replaces the earlier one, so its length is taken off before
		// the new one is added.
		if (opt->srcrt)
			opt->opt_nflen = (u16)(opt->opt_nflen - ipv6_optlen(opt->srcrt));
		opt->opt_nflen += RT2_HDR_LEN;
		opt->srcrt = (ipv6_rt_hdr *)data;
		// The old form's destination options given before it are processed before it.
		if (cmsg->cmsg_type == IPV6_2292RTHDR && opt->dst1opt) {
			// Read before dst1opt is cleared, as both sums need it. With 16 bytes of options and
			// only this routing header, opt_flen goes from 16 to 0 and opt_nflen from 24 to 40.
			int dlen = ipv6_optlen(opt->dst1opt);
			// They take the place of any given for there, which is no longer sent.
			if (opt->dst0opt)
				opt->opt_nflen = (u16)(opt->opt_nflen - ipv6_optlen(opt->dst0opt));
			opt->dst0opt = opt->dst1opt;
			opt->dst1opt = nullptr;
			opt->opt_flen = (u16)(opt->opt_flen - dlen);
			opt->opt_nflen = (u16)(opt->opt_nflen + dlen);
		}
		return 0;
	}
	case IPV6_2292HOPLIMIT:
	case IPV6_HOPLIMIT:
		return small_int(cmsg, data, hlimit);
	case IPV6_TCLASS:
		return small_int(cmsg, data, tclass);
	default:
		// Logged at a limited rate, since any sender can cause it; the send fails either way.
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "invalid cmsg type: %d\n", cmsg->cmsg_type);
		return -EINVAL;
	}
}

void put_word(msghdr *msg, int type, const void *data, int len) { put_cmsg(msg, SOL_IPV6, type, len, data); }

void put_header(msghdr *msg, int type, const u8 *hdr) { put_cmsg(msg, SOL_IPV6, type, ipv6_optlen(hdr), hdr); }

// Destination options and routing headers in their order in the packet, up to lastopt.
void put_ordered_headers(msghdr *msg, const ipv6_pinfo *np, const u8 *nh, const inet6_skb_parm *opt)
{
	unsigned int off = sizeof(ipv6hdr);
	u8 nexthdr = ((const ipv6hdr *)nh)->nexthdr;
	while (off <= opt->lastopt) {
		const u8 *ptr = nh + off;
		unsigned int len;
		switch (nexthdr) {
		case NEXTHDR_DEST:
			if (np->rxopt.bits.dstopts)
				put_header(msg, IPV6_DSTOPTS, ptr);
			len = (unsigned int)ipv6_optlen(ptr);
			break;
		case NEXTHDR_ROUTING:
			if (np->rxopt.bits.srcrt)
				put_header(msg, IPV6_RTHDR, ptr);
			len = (unsigned int)ipv6_optlen(ptr);
			break;
		case NEXTHDR_AUTH:
			// The authentication header counts its length in 4-byte words less two: a length byte
			// of 4 gives (4 + 2) * 4 = 24 bytes.
			len = (ptr[1] + 2u) << 2;
			break;
		default:
			len = (unsigned int)ipv6_optlen(ptr);
			break;
		}
		nexthdr = ptr[0];
		off += len;
	}
}

// The interface the packet arrived on and the address it was sent to; shared by the current and
// the old packet-information records.
void pktinfo_of(const sk_buff *skb, in6_pktinfo *src)
{
	src->ipi6_ifindex = IP6CB(skb)->iif;
	src->ipi6_addr = ipv6_hdr(skb)->daddr;
}

// The address at the recorded offset: an IPv4 one (ICMP) as mapped, else the IPv6 one, with
// an ICMPv6 error's flow information and arrival interface.
void error_name(sock *sk, sk_buff *skb, const sock_exterr_skb *serr, sockaddr_in6 *sin)
{
	const u8 *nh = skb->network_header;
	// Clears the flow information and scope too, which the early returns leave at zero.
	memset(sin, 0, sizeof(*sin));
	sin->sin6_family = AF_INET6;
	sin->sin6_port = serr->port;
	if (serr->ee.ee_origin == SO_EE_ORIGIN_ICMP) {
		__be32 v4;
		memcpy(&v4, nh + serr->addr_offset, 4);
		ipv6_addr_set_v4mapped(v4, &sin->sin6_addr);
		return;
	}
	memcpy(&sin->sin6_addr, nh + serr->addr_offset, 16);
	if (serr->ee.ee_origin != SO_EE_ORIGIN_ICMP6)
		return;
	if (inet6_sk(sk)->sndflow) {
		__be32 word;
		// addr_offset names a destination address, so stepping back by that field's offset reaches
		// the start of the same IPv6 header, whose first word holds the flow information.
		memcpy(&word, nh + serr->addr_offset - offsetof(ipv6hdr, daddr), 4);
		sin->sin6_flowinfo = word & IPV6_FLOWINFO_MASK;
	}
	// Only a link-local address needs the interface to be usable in a later send.
	if (ipv6_addr_type(&sin->sin6_addr) & IPV6_ADDR_LINKLOCAL)
		sin->sin6_scope_id = (u32)IP6CB(skb)->iif;
}
// The IPv4 part connected: the IPv6 view shows its addresses as IPv4-mapped ones.
void show_mapped(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	// Stored as ::ffff:a.b.c.d. The peer is always rewritten, the two local addresses only while
	// unset, so an earlier bind is kept.
	ipv6_addr_set(&np->daddr, 0, 0, htonl(0x0000FFFF), inet->daddr);
	if (ipv6_addr_any(&np->saddr))
		ipv6_addr_set(&np->saddr, 0, 0, htonl(0x0000FFFF), inet->saddr);
	if (ipv6_addr_any(&np->rcv_saddr))
		ipv6_addr_set(&np->rcv_saddr, 0, 0, htonl(0x0000FFFF), inet->rcv_saddr);
}

// Hands a peer given as ::ffff:a.b.c.d to the IPv4 connect as a plain IPv4 address with the same
// port. A socket limited to IPv6 cannot reach it.
int connect_mapped(sock *sk, const sockaddr_in6 *usin, __be32 v4addr)
{
	if (ipv6_only_sock(sk))
		return -ENETUNREACH;
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = v4addr;
	sin.sin_port = usin->sin6_port;
	int err = ip4_datagram_connect(sk, (sockaddr *)&sin, sizeof(sin));
	if (!err)
		show_mapped(sk);
	return err;
}

}  // namespace

extern "C" {

// Caches the route on the socket. The cache pointers are set only where the flow's address equals
// the socket's, and then point at the socket's own copy, not into the flow, which may be the
// caller's local variable. The cookie keeps the route node's serial number, or 0 without a node.
void ip6_sk_dst_store(sock *sk, dst_entry *dst, const flowi *fl)
{
	ipv6_pinfo *np = inet6_sk(sk);
	auto *rt = (rt6_info *)dst;
	write_lock_bh(&sk->sk_dst_lock);
	sk_setup_caps(sk, dst);
	np->daddr_cache = ipv6_addr_equal((const in6_addr *)fl->nl_u.ip6_u.daddr, &np->daddr) ? &np->daddr : nullptr;
	np->saddr_cache = ipv6_addr_equal((const in6_addr *)fl->nl_u.ip6_u.saddr, &np->saddr) ? &np->saddr : nullptr;
	np->dst_cookie = rt->rt6i_node ? rt->rt6i_node->fn_sernum : 0;
	write_unlock_bh(&sk->sk_dst_lock);
}

// Walks the control buffer and hands each IPv6 record to send_one; other levels are passed over.
// The first error ends the walk, and what earlier records put into fl and opt remains.
int datagram_send_ctl(net *net, msghdr *msg, flowi *fl, ipv6_txoptions *opt, int *hlimit, int *tclass)
{
	auto *base = (u8 *)msg->msg_control;
	unsigned int total = (unsigned int)msg->msg_controllen;
	unsigned int off = 0;
	// off never exceeds total, so the unsigned difference cannot wrap.
	while (total - off >= CMSG_HDR) {
		auto *cmsg = (cmsghdr *)(base + off);
		// A length below the header's would make the data length wrap, and one above the rest
		// would read past the buffer.
		if (cmsg->cmsg_len < CMSG_HDR || cmsg->cmsg_len > total - off)
			return -EINVAL;
		if (cmsg->cmsg_level == SOL_IPV6) {
			int err = send_one(net, cmsg, (const u8 *)(cmsg + 1), cmsg->cmsg_len - CMSG_HDR, fl, opt, hlimit,
					   tclass);
			if (err)
				return err;
		}
		// Records start on 4-byte boundaries: a length of 13 steps 16. The last one may lack its
		// padding, so a step reaching or passing the end stops the walk before off could exceed
		// total.
		unsigned int step = (cmsg->cmsg_len + 3) & ~3u;
		if (step >= total - off)
			break;
		off += step;
	}
	return 0;
}

// Adds a record for each kind of information the socket enabled. The offsets in the control block
// count from the network header, so 0 can only mean that the header is absent. Each old-form
// option has its own bit, and a socket with both forms enabled gets both records.
int datagram_recv_ctl(sock *sk, msghdr *msg, sk_buff *skb)
{
	const ipv6_pinfo *np = inet6_sk(sk);
	const inet6_skb_parm *opt = IP6CB(skb);
	const u8 *nh = skb->network_header;
	const ipv6hdr *ip6h = (const ipv6hdr *)nh;
	__be32 word;
	// The first word holds 4 bits of version, 8 of traffic class and 20 of flow label.
	memcpy(&word, nh, 4);

	if (np->rxopt.bits.rxinfo) {
		in6_pktinfo src;
		pktinfo_of(skb, &src);
		put_word(msg, IPV6_PKTINFO, &src, sizeof(src));
	}
	if (np->rxopt.bits.rxhlim) {
		int hlim = ip6h->hop_limit;
		put_word(msg, IPV6_HOPLIMIT, &hlim, sizeof(hlim));
	}
	if (np->rxopt.bits.rxtclass) {
		// For a first word of 0x6B812345 the shift leaves 0x6B8 and the mask 0xB8, or 184.
		int tclass = (int)((ntohl(word) >> 20) & 0xff);
		put_word(msg, IPV6_TCLASS, &tclass, sizeof(tclass));
	}
	// Flow information of zero is not reported, even when enabled.
	if (np->rxopt.bits.rxflow && (word & IPV6_FLOWINFO_MASK)) {
		__be32 flowinfo = word & IPV6_FLOWINFO_MASK;
		put_word(msg, IPV6_FLOWINFO, &flowinfo, sizeof(flowinfo));
	}
	if (np->rxopt.bits.hopopts && opt->hop)
		put_header(msg, IPV6_HOPOPTS, nh + opt->hop);
	if (opt->lastopt && (np->rxopt.bits.dstopts || np->rxopt.bits.srcrt))
		put_ordered_headers(msg, np, nh, opt);

	if (np->rxopt.bits.rxoinfo) {
		in6_pktinfo src;
		pktinfo_of(skb, &src);
		put_word(msg, IPV6_2292PKTINFO, &src, sizeof(src));
	}
	if (np->rxopt.bits.rxohlim) {
		int hlim = ip6h->hop_limit;
		put_word(msg, IPV6_2292HOPLIMIT, &hlim, sizeof(hlim));
	}
	if (np->rxopt.bits.ohopopts && opt->hop)
		put_header(msg, IPV6_2292HOPOPTS, nh + opt->hop);
	// The old form reports the destination options before the routing header, then that header,
	// then those after it, from recorded offsets instead of a walk.
	if (np->rxopt.bits.odstopts && opt->dst0)
		put_header(msg, IPV6_2292DSTOPTS, nh + opt->dst0);
	if (np->rxopt.bits.osrcrt && opt->srcrt)
		put_header(msg, IPV6_2292RTHDR, nh + opt->srcrt);
	if (np->rxopt.bits.odstopts && opt->dst1)
		put_header(msg, IPV6_2292DSTOPTS, nh + opt->dst1);
	return 0;
}

// Queues a received ICMPv6 error on a socket that asked for errors. The clone's data is moved up
// to payload, which must lie in the clone's buffer, so the reader gets the data from there on.
void ipv6_icmp_error(sock *sk, sk_buff *skb, int err, __be16 port, u32 info, u8 *payload)
{
	if (!inet6_sk(sk)->recverr)
		return;
	sk_buff *clone = sock_icmp_err_clone(skb, err, SO_EE_ORIGIN_ICMP6, info, offsetof(ipv6hdr, daddr), port);
	if (!clone)
		return;
	// A failed pull or a refused queueing leaves the clone with this function, so either way it is
	// freed here.
	if (!skb_pull(clone, (unsigned int)(payload - clone->data)) || sock_queue_err_skb(sk, clone))
		kfree_skb(clone);
}

// Reports an error found on this host. There is no packet to quote, so a bare IPv6 header is built
// just to carry the destination, where error_name will look for it.
void ipv6_local_error(sock *sk, int err, flowi *fl, u32 info)
{
	if (!inet6_sk(sk)->recverr)
		return;
	sk_buff *skb = alloc_skb(sizeof(ipv6hdr), GFP_ATOMIC);
	if (!skb)
		return;
	auto *iph = (ipv6hdr *)skb_put(skb, sizeof(ipv6hdr));
	skb->network_header = (u8 *)iph;
	memset(iph, 0, sizeof(*iph));
	iph->daddr = *flow_daddr(fl);
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_type = 0;
	serr->ee.ee_code = 0;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	serr->addr_offset = (u16)offsetof(ipv6hdr, daddr);
	serr->port = fl->uli_u.ports.dport;
	// Leaves the data length at 0, so the reader gets no payload; the header stays in the buffer
	// and is still reached through network_header.
	skb_pull(skb, skb->len);
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

}  // extern "C"

namespace {

// Called by sock_recv_err_skb through ipv6_recv_error. Fills the peer name from the address the
// failed packet was sent to, then adds the error record with the address of whoever reported it.
void ipv6_describe_error(sock *sk, msghdr *msg, sk_buff *skb)
{
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	if (msg->msg_name)
		error_name(sk, skb, serr, (sockaddr_in6 *)msg->msg_name);

	ipv6_err_record rec;
	// For a local error the offender stays all zero, as nobody else reported it.
	memset(&rec, 0, sizeof(rec));
	rec.ee = serr->ee;
	if (serr->ee.ee_origin != SO_EE_ORIGIN_LOCAL) {
		rec.offender.sin6_family = AF_INET6;
		if (serr->ee.ee_origin == SO_EE_ORIGIN_ICMP6) {
			rec.offender.sin6_addr = ipv6_hdr(skb)->saddr;
			if (ipv6_addr_type(&rec.offender.sin6_addr) & IPV6_ADDR_LINKLOCAL)
				rec.offender.sin6_scope_id = (u32)IP6CB(skb)->iif;
			// The ICMP origins also deliver the ancillary data the socket enabled, IPv6 or IPv4 to
			// match the packet that brought the error.
			if (inet6_sk(sk)->rxopt.all)
				datagram_recv_ctl(sk, msg, skb);
		} else {
			ipv6_addr_set_v4mapped(ip_hdr(skb)->saddr, &rec.offender.sin6_addr);
			if (inet_sk(sk)->cmsg_flags)
				ip_cmsg_recv(msg, skb);
		}
	}
	put_cmsg(msg, SOL_IPV6, IPV6_RECVERR, sizeof(rec), &rec);
}

}  // namespace

extern "C" {

int ipv6_recv_error(sock *sk, msghdr *msg, int len) { return sock_recv_err_skb(sk, msg, len, ipv6_describe_error); }
// Fixes the peer, and the source address if unset, then caches the route. AF_INET and mapped peers
// go to the IPv4 connect. From the flow-label lookup on, every exit must pass through out, where
// the label's reference is released.
int ip6_datagram_connect(sock *sk, sockaddr *uaddr, int addr_len)
{
	auto *usin = (sockaddr_in6 *)uaddr;
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	// Two bytes cover the family field, which is all that is read here; the IPv4 connect gets the
	// length to check.
	if (addr_len >= 2 && usin->sin6_family == AF_INET) {
		if (ipv6_only_sock(sk))
			return -EAFNOSUPPORT;
		int err = ip4_datagram_connect(sk, uaddr, addr_len);
		if (!err)
			show_mapped(sk);
		return err;
	}
	// The shorter accepted form ends before the scope id, so that field is read below only when
	// the full length was given.
	if (addr_len < SIN6_LEN_RFC2133)
		return -EINVAL;
	if (usin->sin6_family != AF_INET6)
		return -EAFNOSUPPORT;

	flowi fl = {};
	ip6_flowlabel *flowlabel = nullptr;
	in6_addr daddr = usin->sin6_addr;
	if (np->sndflow) {
		fl.nl_u.ip6_u.flowlabel = usin->sin6_flowinfo & IPV6_FLOWINFO_MASK;
		if (fl.nl_u.ip6_u.flowlabel & IPV6_FLOWLABEL_MASK) {
			flowlabel = fl6_sock_lookup(sk, fl.nl_u.ip6_u.flowlabel);
			if (!flowlabel)
				return -EINVAL;
			// The destination bound to the label takes the place of the one in the address.
			daddr = flowlabel->dst;
		}
	}
	int err = 0;
	int addr_type = ipv6_addr_type(&daddr);
	if (addr_type == IPV6_ADDR_ANY)
		daddr.s6_addr[15] = 1;  // :: is this host: ::1
	if (addr_type == IPV6_ADDR_MAPPED) {
		err = connect_mapped(sk, usin, daddr.s6_addr32[3]);
		goto out;
	}
	if (addr_type & IPV6_ADDR_LINKLOCAL) {
		if (addr_len >= (int)sizeof(sockaddr_in6) && usin->sin6_scope_id) {
			// A scope id may bind an unbound socket to its interface but not move a bound one.
			if (sk->__sk_common.skc_bound_dev_if && sk->__sk_common.skc_bound_dev_if != (int)usin->sin6_scope_id) {
				err = -EINVAL;
				goto out;
			}
			sk->__sk_common.skc_bound_dev_if = (int)usin->sin6_scope_id;
		}
		if (!sk->__sk_common.skc_bound_dev_if && (addr_type & IPV6_ADDR_MULTICAST))
			sk->__sk_common.skc_bound_dev_if = np->mcast_oif;
		// Neither binding, scope id nor multicast interface names a link, so the address cannot be
		// resolved.
		if (!sk->__sk_common.skc_bound_dev_if) {
			err = -EINVAL;
			goto out;
		}
	}
	{
		np->daddr = daddr;
		np->flow_label = fl.nl_u.ip6_u.flowlabel;
		inet->dport = usin->sin6_port;
		fl.proto = (u8)sk->sk_protocol;
		memcpy(fl.nl_u.ip6_u.daddr, &np->daddr, 16);
		memcpy(fl.nl_u.ip6_u.saddr, &np->saddr, 16);
		fl.oif = sk->__sk_common.skc_bound_dev_if;
		// For multicast of wider scope the interface guides only this lookup; the socket is not
		// bound to it.
		if (!fl.oif && (addr_type & IPV6_ADDR_MULTICAST))
			fl.oif = np->mcast_oif;
		fl.uli_u.ports.dport = inet->dport;
		fl.uli_u.ports.sport = inet->sport;
		// A routing header sends towards its first address; the flow keeps the final one.
		ipv6_txoptions *opt = flowlabel && flowlabel->opt ? flowlabel->opt : np->opt;
		in6_addr final_dst = np->daddr;
		// The address follows the routing header's 8 fixed bytes.
		if (opt && opt->srcrt)
			memcpy(fl.nl_u.ip6_u.daddr, (const u8 *)opt->srcrt + 8, 16);
		dst_entry *dst;
		err = ip6_dst_lookup(sk, &dst, &fl);
		if (err)
			goto out;
		// Put back before the policy lookup, which thus sees the real peer, and before
		// ip6_sk_dst_store, whose comparison with np->daddr would otherwise fail.
		memcpy(fl.nl_u.ip6_u.daddr, &final_dst, 16);
		err = __xfrm_lookup(sock_net(sk), &dst, &fl, sk, XFRM_LOOKUP_WAIT);
		if (err == -EREMOTE)
			err = ip6_dst_blackhole(sk, &dst, &fl);
		if (err)
			goto out;
		const in6_addr *src = (const in6_addr *)fl.nl_u.ip6_u.saddr;
		// The lookups may have filled in the flow's source; a source chosen by bind is left alone.
		if (ipv6_addr_any(&np->saddr))
			np->saddr = *src;
		if (ipv6_addr_any(&np->rcv_saddr)) {
			np->rcv_saddr = *src;
			inet->rcv_saddr = LOOPBACK4_IPV6;
		}
		ip6_sk_dst_store(sk, dst, &fl);
		sk->sk_state = TCP_ESTABLISHED;
	}
out:
	if (flowlabel)
		fl_release(flowlabel);
	return err;
}

}  // extern "C"
