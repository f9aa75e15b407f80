// The receiving half of TCP over IPv6: the next-header 6 handler, the per-socket receive that
// hands segments to the engine under the socket's beancounter, and ICMPv6 errors about our
// segments.
#include <quorv/addrconf.h>
#include <quorv/dmaengine.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/filter.h>
#include <quorv/icmpv6.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>
#include <quorv/xfrm_dst.h>

#include "../ipv4/tcp_rcv_impl.h"

namespace {

bool closed_or_listening(const sock *sk) { return sk->sk_state == TCP_CLOSE || sk->sk_state == TCP_LISTEN; }

// The traffic class of the header's first word.
u8 ds_field(const ipv6hdr *ip6h) { return (u8)(ntohl(*(const __be32 *)ip6h) >> 20); }

bool policy_check(sock *sk, sk_buff *skb) { return xfrm_policy_check(sk, XFRM_POLICY_IN, skb, AF_INET6); }

bool csum_unnecessary(const sk_buff *skb) { return skb->ip_summed & CHECKSUM_UNNECESSARY; }

// The whole segment summed against what the receive entry seeded: non-zero when it is bad.
__sum16 checksum_complete(sk_buff *skb)
{
	if (csum_unnecessary(skb))
		return 0;
	__sum16 sum = csum_fold(skb_checksum(skb, 0, (int)skb->len, skb->csum));
	if (!sum)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	return sum;
}

__sum16 tcp_v6_checksum_init(sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	if (skb->ip_summed == CHECKSUM_COMPLETE &&
	    !csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, skb->len, IPPROTO_TCP, skb->csum)) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		return 0;
	}
	skb->csum = csum_ipv6_nofold(&ip6h->saddr, &ip6h->daddr, skb->len, IPPROTO_TCP, 0);
	if (skb->len <= TCP_CSUM_AT_ONCE)
		return checksum_complete(skb);
	return 0;
}

bool bad_segment(sk_buff *skb) { return skb->len < tcp_hdrlen(skb) || checksum_complete(skb); }

// A segment to a listener: its open request, an established twin, or a cookie ACK.
sock *tcp_v6_hnd_req(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	request_sock **prev;
	request_sock *req = inet6_csk_search_req(sk, &prev, th->source, &ip6h->saddr, &ip6h->daddr, inet6_iif(skb));
	if (req)
		return tcp_check_req(sk, skb, req, prev);

	sock *nsk = __inet6_lookup_established(sock_net(sk), &tcp_hashinfo, &ip6h->saddr, th->source, &ip6h->daddr,
					       ntohs(th->dest), inet6_iif(skb));
	return tcp_hnd_req_unmatched(sk, skb, nsk, cookie_v6_check);
}

// The received options of the segment just processed, kept when it was the next in order.
void keep_pktoptions(sock *sk, sk_buff *opt_skb)
{
	tcp_sock *tp = tcp_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	if (TCP_SKB_CB(opt_skb)->end_seq != tp->rcv_nxt || closed_or_listening(sk)) {
		kfree_skb(opt_skb);
		return;
	}
	if (np->rxopt.bits.rxinfo || np->rxopt.bits.rxoinfo)
		np->mcast_oif = inet6_iif(opt_skb);
	if (np->rxopt.bits.rxhlim || np->rxopt.bits.rxohlim)
		np->mcast_hops = ipv6_hdr(opt_skb)->hop_limit;
	if (ipv6_opt_accepted(sk, opt_skb)) {
		skb_set_owner_r(opt_skb, sk);
	} else {
		kfree_skb(opt_skb);
		opt_skb = nullptr;
	}
	sk_buff *old = np->pktoptions;
	np->pktoptions = opt_skb;
	if (old)
		kfree_skb(old);
}

// The socket's own filter, and a clone of the segment when the socket wants its options.
bool take_options(sock *sk, sk_buff *skb, sk_buff **opt)
{
	if (sk_filter(sk, skb))
		return false;
	if (inet6_sk(sk)->rxopt.all)
		*opt = skb_clone(skb, GFP_ATOMIC);
	return true;
}

// The socket for a segment: the one the buffer already carries, else the tables'.
sock *lookup_skb(sk_buff *skb, const tcphdr *th)
{
	sock *sk = skb->sk;
	if (sk) {
		skb->sk = nullptr;
		skb->destructor = nullptr;
		return sk;
	}
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	net *net = dev_net(skb->dev);
	sk = __inet6_lookup_established(net, &tcp_hashinfo, &ip6h->saddr, th->source, &ip6h->daddr, ntohs(th->dest),
					inet6_iif(skb));
	if (sk)
		return sk;
	return inet6_lookup_listener(net, &tcp_hashinfo, &ip6h->daddr, ntohs(th->dest), inet6_iif(skb));
}

sock *tcp_v6_tw_listener(sk_buff *skb, const tcphdr *th)
{
	return inet6_lookup_listener(dev_net(skb->dev), &tcp_hashinfo, &ipv6_hdr(skb)->daddr, ntohs(th->dest),
				     inet6_iif(skb));
}

u8 tcp_v6_tos(const sk_buff *skb) { return ds_field(ipv6_hdr(skb)); }

const tcp_rcv_family tcp_v6_rcv_family = {
	.checksum_init = tcp_v6_checksum_init,
	.tos = tcp_v6_tos,
	.lookup = lookup_skb,
	.policy_ok = policy_check,
	.nf_reset = nullptr,
	.bad_segment = bad_segment,
	.do_rcv = tcp_v6_do_rcv,
	.send_reset = tcp_v6_send_reset,
	.listener = tcp_v6_tw_listener,
	.timewait_ack = tcp_v6_timewait_ack,
	.md5_bad = [](sock *sk, sk_buff *skb) { return tcp_v6_inbound_md5_hash(sk, skb) != 0; },
	.hnd_req = tcp_v6_hnd_req,
	.take_options = take_options,
	.keep_options = keep_pktoptions,
};

}  // namespace

extern "C" {

int tcp_v6_do_rcv(sock *sk, sk_buff *skb)
{
	if (skb->protocol == htons(ETH_P_IP))
		return tcp_v4_do_rcv(sk, skb);
	return tcp_lib_do_rcv(sk, skb, &tcp_v6_rcv_family);
}

int tcp_v6_rcv(sk_buff *skb) { return tcp_lib_rcv(skb, &tcp_v6_rcv_family) ? -1 : 0; }

}  // extern "C"

namespace {

// A packet too big for a socket no process owns: a smaller MSS and the lost data again.
void pmtu_update(sock *sk)
{
	if (closed_or_listening(sk))
		return;
	ipv6_pinfo *np = inet6_sk(sk);
	dst_entry *dst = __sk_dst_check(sk, np->dst_cookie);
	if (dst) {
		dst_hold(dst);
	} else {
		flowi fl;
		in6_addr final;
		ip6_sk_fill_flow(sk, &fl, &final);
		fl.nl_u.ip6_u.flowlabel = 0;
		int err = ip6_dst_lookup(sk, &dst, &fl);
		if (err) {
			sk->sk_err_soft = -err;
			return;
		}
		memcpy(fl.nl_u.ip6_u.daddr, &final, 16);
		err = xfrm_lookup(sock_net(sk), &dst, &fl, sk, 0);
		if (err < 0) {
			sk->sk_err_soft = -err;
			return;
		}
	}
	u32 mtu = dst_metric(dst, RTAX_MTU);
	if (inet_csk(sk)->icsk_pmtu_cookie > mtu) {
		tcp_sync_mss(sk, mtu);
		tcp_simple_retransmit(sk);
	}
	dst_release(dst);
}

void listener_error(sock *sk, const ipv6hdr *hdr, const tcphdr *th, int iif, u32 seq)
{
	request_sock **prev;
	request_sock *req = inet6_csk_search_req(sk, &prev, th->dest, &hdr->daddr, &hdr->saddr, iif);
	if (!req)
		return;
	if (seq != tcp_rsk(req)->snt_isn) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_OUTOFWINDOWICMPS);
		return;
	}
	// The SYN-ACK never arrived: forget the request.
	inet_csk_reqsk_queue_drop(sk, req, prev);
}

}  // namespace

extern "C" {

void tcp_v6_err(sk_buff *skb, inet6_skb_parm *, u8 type, u8 code, int offset, __be32 info)
{
	auto *hdr = (const ipv6hdr *)skb->data;
	auto *th = (const tcphdr *)(skb->data + offset);
	net *net = dev_net(skb->dev);
	int err;

	sock *sk = inet6_lookup(net, &tcp_hashinfo, &hdr->daddr, th->dest, &hdr->saddr, th->source, skb->dev->ifindex);
	if (!sk) {
		ICMP6_INC_STATS_BH(net, __in6_dev_get(skb->dev), ICMP6_MIB_INERRORS);
		return;
	}
	if (sk->sk_state == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(sk));
		return;
	}

	spin_lock(&sk->sk_lock.slock);
	bool owned = sock_owned_by_user(sk);
	if (owned)
		NET_INC_STATS_BH(net, QUORV_MIB_LOCKDROPPEDICMPS);
	if (sk->sk_state == TCP_CLOSE)
		goto out;

	{
		tcp_sock *tp = tcp_sk(sk);
		u32 seq = ntohl(th->seq);
		if (sk->sk_state != TCP_LISTEN && !between(seq, tp->snd_una, tp->snd_nxt)) {
			NET_INC_STATS_BH(net, QUORV_MIB_OUTOFWINDOWICMPS);
			goto out;
		}
		if (type == ICMPV6_PKT_TOOBIG) {
			if (!owned)
				pmtu_update(sk);
			goto out;
		}
		icmpv6_err_convert(type, code, &err);
		if (sk->sk_state == TCP_LISTEN) {
			if (!owned)
				listener_error(sk, hdr, th, inet6_iif(skb), seq);
			goto out;
		}
		tcp_icmp_error_report(sk, err, inet6_sk(sk)->recverr);
	}
out:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

}  // extern "C"
