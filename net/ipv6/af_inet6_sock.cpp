// The socket side of the IPv6 family: a new socket of a registered type with its IPv6 state and
// defaults, binding to an IPv6 or IPv4-mapped address, the socket's names, what a received
// packet carries that the socket asked for, and the IPv6 state freed with the socket.
#include <quorv/addrconf.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/ip.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/protocol.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sockios.h>
#include <quorv/udp.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>

namespace {
// Ports below this need CAP_NET_BIND_SERVICE.
constexpr int PROT_SOCK = 1024;

// The IPv6 state is the last member of each IPv6 protocol's sock structure. With an object of 1000
// bytes and a state of 200 it starts at byte 800, so a field added behind it would shift the
// result onto the wrong bytes.
ipv6_pinfo *pinfo_at_end(sock *sk)
{
	return (ipv6_pinfo *)((u8 *)sk + sk->sk_prot->obj_size - sizeof(ipv6_pinfo));
}

// An IPv4-mapped bind: the IPv4 address must be this host's unless non-local binds are allowed.
int bind_mapped(sock *sk, __be32 v4addr)
{
	// An IPv6-only socket carries no IPv4 traffic.
	if (inet6_sk(sk)->ipv6only)
		return -EINVAL;
	inet_sock *inet = inet_sk(sk);
	unsigned int type = inet_addr_type(sock_net(sk), v4addr);
	if (!sysctl_ip_nonlocal_bind && !(inet->freebind || inet->transparent) && v4addr != 0 && type != RTN_LOCAL &&
	    type != RTN_MULTICAST && type != RTN_BROADCAST)
		return -EADDRNOTAVAIL;
	inet->rcv_saddr = inet->saddr = v4addr;
	return 0;
}

// A specific IPv6 bind: link-local ones name their interface, unicast ones must be ours.
int bind_native(sock *sk, const sockaddr_in6 *addr, int addr_len, int addr_type)
{
	net *net = sock_net(sk);
	net_device *dev = nullptr;
	int err = 0;
	if (addr_type & IPV6_ADDR_LINKLOCAL) {
		// The older, shorter address form ends before the scope id, so that field is read only
		// when the length covers it.
		if (addr_len >= (int)sizeof(sockaddr_in6) && addr->sin6_scope_id)
			sk->__sk_common.skc_bound_dev_if = (int)addr->sin6_scope_id;
		// A link-local address can exist on several links at once; without an interface it is
		// ambiguous.
		if (!sk->__sk_common.skc_bound_dev_if)
			return -EINVAL;
		dev = dev_get_by_index(net, sk->__sk_common.skc_bound_dev_if);
		if (!dev)
			return -ENODEV;
	}
	// A multicast address is never assigned to the host and is not looked up. With dev null the
	// address may be on any interface.
	if (!(addr_type & IPV6_ADDR_MULTICAST) && !ipv6_chk_addr(net, &addr->sin6_addr, dev, 0))
		err = -EADDRNOTAVAIL;
	// Gives back the reference from dev_get_by_index whether or not the address was found.
	if (dev)
		dev_put(dev);
	// Marks the IPv4 fields as bound to something other than the 0 that inet6_bind leaves for the
	// any address.
	if (!err)
		inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = LOOPBACK4_IPV6;
	return err;
}
}  // namespace

extern "C" {

// Fills in a socket for the entry that inet6_create chose. The entry is the caller's temporary
// copy, so what is needed is copied and no pointer to it is kept.
int inet6_create_sock(net *net, socket *sock, int protocol, const inet_protosw *answer)
{
	sock->ops = answer->ops;
	WARN_ON(answer->prot->slab == nullptr);
	struct sock *sk = sk_alloc(net, AF_INET6, GFP_KERNEL, answer->prot);
	if (!sk)
		return -ENOBUFS;
	if (ub_sock_charge(sk, AF_INET6, sock->type)) {
		// The sock is not yet tied to the socket, so a plain free is enough; after sock_init_data
		// a failure needs sk_common_release.
		sk_free(sk);
		return -ENOBUFS;
	}
	sock_init_data(sock, sk);
	sk->sk_no_check = (unsigned char)answer->no_check & 3;
	if (answer->flags & INET_PROTOSW_REUSE)
		sk->__sk_common.skc_reuse = 1;
	inet_sock *inet = inet_sk(sk);
	inet->is_icsk = (answer->flags & INET_PROTOSW_ICSK) != 0;
	// A raw socket has no port and keeps its protocol in num: for ICMPv6 that is 58, which
	// inet6_release later looks for. It also makes the socket get hashed below.
	if (sock->type == SOCK_RAW) {
		inet->num = (u16)protocol;
		if (protocol == IPPROTO_RAW)
			inet->hdrincl = 1;
	}
	sk->sk_destruct = inet_sock_destruct;
	sk->sk_family = AF_INET6;
	sk->sk_protocol = (unsigned char)protocol;
	sk->sk_backlog_rcv = answer->prot->backlog_rcv;

	// Set before the protocol's init runs, as inet6_sk depends on it.
	ipv6_pinfo *np = inet->pinet6 = pinfo_at_end(sk);
	// -1 means not set on this socket, so the route's or device's default applies.
	np->hop_limit = -1;
	np->mcast_hops = -1;
	np->mc_loop = 1;
	np->pmtudisc = 1;  // want
	np->ipv6only = net->ipv6.bindv6only;

	// The IPv4 defaults are needed too, because the socket may carry traffic of IPv4-mapped
	// addresses.
	inet->uc_ttl = -1;
	inet->mc_loop = 1;
	inet->mc_ttl = 1;
	inet->mc_index = 0;
	inet->mc_list = nullptr;
	inet->pmtudisc = ipv4_config.no_pmtu_disc ? 0 : 1;

	if (inet->num) {
		inet->sport = htons(inet->num);
		sk->sk_prot->hash(sk);
	}
	if (sk->sk_prot->init) {
		int err = sk->sk_prot->init(sk);
		if (err) {
			sk_common_release(sk);
			return err;
		}
	}
	return 0;
}

// The addresses are checked and set first, then the port is claimed; success also locks what the
// caller named explicitly, so later steps do not choose it anew.
int inet6_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	// A protocol with its own bind takes over completely, and none of the checks below apply.
	if (sk->sk_prot->bind)
		return sk->sk_prot->bind(sk, uaddr, addr_len);
	if (addr_len < SIN6_LEN_RFC2133)
		return -EINVAL;
	auto *addr = (sockaddr_in6 *)uaddr;
	int addr_type = ipv6_addr_type(&addr->sin6_addr);
	if ((addr_type & IPV6_ADDR_MULTICAST) && sock->type == SOCK_STREAM)
		return -EINVAL;
	unsigned short snum = ntohs(addr->sin6_port);
	// Port 0 asks for an automatic one and needs no privilege.
	if (snum && snum < PROT_SOCK && !capable(CAP_NET_BIND_SERVICE))
		return -EACCES;

	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	int err = 0;
	lock_sock(sk);
	// Tested under the socket lock, so that two binds cannot both find the socket unbound.
	if (sk->sk_state != TCP_CLOSE || inet->num) {
		err = -EINVAL;
		goto out;
	}
	if (addr_type == IPV6_ADDR_MAPPED)
		err = bind_mapped(sk, addr->sin6_addr.s6_addr32[3]);
	else if (addr_type != IPV6_ADDR_ANY)
		err = bind_native(sk, addr, addr_len, addr_type);
	else
		inet->rcv_saddr = inet->saddr = 0;
	if (err)
		goto out;

	np->rcv_saddr = addr->sin6_addr;
	// A multicast address selects what is received but must not become the source of sent packets.
	if (!(addr_type & IPV6_ADDR_MULTICAST))
		np->saddr = addr->sin6_addr;
	// The addresses are in place before the port is claimed, since a conflict depends on both. On
	// failure they are cleared again and the socket is as good as unbound.
	if (sk->sk_prot->get_port(sk, snum)) {
		inet->rcv_saddr = inet->saddr = 0;
		np->rcv_saddr = np->saddr = in6_addr{};
		err = -EADDRINUSE;
		goto out;
	}
	if (addr_type != IPV6_ADDR_ANY) {
		sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
		// A socket bound to one real IPv6 address cannot receive IPv4 traffic.
		if (addr_type != IPV6_ADDR_MAPPED)
			np->ipv6only = 1;
	}
	if (snum)
		sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
	inet->sport = htons(inet->num);
	inet->dport = 0;
	inet->daddr = 0;
out:
	release_sock(sk);
	return err;
}

int inet6_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	auto *sin = (sockaddr_in6 *)uaddr;
	struct sock *sk = sock->sk;
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	sin->sin6_family = AF_INET6;
	sin->sin6_flowinfo = 0;
	sin->sin6_scope_id = 0;
	if (peer) {
		// No remote port means the socket was never connected.
		if (!inet->dport)
			return -ENOTCONN;
		// The shift turns the state into a bit, so one mask tests both states. Only a peer value
		// of exactly 1 is refused here; another non-zero value still gets the address.
		if (((1 << sk->sk_state) & ((1 << TCP_CLOSE) | (1 << TCP_SYN_SENT))) && peer == 1)
			return -ENOTCONN;
		sin->sin6_port = inet->dport;
		sin->sin6_addr = np->daddr;
		if (np->sndflow)
			sin->sin6_flowinfo = np->flow_label;
	} else {
		// An unbound receive address gives way to the source address in use.
		sin->sin6_addr = ipv6_addr_any(&np->rcv_saddr) ? np->saddr : np->rcv_saddr;
		sin->sin6_port = inet->sport;
	}
	// A link-local address is of use to the caller only together with its interface.
	if (ipv6_addr_type(&sin->sin6_addr) & IPV6_ADDR_LINKLOCAL)
		sin->sin6_scope_id = (u32)sk->__sk_common.skc_bound_dev_if;
	*uaddr_len = sizeof(*sin);
	return 0;
}

int inet6_destroy_sock(sock *sk)
{
	ipv6_pinfo *np = inet6_sk(sk);
	// Swapped with null in one step, so the buffer has a single owner and cannot be freed twice;
	// the options below are taken the same way.
	sk_buff *skb = __atomic_exchange_n(&np->pktoptions, nullptr, __ATOMIC_SEQ_CST);
	if (skb)
		kfree_skb(skb);
	fl6_free_socklist(sk);
	ipv6_txoptions *opt = __atomic_exchange_n(&np->opt, nullptr, __ATOMIC_SEQ_CST);
	// The size is passed along because this memory was charged to the socket and the charge is
	// returned.
	if (opt)
		sock_kfree_s(sk, opt, opt->tot_len);
	return 0;
}

// Non-zero if the packet carries something the socket asked for: hop-by-hop or destination
// options, a routing header, or a traffic class or flow label. Each option has two request bits,
// and either will do.
int ipv6_opt_accepted(sock *sk, sk_buff *skb)
{
	const ipv6_pinfo *np = inet6_sk(sk);
	const inet6_skb_parm *opt = IP6CB(skb);
	// Views the request bits as one number, so a socket that asked for nothing is done at once.
	if (!np->rxopt.all)
		return 0;
	const auto &rx = np->rxopt.bits;
	__be32 word;
	// The first 4 bytes of the header hold version, traffic class and flow label; the mask leaves
	// out the version, which is never 0.
	memcpy(&word, skb->network_header, 4);
	return (opt->hop && (rx.hopopts || rx.ohopopts)) || ((word & IPV6_FLOWINFO_MASK) && rx.rxflow) ||
	       (opt->srcrt && (rx.srcrt || rx.osrcrt)) || ((opt->dst1 || opt->dst0) && (rx.dstopts || rx.odstopts));
}
}  // extern "C"
