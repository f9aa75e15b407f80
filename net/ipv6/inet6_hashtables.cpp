// IPv6 sockets in the connection tables IPv4 keeps (established with TIME_WAIT, listeners):
// the hash of an IPv6 four-tuple, adding a socket, the lock-free lookups and connect's check
// that the four-tuple it chose is free.
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/inet_hashtables.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jhash.h>
#include <quorv/net_namespace.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/snmp.h>

#include "../ipv4/inet_hashtables_impl.h"

namespace {
inet_hashinfo *sk_hashinfo(const sock *sk) { return (inet_hashinfo *)sk->sk_prot->h; }

// Local port in the upper half (host order), peer port in the lower half as stored.
u32 combined_ports(__be16 fport, u16 lport) { return ((u32)lport << 16) | (u32)fport; }

// A socket not bound to a device accepts any interface.
bool bound_matches(int bound, int dif) { return !bound || bound == dif; }

// saddr and daddr are named from the incoming packet, so saddr is the peer and is compared with
// the socket's daddr. The stored hash is tested first, which rejects a different four-tuple
// cheaply in the usual case.
bool established_match(const sock *sk, net *net, u32 hash, const in6_addr *saddr, const in6_addr *daddr,
		       u32 ports, int dif)
{
	const inet_sock *inet = inet_sk(sk);
	// Both ports are compared as one word. On a little-endian machine local port 40000 (0x9C40)
	// and peer port 80 (stored as 0x5000) give 0x9C405000.
	return sk->sk_hash == hash && sock_net(sk) == net && combined_ports(inet->dport, inet->num) == ports &&
	       sk->sk_family == AF_INET6 && ipv6_addr_equal(&inet6_sk(sk)->daddr, saddr) &&
	       ipv6_addr_equal(&inet6_sk(sk)->rcv_saddr, daddr) &&
	       bound_matches(sk->__sk_common.skc_bound_dev_if, dif);
}

// The same test as established_match, reading the TIME_WAIT layout instead, since those entries
// lack the full socket's fields.
bool timewait_match(const sock *sk, net *net, u32 hash, const in6_addr *saddr, const in6_addr *daddr, u32 ports,
		    int dif)
{
	const inet_timewait_sock *tw = inet_twsk(sk);
	const inet6_timewait_sock *tw6 = inet6_twsk(sk);
	return tw->tw_hash == hash && twsk_net(tw) == net && combined_ports(tw->tw_dport, tw->tw_num) == ports &&
	       tw->tw_family == AF_INET6 && ipv6_addr_equal(&tw6->tw_v6_daddr, saddr) &&
	       ipv6_addr_equal(&tw6->tw_v6_rcv_saddr, daddr) && bound_matches(tw->tw_bound_dev_if, dif);
}

// A match on namespace, port and family scores 1, and a bound address and a bound device add 1
// each. A listener on :: with no device scores 1, one bound to daddr and to dif scores 3, and a
// binding that differs gives -1, which rules the socket out.
int listen_score(const sock *sk, net *net, u16 hnum, const in6_addr *daddr, int dif)
{
	if (sock_net(sk) != net || inet_sk(sk)->num != hnum || sk->sk_family != AF_INET6)
		return -1;
	int score = 1;
	const in6_addr *rcv = &inet6_sk(sk)->rcv_saddr;
	if (!ipv6_addr_any(rcv)) {
		if (!ipv6_addr_equal(rcv, daddr))
			return -1;
		score++;
	}
	int bound = sk->__sk_common.skc_bound_dev_if;
	if (bound) {
		if (bound != dif)
			return -1;
		score++;
	}
	return score;
}

u32 inet6_sk_ehashfn(const sock *sk)
{
	const inet_sock *inet = inet_sk(sk);
	const ipv6_pinfo *np = inet6_sk(sk);
	return inet6_ehashfn(sock_net(sk), &np->rcv_saddr, inet->num, &np->daddr, inet->dport);
}
}  // namespace

extern "C" {

// Only the last 32 bits of each address are hashed, so addresses sharing them collide and the
// match functions must compare in full. lport is in host order and fport in network order; each
// caller has to keep to that, or the same connection would hash to different buckets.
u32 inet6_ehashfn(net *net, const in6_addr *laddr, u16 lport, const in6_addr *faddr, __be16 fport)
{
	u32 ports = (u32)lport ^ (u32)fport;
	return jhash_3words((u32)laddr->s6_addr32[3], (u32)faddr->s6_addr32[3], ports,
			    inet_ehash_secret + (u32)((unsigned long)net >> 5));
}

// The socket must not be in a table yet. Its state picks the table, so it has to be set before
// this call, as do the addresses and ports that the hash is made from.
void __inet6_hash(sock *sk)
{
	inet_hashinfo *hashinfo = sk_hashinfo(sk);
	WARN_ON(!inet_sk_unhashed(sk));
	spinlock_t *lock;
	hlist_nulls_head *list;
	if (sk->sk_state == TCP_LISTEN) {
		inet_listen_hashbucket *ilb = &hashinfo->listening_hash[inet_lhashfn(sock_net(sk), inet_sk(sk)->num)];
		lock = &ilb->lock;
		list = &ilb->head;
	} else {
		sk->sk_hash = inet6_sk_ehashfn(sk);
		list = &inet_ehash_bucket_of(hashinfo, sk->sk_hash)->chain;
		lock = inet_ehash_lockp(hashinfo, sk->sk_hash);
	}
	// A plain spin_lock leaves bottom halves as the caller set them. Lookups take no lock, which
	// is why the insertion is the RCU variant.
	spin_lock(lock);
	hlist_nulls_add_head_rcu(&sk->sk_nulls_node, list);
	spin_unlock(lock);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
}

// The packet's destination is our local side, so daddr and hnum go first into the hash, in the
// order inet6_sk_ehashfn uses when the socket is added. The result can be a TIME_WAIT entry, so
// check sk_state before using it as a full socket.
sock *__inet6_lookup_established(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
				 const in6_addr *daddr, u16 hnum, int dif)
{
	u32 ports = combined_ports(sport, hnum);
	u32 hash = inet6_ehashfn(net, daddr, hnum, saddr, sport);
	return inet_ehash_lookup(
		hashinfo, hash, [&](sock *sk) { return established_match(sk, net, hash, saddr, daddr, ports, dif); },
		[&](sock *sk) { return timewait_match(sk, net, hash, saddr, daddr, ports, dif); });
}

sock *inet6_lookup_listener(net *net, inet_hashinfo *hashinfo, const in6_addr *daddr, u16 hnum, int dif)
{
	return inet_lhash_lookup(hashinfo, (unsigned int)inet_lhashfn(net, hnum),
				 [&](sock *sk) { return listen_score(sk, net, hnum, daddr, dif); });
}

// Established sockets are tried first, so a segment of an existing connection does not end up at
// the listener on the same port. Here dport is in network order, while the two helpers take the
// local port in host order.
sock *inet6_lookup(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport, const in6_addr *daddr,
		   __be16 dport, int dif)
{
	u16 hnum = ntohs(dport);
	local_bh_disable();
	sock *sk = __inet6_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	if (!sk)
		sk = inet6_lookup_listener(net, hashinfo, daddr, hnum, dif);
	local_bh_enable();
	return sk;
}

// Tests whether the four-tuple with local port lport is free. The socket's own addresses are
// swapped into the packet's view, with its peer as saddr, so that the hash and the match functions
// are the same as for a lookup.
int __inet6_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport,
			      inet_timewait_sock **twp)
{
	const inet_sock *inet = inet_sk(sk);
	const ipv6_pinfo *np = inet6_sk(sk);
	const in6_addr *daddr = &np->rcv_saddr;
	const in6_addr *saddr = &np->daddr;
	int dif = sk->__sk_common.skc_bound_dev_if;
	u32 ports = combined_ports(inet->dport, lport);
	net *net = sock_net(sk);
	// Uses the candidate lport rather than inet->num, because the port is still being chosen.
	u32 hash = inet6_ehashfn(net, daddr, lport, saddr, inet->dport);
	return inet_ehash_claim(
		death_row, sk, lport, twp, hash,
		[&](sock *sk2) { return established_match(sk2, net, hash, saddr, daddr, ports, dif); },
		[&](sock *sk2) { return timewait_match(sk2, net, hash, saddr, daddr, ports, dif); });
}

int inet6_hash_connect(inet_timewait_death_row *death_row, sock *sk)
{
	const ipv6_pinfo *np = inet6_sk(sk);
	// The starting point of the port search depends on both addresses and the peer port, so
	// connections to different peers tend to begin at different local ports.
	u32 offset = secure_ipv6_port_ephemeral(np->rcv_saddr.s6_addr32, np->daddr.s6_addr32, inet_sk(sk)->dport);
	return __inet_hash_connect(death_row, sk, offset, __inet6_check_established, __inet6_hash);
}
}  // extern "C"
