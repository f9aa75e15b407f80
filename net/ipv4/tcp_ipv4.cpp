// TCP over IPv4: the protocol-6 handler and per-socket receive, ICMP errors for our segments,
// active and passive open, the replies sent without a socket (RST and ACK), the per-namespace
// control socket and the container hook that kills a container's connections.
#include <quorv/dmaengine.h>
#include <quorv/export.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>

#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/filter.h>
#include <quorv/gro.h>
#include <quorv/icmp.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_sock.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/panic.h>
#include <quorv/percpu_counter.h>
#include <quorv/inet_sockstat.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/random.h>
#include <quorv/request_sock.h>
#include <quorv/route.h>
#include <quorv/sched.h>
#include <quorv/sock_mem.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>
#include <quorv/xfrm_dst.h>

#include "tcp_rcv_impl.h"

namespace {

// Folds the pseudo-header into base and returns the finished 16-bit checksum. When base already
// covers a segment with its check field in place, zero means the segment is intact, and the
// receive paths rely on that; the send paths store the result. The length is cut to 16 bits.
__sum16 tcp_v4_check(int len, __be32 saddr, __be32 daddr, __wsum base)
{
	return csum_tcpudp_magic(saddr, daddr, (unsigned short)len, IPPROTO_TCP, base);
}

// Addresses and ports are taken from the received SYN and swapped, so the local side comes first,
// in the same order tcp_v4_connect uses for an outgoing connection.
u32 tcp_v4_init_sequence(const sk_buff *skb)
{
	return secure_tcp_sequence_number(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr, tcp_hdr(skb)->dest,
					  tcp_hdr(skb)->source);
}

// A bit test rather than a comparison, so any ip_summed state whose value includes that bit also
// counts as verified.
bool csum_unnecessary(const sk_buff *skb) { return skb->ip_summed & CHECKSUM_UNNECESSARY; }

// The whole segment summed against what the receive entry seeded: non-zero when it is bad.
__sum16 checksum_complete(sk_buff *skb)
{
	return csum_unnecessary(skb) ? 0 : __skb_checksum_complete(skb);
}

// Verifies a complete hardware sum, or seeds the software sum with the pseudo-header.
__sum16 tcp_v4_checksum_init(sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	if (skb->ip_summed == CHECKSUM_COMPLETE) {
		// A zero result proves the hardware sum and marks the buffer verified, so later checks
		// skip it. A mismatch is not yet a verdict: the code falls through and lets software
		// decide.
		if (!tcp_v4_check((int)skb->len, iph->saddr, iph->daddr, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			return 0;
		}
	}
	// This seed must be in skb->csum before any call to checksum_complete, which adds only the
	// segment's own bytes to it.
	skb->csum = csum_tcpudp_nofold(iph->saddr, iph->daddr, (unsigned short)skb->len, IPPROTO_TCP, 0);
	if (skb->len <= TCP_CSUM_AT_ONCE)
		return checksum_complete(skb);
	// Longer segments are accepted for now, unverified. Their sum is left to tcp_v4_bad_segment or
	// to a later step that reads the data, so zero here does not mean the data is good.
	return 0;
}

// Fragmenting below the path is refused: the socket asked for the whole path to be probed.
bool dont_fragment(const sock *sk, const dst_entry *dst)
{
	u8 pmtudisc = inet_sk(sk)->pmtudisc;
	// Mode 2 refuses fragments outright. Mode 1 does so only while the route's MTU metric is not
	// locked, since a locked MTU cannot follow what the path reports.
	return pmtudisc == 2 || (pmtudisc == 1 && !(dst_metric(dst, RTAX_LOCK) & (1u << RTAX_MTU)));
}

// Every buffer of the write queue goes, its memory back to the socket's allowance.
void write_queue_purge(sock *sk)
{
	sk_buff *skb;
	while ((skb = __skb_dequeue(&sk->sk_write_queue)) != nullptr) {
		sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
		// truesize has to be read for both the queue total and the memory charge before the buffer
		// is freed.
		sk->sk_wmem_queued -= (int)skb->truesize;
		if (sk_has_account(sk))
			sk_mem_uncharge(sk, (int)skb->truesize);
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);
}

// Expects md5sig_info to exist, which tcp_v4_destroy_sock checks first. It frees the keys and
// their array and resets both counts, but leaves the md5sig_info structure itself to the caller.
void clear_md5_list(sock *sk)
{
	tcp_md5sig_info *md5sig = tcp_sk(sk)->md5sig_info;
	// Each key holds its own reference to the pool.
	for (u32 i = 0; i < md5sig->entries4; i++) {
		kfree(md5sig->keys4[i].base.key);
		tcp_free_md5sig_pool();
	}
	md5sig->entries4 = 0;
	kfree(md5sig->keys4);
	md5sig->keys4 = nullptr;
	md5sig->alloced4 = 0;
}

// Metrics are read through dst_metric, so this gives the route's current value, and it can differ
// before and after update_pmtu.
u32 route_mtu(const dst_entry *dst) { return dst_metric(dst, RTAX_MTU); }

// RTAX_LOCK holds one bit per metric, at the position of the metric's own number.
bool route_metric_locked(const dst_entry *dst, int metric) { return dst_metric(dst, RTAX_LOCK) & (1u << metric); }

// The smallest retransmission timeout: the route's locked one (milliseconds), else 200 ms.
u32 rto_min(const sock *sk)
{
	auto *dst = (const dst_entry *)sk->sk_dst_cache;
	if (dst && route_metric_locked(dst, RTAX_RTO_MIN))
		return msecs_to_jiffies(dst_metric(dst, RTAX_RTO_MIN));
	return TCP_RTO_MIN;
}

void clear_options(tcp_options_received *rx_opt)
{
	rx_opt->saw_tstamp = 0;
	rx_opt->sack_ok = 0;
	rx_opt->wscale_ok = 0;
	rx_opt->snd_wscale = 0;
}

// The request's state from the SYN's options and addresses.
void openreq_init(request_sock *req, const tcp_options_received *rx_opt, const sk_buff *skb)
{
	inet_request_sock *ireq = inet_rsk(req);
	req->rcv_wnd = 0;
	req->cookie_ts = 0;
	tcp_rsk(req)->rcv_isn = TCP_SKB_CB(skb)->seq;
	// mss_clamp already combines the default, the peer's MSS option and the listener's user_mss,
	// as tcp_parse_options left it.
	req->mss = rx_opt->mss_clamp;
	// Without a timestamp option ts_recent stays zero, which tcp_v4_send_ack later takes as the
	// sign to leave the option out of its reply.
	req->ts_recent = rx_opt->saw_tstamp ? rx_opt->rcv_tsval : 0;
	ireq->tstamp_ok = rx_opt->tstamp_ok;
	ireq->sack_ok = rx_opt->sack_ok;
	ireq->snd_wscale = rx_opt->snd_wscale;
	ireq->wscale_ok = rx_opt->wscale_ok;
	ireq->acked = 0;
	ireq->ecn_ok = 0;
	ireq->rmt_port = tcp_hdr(skb)->source;
	ireq->loc_port = tcp_hdr(skb)->dest;
}

// The socket for a segment: the one the buffer already carries, else the tables' (established,
// then listening) in the namespace of the route's device.
sock *lookup_skb(sk_buff *skb, __be16 sport, __be16 dport)
{
	sock *sk = skb->sk;
	if (sk) {
		// The reference held by the buffer passes to the caller. Clearing the destructor as well
		// keeps the buffer's release from dropping the same reference a second time.
		skb->sk = nullptr;
		skb->destructor = nullptr;
		return sk;
	}
	const iphdr *iph = ip_hdr(skb);
	return __inet_lookup(dev_net(skb_dst(skb)->dev), &tcp_hashinfo, iph->saddr, sport, iph->daddr, dport,
			     skb_rtable(skb)->rt_iif);
}

// The route's TOS bits of a connecting socket, with its local-route flag.
u32 conn_tos(const sock *sk) { return (inet_sk(sk)->tos & 0x1E) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0); }

int inet_iif(const sk_buff *skb) { return skb_rtable(skb)->rt_iif; }

// Binds a peer record to the route on first use, creating one if needed. The result can still be
// null, and it belongs to the route, so callers must not put it.
inet_peer *route_peer(rtable *rt)
{
	if (!rt->peer)
		rt_bind_peer(rt, 1);
	return rt->peer;
}

}  // namespace

extern "C" {

// ---- Replies without a socket ----

void tcp_v4_send_reset(sock *sk, sk_buff *skb)
{
	// Builds the reset in a local struct, with no socket state needed: sk may be null and serves
	// only to find an MD5 key and the transparent flag. The control socket of the route's
	// namespace sends it.
	const tcphdr *th = tcp_hdr(skb);
	struct {
		tcphdr th;
		__be32 opt[TCPOLEN_MD5SIG_ALIGNED >> 2];
	} rep;
	ip_reply_arg arg;

	// A reset is never answered with a reset, or two hosts could keep replying to each other.
	if (th->rst)
		return;
	// Segments that were not addressed to this host as a unicast destination, such as broadcasts,
	// get no reply.
	if (skb_rtable(skb)->rt_type != RTN_LOCAL)
		return;

	memset(&rep, 0, sizeof(rep));
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.doff = sizeof(tcphdr) / 4;
	rep.th.rst = 1;
	if (th->ack) {
		// If the peer sent an ACK, its own ack_seq is the sequence number it will accept, and the
		// reset then needs no ACK flag.
		rep.th.seq = th->ack_seq;
	} else {
		rep.th.ack = 1;
		// Otherwise the reset acknowledges everything the segment occupied, with SYN and FIN
		// counting one each. A bare SYN with sequence 1000, a 40-byte header and no data gives
		// 1000 + 1 + 0 + 40 - 40 = 1001.
		rep.th.ack_seq = htonl(ntohl(th->seq) + th->syn + th->fin + skb->len - (th->doff << 2));
	}

	memset(&arg, 0, sizeof(arg));
	arg.iov[0].iov_base = &rep;
	// Only the bare header is counted at first; the space for options in rep is sent only if a key
	// is found below.
	arg.iov[0].iov_len = sizeof(rep.th);

	tcp_md5sig_key *key = sk ? tcp_v4_md5_do_lookup(sk, ip_hdr(skb)->daddr) : nullptr;
	if (key) {
		rep.opt[0] = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_MD5SIG << 8) | TCPOLEN_MD5SIG);
		arg.iov[0].iov_len += TCPOLEN_MD5SIG_ALIGNED;
		// The header length must be final before hashing, because the signature covers the TCP
		// header. With the option it is 20 + 20 = 40 bytes, so doff becomes 10.
		rep.th.doff = (u16)(arg.iov[0].iov_len / 4);
		tcp_v4_md5_hash_hdr((char *)&rep.opt[1], key, ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, &rep.th);
	}
	// Only the pseudo-header is summed here. The IP layer adds the reply's bytes and stores the
	// result at csumoffset, which counts 16-bit words: check lies at byte 16, hence 8.
	arg.csum = csum_tcpudp_nofold(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr, (unsigned short)arg.iov[0].iov_len,
				      IPPROTO_TCP, 0);
	arg.csumoffset = offsetof(tcphdr, check) / 2;
	arg.flags = (sk && inet_sk(sk)->transparent) ? IP_REPLY_ARG_NOSRCCHECK : 0;

	net *net = dev_net(skb_dst(skb)->dev);
	ip_send_reply(net->ipv4.tcp_sock, skb, &arg, (unsigned int)arg.iov[0].iov_len);
	TCP_INC_STATS_BH(net, TCP_MIB_OUTSEGS);
	TCP_INC_STATS_BH(net, TCP_MIB_OUTRSTS);
}

// Sends a pure ACK described entirely by its arguments, for callers that have no full socket:
// TIME_WAIT records and open requests. seq, ack, win and ts are in host order; a zero ts, a zero
// oif and a null key each mean "leave it out".
void tcp_v4_send_ack(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 ts, int oif, tcp_md5sig_key *key,
		     int reply_flags)
{
	const tcphdr *th = tcp_hdr(skb);
	struct {
		tcphdr th;
		__be32 opt[(TCPOLEN_TSTAMP_ALIGNED >> 2) + (TCPOLEN_MD5SIG_ALIGNED >> 2)];
	} rep;
	ip_reply_arg arg;
	net *net = dev_net(skb_dst(skb)->dev);

	// Only the header is cleared. Option words are written just before iov_len grows to include
	// them, so the uninitialised rest of rep.opt is not sent.
	memset(&rep.th, 0, sizeof(tcphdr));
	memset(&arg, 0, sizeof(arg));
	arg.iov[0].iov_base = &rep;
	arg.iov[0].iov_len = sizeof(rep.th);
	if (ts) {
		rep.opt[0] = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_TIMESTAMP << 8) |
				   TCPOLEN_TIMESTAMP);
		rep.opt[1] = htonl(tcp_time_stamp);
		rep.opt[2] = htonl(ts);
		arg.iov[0].iov_len += TCPOLEN_TSTAMP_ALIGNED;
	}
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	// Recomputed below if a signature follows. The plain header gives 5, timestamps make it 32 / 4
	// = 8, and timestamps with a signature make it 52 / 4 = 13.
	rep.th.doff = (u16)(arg.iov[0].iov_len / 4);
	rep.th.seq = htonl(seq);
	rep.th.ack_seq = htonl(ack);
	rep.th.ack = 1;
	rep.th.window = htons((u16)win);

	if (key) {
		// The timestamp option fills words 0 to 2, so the signature starts at word 3 when it is
		// present and at word 0 when it is not.
		int offset = ts ? 3 : 0;
		rep.opt[offset++] =
			htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_MD5SIG << 8) | TCPOLEN_MD5SIG);
		arg.iov[0].iov_len += TCPOLEN_MD5SIG_ALIGNED;
		rep.th.doff = (u16)(arg.iov[0].iov_len / 4);
		tcp_v4_md5_hash_hdr((char *)&rep.opt[offset], key, ip_hdr(skb)->saddr, ip_hdr(skb)->daddr,
				    &rep.th);
	}
	arg.flags = reply_flags;
	arg.csum = csum_tcpudp_nofold(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr, (unsigned short)arg.iov[0].iov_len,
				      IPPROTO_TCP, 0);
	arg.csumoffset = offsetof(tcphdr, check) / 2;
	if (oif)
		arg.bound_dev_if = oif;

	ip_send_reply(net->ipv4.tcp_sock, skb, &arg, (unsigned int)arg.iov[0].iov_len);
	TCP_INC_STATS_BH(net, TCP_MIB_OUTSEGS);
}

}  // extern "C"

namespace {

// Answers for a closed connection from its TIME_WAIT record. The window is scaled down as it was
// on the live connection, for example 64000 >> 7 = 500. Consumes the caller's reference to the
// record.
void tcp_v4_timewait_ack(sock *sk, sk_buff *skb)
{
	inet_timewait_sock *tw = inet_twsk(sk);
	tcp_timewait_sock *tcptw = tcp_twsk(sk);
	// The copied key of the closed connection, if it had one.
	tcp_md5sig_key key = {tcptw->tw_md5_key, (u8)tcptw->tw_md5_keylen};
	tcp_v4_send_ack(skb, tcptw->tw_snd_nxt, tcptw->tw_rcv_nxt,
			tcptw->tw_rcv_wnd >> (tw->tw_rcv_wscale & 0x0f), tcptw->tw_ts_recent, tw->tw_bound_dev_if,
			tcptw->tw_md5_keylen ? &key : nullptr, tw->tw_transparent ? IP_REPLY_ARG_NOSRCCHECK : 0);
	// Released last, because the key used for the reply points into the record.
	inet_twsk_put(tw);
}

}  // namespace

extern "C" {

void tcp_v4_reqsk_send_ack(sock *sk, sk_buff *skb, request_sock *req)
{
	// The request has sent and received nothing but a SYN, which takes one sequence number, so
	// both numbers are the initial ones plus one.
	tcp_v4_send_ack(skb, tcp_rsk(req)->snt_isn + 1, tcp_rsk(req)->rcv_isn + 1, req->rcv_wnd, req->ts_recent, 0,
			tcp_v4_md5_do_lookup(sk, ip_hdr(skb)->daddr),
			inet_rsk(req)->no_srccheck ? IP_REPLY_ARG_NOSRCCHECK : 0);
}
}

namespace {

// Sends the SYN-ACK for a request and consumes dst on every path, looking up a route of its own
// when dst is null. Returns zero if the segment went out and non-zero otherwise; a caller must not
// release dst afterwards.
int __tcp_v4_send_synack(sock *sk, request_sock *req, dst_entry *dst)
{
	const inet_request_sock *ireq = inet_rsk(req);
	int err = -1;
	if (!dst && (dst = inet_csk_route_req(sk, req)) == nullptr)
		return -1;
	sk_buff *skb = tcp_make_synack(sk, dst, req);
	if (skb) {
		tcphdr *th = tcp_hdr(skb);
		// The checksum is computed here in full over header and options, starting from whatever
		// tcp_make_synack left in skb->csum.
		th->check = tcp_v4_check((int)skb->len, ireq->loc_addr, ireq->rmt_addr,
					 csum_partial(th, (int)skb->len, skb->csum));
		err = ip_build_and_send_pkt(skb, sk, ireq->loc_addr, ireq->rmt_addr, ireq->opt);
		// Congestion further down still sent the segment.
		if (err == NET_XMIT_CN)
			err = 0;
	}
	// Reached whether or not a segment could be built, so the route reference is dropped exactly
	// once.
	dst_release(dst);
	return err;
}

// An echo of the SYN's IP options for the replies, or none.
ip_options *tcp_v4_save_options(sk_buff *skb)
{
	const ip_options *opt = &IPCB(skb)->opt;
	if (!opt || !opt->optlen)
		return nullptr;
	int size = (int)(sizeof(ip_options) + opt->optlen);
	auto *dopt = (ip_options *)kmalloc((size_t)size, GFP_ATOMIC);
	// A failed echo and a failed allocation both end as null, the same as a SYN without options,
	// so the request continues without them.
	if (dopt && ip_options_echo(dopt, skb)) {
		kfree(dopt);
		dopt = nullptr;
	}
	return dopt;
}

// At most once a minute. The first warning needs no earlier one to compare with: jiffies
// starts 300 s before its wrap, where a zero stamp would look 360 s in the future.
void syn_flood_warning(const sk_buff *skb)
{
	static unsigned long warntime;
	static bool warned;
	if (!warned || time_after(jiffies, warntime + HZ * 60)) {
		warned = true;
		warntime = jiffies;
		printk(KERN_INFO "possible SYN flooding on port %d. Sending cookies.\n", ntohs(tcp_hdr(skb)->dest));
	}
}

}  // namespace

extern "C" {

// Used for retransmissions through tcp_request_sock_ops; the null route makes each one look up the
// path afresh.
int tcp_v4_send_synack(sock *sk, request_sock *req) { return __tcp_v4_send_synack(sk, req, nullptr); }

// Frees the options only while the request still owns them. tcp_v4_syn_recv_sock clears the
// pointer when a child takes them over.
void tcp_v4_reqsk_destructor(request_sock *req) { kfree(inet_rsk(req)->opt); }

// Turns a SYN to a listener into a queued request and a SYN-ACK, or into a cookie that keeps no
// state. It returns zero on every path, whether the SYN was dropped or not, so the result does not
// tell the caller which happened.
int tcp_v4_conn_request(sock *sk, sk_buff *skb)
{
	tcp_options_received tmp_opt;
	__be32 saddr = ip_hdr(skb)->saddr;
	__be32 daddr = ip_hdr(skb)->daddr;
	// Non-zero only when the TIME_WAIT code has already chosen the initial sequence number for
	// this SYN; zero means one must be made below.
	u32 isn = TCP_SKB_CB(skb)->when;
	dst_entry *dst = nullptr;
	bool want_cookie = false;
	request_sock *req;
	inet_request_sock *ireq;

	// A connection has one peer, and answering SYNs sent to a group would make every member reply.
	if (skb_rtable(skb)->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		goto drop;

	// A full SYN queue: answer with cookies, or drop. A SYN handed over by TIME_WAIT still
	// gets a request.
	if (inet_csk_reqsk_queue_is_full(sk) && !isn) {
		if (sysctl_tcp_syncookies)
			want_cookie = true;
		else
			goto drop;
	}
	// A full accept queue and young requests waiting: the peer will retry.
	if (sk_acceptq_is_full(sk) && reqsk_queue_len_young(&inet_csk(sk)->icsk_accept_queue) > 1)
		goto drop;

	req = reqsk_alloc(&tcp_request_sock_ops);
	if (!req)
		goto drop;
	tcp_rsk(req)->af_specific = &tcp_request_sock_ipv4_ops;

	memset(&tmp_opt, 0, sizeof(tmp_opt));
	// This default stands when the SYN carries no MSS option.
	tmp_opt.mss_clamp = 536;
	tmp_opt.user_mss = tcp_sk(sk)->rx_opt.user_mss;
	tcp_parse_options(skb, &tmp_opt, 0);
	// With cookies, the option state can only travel back to us in the echoed timestamp. If the
	// peer sent none, SACK and window scaling could not be recovered from the final ACK, so they
	// must not be offered.
	if (want_cookie && !tmp_opt.saw_tstamp)
		clear_options(&tmp_opt);
	tmp_opt.tstamp_ok = tmp_opt.saw_tstamp;

	openreq_init(req, &tmp_opt, skb);
	ireq = inet_rsk(req);
	ireq->loc_addr = daddr;
	ireq->rmt_addr = saddr;
	ireq->no_srccheck = inet_sk(sk)->transparent;
	// No path reaches reqsk_free before this assignment, so the destructor never sees an unset
	// options pointer.
	ireq->opt = tcp_v4_save_options(skb);

	if (!want_cookie && sysctl_tcp_ecn && tcp_hdr(skb)->ece && tcp_hdr(skb)->cwr)
		ireq->ecn_ok = 1;

	if (want_cookie) {
		syn_flood_warning(skb);
		req->cookie_ts = tmp_opt.tstamp_ok;
		// The cookie is the sequence number itself, and the call also rewrites req->mss to a value
		// the cookie can represent.
		isn = cookie_v4_init_sequence(sk, skb, &req->mss);
	} else if (!isn) {
		inet_peer *peer = nullptr;
		// Recycling: a peer seen lately with a newer timestamp is a stale duplicate.
		if (tmp_opt.saw_tstamp && tcp_death_row.sysctl_tw_recycle &&
		    (dst = inet_csk_route_req(sk, req)) != nullptr &&
		    (peer = route_peer((rtable *)dst)) != nullptr && peer->v4daddr == saddr) {
			// Both must hold: the peer's record is recent, and its timestamp is ahead of this
			// SYN's by more than the allowed window. The signed difference keeps the test right
			// when the timestamp counter wraps.
			if ((u32)get_seconds() < peer->tcp_ts_stamp + TCP_PAWS_MSL &&
			    (s32)(peer->tcp_ts - req->ts_recent) > TCP_PAWS_WINDOW) {
				NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_PAWSPASSIVEREJECTED);
				goto drop_and_release;
			}
		} else if (!sysctl_tcp_syncookies &&
			   (sysctl_tcp_max_syn_backlog - inet_csk_reqsk_queue_len(sk) < (sysctl_tcp_max_syn_backlog >> 2)) &&
			   (!peer || !peer->tcp_ts_stamp) && (!dst || !dst_metric(dst, RTAX_RTT))) {
			// Under pressure, keep the slots for peers proven alive.
			if (net_msg_warn && net_ratelimit())
				printk(KERN_DEBUG "TCP: drop open request from %pI4/%u\n", &saddr,
				       ntohs(tcp_hdr(skb)->source));
			goto drop_and_release;
		}
		// Reached only if neither rejection applied. The pressure test above refuses unknown peers
		// once under a quarter of the backlog is free: with a limit of 1024, 768 requests leave
		// 256 and pass, while 769 leave 255 and do not.
		isn = tcp_v4_init_sequence(skb);
	}
	tcp_rsk(req)->snt_isn = isn;

	// dst is consumed by this call, so a failure skips drop_and_release. A cookie request is freed
	// even after a successful send, because the returning ACK carries all that is needed.
	if (__tcp_v4_send_synack(sk, req, dst) || want_cookie)
		goto drop_and_free;

	// From here the queue owns the request, and its timer resends the SYN-ACK.
	inet_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
	return 0;

// The labels fall through from the most held to the least: route and request, request only,
// nothing.
drop_and_release:
	dst_release(dst);
drop_and_free:
	reqsk_free(req);
drop:
	return 0;
}

// Creates the child socket once the handshake completes. On success the child takes over dst and
// the request's IP options; on failure dst is released, the request keeps its options and null is
// returned.
sock *tcp_v4_syn_recv_sock(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst)
{
	inet_request_sock *ireq;
	inet_sock *newinet;
	tcp_sock *newtp;
	sock *newsk;
	tcp_md5sig_key *key;

	if (sk_acceptq_is_full(sk))
		goto exit_overflow;
	if (!dst && (dst = inet_csk_route_req(sk, req)) == nullptr)
		goto exit;
	newsk = tcp_create_openreq_child(sk, req, skb);
	if (!newsk)
		goto exit;

	newsk->sk_gso_type = SKB_GSO_TCPV4;
	sk_setup_caps(newsk, dst);

	newtp = tcp_sk(newsk);
	newinet = inet_sk(newsk);
	ireq = inet_rsk(req);
	newinet->daddr = ireq->rmt_addr;
	newinet->rcv_saddr = ireq->loc_addr;
	newinet->saddr = ireq->loc_addr;
	newinet->opt = ireq->opt;
	// Ownership moves to the child. Without this the request's destructor would free options the
	// child still uses.
	ireq->opt = nullptr;
	newinet->mc_index = inet_iif(skb);
	newinet->mc_ttl = ip_hdr(skb)->ttl;
	inet_csk(newsk)->icsk_ext_hdr_len = 0;
	if (newinet->opt)
		inet_csk(newsk)->icsk_ext_hdr_len = newinet->opt->optlen;
	newinet->id = (u16)(newtp->write_seq ^ jiffies);

	tcp_mtup_init(newsk);
	// Must follow the setting of icsk_ext_hdr_len, since the IP options reduce the room left for
	// data in each segment.
	tcp_sync_mss(newsk, route_mtu(dst));
	newtp->advmss = (u16)dst_metric(dst, RTAX_ADVMSS);
	// The listener's user_mss can only lower the route's value: 1460 with a user_mss of 1000
	// advertises 1000, while zero means no limit was set.
	if (tcp_sk(sk)->rx_opt.user_mss && tcp_sk(sk)->rx_opt.user_mss < newtp->advmss)
		newtp->advmss = tcp_sk(sk)->rx_opt.user_mss;
	tcp_initialize_rcv_mss(newsk);

	key = tcp_v4_md5_do_lookup(sk, newinet->daddr);
	if (key) {
		// The child signs with the listener's key for this peer.
		auto *newkey = (u8 *)kmemdup(key->key, key->keylen, GFP_ATOMIC);
		if (newkey) {
			// Segmentation offload is switched off once the key is installed, because every
			// segment on the wire needs a signature of its own.
			if (tcp_v4_md5_do_add(newsk, newinet->daddr, newkey, key->keylen) == 0)
				newsk->sk_route_caps &= ~(int)NETIF_F_GSO_MASK;
		}
	}

	// The child becomes visible to lookups here, so its addresses, options and key have to be in
	// place before.
	__inet_hash_nolisten(newsk);
	__inet_inherit_port(sk, newsk);
	return newsk;

// A full accept queue counts as an overflow and, by falling through, also as a drop; the other
// failures count only as drops. dst may be null at this point.
exit_overflow:
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_LISTENOVERFLOWS);
exit:
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_LISTENDROPS);
	dst_release(dst);
	return nullptr;
}
}

namespace {

// A segment to a listener: its open request, an established twin, or a cookie ACK.
sock *tcp_v4_hnd_req(sock *sk, sk_buff *skb)
{
	tcphdr *th = tcp_hdr(skb);
	const iphdr *iph = ip_hdr(skb);
	request_sock **prev;
	// prev receives the link that points at the request, which tcp_check_req needs to take it out
	// of the queue.
	request_sock *req = inet_csk_search_req(sk, &prev, th->source, iph->saddr, iph->daddr);
	if (req)
		return tcp_check_req(sk, skb, req, prev);

	// The request may have become a full connection between the first lookup and now, so the
	// established table is searched again before the segment is treated as a cookie ACK.
	sock *nsk = __inet_lookup_established(sock_net(sk), &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
					      ntohs(th->dest), inet_iif(skb));
	return tcp_hnd_req_unmatched(sk, skb, nsk,
				     [](sock *sk, sk_buff *skb) { return cookie_v4_check(sk, skb, &IPCB(skb)->opt); });
}

// An MD5 signature where a key expects one, and none where none is expected; true drops.
bool tcp_v4_inbound_md5_hash(sock *sk, sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	tcp_md5sig_key *hash_expected = tcp_v4_md5_do_lookup(sk, iph->saddr);
	const u8 *hash_location = tcp_parse_md5sig_option(th);

	// Negative means drop and zero means accept without hashing; only a positive answer, where key
	// and signature are both present, goes on to the comparison.
	int expect = tcp_md5_expect(sk, hash_expected, hash_location);
	if (expect <= 0)
		return expect < 0;
	unsigned char newhash[16];
	// A failure to compute the hash is treated like a mismatch, so a segment that could not be
	// verified is dropped.
	int genhash = tcp_v4_md5_hash_skb((char *)newhash, hash_expected, nullptr, nullptr, skb);
	if (genhash || memcmp(hash_location, newhash, 16) != 0) {
		if (net_ratelimit())
			printk(KERN_INFO "MD5 Hash failed for (%pI4, %d)->(%pI4, %d)%s\n", &iph->saddr,
			       ntohs(th->source), &iph->daddr, ntohs(th->dest),
			       genhash ? " tcp_v4_calc_md5_hash failed" : "");
		return true;
	}
	return false;
}

}  // namespace

extern "C" {

// Leaves the segment to a reader already waiting in recvmsg, so that it is processed in that
// task's context. False means the caller still owns the segment and must process it; true means it
// was queued or already handled here.
bool tcp_prequeue(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (sysctl_tcp_low_latency || !tp->ucopy.task)
		return false;

	__skb_queue_tail(&tp->ucopy.prequeue, skb);
	tp->ucopy.memory += (int)skb->truesize;
	if (tp->ucopy.memory > sk->sk_rcvbuf) {
		// The reader is not keeping up: process everything here after all.
		sk_buff *skb1;
		// The drain includes the segment just queued and keeps arrival order. The counter grows
		// once per segment, though each is processed and not lost.
		while ((skb1 = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr) {
			sk->sk_backlog_rcv(sk, skb1);
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPPREQUEUEDROPPED);
		}
		tp->ucopy.memory = 0;
	} else if (skb_queue_len(&tp->ucopy.prequeue) == 1) {
		// Only the first segment wakes the reader; later ones find it already on its way.
		__wake_up_sync_key(sk->sk_sleep, TASK_INTERRUPTIBLE, 1, (void *)(POLLIN | POLLRDNORM | POLLRDBAND));
		// Arms a delayed ACK in case the reader is slow to run. It waits three quarters of the
		// smallest retransmission timeout, 150 ms for the default 200 ms, so the ACK leaves before
		// the peer resends.
		if (!inet_csk_ack_scheduled(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, (3 * rto_min(sk)) / 4, TCP_RTO_MAX);
	}
	return true;
}

namespace {

bool tcp_v4_policy_ok(sock *sk, sk_buff *skb) { return xfrm4_policy_check(sk, XFRM_POLICY_IN, skb); }

// The length test comes first, so a truncated segment is refused without summing it. A non-zero
// sum also makes it bad.
bool tcp_v4_bad_segment(sk_buff *skb) { return skb->len < tcp_hdrlen(skb) || checksum_complete(skb); }

// Finds a listener for a new SYN that reached a TIME_WAIT record. Only the local address, port and
// interface matter, since a listener has no peer.
sock *tcp_v4_tw_listener(sk_buff *skb, const tcphdr *th)
{
	return __inet_lookup_listener(dev_net(skb_dst(skb)->dev), &tcp_hashinfo, ip_hdr(skb)->daddr, ntohs(th->dest),
				      inet_iif(skb));
}

u8 tcp_v4_tos(const sk_buff *skb) { return ip_hdr(skb)->tos; }

sock *tcp_v4_lookup(sk_buff *skb, const tcphdr *th) { return lookup_skb(skb, th->source, th->dest); }

// The IPv4 half of the shared receive code in tcp_rcv_impl.h: tcp_v4_rcv and tcp_v4_do_rcv both
// pass this table, and the shared code calls back through it.
const tcp_rcv_family tcp_v4_rcv_family = {
	.checksum_init = tcp_v4_checksum_init,
	.tos = tcp_v4_tos,
	.lookup = tcp_v4_lookup,
	.policy_ok = tcp_v4_policy_ok,
	.nf_reset = ip_nf_reset,
	.bad_segment = tcp_v4_bad_segment,
	.do_rcv = tcp_v4_do_rcv,
	.send_reset = tcp_v4_send_reset,
	.listener = tcp_v4_tw_listener,
	.timewait_ack = tcp_v4_timewait_ack,
	.md5_bad = tcp_v4_inbound_md5_hash,
	.hnd_req = tcp_v4_hnd_req,
	.take_options = nullptr,
	.keep_options = nullptr,
};

}  // namespace

// Processes one segment for a socket already found. It serves as the backlog handler in tcp_prot,
// so tcp_prequeue also reaches it through sk_backlog_rcv.
int tcp_v4_do_rcv(sock *sk, sk_buff *skb) { return tcp_lib_do_rcv(sk, skb, &tcp_v4_rcv_family); }

int tcp_v4_rcv(sk_buff *skb) { return tcp_lib_rcv(skb, &tcp_v4_rcv_family); }
}

namespace {

// Path-MTU discovery for a socket no process owns.
void do_pmtu_discovery(sock *sk, const iphdr *iph, u32 mtu)
{
	inet_sock *inet = inet_sk(sk);
	if (sk->sk_state == TCP_LISTEN)
		return;
	// Null when the socket has no route or its route is no longer valid; the next transmission
	// then looks up a new one.
	dst_entry *dst = __sk_dst_check(sk, 0);
	if (!dst)
		return;
	dst->ops->update_pmtu(dst, mtu);
	// Something below wants fragments: tell the user when it asked for the whole path.
	if (mtu < route_mtu(dst) && dont_fragment(sk, dst))
		sk->sk_err_soft = EMSGSIZE;
	// Read again because update_pmtu may have clamped or ignored the reported value.
	mtu = route_mtu(dst);
	// The segment size is only ever lowered here: a cookie of 1500 with a path of 1400
	// resynchronises, while an equal or larger path does nothing.
	if (inet->pmtudisc != 0 && inet_csk(sk)->icsk_pmtu_cookie > mtu) {
		tcp_sync_mss(sk, mtu);
		// Resend at once what no longer fits; the peer will not ask.
		tcp_simple_retransmit(sk);
	}
	(void)iph;
}

}  // namespace

extern "C" {

// Handles an ICMP error about a segment we sent. The quoted headers are ours, so the peer is the
// destination in them. Depending on type and socket state it adjusts the path MTU, shortens a
// backoff, drops an open request or reports the error to the socket.
void tcp_v4_err(sk_buff *icmp_skb, u32 info)
{
	auto *iph = (iphdr *)icmp_skb->data;
	inet_connection_sock *icsk;
	tcp_sock *tp;
	const int type = ((icmphdr *)icmp_skb->transport_header)->type;
	const int code = ((icmphdr *)icmp_skb->transport_header)->code;
	sock *sk;
	sk_buff *skb;
	u32 seq;
	u32 remaining;
	int err;
	net *net = dev_net(icmp_skb->dev);

	// ICMP guarantees only eight bytes past the IP header. They hold the two ports and the
	// sequence number, so nothing beyond th->seq may be read.
	if (icmp_skb->len < (iph->ihl << 2) + 8u) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	auto *th = (tcphdr *)((char *)iph + (iph->ihl << 2));
	sk = __inet_lookup(net, &tcp_hashinfo, iph->daddr, th->dest, iph->saddr, th->source, inet_iif(icmp_skb));
	if (!sk) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	// A TIME_WAIT record is not a full socket and lacks the lock and fields used below, so it must
	// be sorted out before locking.
	if (sk->sk_state == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(sk));
		return;
	}

	spin_lock(&sk->sk_lock.slock);
	// Only a statistic; the branches that would change connection state test ownership again
	// themselves.
	if (sock_owned_by_user(sk))
		NET_INC_STATS_BH(net, QUORV_MIB_LOCKDROPPEDICMPS);
	if (sk->sk_state == TCP_CLOSE)
		goto out;

	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	seq = ntohl(th->seq);
	// The quoted sequence number must lie in the range sent but not yet acknowledged, otherwise
	// the message is stale or unrelated. A listener has no such range and is checked against the
	// request below.
	if (sk->sk_state != TCP_LISTEN && !between(seq, tp->snd_una, tp->snd_nxt)) {
		NET_INC_STATS_BH(net, QUORV_MIB_OUTOFWINDOWICMPS);
		goto out;
	}

	switch (type) {
	case ICMP_SOURCE_QUENCH:
		goto out;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		break;
	case ICMP_DEST_UNREACH:
		if (code > NR_ICMP_UNREACH)
			goto out;
		if (code == ICMP_FRAG_NEEDED) {
			if (!sock_owned_by_user(sk))
				do_pmtu_discovery(sk, iph, info);
			goto out;
		}
		err = icmp_err_convert[code].errno_;
		// A net or host unreachable while backing off: the path may be back, so undo one
		// backoff step and retransmit sooner.
		if (code != 0 && code != 1)
			break;
		// The backoff is undone only if the error is about the oldest unacknowledged segment and
		// that segment has already been retransmitted.
		if (seq != tp->snd_una || !icsk->icsk_retransmits || !icsk->icsk_backoff)
			break;
		icsk->icsk_backoff--;
		// srtt is stored times eight. With srtt 800, rttvar 50 and backoff going from 3 to 2, the
		// timeout becomes (100 + 50) << 2 = 600 ticks.
		icsk->icsk_rto = min(((tp->srtt >> 3) + tp->rttvar) << icsk->icsk_backoff, TCP_RTO_MAX);
		skb = tcp_write_queue_head(sk);
		BUG_ON(!skb);
		// The inner min keeps the unsigned subtraction from wrapping: with a timeout of 600, 450
		// ticks elapsed leave 150, and 900 elapsed leave 0, which means retransmit now.
		remaining = icsk->icsk_rto - min(icsk->icsk_rto, tcp_time_stamp - TCP_SKB_CB(skb)->when);
		if (remaining) {
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, remaining, TCP_RTO_MAX);
		} else if (sock_owned_by_user(sk)) {
			// The owner is busy: try again shortly.
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, HZ / 20, TCP_RTO_MAX);
		} else {
			tcp_retransmit_timer(sk);
		}
		break;
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	default:
		goto out;
	}

	if (sk->sk_state == TCP_LISTEN) {
		if (sock_owned_by_user(sk))
			goto out;
		request_sock **prev;
		request_sock *req = inet_csk_search_req(sk, &prev, th->dest, iph->daddr, iph->saddr);
		if (!req)
			goto out;
		WARN_ON(req->sk);
		// An open request has sent only its SYN-ACK, so the initial sequence number is the one
		// value that can match.
		if (seq != tcp_rsk(req)->snt_isn) {
			NET_INC_STATS_BH(net, QUORV_MIB_OUTOFWINDOWICMPS);
			goto out;
		}
		// The SYN-ACK never arrived: forget the request.
		inet_csk_reqsk_queue_drop(sk, req, prev);
		goto out;
	}
	tcp_icmp_error_report(sk, err, inet_sk(sk)->recverr);

// Every path after the lock leaves through here, releasing the lock before the reference taken by
// the lookup.
out:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

// Active open: routes to the peer, settles the addresses, picks up old timestamps, binds and
// hashes the socket, then sends the SYN. The order matters, because hashing needs the full address
// pair and the sequence number needs the final ports.
int tcp_v4_connect(sock *sk, sockaddr *uaddr, int addr_len)
{
	inet_sock *inet = inet_sk(sk);
	tcp_sock *tp = tcp_sk(sk);
	auto *usin = (sockaddr_in *)uaddr;
	rtable *rt;
	__be32 daddr, nexthop;
	int tmp;
	int err;

	if (addr_len < (int)sizeof(sockaddr_in))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	nexthop = daddr = usin->sin_addr.s_addr;
	// With a source route the packet first goes to the route's first hop, so that is what gets
	// routed, while daddr stays the real destination.
	if (inet->opt && inet->opt->srr) {
		if (!daddr)
			return -EINVAL;
		nexthop = inet->opt->faddr;
	}

	tmp = ip_route_connect(&rt, nexthop, inet->saddr, conn_tos(sk), sk->__sk_common.skc_bound_dev_if, IPPROTO_TCP,
			       inet->sport, usin->sin_port, sk, 1, sock_net(sk), sk->sk_mark, inet->transparent);
	if (tmp < 0) {
		if (tmp == -ENETUNREACH)
			IP_INC_STATS_BH(sock_net(sk), IPSTATS_MIB_OUTNOROUTES);
		return tmp;
	}
	if (rt->rt_flags & (RTCF_MULTICAST | RTCF_BROADCAST)) {
		ip_rt_put(rt);
		return -ENETUNREACH;
	}

	if (!inet->opt || !inet->opt->srr)
		daddr = rt->rt_dst;
	if (!inet->saddr)
		inet->saddr = rt->rt_src;
	inet->rcv_saddr = inet->saddr;

	if (tp->rx_opt.ts_recent_stamp && inet->daddr != daddr) {
		// Timestamps of another peer mean nothing here.
		tp->rx_opt.ts_recent = 0;
		tp->rx_opt.ts_recent_stamp = 0;
		// Zero marks the sequence number as unset, so a fresh one is chosen below.
		tp->write_seq = 0;
	}

	if (tcp_death_row.sysctl_tw_recycle && !tp->rx_opt.ts_recent_stamp && rt->rt_dst == daddr) {
		inet_peer *peer = route_peer(rt);
		// A connection to this peer closed lately: take over its timestamps so that its
		// TIME_WAIT twin can be recycled.
		if (peer && (u32)peer->tcp_ts_stamp + TCP_PAWS_MSL >= (u32)get_seconds()) {
			tp->rx_opt.ts_recent_stamp = (long)peer->tcp_ts_stamp;
			tp->rx_opt.ts_recent = peer->tcp_ts;
		}
	}

	// The peer's address and port must be set before inet_hash_connect, which looks for a free
	// local port by the whole four-tuple.
	inet->dport = usin->sin_port;
	inet->daddr = daddr;

	inet_csk(sk)->icsk_ext_hdr_len = 0;
	if (inet->opt)
		inet_csk(sk)->icsk_ext_hdr_len = inet->opt->optlen;

	tp->rx_opt.mss_clamp = 536;

	// Bind a port, hash the socket: after this a failure must undo both.
	tcp_set_state(sk, TCP_SYN_SENT);
	err = inet_hash_connect(&tcp_death_row, sk);
	if (err)
		goto failure;

	// The route was looked up before the local port was known, so it is looked up again if the
	// ports now differ.
	err = ip_route_newports(&rt, IPPROTO_TCP, inet->sport, inet->dport, sk, sock_net(sk));
	if (err)
		goto failure;

	sk->sk_gso_type = SKB_GSO_TCPV4;
	sk_setup_caps(sk, &rt->u.dst);

	// inet_hash_connect can reuse a TIME_WAIT pair, and tcp_twsk_unique then sets write_seq past
	// the old connection's range. Such a value must be kept.
	if (!tp->write_seq)
		tp->write_seq = secure_tcp_sequence_number(inet->saddr, inet->daddr, inet->sport, usin->sin_port);
	inet->id = (u16)(tp->write_seq ^ jiffies);

	err = tcp_connect(sk);
	// The socket has owned the route since sk_setup_caps, so the failure path must not release it
	// as well.
	rt = nullptr;
	if (err)
		goto failure;
	return 0;

failure:
	// Moving to TCP_CLOSE takes the socket out of the hash table and gives up an automatically
	// chosen port.
	tcp_set_state(sk, TCP_CLOSE);
	ip_rt_put(rt);
	sk->sk_route_caps = 0;
	inet->dport = 0;
	return err;
}
}

// ---- Socket life ----

extern "C" {

int tcp_v4_init_sock(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	skb_queue_head_init(&tp->out_of_order_queue);
	tcp_init_xmit_timers(sk);
	skb_queue_head_init(&tp->ucopy.prequeue);
	tp->ucopy.task = nullptr;
	tp->ucopy.len = 0;
	tp->ucopy.memory = 0;

	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	tp->mdev = TCP_TIMEOUT_INIT;
	// Two segments at first; the route's metrics may change it when the connection opens.
	tp->snd_cwnd = 2;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->snd_cwnd_clamp = ~0U;
	tp->mss_cache = 536;
	// No limit of ours until a route gives one.
	tp->advmss = 65535;
	tp->reordering = (u32)sysctl_tcp_reordering;
	icsk->icsk_ca_ops = &tcp_init_congestion_ops;

	sk->sk_state = TCP_CLOSE;
	sk->sk_write_space = sk_stream_write_space;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);

	icsk->icsk_af_ops = &ipv4_specific;
	icsk->icsk_sync_mss = tcp_sync_mss;
	tp->af_specific = &tcp_sock_ipv4_specific;

	sk->sk_sndbuf = sysctl_tcp_wmem[1];
	sk->sk_rcvbuf = sysctl_tcp_rmem[1];

	// The counter is per CPU, and softirq code on the same CPU may update it too.
	local_bh_disable();
	percpu_counter_inc(&tcp_sockets_allocated);
	local_bh_enable();
	return 0;
}

void tcp_v4_destroy_sock(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	// Timers go first, since their handlers work on the queues and congestion state torn down
	// next.
	inet_csk_clear_xmit_timers(sk);
	tcp_cleanup_congestion_control(sk);
	write_queue_purge(sk);
	__skb_queue_purge(&tp->out_of_order_queue);

	if (tp->md5sig_info) {
		clear_md5_list(sk);
		kfree(tp->md5sig_info);
		tp->md5sig_info = nullptr;
	}

	__skb_queue_purge(&sk->sk_async_wait_queue);
	__skb_queue_purge(&tp->ucopy.prequeue);

	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);

	if (sk->sk_sndmsg_page) {
		// The page's accounting is detached while the socket still holds its reference.
		ub_sock_tcp_detachpage(sk);
		put_page(sk->sk_sndmsg_page);
		sk->sk_sndmsg_page = nullptr;
	}

	percpu_counter_dec(&tcp_sockets_allocated);
}

// Decides whether a local port still in TIME_WAIT to the same peer may be reused. On success sk
// continues from the old connection's numbers and timestamps, and the caller receives a reference
// to sktw that it must drop.
int tcp_twsk_unique(sock *sk, sock *sktw, void *twp)
{
	const tcp_timewait_sock *tcptw = tcp_twsk(sktw);
	tcp_sock *tp = tcp_sk(sk);

	// With timestamps on both sides old duplicates are told apart, so the pair may be reused;
	// a caller's cookie asks for the reuse setting and a second of distance.
	if (tcptw->tw_ts_recent_stamp &&
	    (!twp || (sysctl_tcp_tw_reuse && get_seconds() - tcptw->tw_ts_recent_stamp > 1))) {
		// Starts beyond any window the old connection could have used. An old value of 4294901759
		// plus 65537 wraps to 0, which tcp_v4_connect would read as unset, so 1 is used instead.
		tp->write_seq = tcptw->tw_snd_nxt + 65535 + 2;
		if (tp->write_seq == 0)
			tp->write_seq = 1;
		tp->rx_opt.ts_recent = tcptw->tw_ts_recent;
		tp->rx_opt.ts_recent_stamp = tcptw->tw_ts_recent_stamp;
		sock_hold(sktw);
		return 1;
	}
	return 0;
}

// Saves the connection's last timestamp in the peer record, where tcp_v4_connect and
// tcp_v4_conn_request look it up. Returns one when a record was available, even if it was left
// unchanged, and zero when there was none.
int tcp_v4_remember_stamp(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	tcp_sock *tp = tcp_sk(sk);
	auto *rt = (rtable *)sk->sk_dst_cache;
	inet_peer *peer = nullptr;
	bool release_it = false;

	if (!rt || rt->rt_dst != inet->daddr) {
		// Without a usable route to the peer the record is looked up directly, and that reference
		// has to be put at the end; one reached through the route belongs to the route.
		peer = inet_getpeer(inet->daddr, 1);
		release_it = true;
	} else {
		if (!rt->peer)
			rt_bind_peer(rt, 1);
		peer = rt->peer;
	}
	if (!peer)
		return 0;
	// The record only moves forward: a stored 5000 is replaced by 5200. A stored 5300 would stay,
	// unless it is older than TCP_PAWS_MSL and no newer than ours, in which case the peer's clock
	// has probably restarted.
	if ((s32)(peer->tcp_ts - tp->rx_opt.ts_recent) <= 0 ||
	    ((u32)peer->tcp_ts_stamp + TCP_PAWS_MSL < (u32)get_seconds() &&
	     peer->tcp_ts_stamp <= (u32)tp->rx_opt.ts_recent_stamp)) {
		peer->tcp_ts_stamp = (u32)tp->rx_opt.ts_recent_stamp;
		peer->tcp_ts = tp->rx_opt.ts_recent;
	}
	if (release_it)
		inet_putpeer(peer);
	return 1;
}

// Applies the same update rule as tcp_v4_remember_stamp from a TIME_WAIT record. There is no
// cached route, so the peer is always looked up and always put.
int tcp_v4_tw_remember_stamp(inet_timewait_sock *tw)
{
	inet_peer *peer = inet_getpeer(tw->tw_daddr, 1);
	if (!peer)
		return 0;
	const tcp_timewait_sock *tcptw = tcp_twsk((sock *)tw);
	if ((s32)(peer->tcp_ts - tcptw->tw_ts_recent) <= 0 ||
	    ((u32)peer->tcp_ts_stamp + TCP_PAWS_MSL < (u32)get_seconds() &&
	     peer->tcp_ts_stamp <= (u32)tcptw->tw_ts_recent_stamp)) {
		peer->tcp_ts_stamp = (u32)tcptw->tw_ts_recent_stamp;
		peer->tcp_ts = tcptw->tw_ts_recent;
	}
	inet_putpeer(peer);
	return 1;
}

}

// ---- Containers, namespaces, start-up ----

extern "C" {

// Resets every connection in the established table that belongs to the container. It may sleep
// between passes, so it must be called from process context.
void tcp_v4_kill_ve_sockets(envid_t veid)
{
	inet_ehash_bucket *head = tcp_hashinfo.ehash;
	int retry;
	do {
		retry = 0;
		local_bh_disable();
		for (unsigned int i = 0; i < tcp_hashinfo.ehash_size; i++) {
			spinlock_t *lock = inet_ehash_lockp(&tcp_hashinfo, i);
		rescan:
			spin_lock(lock);
			sock *sk = nullptr;
			hlist_nulls_node *node;
			sock *it;
			hlist_nulls_for_each_entry(it, node, &head[i].chain, __sk_common.skc_nulls_node) {
				if (it->owner_env && it->owner_env->veid == veid) {
					sk = it;
					break;
				}
			}
			if (!sk) {
				spin_unlock(lock);
				continue;
			}
			// The bucket lock is dropped before the socket lock is taken, and this reference keeps
			// the socket alive in between.
			sock_hold(sk);
			spin_unlock(lock);

			spin_lock(&sk->sk_lock.slock);
			if (sock_owned_by_user(sk)) {
				// Its owner is in the middle of a call: try again in a while.
				retry = 1;
				spin_unlock(&sk->sk_lock.slock);
				sock_put(sk);
				continue;
			}
			// Checked again under the socket's lock, because it may have closed since it was found
			// in the chain.
			if (sk->sk_state != TCP_CLOSE) {
				// The reset and the TIME_WAIT record are the socket's container's.
				exec_ub_guard<> charge(sk->sk_bc.ub);
				tcp_sock *tp = tcp_sk(sk);
				if (!sock_flag(sk, SOCK_DEAD)) {
					printk(KERN_WARNING "Killing sk: dead %d, state %d, wrseq %u unseq %u, wrqu %d.\n",
					       0, sk->sk_state, tp->write_seq, tp->snd_una,
					       !skb_queue_empty(&sk->sk_write_queue));
					sk->sk_err = ECONNRESET;
					sk->sk_error_report(sk);
				}
				tcp_send_active_reset(sk, GFP_ATOMIC);
				switch (sk->sk_state) {
				// A FIN has been sent but not acknowledged, so the peer may still send segments. A
				// timewait record replaces the socket to deal with them.
				case TCP_FIN_WAIT1:
				case TCP_CLOSING:
					tcp_time_wait(sk, TCP_CLOSE, 0);
					break;
				case TCP_FIN_WAIT2:
					tcp_time_wait(sk, TCP_FIN_WAIT2, 0);
					break;
				default:
					tcp_done(sk);
					break;
				}
			}
			spin_unlock(&sk->sk_lock.slock);
			sock_put(sk);
			// The chain may have changed while its lock was free, so the search starts again at
			// the head of this bucket.
			goto rescan;
		}
		local_bh_enable();
		if (retry)
			schedule_timeout_interruptible(HZ);
	} while (retry);
}
EXPORT_SYMBOL(tcp_v4_kill_ve_sockets);
}

namespace {

// Creates the namespace's raw control socket, which tcp_v4_send_reset and tcp_v4_send_ack send
// through.
int tcp_sk_init(net *net)
{
	return inet_ctl_sock_create(&net->ipv4.tcp_sock, AF_INET, SOCK_RAW, IPPROTO_TCP, net);
}

void tcp_sk_exit(net *net)
{
	sk_release_kernel(net->ipv4.tcp_sock);
	// Timewait records left in the table refer to this namespace and must go before it does.
	inet_twsk_purge(net, &tcp_hashinfo, &tcp_death_row, AF_INET);
}

pernet_operations tcp_sk_ops = {
	.init = tcp_sk_init,
	.exit = tcp_sk_exit,
};

}  // namespace

extern "C" {
void tcp_v4_init(void)
{
	inet_hashinfo_init(&tcp_hashinfo);
	// Registration also runs the init hook for existing namespaces. Without the control socket no
	// reset could be sent, so start-up stops here.
	if (register_pernet_subsys(&tcp_sk_ops))
		panic("Failed to create the TCP control socket.\n");
}
}

// ---- Offload helpers ----

extern "C" {

void tcp_v4_send_check(sock *sk, int len, sk_buff *skb)
{
	inet_sock *inet = inet_sk(sk);
	tcphdr *th = tcp_hdr(skb);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		// For hardware offload only the pseudo-header sum is stored, uncomplemented. The device
		// sums from csum_start to the end and writes the result at csum_offset.
		th->check = (__sum16)~tcp_v4_check(len, inet->saddr, inet->daddr, 0);
		skb->csum_start = (u16)(skb->transport_header - skb->head);
		skb->csum_offset = offsetof(tcphdr, check);
	} else {
		// Here the header is summed by software on top of skb->csum, which already covers the
		// data.
		th->check = tcp_v4_check(len, inet->saddr, inet->daddr, csum_partial(th, th->doff << 2, skb->csum));
	}
}

int tcp_v4_gso_send_check(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return -EINVAL;
	// Header pointers are taken only after pskb_may_pull, which may move the buffer's head.
	const iphdr *iph = ip_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	// Cleared first so that no earlier value remains; the pseudo-header covers the whole unsplit
	// length, which segmentation corrects for each piece.
	th->check = 0;
	th->check = (__sum16)~tcp_v4_check((int)skb->len, iph->saddr, iph->daddr, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = offsetof(tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

sk_buff **tcp4_gro_receive(sk_buff **head, sk_buff *skb)
{
	const iphdr *iph = (const iphdr *)skb_gro_network_header(skb);
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		// A hardware sum that checks out lets the segment be merged; one that does not is handled
		// like a segment with no sum at all.
		if (!tcp_v4_check((int)skb_gro_len(skb), iph->saddr, iph->daddr, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			break;
		}
		[[fallthrough]];
	case CHECKSUM_NONE:
		// Unverified segments go up one by one, to be checked there.
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	return tcp_gro_receive(head, skb);
}

int tcp4_gro_complete(sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	// The merged packet gets a new pseudo-header sum over its TCP length. With 3020 bytes from the
	// IP header on and a 20-byte IP header, that length is 3000.
	th->check = (__sum16)~tcp_v4_check((int)(skb->len - (skb->transport_header - skb->data)), iph->saddr,
					   iph->daddr, 0);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	return tcp_gro_complete(skb);
}

}

// ---- /proc/net/sockstat ----

extern "C" {
int tcp_sockstat_tw_count(void) { return tcp_death_row.tw_count; }
// Adds up the per-CPU parts, which is slower than reading the approximate total, and never reports
// less than zero.
int tcp_sockstat_sockets_allocated(void) { return (int)percpu_counter_sum_positive(&tcp_sockets_allocated); }
int tcp_sockstat_memory_allocated(void) { return __atomic_load_n(&tcp_memory_allocated.counter, __ATOMIC_RELAXED); }
}

// ---- Operation tables ----

extern "C" {

// Installed in each new socket by tcp_v4_init_sock, so the protocol-independent TCP code reaches
// IPv4 through these pointers.
const inet_connection_sock_af_ops ipv4_specific = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.conn_request = tcp_v4_conn_request,
	.syn_recv_sock = tcp_v4_syn_recv_sock,
	.remember_stamp = tcp_v4_remember_stamp,
	.net_header_len = sizeof(iphdr),
	.sockaddr_len = sizeof(sockaddr_in),
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.addr2sockaddr = inet_csk_addr2sockaddr,
	.bind_conflict = inet_csk_bind_conflict,
};

const tcp_sock_af_ops tcp_sock_ipv4_specific = {
	.md5_lookup = tcp_v4_md5_lookup,
	.calc_md5_hash = tcp_v4_md5_hash_skb,
	.md5_add = tcp_v4_md5_add_func,
	.md5_parse = tcp_v4_parse_md5_keys,
};

request_sock_ops tcp_request_sock_ops = {
	.family = AF_INET,
	.obj_size = sizeof(tcp_request_sock),
	.rtx_syn_ack = tcp_v4_send_synack,
	.send_ack = tcp_v4_reqsk_send_ack,
	.send_reset = tcp_v4_send_reset,
	.destructor = tcp_v4_reqsk_destructor,
};

// tcp_v4_conn_request attaches this to each request so that its replies can be signed before a
// child socket exists.
const struct tcp_request_sock_ops tcp_request_sock_ipv4_ops = {
	.md5_lookup = tcp_v4_reqsk_md5_lookup,
	.calc_md5_hash = tcp_v4_md5_hash_skb,
};

timewait_sock_ops tcp_timewait_sock_ops = {
	.twsk_obj_size = sizeof(tcp_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

// no_policy is set because the receive path makes its own IPsec policy check once the socket is
// known, through tcp_v4_policy_ok.
const net_protocol tcp_protocol = {
	.handler = tcp_v4_rcv,
	.err_handler = tcp_v4_err,
	.gso_send_check = tcp_v4_gso_send_check,
	.gso_segment = tcp_tso_segment,
	.gro_receive = tcp4_gro_receive,
	.gro_complete = tcp4_gro_complete,
	.no_policy = 1,
	.netns_ok = 1,
};

// With SLAB_DESTROY_BY_RCU a freed socket's memory can be reused at once for another socket, so a
// lockless lookup must take a reference and then compare the addresses again.
proto tcp_prot = {
	.close = tcp_close,
	.connect = tcp_v4_connect,
	.disconnect = tcp_disconnect,
	.accept = inet_csk_accept,
	.ioctl = tcp_ioctl,
	.init = tcp_v4_init_sock,
	.destroy = tcp_v4_destroy_sock,
	.shutdown = tcp_shutdown,
	.setsockopt = tcp_setsockopt,
	.getsockopt = tcp_getsockopt,
	.recvmsg = tcp_recvmsg,
	.backlog_rcv = tcp_v4_do_rcv,
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.enter_memory_pressure = tcp_enter_memory_pressure,
	.memory_allocated = &tcp_memory_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_mem = sysctl_tcp_mem,
	.sysctl_wmem = sysctl_tcp_wmem,
	.sysctl_rmem = sysctl_tcp_rmem,
	.max_header = MAX_TCP_HEADER,
	.obj_size = sizeof(tcp_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.orphan_count = &tcp_orphan_count,
	.rsk_prot = &tcp_request_sock_ops,
	.twsk_prot = &tcp_timewait_sock_ops,
	.h = &tcp_hashinfo,
	.name = "TCP",
};
}
