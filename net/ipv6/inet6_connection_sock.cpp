// The IPv6 side of connection sockets: when two receive addresses overlap (bind conflicts, UDP
// port sharing), the SYN queue of an IPv6 listener, the peer as a socket address, and the
// transmit of a connected segment.
#include <quorv/dst.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_route.h>
#include <quorv/net_namespace.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jhash.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/spinlock.h>

namespace {
// IPv4 receive address of a full or TIME_WAIT socket.
__be32 rcv_saddr4(const sock *sk)
{
	// A TIME_WAIT entry is a smaller structure without the inet_sock fields, so the state has to
	// be tested before any of them is read.
	return sk->sk_state == TCP_TIME_WAIT ? inet_twsk(sk)->tw_rcv_saddr : inet_sk(sk)->rcv_saddr;
}

bool ipv6only_of(const sock *sk)
{
	if (sk->sk_state == TCP_TIME_WAIT)
		return inet_twsk(sk)->tw_ipv6only;
	return sk->sk_family == AF_INET6 && ipv6_only_sock(sk);
}

// synq_hsize must be a power of two because the mask stands in for a modulo: with 256 slots the
// result is c & 255. Insert and search must feed in the same listener's hash_rnd, or a queued
// request would not be found again.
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

// Nonzero when both sockets could receive on the same local address. A null addr2 means sk2 has no
// IPv6 address and counts as mapped. For example, sk bound to :: overlaps an IPv4 socket sk2 and
// gives 1, but gives 0 once sk is IPv6-only.
int ipv6_rcv_saddr_equal(const sock *sk, const sock *sk2)
{
	const in6_addr *addr = &inet6_sk(sk)->rcv_saddr;
	const in6_addr *addr2 = inet6_rcv_saddr(sk2);
	bool only = ipv6only_of(sk), only2 = ipv6only_of(sk2);
	bool mapped = ipv6_addr_v4mapped(addr);
	bool mapped2 = !addr2 || ipv6_addr_v4mapped(addr2);

	if (mapped && mapped2) {
		__be32 a = rcv_saddr4(sk), b = rcv_saddr4(sk2);
		// A zero IPv4 address is the wildcard and overlaps every other one.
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
	return inet_csk_bind_conflict_by(sk, tb, ipv6_rcv_saddr_equal);
}

void inet6_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout)
{
	const listen_sock *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	u32 h = inet6_synq_hash(&inet6_rsk(req)->rmt_addr, inet_rsk(req)->rmt_port, lopt->hash_rnd,
				lopt->nr_table_entries);
	inet_csk_reqsk_queue_insert(sk, req, h, timeout);
}

// A request whose iif is 0 matches on any interface. On a hit *prevp is the link that points at
// the request, so the caller can unlink it without a second walk; on a miss it is left unwritten.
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
	// A link-local peer is ambiguous without its interface, so the bound device goes out as the
	// scope id; for other addresses it stays 0.
	int bound = sk->__sk_common.skc_bound_dev_if;
	if (bound && ipv6_addr_linklocal(&sin6->sin6_addr))
		sin6->sin6_scope_id = (u32)bound;
}

// Uses up skb on the failure paths too, so the caller must not free it after an error.
int inet6_csk_xmit(sk_buff *skb, int)
{
	sock *sk = skb->sk;
	ipv6_pinfo *np = inet6_sk(sk);
	flowi fl;
	in6_addr final;
	ip6_sk_fill_flow(sk, &fl, &final);
	// ECT(0) of the traffic class goes into the flow label word.
	if (np->tclass & 0x2)
		fl.nl_u.ip6_u.flowlabel |= htonl(0x00200000);

	dst_entry *dst = __sk_dst_check(sk, np->dst_cookie);
	// A route cached before the IPsec policies changed may go another way now.
	if (dst && ((rt6_info *)dst)->rt6i_flow_cache_genid !=
			   (u32)__atomic_load_n(&flow_cache_genid.counter, __ATOMIC_SEQ_CST)) {
		sk_dst_reset(sk);
		dst = nullptr;
	}
	if (!dst) {
		int err = ip6_dst_lookup(sk, &dst, &fl);
		if (err) {
			sk->sk_err_soft = -err;
			kfree_skb(skb);
			return err;
		}
		// The route lookup used the destination that ip6_sk_fill_flow left in the flow, while the
		// policy lookup has to see the address in final.
		memcpy(fl.nl_u.ip6_u.daddr, &final, 16);
		err = xfrm_lookup(sock_net(sk), &dst, &fl, sk, 0);
		if (err < 0) {
			sk->sk_route_caps = 0;
			kfree_skb(skb);
			return err;
		}
		ip6_sk_store_route(sk, dst);
		((rt6_info *)dst)->rt6i_flow_cache_genid = (u32)__atomic_load_n(&flow_cache_genid.counter, __ATOMIC_SEQ_CST);
	}
	// The socket's cached route keeps its own reference, so the packet needs a separate one.
	skb_dst_set(skb, dst_clone(dst));
	// Done on both paths, since a cached route skips the copy from final above.
	memcpy(fl.nl_u.ip6_u.daddr, &np->daddr, 16);
	return ip6_xmit(sk, skb, &fl, np->opt, 0);
}
}  // extern "C"
