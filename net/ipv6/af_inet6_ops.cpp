// The socket operations of the IPv6 family: the stream, datagram and raw tables the transports
// register with, release, the family's ioctls and the route a connection socket re-resolves
// when its cached one went stale.
#include <quorv/addrconf.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_sock.h>
#include <quorv/mroute6.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/sock.h>
#include <quorv/sockios.h>
#include <quorv/tcp.h>
#include <quorv/udp.h>
#include <quorv/xfrm_dst.h>

namespace {
constexpr unsigned int IOC_ADDRT = 0x890B;
constexpr unsigned int IOC_DELRT = 0x890C;
constexpr unsigned int IOC_SIFADDR = 0x8916;
constexpr unsigned int IOC_SIFDSTADDR = 0x8918;
constexpr unsigned int IOC_DIFADDR = 0x8936;
}  // namespace

extern "C" {

// The socket's group and anycast memberships go before the socket itself.
int inet6_release(socket *sock)
{
	// A socket without a sock has nothing to release.
	struct sock *sk = sock->sk;
	if (!sk)
		return -EINVAL;
	// Both need the sock, so they run before inet_release, which gives it up.
	ipv6_sock_mc_close(sk);
	ipv6_sock_ac_close(sk);
	// A multicast routing daemon's socket takes its MIFs and entries with it.
	if (sk->sk_type == SOCK_RAW && inet_sk(sk)->num == NEXTHDR_ICMP && sk == sock_net(sk)->ipv6.mroute6_sk)
		ip6mr_sk_done(sk);
	return inet_release(sock);
}

// Route and address commands act on the socket's namespace, whichever socket they come through;
// timestamps belong to the socket itself. Whatever is not listed goes to the transport.
int inet6_ioctl(socket *sock, unsigned int cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	net *net = sock_net(sk);
	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, (timeval __user *)arg);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, (timespec __user *)arg);
	case IOC_ADDRT:
	case IOC_DELRT:
		return ipv6_route_ioctl(net, cmd, (void __user *)arg);
	case IOC_SIFADDR:
		return addrconf_add_ifaddr(net, (void __user *)arg);
	case IOC_DIFADDR:
		return addrconf_del_ifaddr(net, (void __user *)arg);
	case IOC_SIFDSTADDR:
		return addrconf_set_dstaddr(net, (void __user *)arg);
	default:
		// A transport without an ioctl of its own gets -ENOIOCTLCMD, the kernel's internal code
		// for a command nobody handled.
		if (!sk->sk_prot->ioctl)
			return -ENOIOCTLCMD;
		return sk->sk_prot->ioctl(sk, (int)cmd, arg);
	}
}

// Makes dst the socket's route. It must be an IPv6 route, since it is read as an rt6_info.
void ip6_sk_store_route(sock *sk, dst_entry *dst)
{
	auto *rt = (rt6_info *)dst;
	ipv6_pinfo *np = inet6_sk(sk);
	sk_setup_caps(sk, dst);
	// These belonged to the previous route and must not be taken as describing the new one.
	np->daddr_cache = nullptr;
	np->saddr_cache = nullptr;
	// The serial number of the route's tree node at this moment. inet6_sk_rebuild_header hands it
	// to __sk_dst_check, which uses it to tell whether the cached route is still current; a route
	// without a node gets 0.
	np->dst_cookie = rt->rt6i_node ? rt->rt6i_node->fn_sernum : 0;
}

// Builds the lookup key from the socket's addresses, ports, mark and bound device. *final always
// receives the real destination, even where the key holds a first hop instead: that hop lies 8
// bytes into the routing header, after its fixed part.
void ip6_sk_fill_flow(sock *sk, flowi *fl, in6_addr *final)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	*fl = {};
	fl->proto = (u8)sk->sk_protocol;
	memcpy(fl->nl_u.ip6_u.daddr, &np->daddr, 16);
	memcpy(fl->nl_u.ip6_u.saddr, &np->saddr, 16);
	fl->nl_u.ip6_u.flowlabel = np->flow_label;
	// 0 leaves the choice of interface to the lookup.
	fl->oif = sk->__sk_common.skc_bound_dev_if;
	fl->mark = sk->sk_mark;
	fl->uli_u.ports.sport = inet->sport;
	fl->uli_u.ports.dport = inet->dport;
	*final = np->daddr;
	// A source route is routed towards its first hop; the caller puts the final one back.
	if (np->opt && np->opt->srcrt)
		memcpy(fl->nl_u.ip6_u.daddr, (const u8 *)np->opt->srcrt + 8, 16);
}

// Returns 0 with a usable route in place. The cached one is kept if it is still current; otherwise
// the flow is filled, routed, passed through IPsec policy and stored.
int inet6_sk_rebuild_header(sock *sk)
{
	if (__sk_dst_check(sk, inet6_sk(sk)->dst_cookie))
		return 0;
	flowi fl;
	in6_addr final;
	ip6_sk_fill_flow(sk, &fl, &final);
	dst_entry *dst;
	int err = ip6_dst_lookup(sk, &dst, &fl);
	if (err) {
		// Without a route there is no device whose offloads the socket could use.
		sk->sk_route_caps = 0;
		return err;
	}
	// The route was looked up towards the first hop, but the policy lookup must see the real
	// destination.
	memcpy(fl.nl_u.ip6_u.daddr, &final, 16);
	err = xfrm_lookup(sock_net(sk), &dst, &fl, sk, 0);
	if (err < 0) {
		// Kept as a positive errno and as a soft error, so the failure is noted without ending the
		// connection by itself.
		sk->sk_err_soft = -err;
		return err;
	}
	// Reached only when both lookups succeeded, so a failure leaves the cookie and cached
	// addresses as they were.
	ip6_sk_store_route(sk, dst);
	return 0;
}

// Sending, polling and splicing go straight to TCP, while release, bind, getname and ioctl are the
// family's own and shared with the two tables below. inet6_create_sock copies a table's address
// from the protocol entry into the socket.
const proto_ops inet6_stream_ops = {
	.family = AF_INET6,
	.owner = nullptr,
	.release = inet6_release,
	.bind = inet6_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet6_getname,
	.poll = tcp_poll,
	.ioctl = inet6_ioctl,
	.compat_ioctl = nullptr,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = tcp_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = tcp_sendpage,
	.splice_read = tcp_splice_read,
};

// No listen or accept, as there are no connections to wait for; connect uses the datagram version.
// Sending goes through inet_sendmsg, which calls the transport behind the socket, so different
// datagram protocols can share this table.
const proto_ops inet6_dgram_ops = {
	.family = AF_INET6,
	.owner = nullptr,
	.release = inet6_release,
	.bind = inet6_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet6_getname,
	.poll = udp_poll,
	.ioctl = inet6_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = inet_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// Raw sockets: the datagram calls with the generic poll.
const proto_ops inet6_sockraw_ops = {
	.family = AF_INET6,
	.release = inet6_release,
	.bind = inet6_bind,
	.connect = inet_dgram_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet6_getname,
	.poll = datagram_poll,
	.ioctl = inet6_ioctl,
	.listen = sock_no_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.sendmsg = inet_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

}  // extern "C"
