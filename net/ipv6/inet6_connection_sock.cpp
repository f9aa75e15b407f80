// The IPv6 side of connection sockets: when two receive addresses overlap (bind conflicts, UDP
// port sharing), the SYN queue of an IPv6 listener, and the peer as a socket address.
#include <quorv/inet_hashtables.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jhash.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/spinlock.h>

namespace {
// IPv4 receive address of a full or TIME_WAIT socket.
__be32 rcv_saddr4(const sock *sk)
{
	return sk->sk_state == TCP_TIME_WAIT ? inet_twsk(sk)->tw_rcv_saddr : inet_sk(sk)->rcv_saddr;
}

bool ipv6only_of(const sock *sk)
{
	if (sk->sk_state == TCP_TIME_WAIT)
		return inet_twsk(sk)->tw_ipv6only;
	return sk->sk_family == AF_INET6 && ipv6_only_sock(sk);
}

u32 inet6_synq_hash(const in6_addr *raddr, __be16 rport, u32 rnd, u32 synq_hsize)
{
	u32 a = (u32)raddr->s6_addr32[0] + JHASH_GOLDEN_RATIO;
	u32 b = (u32)raddr->s6_addr32[1] + JHASH_GOLDEN_RATIO;
	u32 c = (u32)raddr->s6_addr32[2] + rnd;
	__jhash_mix(a, b, c);
	a += (u32)raddr->s6_addr32[3];
	b += (u32)rport;
	__jhash_mix(a, b, c);
	return c & (synq_hsize - 1);
}
}  // namespace

extern "C" {

int ipv6_rcv_saddr_equal(const sock *sk, const sock *sk2)
{
	const in6_addr *addr = &inet6_sk(sk)->rcv_saddr;
	const in6_addr *addr2 = inet6_rcv_saddr(sk2);
	bool only = ipv6only_of(sk), only2 = ipv6only_of(sk2);
	bool mapped = ipv6_addr_v4mapped(addr);
	bool mapped2 = !addr2 || ipv6_addr_v4mapped(addr2);

	if (mapped && mapped2) {
		__be32 a = rcv_saddr4(sk), b = rcv_saddr4(sk2);
		return !only2 && (!a || !b || a == b);
	}
	if (addr2 && ipv6_addr_any(addr2))
		return !(only2 && mapped);
	if (ipv6_addr_any(addr))
		return !(only && mapped2);
	return addr2 && ipv6_addr_equal(addr, addr2);
}

int inet6_csk_bind_conflict(const sock *sk, const inet_bind_bucket *tb)
{
	int bound = sk->__sk_common.skc_bound_dev_if;
	for (hlist_node *pos = tb->owners.first; pos; pos = pos->next) {
		const sock *sk2 = (const sock *)container_of(pos, sock_common, skc_bind_node);
		if (sk2 == sk)
			continue;
		int bound2 = sk2->__sk_common.skc_bound_dev_if;
		if (bound && bound2 && bound != bound2)
			continue;
		bool both_reuse = sk->__sk_common.skc_reuse && sk2->__sk_common.skc_reuse;
		if (both_reuse && sk2->sk_state != TCP_LISTEN)
			continue;
		if (ipv6_rcv_saddr_equal(sk, sk2))
			return 1;
	}
	return 0;
}

void inet6_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout)
{
	const listen_sock *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	u32 h = inet6_synq_hash(&inet6_rsk(req)->rmt_addr, inet_rsk(req)->rmt_port, lopt->hash_rnd,
				lopt->nr_table_entries);
	inet_csk_reqsk_queue_insert(sk, req, h, timeout);
}

request_sock *inet6_csk_search_req(const sock *sk, request_sock ***prevp, __be16 rport, const in6_addr *raddr,
				   const in6_addr *laddr, int iif)
{
	const listen_sock *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	request_sock *req, **prev;
	u32 h = inet6_synq_hash(raddr, rport, lopt->hash_rnd, lopt->nr_table_entries);
	for (prev = (request_sock **)&lopt->syn_table[h]; (req = *prev) != nullptr; prev = &req->dl_next) {
		const inet6_request_sock *treq = inet6_rsk(req);
		if (inet_rsk(req)->rmt_port == rport && req->rsk_ops->family == AF_INET6 &&
		    ipv6_addr_equal(&treq->rmt_addr, raddr) && ipv6_addr_equal(&treq->loc_addr, laddr) &&
		    (!treq->iif || treq->iif == iif)) {
			*prevp = prev;
			return req;
		}
	}
	return nullptr;
}

void inet6_csk_addr2sockaddr(sock *sk, sockaddr *uaddr)
{
	sockaddr_in6 *sin6 = (sockaddr_in6 *)uaddr;
	sin6->sin6_family = AF_INET6;
	sin6->sin6_addr = inet6_sk(sk)->daddr;
	sin6->sin6_port = inet_sk(sk)->dport;
	sin6->sin6_flowinfo = 0;
	sin6->sin6_scope_id = 0;
	int bound = sk->__sk_common.skc_bound_dev_if;
	if (bound && ipv6_addr_linklocal(&sin6->sin6_addr))
		sin6->sin6_scope_id = (u32)bound;
}
}  // extern "C"
