// Sending UDP and UDP-Lite over IPv6: one datagram per call or several corked into one, IPv4
// and IPv4-mapped destinations handed to IPv4's UDP, and the header with its checksum written
// when the datagram is complete.
#include <quorv/udp6.h>

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_corked.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

#include "../ipv4/udp_impl.h"

namespace {

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

__sum16 udp6_magic(sock *sk, int len, u8 proto, __wsum csum)
{
	flowi *fl = &inet_sk(sk)->cork.fl;
	return csum_ipv6_magic(flow_saddr(fl), flow_daddr(fl), (u32)len, proto, csum);
}

bool udp6_recverr(sock *sk) { return inet6_sk(sk)->recverr; }

const udp_push_family udp6_push_family = {
	.v6 = true,
	.no_check = false,
	.magic = udp6_magic,
	.push = ip6_push_pending_frames,
	.recverr = udp6_recverr,
};

// IPv4 and IPv4-mapped destinations are IPv4's to send.
int send_v4(kiocb *iocb, sock *sk, msghdr *msg, size_t len)
{
	if (ipv6_only_sock(sk))
		return -ENETUNREACH;
	return udp_sendmsg(iocb, sk, msg, len);
}

// The flow label of a send must be one the socket holds (*held takes its reference).
int hold_label(sock *sk, __be32 label, ip6_flowlabel **held)
{
	if (!(label & IPV6_FLOWLABEL_MASK) || *held)
		return 0;
	*held = fl6_sock_lookup(sk, label);
	return *held ? 0 : -EINVAL;
}

}  // namespace

extern "C" {

int udp_v6_push_pending_frames(sock *sk) { return udp_lib_push_pending_frames(sk, &udp6_push_family); }

void udp_v6_flush_pending_frames(sock *sk)
{
	udp_sock *up = udp_sk(sk);
	if (up->pending == AF_INET) {
		udp_flush_pending_frames(sk);
	} else if (up->pending) {
		up->len = 0;
		up->pending = 0;
		ip6_flush_pending_frames(sk);
	}
}

}  // extern "C"

namespace {

// What a send works with once its destination is known.
struct udp6_send {
	flowi fl;
	ipv6_txoptions opt_space;
	ipv6_txoptions *opt;
	ip6_flowlabel *flowlabel;
	dst_entry *dst;
	int hlimit, tclass;
	bool connected;  // to the socket's peer on its own options: the route may be cached
};

// An IPv4-mapped destination goes to IPv4's UDP with the address it maps.
int send_v4_mapped(kiocb *iocb, sock *sk, msghdr *msg, size_t len, const in6_addr *daddr)
{
	auto *sin6 = (sockaddr_in6 *)msg->msg_name;
	int addr_len = msg->msg_namelen;
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = sin6 ? sin6->sin6_port : inet_sk(sk)->dport;
	sin.sin_addr.s_addr = daddr->s6_addr32[3];
	msg->msg_name = &sin;
	msg->msg_namelen = sizeof(sin);
	int err = send_v4(iocb, sk, msg, len);
	msg->msg_name = sin6;
	msg->msg_namelen = addr_len;
	return err;
}

// The flow's ports, label and interface from the address given, or from the socket's peer.
int udp6_flow_destination(sock *sk, const sockaddr_in6 *sin6, int addr_len, const in6_addr **daddr,
			  udp6_send *s)
{
	ipv6_pinfo *np = inet6_sk(sk);
	flowi &fl = s->fl;
	if (sin6) {
		if (sin6->sin6_port == 0)
			return -EINVAL;
		fl.uli_u.ports.dport = sin6->sin6_port;
		if (np->sndflow) {
			fl.nl_u.ip6_u.flowlabel = sin6->sin6_flowinfo & IPV6_FLOWINFO_MASK;
			int err = hold_label(sk, fl.nl_u.ip6_u.flowlabel, &s->flowlabel);
			if (err)
				return err;
			if (s->flowlabel)
				*daddr = &s->flowlabel->dst;
		}
		// The socket's own copy of its peer lets the route be cached against it.
		if (sk->sk_state == TCP_ESTABLISHED && ipv6_addr_equal(*daddr, &np->daddr))
			*daddr = &np->daddr;
		if (addr_len >= (int)sizeof(sockaddr_in6) && sin6->sin6_scope_id &&
		    (ipv6_addr_type(*daddr) & IPV6_ADDR_LINKLOCAL))
			fl.oif = (int)sin6->sin6_scope_id;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		fl.uli_u.ports.dport = inet_sk(sk)->dport;
		*daddr = &np->daddr;
		fl.nl_u.ip6_u.flowlabel = np->flow_label;
		s->connected = true;
	}
	if (!fl.oif)
		fl.oif = sk->__sk_common.skc_bound_dev_if;
	if (!fl.oif)
		fl.oif = np->sticky_pktinfo.ipi6_ifindex;
	fl.mark = sk->sk_mark;
	return 0;
}

// The options of the send: its control messages', else the socket's, with its label's merged.
int udp6_flow_options(sock *sk, msghdr *msg, udp6_send *s)
{
	if (msg->msg_controllen) {
		s->opt = &s->opt_space;
		memset(s->opt, 0, sizeof(*s->opt));
		s->opt->tot_len = sizeof(*s->opt);
		int err = datagram_send_ctl(sock_net(sk), msg, &s->fl, s->opt, &s->hlimit, &s->tclass);
		if (err < 0)
			return err;
		err = hold_label(sk, s->fl.nl_u.ip6_u.flowlabel, &s->flowlabel);
		if (err)
			return err;
		if (!(s->opt->opt_nflen | s->opt->opt_flen))
			s->opt = nullptr;
		s->connected = false;
	}
	if (!s->opt)
		s->opt = inet6_sk(sk)->opt;
	if (s->flowlabel)
		s->opt = fl6_merge_options(&s->opt_space, s->flowlabel, s->opt);
	s->opt = ipv6_fixup_options(&s->opt_space, s->opt);
	return 0;
}

// The route to daddr (through its first hop when a routing header is sent) and the hop limit
// and traffic class the datagram carries.
int udp6_route(sock *sk, const in6_addr *daddr, udp6_send *s)
{
	ipv6_pinfo *np = inet6_sk(sk);
	flowi &fl = s->fl;
	fl.proto = (u8)sk->sk_protocol;
	if (!ipv6_addr_any(daddr))
		*flow_daddr(&fl) = *daddr;
	else
		flow_daddr(&fl)->s6_addr[15] = 1;  // :: is this host: ::1
	if (ipv6_addr_any(flow_saddr(&fl)) && !ipv6_addr_any(&np->saddr))
		*flow_saddr(&fl) = np->saddr;
	fl.uli_u.ports.sport = inet_sk(sk)->sport;

	// A routing header sends towards its first address; the flow keeps the final one.
	bool rerouted = false;
	in6_addr final_dst;
	if (s->opt && s->opt->srcrt) {
		final_dst = *flow_daddr(&fl);
		memcpy(fl.nl_u.ip6_u.daddr, (const u8 *)s->opt->srcrt + 8, 16);
		rerouted = true;
		s->connected = false;
	}
	if (!fl.oif && ipv6_addr_is_multicast(flow_daddr(&fl))) {
		fl.oif = np->mcast_oif;
		s->connected = false;
	}

	int err = ip6_sk_dst_lookup(sk, &s->dst, &fl);
	if (err)
		return err;
	if (rerouted)
		*flow_daddr(&fl) = final_dst;
	err = __xfrm_lookup(sock_net(sk), &s->dst, &fl, sk, XFRM_LOOKUP_WAIT);
	// States still being negotiated: the datagram goes to a route that discards it.
	if (err == -EREMOTE)
		err = ip6_dst_blackhole(sk, &s->dst, &fl);
	if (err < 0)
		return err;

	if (s->hlimit < 0) {
		s->hlimit = ipv6_addr_is_multicast(flow_daddr(&fl)) ? np->mcast_hops : np->hop_limit;
		if (s->hlimit < 0)
			s->hlimit = ip6_dst_hoplimit(s->dst);
	}
	if (s->tclass < 0)
		s->tclass = np->tclass;
	return 0;
}

// Appends ulen bytes (the header's included for a new datagram) to the datagram under way
// and sends it unless corked, then unlocks the socket. The route is kept for a connected
// send.
int udp6_append(sock *sk, msghdr *msg, int ulen, bool corkreq, udp6_send *s)
{
	udp_sock *up = udp_sk(sk);
	up->len = (u16)(up->len + ulen);
	int err = ip6_append_data(sk, udp_is_lite(sk) ? udplite_getfrag : ip_generic_getfrag, msg->msg_iov, ulen,
				  sizeof(udphdr), s->hlimit, s->tclass, s->opt, &s->fl, (rt6_info *)s->dst,
				  corkreq ? msg->msg_flags | MSG_MORE : msg->msg_flags);
	if (err)
		udp_v6_flush_pending_frames(sk);
	else if (!corkreq)
		err = udp_v6_push_pending_frames(sk);
	else if (skb_queue_empty(&sk->sk_write_queue))
		up->pending = 0;
	if (s->dst) {
		if (s->connected)
			ip6_sk_dst_store(sk, s->dst, &s->fl);
		else
			dst_release(s->dst);
		s->dst = nullptr;
	}
	if (err > 0)
		err = inet6_sk(sk)->recverr && err != NET_XMIT_CN ? -ENOBUFS : 0;
	release_sock(sk);
	return err;
}

// Drops what the send still holds: len sent, or the error, counted when the buffer was full.
int udp6_send_end(sock *sk, int err, size_t len, udp6_send *s)
{
	if (s->dst)
		dst_release(s->dst);
	if (s->flowlabel)
		fl_release(s->flowlabel);
	if (!err)
		return (int)len;
	if (err == -ENOBUFS || (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)))
		UDP6_INC_STATS_USER(sock_net(sk), UDP_MIB_SNDBUFERRORS, udp_is_lite(sk));
	return err;
}

// A new datagram: its flow, options and route, then the data under the socket's lock.
int udp6_send_new(sock *sk, msghdr *msg, size_t len, bool corkreq, const sockaddr_in6 *sin6, int addr_len,
		  const in6_addr *daddr)
{
	udp_sock *up = udp_sk(sk);
	udp6_send s = {};
	s.hlimit = s.tclass = -1;
	int err = udp6_flow_destination(sk, sin6, addr_len, &daddr, &s);
	if (err)
		return err;
	err = udp6_flow_options(sk, msg, &s);
	if (!err)
		err = udp6_route(sk, daddr, &s);
	if (err)
		return udp6_send_end(sk, err, len, &s);
	if (msg->msg_flags & MSG_CONFIRM) {
		if (s.dst->neighbour)
			neigh_confirm(s.dst->neighbour);
		if ((msg->msg_flags & MSG_PROBE) && !len)
			return udp6_send_end(sk, 0, len, &s);
	}

	lock_sock(sk);
	if (up->pending) {
		// Another thread corked a datagram while we routed.
		release_sock(sk);
		if (udp_warn())
			printk(KERN_DEBUG "udp cork app bug 2\n");
		return udp6_send_end(sk, -EINVAL, len, &s);
	}
	up->pending = AF_INET6;
	err = udp6_append(sk, msg, (int)(len + sizeof(udphdr)), corkreq, &s);
	return udp6_send_end(sk, err, len, &s);
}

}  // namespace

extern "C" {

int udpv6_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len)
{
	udp_sock *up = udp_sk(sk);
	auto *sin6 = (sockaddr_in6 *)msg->msg_name;
	int addr_len = msg->msg_namelen;
	bool corkreq = up->corkflag || (msg->msg_flags & MSG_MORE);
	const in6_addr *daddr = nullptr;

	if (sin6) {
		if (addr_len < 2)
			return -EINVAL;
		switch (sin6->sin6_family) {
		case AF_INET6:
			if (addr_len < SIN6_LEN_RFC2133)
				return -EINVAL;
			daddr = &sin6->sin6_addr;
			break;
		case AF_INET:
			return send_v4(iocb, sk, msg, len);
		case AF_UNSPEC:
			msg->msg_name = sin6 = nullptr;
			msg->msg_namelen = addr_len = 0;
			break;
		default:
			return -EINVAL;
		}
	}
	// No address: the connected peer, which may be an IPv4 one in mapped form.
	if (!sin6 && !up->pending) {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = &inet6_sk(sk)->daddr;
	}

	if (daddr && ipv6_addr_v4mapped(daddr))
		return send_v4_mapped(iocb, sk, msg, len, daddr);
	if (up->pending == AF_INET)
		return udp_sendmsg(iocb, sk, msg, len);
	if (len > 0x7FFFFFFF - sizeof(udphdr))
		return -EMSGSIZE;

	if (up->pending) {
		// Corked: the data joins the datagram under way, on its route and options.
		lock_sock(sk);
		if (up->pending) {
			if (up->pending != AF_INET6) {
				release_sock(sk);
				return -EAFNOSUPPORT;
			}
			udp6_send s = {};
			s.hlimit = s.tclass = -1;
			return udp6_send_end(sk, udp6_append(sk, msg, (int)len, corkreq, &s), len, &s);
		}
		release_sock(sk);
	}
	return udp6_send_new(sk, msg, len, corkreq, sin6, addr_len, daddr);
}

}  // extern "C"
