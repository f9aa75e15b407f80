// TCP's transmit engine: the MSS from the path MTU, header and option building, window
// selection, what may go now (congestion and receive windows, Nagle, cork, segmentation
// deferral), buffer splitting, path-MTU probes and the handshake segments.
#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_sock.h>
#include <quorv/ktime.h>
#include <quorv/mm.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timekeeping.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/request_sock.h>
#include <quorv/rtnetlink.h>
#include <quorv/sock_mem.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>

namespace {

// Three lines once per boot for a route without an advertised MSS.
bool tcp_connect_oops_printed;

// Takes csum2, the sum of a block that began offset bytes into the data, out of csum. The sum
// works on 16-bit words, so a block starting at an odd offset has its bytes in the opposite
// halves; rotating by 8 bits lines them up.
inline __wsum csum_block_sub(__wsum csum, __wsum csum2, int offset)
{
	if (offset & 1)
		csum2 = (csum2 << 8) | (csum2 >> 24);
	return csum_sub(csum, csum2);
}

dst_entry *tcp_out_dst(const sock *sk) { return (dst_entry *)sk->sk_dst_cache; }

bool tcp_out_can_gso(const sock *sk) { return sk->sk_route_caps & NETIF_F_GSO_MASK; }

// ECN marks of the IP header: ECT(0) on new data, none on the rest.
constexpr u8 TCP_OUT_ECN_MASK = 3, TCP_OUT_ECT0 = 2;
// Largest window for peers that read it as signed.
constexpr u32 TCP_SIGNED_WINDOW_MAX = 32767;

// Restart after idle: one halving of cwnd per RTO the connection sat idle.
void tcp_cwnd_restart(sock *sk, dst_entry *dst)
{
	tcp_sock *tp = tcp_sk(sk);
	// Idle time in ticks; the loop below takes one RTO off before each test. Idle for 3.5 RTOs
	// with cwnd 40 and a restart window of 10: 40 becomes 20, then 10, and the floor ends the
	// loop.
	s32 delta = tcp_time_stamp - tp->lsndtime;
	u32 restart_cwnd = tcp_init_cwnd(tp, dst);
	u32 cwnd = tp->snd_cwnd;

	tcp_ca_event(sk, CA_EVENT_CWND_RESTART);

	// Taken before snd_cwnd is cut, because tcp_current_ssthresh works from the present window.
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	restart_cwnd = min(restart_cwnd, cwnd);

	while ((delta -= (s32)inet_csk(sk)->icsk_rto) > 0 && cwnd > restart_cwnd)
		cwnd >>= 1;
	tp->snd_cwnd = max(cwnd, restart_cwnd);
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->snd_cwnd_used = 0;
}

// The socket's beancounter went above its receive barrier and wants its sockets' windows shrunk.
bool tcp_ub_asks_to_shrink(const sock *sk)
{
	const user_beancounter *ub = ub_sock_top(sk);
	return ub && ub->spriv.ubp_rmem_pressure == 2;
}

void tcp_event_data_sent(tcp_sock *tp, sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const u32 now = tcp_time_stamp;

	if (sysctl_tcp_slow_start_after_idle && !tp->packets_out &&
	    (s32)(now - tp->lsndtime) > (s32)icsk->icsk_rto)
		tcp_cwnd_restart(sk, tcp_out_dst(sk));

	// Updated only after the idle test, which needs the time of the previous send.
	tp->lsndtime = now;

	// Data sent soon after data arrived: an interactive exchange.
	if ((u32)(now - icsk->icsk_ack.lrcvtime) < icsk->icsk_ack.ato)
		icsk->icsk_ack.pingpong = 1;
}

// Each segment sent with an ACK uses up one quick ACK. With 3 left, sending 2 leaves 1; sending 4
// ends quick mode and puts ato back to its minimum.
void tcp_event_ack_sent(sock *sk, unsigned int pkts)
{
	inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_ack.quick) {
		if (pkts >= icsk->icsk_ack.quick) {
			icsk->icsk_ack.quick = 0;
			icsk->icsk_ack.ato = TCP_ATO_MIN;
		} else {
			icsk->icsk_ack.quick -= pkts;
		}
	}
	// The ACK is out: nothing left for the delayed-ACK timer to do.
	icsk->icsk_ack.blocked = icsk->icsk_ack.pending = 0;
}

// The window to advertise now, never shrinking what was already offered.
u16 tcp_select_window(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 cur_win = tcp_receive_window(tp);
	u32 new_win = __tcp_select_window(sk);

	// Data already on its way would fall outside a window that was taken back. Rounding up to a
	// scale unit keeps the shift below from losing a part: 1000 bytes at scale 7 become 1024, sent
	// as 8.
	if (new_win < cur_win)
		new_win = ALIGN(cur_win, 1u << tp->rx_opt.rcv_wscale);
	// The two fields record the offer together: what is left of it later is rcv_wup + rcv_wnd -
	// rcv_nxt.
	tp->rcv_wnd = new_win;
	tp->rcv_wup = tp->rcv_nxt;

	if (!tp->rx_opt.rcv_wscale && sysctl_tcp_workaround_signed_windows)
		new_win = min(new_win, TCP_SIGNED_WINDOW_MAX);
	else
		new_win = min(new_win, (65535U << tp->rx_opt.rcv_wscale));

	new_win >>= tp->rx_opt.rcv_wscale;

	// A closed window disables header prediction.
	if (new_win == 0)
		tp->pred_flags = 0;

	return (u16)new_win;
}

// ECN marks of a segment about to go.
void tcp_ecn_send(sock *sk, sk_buff *skb, int tcp_header_len)
{
	tcp_sock *tp = tcp_sk(sk);

	if (!(tp->ecn_flags & TCP_ECN_OK))
		return;
	// New data starts at or past snd_nxt. tcp_event_new_data_sent moves snd_nxt only after the
	// transmit, so a first sending passes this test and a retransmission does not.
	if (skb->len != (unsigned)tcp_header_len && !before(TCP_SKB_CB(skb)->seq, tp->snd_nxt)) {
		inet_sk(sk)->tos = (inet_sk(sk)->tos & ~TCP_OUT_ECN_MASK) | TCP_OUT_ECT0;
		// CWR goes out once, on the first new data after the request was queued. When the segment
		// is cut up later, tcp_tso_segment leaves the bit on the first piece only.
		if (tp->ecn_flags & TCP_ECN_QUEUE_CWR) {
			tp->ecn_flags &= ~TCP_ECN_QUEUE_CWR;
			tcp_hdr(skb)->cwr = 1;
			skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
		}
	} else {
		// An ACK or a retransmission carries no ECT.
		inet_sk(sk)->tos &= ~TCP_OUT_ECN_MASK;
	}
	if (tp->ecn_flags & TCP_ECN_DEMAND_CWR)
		tcp_hdr(skb)->ece = 1;
}

// An active open asks for ECN only when the setting says so (1).
void tcp_ecn_send_syn(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);

	tp->ecn_flags = 0;
	// ECE and CWR together on a SYN are the request for ECN. State left from an earlier connection
	// of this socket was cleared just above.
	if (sysctl_tcp_ecn == 1) {
		TCP_SKB_CB(skb)->flags |= TCPHDR_ECE | TCPHDR_CWR;
		tp->ecn_flags = TCP_ECN_OK;
	}
}

// Works on the SYN that tcp_connect queued, whose flags may hold both ECN bits: the answer carries
// ECE alone, and only when ECN is in use here.
void tcp_ecn_send_synack(const tcp_sock *tp, sk_buff *skb)
{
	TCP_SKB_CB(skb)->flags &= ~TCPHDR_CWR;
	if (!(tp->ecn_flags & TCP_ECN_OK))
		TCP_SKB_CB(skb)->flags &= ~TCPHDR_ECE;
}

// Writes the options as 32-bit words, with NOPs as padding. The caller has already pushed the
// header by the size counted in the tcp_*_options functions, so an option added here has to be
// counted there too.
void tcp_options_write(__be32 *ptr, tcp_sock *tp, const tcp_out_options *opts, u8 **md5_hash)
{
	if (opts->options & OPTION_MD5) {
		*ptr++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_MD5SIG << 8) | TCPOLEN_MD5SIG);
		*md5_hash = (u8 *)ptr;
		// Four words are left for the 16-byte digest, which calc_md5_hash fills in once the rest
		// of the header is written.
		ptr += 4;
	} else {
		*md5_hash = nullptr;
	}

	if (opts->mss)
		*ptr++ = htonl((TCPOPT_MSS << 24) | (TCPOLEN_MSS << 16) | opts->mss);

	if (opts->options & OPTION_TS) {
		// SACK-permitted takes the place of the two NOPs before the time stamp, which is why the
		// size functions add nothing for it when time stamps are on.
		if (opts->options & OPTION_SACK_ADVERTISE)
			*ptr++ = htonl((TCPOPT_SACK_PERM << 24) | (TCPOLEN_SACK_PERM << 16) |
				       (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP);
		else
			*ptr++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_TIMESTAMP << 8) |
				       TCPOLEN_TIMESTAMP);
		*ptr++ = htonl(opts->tsval);
		*ptr++ = htonl(opts->tsecr);
	}

	if ((opts->options & OPTION_SACK_ADVERTISE) && !(opts->options & OPTION_TS))
		*ptr++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_SACK_PERM << 8) |
			       TCPOLEN_SACK_PERM);

	if (opts->options & OPTION_WSCALE)
		*ptr++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_WINDOW << 16) | (TCPOLEN_WINDOW << 8) | opts->ws);

	if (opts->num_sack_blocks) {
		const tcp_sack_block *sp = tp->rx_opt.dsack ? tp->duplicate_sack : tp->selective_acks;

		*ptr++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_SACK << 8) |
			       (TCPOLEN_SACK_BASE + (opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK)));

		// The D-SACK block comes first and runs on into the ordinary ones.
		for (int this_sack = 0; this_sack < opts->num_sack_blocks; ++this_sack) {
			*ptr++ = htonl(sp[this_sack].start_seq);
			*ptr++ = htonl(sp[this_sack].end_seq);
		}

		// A D-SACK is reported once: the flag is cleared as soon as the block is written, even if
		// the transmit fails afterwards.
		tp->rx_opt.dsack = 0;
	}
}

// The MSS a SYN announces: the one set at connect time, lowered to the route's when smaller.
u16 tcp_advertise_mss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	dst_entry *dst = tcp_out_dst(sk);
	u16 mss = tp->advmss;

	// The lower value is kept in advmss, so a later SYN does not announce more again if the
	// route's metric rises.
	if (dst && dst_metric(dst, RTAX_ADVMSS) < mss) {
		mss = dst_metric(dst, RTAX_ADVMSS);
		tp->advmss = mss;
	}
	return mss;
}

// Fills opts for a SYN and returns the bytes needed. opts must come zeroed, because flags are
// or-ed in and untouched fields count as absent. Without a signature and with the rest on, MSS 4,
// time stamps 12 and window scale 4 make 20 bytes.
unsigned int tcp_syn_options(sock *sk, sk_buff *skb, tcp_out_options *opts, tcp_md5sig_key **md5)
{
	tcp_sock *tp = tcp_sk(sk);
	unsigned int size = 0;

	*md5 = tp->af_specific ? tp->af_specific->md5_lookup(sk, sk) : nullptr;
	if (*md5) {
		opts->options |= OPTION_MD5;
		size += TCPOLEN_MD5SIG_ALIGNED;
	}

	// Announce what was set at connect time; a smaller route metric lowers it.
	opts->mss = tcp_advertise_mss(sk);
	size += TCPOLEN_MSS_ALIGNED;

	// A signature takes 20 of the 40 option bytes, so a signed SYN goes without time stamps.
	if (sysctl_tcp_timestamps && !*md5) {
		opts->options |= OPTION_TS;
		opts->tsval = TCP_SKB_CB(skb)->when;
		opts->tsecr = tp->rx_opt.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	if (sysctl_tcp_window_scaling) {
		opts->ws = tp->rx_opt.rcv_wscale;
		opts->options |= OPTION_WSCALE;
		size += TCPOLEN_WSCALE_ALIGNED;
	}
	if (sysctl_tcp_sack) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!(opts->options & OPTION_TS))
			size += TCPOLEN_SACKPERM_ALIGNED;
	}
	return size;
}

// A SYN-ACK may use only what the peer's SYN offered, so window scale, time stamps and SACK are
// chosen from the request and not from the sysctls.
unsigned int tcp_synack_options(sock *sk, request_sock *req, unsigned int mss, sk_buff *skb,
				tcp_out_options *opts, tcp_md5sig_key **md5)
{
	unsigned int size = 0;
	inet_request_sock *ireq = inet_rsk(req);
	bool doing_ts = ireq->tstamp_ok;

	*md5 = tcp_rsk(req)->af_specific ? tcp_rsk(req)->af_specific->md5_lookup(sk, req) : nullptr;
	if (*md5) {
		opts->options |= OPTION_MD5;
		size += TCPOLEN_MD5SIG_ALIGNED;
		// No room for both time stamps and SACK beside a signature: time stamps give way.
		if (ireq->sack_ok)
			doing_ts = false;
	}

	opts->mss = mss;
	size += TCPOLEN_MSS_ALIGNED;

	if (ireq->wscale_ok) {
		opts->ws = ireq->rcv_wscale;
		opts->options |= OPTION_WSCALE;
		size += TCPOLEN_WSCALE_ALIGNED;
	}
	// tsval comes from the buffer's when field, so tcp_make_synack has to set that before it calls
	// here.
	if (doing_ts) {
		opts->options |= OPTION_TS;
		opts->tsval = TCP_SKB_CB(skb)->when;
		opts->tsecr = req->ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	if (ireq->sack_ok) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!doing_ts)
			size += TCPOLEN_SACKPERM_ALIGNED;
	}
	return size;
}

// Splits off a paged buffer's tail beyond len into a new empty buffer; 0 or -ENOMEM.
int tso_fragment(sock *sk, sk_buff *skb, unsigned int len, unsigned int mss_now)
{
	sk_buff *buff;
	int nlen = skb->len - len;
	u8 flags;

	// A buffer with linear data goes the long way.
	if (skb->len != skb->data_len)
		return tcp_fragment(sk, skb, len, mss_now);

	buff = sk_stream_alloc_skb(sk, 0, GFP_ATOMIC);
	if (!buff)
		return -ENOMEM;
	if (ub_sock_tcp_chargesend(sk, buff, UB_HARD) < 0) {
		kfree_skb(buff);
		return -ENOMEM;
	}

	// The new buffer is charged while still empty. The nlen bytes were charged with skb and only
	// move from one truesize to the other; adding them before the charge would count them twice.
	sk->sk_wmem_queued += buff->truesize;
	sk_mem_charge(sk, buff->truesize);
	buff->truesize += nlen;
	skb->truesize -= nlen;

	// The tail takes the old end before skb's own is overwritten: 1000..9000 cut at 2896 gives
	// 1000..3896 and 3896..9000.
	TCP_SKB_CB(buff)->seq = TCP_SKB_CB(skb)->seq + len;
	TCP_SKB_CB(buff)->end_seq = TCP_SKB_CB(skb)->end_seq;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(buff)->seq;

	flags = TCP_SKB_CB(skb)->flags;
	TCP_SKB_CB(skb)->flags = flags & ~(TCPHDR_FIN | TCPHDR_PSH);
	TCP_SKB_CB(buff)->flags = flags;
	// This buffer has not been sent yet, so it has no marks and no counter needs correcting.
	// tcp_fragment, which also cuts sent buffers, copies the marks.
	TCP_SKB_CB(buff)->sacked = 0;

	buff->ip_summed = skb->ip_summed = CHECKSUM_PARTIAL;
	skb_split(skb, buff, len);

	tcp_set_skb_tso_segs(sk, skb, mss_now);
	tcp_set_skb_tso_segs(sk, buff, mss_now);

	skb_header_release(buff);
	tcp_insert_write_queue_after(skb, buff, sk);
	return 0;
}

// Is the connection limited by the application rather than by cwnd?
void tcp_cwnd_application_limited(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	// SOCK_NOSPACE means that a writer is waiting for buffer space: the application has data, so
	// it is not what limits the flow.
	if (inet_csk(sk)->icsk_ca_state == TCP_CA_Open && sk->sk_socket &&
	    !test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)) {
		u32 init_win = tcp_init_cwnd(tp, tcp_out_dst(sk));
		u32 win_used = max(tp->snd_cwnd_used, init_win);

		// Halfway down to what was used: cwnd 40 with 20 used becomes 30.
		if (win_used < tp->snd_cwnd) {
			tp->snd_ssthresh = tcp_current_ssthresh(sk);
			tp->snd_cwnd = (tp->snd_cwnd + win_used) >> 1;
		}
		tp->snd_cwnd_used = 0;
	}
	tp->snd_cwnd_stamp = tcp_time_stamp;
}

// Run after a burst was sent. It keeps the largest packets_out seen since cwnd was last full; when
// cwnd stays unfilled for a whole RTO, tcp_cwnd_application_limited may lower it.
void tcp_cwnd_validate(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tp->packets_out >= tp->snd_cwnd) {
		// Network-limited: the window is in use.
		tp->snd_cwnd_used = 0;
		tp->snd_cwnd_stamp = tcp_time_stamp;
	} else {
		if (tp->packets_out > tp->snd_cwnd_used)
			tp->snd_cwnd_used = tp->packets_out;

		if (sysctl_tcp_slow_start_after_idle &&
		    (s32)(tcp_time_stamp - tp->snd_cwnd_stamp) >= (s32)inet_csk(sk)->icsk_rto)
			tcp_cwnd_application_limited(sk);
	}
}

// How many bytes of this buffer the window and cwnd let go at once.
unsigned int tcp_mss_split_point(sock *sk, sk_buff *skb, unsigned int mss_now, unsigned int cwnd)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 needed, window, cwnd_len;

	// Bytes from the start of this buffer to the right edge of the peer's window. tcp_write_xmit
	// has checked that the first segment fits, so the subtraction does not wrap.
	window = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	cwnd_len = mss_now * cwnd;

	// The result may be more than the buffer holds; the caller cuts only when skb->len is above
	// it.
	if (likely(cwnd_len <= window && skb != tcp_write_queue_tail(sk)))
		return cwnd_len;

	needed = min(skb->len, window);

	if (cwnd_len <= needed)
		return cwnd_len;

	// Whole segments only. For the last buffer with 10000 bytes, MSS 1460, quota 10 and a wide
	// window, this gives 8760, six segments; the remaining 1240 bytes stay queued for the Nagle
	// test.
	return needed - needed % mss_now;
}

// Segments cwnd allows now; a lone FIN always goes.
unsigned int tcp_cwnd_test(tcp_sock *tp, sk_buff *skb)
{
	u32 in_flight, cwnd;

	if ((TCP_SKB_CB(skb)->flags & TCPHDR_FIN) && tcp_skb_pcount(skb) == 1)
		return 1;

	in_flight = tcp_packets_in_flight(tp);
	cwnd = tp->snd_cwnd;
	// Compared before subtracting, since more can be in flight than a cwnd that was just reduced
	// allows.
	if (in_flight < cwnd)
		return cwnd - in_flight;
	return 0;
}

// Does the first segment of the buffer fit the receive window?
bool tcp_snd_wnd_test(tcp_sock *tp, sk_buff *skb, unsigned int cur_mss)
{
	u32 end_seq = TCP_SKB_CB(skb)->end_seq;

	// A buffer of several segments passes when its first one fits; tcp_mss_split_point then cuts
	// it at the window. A short buffer must fit whole.
	if (skb->len > cur_mss)
		end_seq = TCP_SKB_CB(skb)->seq + cur_mss;
	return !after(end_seq, tcp_wnd_end(tp));
}

// Is a short segment held back by Nagle or cork?
bool tcp_nagle_check(const tcp_sock *tp, const sk_buff *skb, unsigned int mss_now, int nonagle)
{
	// Cork holds any short segment. Plain Nagle (nonagle 0) holds it only while packets are out
	// and an earlier short segment is still unacknowledged, so a stream of full segments does not
	// delay its last piece.
	return skb->len < mss_now &&
	       ((nonagle & TCP_NAGLE_CORK) ||
		(!nonagle && tp->packets_out && tcp_minshall_check(tp)));
}

bool tcp_nagle_test(tcp_sock *tp, sk_buff *skb, unsigned int cur_mss, int nonagle)
{
	// tcp_write_xmit passes PUSH for buffers that are not last in the queue: more data already
	// follows them, so there is nothing to wait for.
	if (nonagle & TCP_NAGLE_PUSH)
		return true;
	// Urgent data, F-RTO's second stage and a FIN always go.
	if (tcp_urg_mode(tp) || (tp->frto_counter == 2) || (TCP_SKB_CB(skb)->flags & TCPHDR_FIN))
		return true;
	return !tcp_nagle_check(tp, skb, cur_mss, nonagle);
}

// Wait a little to build a larger segment? Never longer than about one tick.
bool tcp_tso_should_defer(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	u32 in_flight, send_win, cong_win;
	u32 limit;

	if (TCP_SKB_CB(skb)->flags & TCPHDR_FIN)
		goto send_now;

	if (icsk->icsk_ca_state != TCP_CA_Open)
		goto send_now;

	// Deferred for more than a tick already.
	if (tp->tso_deferred && (((u32)jiffies << 1) >> 1) - (tp->tso_deferred >> 1) > 1)
		goto send_now;

	in_flight = tcp_packets_in_flight(tp);

	// tcp_write_xmit makes both sure: a buffer of one segment takes the Nagle test instead, and a
	// zero cwnd quota ends its loop earlier.
	BUG_ON(tcp_skb_pcount(skb) <= 1 || (tp->snd_cwnd <= in_flight));

	send_win = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	cong_win = (tp->snd_cwnd - in_flight) * tp->mss_cache;
	limit = min(send_win, cong_win);

	// A full-sized segment can go.
	if (limit >= sk->sk_gso_max_size)
		goto send_now;

	// The middle of the queue: everything it has.
	if ((skb != tcp_write_queue_tail(sk)) && (limit >= skb->len))
		goto send_now;

	// Enough may go once limit reaches this share of the usable window: with divisor 3, cwnd 30,
	// MSS 1000 and a wide peer window, 10000 bytes.
	if (sysctl_tcp_tso_win_divisor) {
		u32 chunk = min(tp->snd_wnd, tp->snd_cwnd * tp->mss_cache);

		chunk /= sysctl_tcp_tso_win_divisor;
		if (limit >= chunk)
			goto send_now;
	} else {
		if (limit > tcp_max_burst(tp) * tp->mss_cache)
			goto send_now;
	}

	// The low bit marks the field as set, so a deferral at tick 0 is not taken for none. The tick
	// sits in the other 31 bits, which is why the test above shifts the top bit off jiffies before
	// comparing.
	tp->tso_deferred = 1 | ((u32)jiffies << 1);
	return true;

send_now:
	tp->tso_deferred = 0;
	return false;
}

// Path-MTU probe: one segment of twice the MSS. 1 sent, 0 must wait, -1 no probe now.
int tcp_mtu_probe(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	sk_buff *skb, *nskb, *next;
	int len;
	int probe_size;
	int size_needed;
	int copy;
	int mss_now;

	// Probing wants a quiet connection: no probe outstanding, no recovery, a cwnd of at least 11,
	// and no SACK blocks to send, which would take option room from the segment.
	if (!icsk->icsk_mtup.enabled || icsk->icsk_mtup.probe_size ||
	    inet_csk(sk)->icsk_ca_state != TCP_CA_Open || tp->snd_cwnd < 11 ||
	    tp->rx_opt.num_sacks || tp->rx_opt.dsack)
		return -1;

	mss_now = tcp_current_mss(sk);
	probe_size = 2 * tp->mss_cache;
	// Data has to follow the probe, so that duplicate ACKs can show its loss. With MSS 1000 and
	// reordering 3 that is 2000 + 4000 = 6000 bytes.
	size_needed = probe_size + (tp->reordering + 1) * tp->mss_cache;
	if (probe_size > tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_high))
		return -1;

	// Enough data queued, and a window wide enough.
	if (tp->write_seq - tp->snd_nxt < (u32)size_needed)
		return -1;
	if (tp->snd_wnd < (u32)size_needed)
		return -1;
	// The window is large enough but partly taken by data in flight. Zero makes tcp_write_xmit
	// hold back, so that room for the probe builds up.
	if (after(tp->snd_nxt + size_needed, tcp_wnd_end(tp)))
		return 0;

	// Two segments of room in cwnd, after what is in flight drains.
	if (tcp_packets_in_flight(tp) + 2 > tp->snd_cwnd) {
		if (!tcp_packets_in_flight(tp))
			return -1;
		return 0;
	}

	nskb = sk_stream_alloc_skb(sk, probe_size, GFP_ATOMIC);
	if (!nskb)
		return -1;
	sk->sk_wmem_queued += nskb->truesize;
	sk_mem_charge(sk, nskb->truesize);

	skb = tcp_send_head(sk);

	// The probe takes the sequence range of the first probe_size bytes waiting and goes in front
	// of them. The loop below removes those bytes from the old buffers, so the queue does not hold
	// them twice.
	TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(skb)->seq;
	TCP_SKB_CB(nskb)->end_seq = TCP_SKB_CB(skb)->seq + probe_size;
	TCP_SKB_CB(nskb)->flags = TCPHDR_ACK;
	TCP_SKB_CB(nskb)->sacked = 0;
	nskb->csum = 0;
	nskb->ip_summed = skb->ip_summed;

	tcp_insert_write_queue_before(nskb, skb, sk);

	len = 0;
	tcp_for_write_queue_from_safe(skb, next, sk) {
		// With a probe of 2000 bytes and buffers of 1460, the first is taken whole and freed; the
		// second gives 540 bytes and its seq moves up by 540.
		copy = min_t(int, skb->len, probe_size - len);
		if (nskb->ip_summed)
			skb_copy_bits(skb, 0, skb_put(nskb, copy), copy);
		else
			nskb->csum = skb_copy_and_csum_bits(skb, 0, skb_put(nskb, copy), copy, nskb->csum);

		if (skb->len <= (unsigned)copy) {
			// Consumed whole: its flags, FIN and PSH included, move over.
			TCP_SKB_CB(nskb)->flags |= TCP_SKB_CB(skb)->flags;
			tcp_unlink_write_queue(skb, sk);
			sk_wmem_free_skb(sk, skb);
		} else {
			TCP_SKB_CB(nskb)->flags |= TCP_SKB_CB(skb)->flags & ~(TCPHDR_FIN | TCPHDR_PSH);
			if (!skb_shinfo(skb)->nr_frags) {
				skb_pull(skb, copy);
				// The software sum still covers the bytes pulled off, so it is worked out anew.
				if (skb->ip_summed != CHECKSUM_PARTIAL)
					skb->csum = csum_partial(skb->data, skb->len, 0);
			} else {
				__pskb_trim_head(skb, copy);
				tcp_set_skb_tso_segs(sk, skb, mss_now);
			}
			TCP_SKB_CB(skb)->seq += copy;
		}

		len += copy;
		if (len >= probe_size)
			break;
	}
	// The probe's whole length is passed as the MSS, so that it counts as one segment and is not
	// cut up again.
	tcp_init_tso_segs(sk, nskb, nskb->len);

	TCP_SKB_CB(nskb)->when = tcp_time_stamp;
	if (!tcp_transmit_skb(sk, nskb, 1, GFP_ATOMIC)) {
		// One segment of cwnd is spent on the probe.
		tp->snd_cwnd--;
		tcp_event_new_data_sent(sk, nskb);

		// A non-zero probe_size marks the probe as under way and blocks another; the sequence
		// range identifies it when its ACK or loss is seen.
		icsk->icsk_mtup.probe_size = tcp_mss_to_mtu(sk, nskb->len);
		tp->mtu_probe.probe_seq_start = TCP_SKB_CB(nskb)->seq;
		tp->mtu_probe.probe_seq_end = TCP_SKB_CB(nskb)->end_seq;
		return 1;
	}
	return -1;
}

void tcp_connect_init(sock *sk)
{
	dst_entry *dst = tcp_out_dst(sk);
	tcp_sock *tp = tcp_sk(sk);
	u8 rcv_wscale;

	// Set before tcp_mtup_init and tcp_sync_mss, whose conversions between MTU and MSS use
	// tcp_header_len.
	tp->tcp_header_len = sizeof(tcphdr) + (sysctl_tcp_timestamps ? TCPOLEN_TSTAMP_ALIGNED : 0);
	if (tp->af_specific && tp->af_specific->md5_lookup(sk, sk))
		tp->tcp_header_len += TCPOLEN_MD5SIG_ALIGNED;

	if (tp->rx_opt.user_mss)
		tp->rx_opt.mss_clamp = tp->rx_opt.user_mss;
	tp->max_window = 0;
	tcp_mtup_init(sk);
	tcp_sync_mss(sk, dst_metric(dst, RTAX_MTU));

	if (!dst_metric(dst, RTAX_ADVMSS) && !tcp_connect_oops_printed) {
		tcp_connect_oops_printed = true;
		printk("Oops in connect_init! dst->advmss=%d\n", dst_metric(dst, RTAX_ADVMSS));
		printk("dst: pmtu=%u\n", dst_metric(dst, RTAX_MTU));
		printk("sk->state=%d, tp: ack.rcv_mss=%d, mss_cache=%d, advmss=%d, user_mss=%d\n",
		       sk->sk_state, inet_csk(sk)->icsk_ack.rcv_mss, tp->mss_cache, tp->advmss,
		       tp->rx_opt.user_mss);
	}

	if (!tp->window_clamp)
		tp->window_clamp = dst_metric(dst, RTAX_WINDOW);
	tp->advmss = dst_metric(dst, RTAX_ADVMSS);
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < tp->advmss)
		tp->advmss = tp->rx_opt.user_mss;
	if (!tp->advmss)
		tp->advmss = 1460;

	tcp_initialize_rcv_mss(sk);

	// When a time stamp is remembered, the option bytes come off the MSS, so that the window is a
	// multiple of the real payload.
	tcp_select_initial_window(tcp_full_space(sk),
				  tp->advmss - (tp->rx_opt.ts_recent_stamp ? tp->tcp_header_len - sizeof(tcphdr) : 0),
				  &tp->rcv_wnd, &tp->window_clamp, sysctl_tcp_window_scaling, &rcv_wscale);

	tp->rx_opt.rcv_wscale = rcv_wscale;
	tp->rcv_ssthresh = tp->rcv_wnd;

	sk->sk_err = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->snd_wnd = 0;
	tcp_init_wl(tp, 0);
	tp->snd_una = tp->write_seq;
	tp->snd_sml = tp->write_seq;
	tp->snd_up = tp->write_seq;
	tp->rcv_nxt = 0;
	tp->rcv_wup = 0;
	tp->copied_seq = 0;

	inet_csk(sk)->icsk_rto = TCP_TIMEOUT_INIT;
	inet_csk(sk)->icsk_retransmits = 0;
	tcp_clear_retrans(tp);
}

}  // namespace

extern "C" {

// Largest payload for a path MTU with the connection's usual options taken off. MTU 1500 over IPv4
// with time stamps: 1500 - 20 - 20 = 1460, less 12 gives 1448. SACK blocks are not counted here;
// tcp_current_mss takes them off.
int tcp_mtu_to_mss(sock *sk, int pmtu)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int mss_now;

	mss_now = pmtu - icsk->icsk_af_ops->net_header_len - (int)sizeof(tcphdr);

	// The clamp applies before options come off, since an announced MSS does not allow for them.
	if (mss_now > tp->rx_opt.mss_clamp)
		mss_now = tp->rx_opt.mss_clamp;

	mss_now -= icsk->icsk_ext_hdr_len;

	// Room for full options plus eight data bytes at least.
	if (mss_now < 48)
		mss_now = 48;

	mss_now -= tp->tcp_header_len - (int)sizeof(tcphdr);
	return mss_now;
}

// The reverse of tcp_mtu_to_mss, without its clamp and floor: 1448 + 32 + 20 = 1500 for IPv4 with
// time stamps.
int tcp_mss_to_mtu(sock *sk, int mss)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	return mss + tp->tcp_header_len + icsk->icsk_ext_hdr_len + icsk->icsk_af_ops->net_header_len;
}

// Sets the search range: the top is the MTU that mss_clamp allows, the bottom the one that
// sysctl_tcp_base_mss needs. Only a setting above 1 turns probing on here.
void tcp_mtup_init(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	icsk->icsk_mtup.enabled = sysctl_tcp_mtu_probing > 1;
	icsk->icsk_mtup.search_high = tp->rx_opt.mss_clamp + sizeof(tcphdr) + icsk->icsk_af_ops->net_header_len;
	icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, sysctl_tcp_base_mss);
	icsk->icsk_mtup.probe_size = 0;
}

// Recomputes mss_cache for a path MTU and stores that MTU in icsk_pmtu_cookie, which
// tcp_current_mss compares with the route's to see whether the cache is stale.
unsigned int tcp_sync_mss(sock *sk, u32 pmtu)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int mss_now;

	if (icsk->icsk_mtup.search_high > (int)pmtu)
		icsk->icsk_mtup.search_high = pmtu;

	mss_now = tcp_mtu_to_mss(sk, pmtu);
	// Bounded by half of the largest window the peer has offered, so that a peer with a small
	// buffer does not have to take it all in one segment.
	mss_now = tcp_bound_to_half_wnd(tp, mss_now);

	icsk->icsk_pmtu_cookie = pmtu;
	// With probing on, ordinary segments stay at the size that search_low stands for, however
	// large the route's MTU is.
	if (icsk->icsk_mtup.enabled)
		mss_now = min(mss_now, tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low));
	tp->mss_cache = mss_now;

	return mss_now;
}

unsigned int tcp_current_mss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	dst_entry *dst = tcp_out_dst(sk);
	u32 mss_now;
	unsigned int header_len;
	tcp_out_options opts;
	tcp_md5sig_key *md5;

	mss_now = tp->mss_cache;

	if (dst) {
		u32 mtu = dst_metric(dst, RTAX_MTU);
		if (mtu != inet_csk(sk)->icsk_pmtu_cookie)
			mss_now = tcp_sync_mss(sk, mtu);
	}

	memset(&opts, 0, sizeof(opts));
	// A dry run without a buffer, for the size alone. With time stamps tcp_header_len is 32; two
	// SACK blocks add 4 + 16 = 20 bytes, so an MSS of 1448 falls to 1428.
	header_len = tcp_established_options(sk, nullptr, &opts, &md5) + sizeof(tcphdr);
	// Options beyond the usual ones (SACK blocks) take from the data.
	if (header_len != tp->tcp_header_len) {
		int delta = (int)header_len - tp->tcp_header_len;
		mss_now -= delta;
	}
	return mss_now;
}

// Used by tcp_transmit_skb for the real header and by tcp_current_mss for its size, so that both
// work from one count. skb may be null, when tsval is left zero; opts must come zeroed.
unsigned int tcp_established_options(sock *sk, sk_buff *skb, tcp_out_options *opts,
				     tcp_md5sig_key **md5)
{
	tcp_skb_cb *tcb = skb ? TCP_SKB_CB(skb) : nullptr;
	tcp_sock *tp = tcp_sk(sk);
	unsigned int size = 0;
	unsigned int eff_sacks;

	*md5 = tp->af_specific ? tp->af_specific->md5_lookup(sk, sk) : nullptr;
	if (unlikely(*md5)) {
		opts->options |= OPTION_MD5;
		size += TCPOLEN_MD5SIG_ALIGNED;
	}

	if (likely(tp->rx_opt.tstamp_ok)) {
		opts->options |= OPTION_TS;
		opts->tsval = tcb ? tcb->when : 0;
		opts->tsecr = tp->rx_opt.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}

	eff_sacks = tp->rx_opt.num_sacks + tp->rx_opt.dsack;
	if (unlikely(eff_sacks)) {
		// SACK gets what the other options leave. With time stamps 28 of the 40 bytes remain: (28
		// - 4) / 8 = 3 blocks, so a fourth is not sent.
		const unsigned remaining = MAX_TCP_OPTION_SPACE - size;
		if (remaining >= TCPOLEN_SACK_BASE_ALIGNED) {
			opts->num_sack_blocks =
				min_t(unsigned, eff_sacks,
				      (remaining - TCPOLEN_SACK_BASE_ALIGNED) / TCPOLEN_SACK_PERBLOCK);
			size += TCPOLEN_SACK_BASE_ALIGNED + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK;
		}
	}
	return size;
}

// Chooses the first window, its upper bound and the scale. The scale can be announced only during
// the handshake, so it has to suit the whole life of the connection.
void tcp_select_initial_window(int __space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			       int wscale_ok, u8 *rcv_wscale)
{
	unsigned int space = (__space < 0 ? 0 : __space);

	// A zero clamp means no limit was set; 65535 << 14 is the largest window that scaling can
	// express.
	if (*window_clamp == 0)
		(*window_clamp) = (65535 << 14);
	space = min(*window_clamp, space);

	// Whole segments only.
	if (space > mss)
		space = (space / mss) * mss;

	// Some stacks read the window as signed: stay below 32768 for them when asked to.
	if (sysctl_tcp_workaround_signed_windows)
		(*rcv_wnd) = min(space, TCP_SIGNED_WINDOW_MAX);
	else
		(*rcv_wnd) = space;

	(*rcv_wscale) = 0;
	if (wscale_ok) {
		// Scale for the largest buffer the socket may grow to.
		space = max_t(u32, sysctl_tcp_rmem[2], sysctl_rmem_max);
		space = min_t(u32, space, *window_clamp);
		// Halves until the space fits the 16-bit field, 14 times at most. For 4194304 bytes it
		// takes 7 halvings to reach 32768, since 65536 after six is still too large.
		while (space > 65535 && (*rcv_wscale) < 14) {
			space >>= 1;
			(*rcv_wscale)++;
		}
	}

	// A few segments to start with, so a slow start does not see a huge window.
	if (mss > (1u << *rcv_wscale)) {
		// The larger the segment, the fewer of them: MSS 1460 allows 4 (5840 bytes), 4000 allows 3
		// and 8960 allows 2.
		int init_cwnd = 4;
		if (mss > 1460 * 3)
			init_cwnd = 2;
		else if (mss > 1460)
			init_cwnd = 3;
		if (*rcv_wnd > init_cwnd * mss)
			*rcv_wnd = init_cwnd * mss;
	}

	(*window_clamp) = min(65535U << (*rcv_wscale), *window_clamp);
}

// The window the buffer allows now, before tcp_select_window applies its rule against shrinking.
// When space is short it gives zero rather than a tiny window, which would draw small segments
// from the peer.
u32 __tcp_select_window(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int mss = icsk->icsk_ack.rcv_mss;
	int free_space = tcp_space(sk);
	int full_space = min_t(int, tp->window_clamp, tcp_full_space(sk));
	int window;

	if (mss > full_space)
		mss = full_space;

	// Less than half the buffer is free: quick ACKs stop, and under memory pressure rcv_ssthresh,
	// the cap applied below, falls to four segments at most.
	if (free_space < (full_space >> 1)) {
		icsk->icsk_ack.quick = 0;

		if (tcp_memory_pressure || tcp_ub_asks_to_shrink(sk))
			tp->rcv_ssthresh = min(tp->rcv_ssthresh, 4U * tp->advmss);

		if (free_space < mss)
			return 0;
	}

	if (free_space > (int)tp->rcv_ssthresh)
		free_space = tp->rcv_ssthresh;

	// Without scaling the old window may stay. With mss 1460, a window of 5840 and 7000 bytes free
	// it is kept; at 7300 free it is a full segment behind and becomes 5 * 1460 = 7300.
	window = tp->rcv_wnd;
	if (tp->rx_opt.rcv_wscale) {
		// 10000 bytes at scale 7 are no multiple of 128, so 79 * 128 = 10112 is offered.
		window = free_space;

		// Round up, so that the scaled window never loses the last partial unit.
		if (((window >> tp->rx_opt.rcv_wscale) << tp->rx_opt.rcv_wscale) != window)
			window = (((window >> tp->rx_opt.rcv_wscale) + 1) << tp->rx_opt.rcv_wscale);
	} else {
		// Keep the window while it is within one MSS of the free space.
		if (window <= free_space - mss || window > free_space)
			window = (free_space / mss) * mss;
		else if (mss == full_space && free_space > window + (full_space >> 1))
			window = free_space;
	}
	return window;
}

// Puts the headers on one buffer and hands it to IP. With clone_it they go on a clone and the
// buffer itself stays queued for retransmission; without it the buffer is given away. A failure
// before queue_xmit returns a negative error.
int tcp_transmit_skb(sock *sk, sk_buff *skb, int clone_it, gfp_t gfp_mask)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	inet_sock *inet;
	tcp_sock *tp;
	tcp_skb_cb *tcb;
	tcp_out_options opts;
	unsigned tcp_options_size, tcp_header_size;
	tcp_md5sig_key *md5;
	u8 *md5_hash_location;
	tcphdr *th;
	int err;

	BUG_ON(!skb || !tcp_skb_pcount(skb));

	// Stamped before the clone is made, so that the queued buffer keeps the time too.
	if (icsk->icsk_ca_ops->flags & TCP_CONG_RTT_STAMP)
		skb->tstamp = ktime_get_real();

	if (likely(clone_it)) {
		// A clone from an earlier transmit may still use the shared header area, so this sending
		// gets a header of its own; the pages stay shared.
		if (unlikely(skb_cloned(skb)))
			skb = pskb_copy(skb, gfp_mask);
		else
			skb = skb_clone(skb, gfp_mask);
		if (unlikely(!skb))
			return -ENOBUFS;
	}

	inet = inet_sk(sk);
	tp = tcp_sk(sk);
	tcb = TCP_SKB_CB(skb);
	memset(&opts, 0, sizeof(opts));

	if (unlikely(tcb->flags & TCPHDR_SYN))
		tcp_options_size = tcp_syn_options(sk, skb, &opts, &md5);
	else
		tcp_options_size = tcp_established_options(sk, skb, &opts, &md5);
	tcp_header_size = tcp_options_size + sizeof(tcphdr);

	// Room for the TCP, IP and link headers.
	{
		int need = tcp_header_size + (inet->opt ? inet->opt->optlen : 0) + 34;
		int short_by = need - skb_headroom(skb);
		if (short_by > 0) {
			err = pskb_expand_head(skb, ALIGN(short_by, 32), 0, GFP_ATOMIC);
			if (err) {
				// With clone_it set this is the clone; the queued buffer stays for another try.
				kfree_skb(skb);
				return err;
			}
		}
	}

	if (tcp_packets_in_flight(tp) == 0)
		tcp_ca_event(sk, CA_EVENT_TX_START);

	skb_push(skb, tcp_header_size);
	skb->transport_header = skb->data;

	// The copy on the wire belongs to the socket's write memory, not to the beancounter.
	if (skb->sk)
		ub_skb_uncharge(skb);
	skb_set_owner_w(skb, sk);

	th = tcp_hdr(skb);
	th->source = inet->sport;
	th->dest = inet->dport;
	th->seq = htonl(tcb->seq);
	th->ack_seq = htonl(tp->rcv_nxt);
	*(((__be16 *)th) + 6) = htons(((tcp_header_size >> 2) << 12) | tcb->flags);

	if (unlikely(tcb->flags & TCPHDR_SYN)) {
		// The window of a SYN is never scaled.
		th->window = htons(min(tp->rcv_wnd, 65535U));
	} else {
		// tcp_select_window also records the offer in rcv_wnd and rcv_wup, so it is called only
		// for a segment that is really being built.
		th->window = htons(tcp_select_window(sk));
	}
	th->check = 0;
	th->urg_ptr = 0;

	// The pointer is a 16-bit offset from seq. Up to 65535 bytes away it is exact; beyond that
	// 0xFFFF says that urgent data lies ahead, provided snd_nxt is less than 65535 bytes past seq.
	if (unlikely(tcp_urg_mode(tp) && before(tcb->seq, tp->snd_up))) {
		if (before(tp->snd_up, tcb->seq + 0x10000)) {
			th->urg_ptr = htons(tp->snd_up - tcb->seq);
			th->urg = 1;
		} else if (after(tcb->seq + 0xFFFF, tp->snd_nxt)) {
			th->urg_ptr = htons(0xFFFF);
			th->urg = 1;
		}
	}

	tcp_options_write((__be32 *)(th + 1), tp, &opts, &md5_hash_location);
	if (likely(!(tcb->flags & TCPHDR_SYN)))
		tcp_ecn_send(sk, skb, tcp_header_size);

	if (md5) {
		// A signature covers the whole segment: no segmentation offload.
		sk->sk_route_caps &= ~NETIF_F_GSO_MASK;
		tp->af_specific->calc_md5_hash((char *)md5_hash_location, md5, sk, nullptr, skb);
	}

	// Comes after the options, the ECN bits and the signature, because the checksum covers them
	// all.
	icsk->icsk_af_ops->send_check(sk, skb->len, skb);

	if (likely(tcb->flags & TCPHDR_ACK))
		tcp_event_ack_sent(sk, tcp_skb_pcount(skb));

	if (skb->len != tcp_header_size)
		tcp_event_data_sent(tp, sk);

	// Counts new data and segments that take no sequence space; a retransmission ends at or before
	// snd_nxt and is left out.
	if (after(tcb->end_seq, tp->snd_nxt) || tcb->seq == tcb->end_seq)
		TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTSEGS);

	// The buffer is given away here, whatever the result, and is not touched again below.
	err = icsk->icsk_af_ops->queue_xmit(skb, 0);
	if (likely(err <= 0))
		return err;

	// Congestion on the way out: shrink cwnd as if a loss was seen.
	tcp_enter_cwr(sk, 1);
	// NET_XMIT_CN is a notice of congestion, not a failed send: the caller gets 0 and moves
	// snd_nxt on as usual.
	return err == NET_XMIT_CN ? 0 : err;
}

// Sets how many segments the buffer counts as, without cutting it: 10000 bytes at MSS 1460 are 7.
// That number goes into packets_out, so changing it for a sent buffer also needs
// tcp_adjust_pcount.
void tcp_set_skb_tso_segs(sock *sk, sk_buff *skb, unsigned int mss_now)
{
	if (skb->len <= mss_now || !tcp_out_can_gso(sk) || skb->ip_summed == CHECKSUM_NONE) {
		// One segment; no segmentation offload for it.
		skb_shinfo(skb)->gso_segs = 1;
		skb_shinfo(skb)->gso_size = 0;
		skb_shinfo(skb)->gso_type = 0;
	} else {
		skb_shinfo(skb)->gso_segs = DIV_ROUND_UP(skb->len, mss_now);
		skb_shinfo(skb)->gso_size = mss_now;
		skb_shinfo(skb)->gso_type = sk->sk_gso_type;
	}
}

// Counts again when there is no count yet or it was made for another MSS. A count of 1 is kept; if
// that buffer is longer than a lowered MSS, tcp_write_xmit cuts it before sending.
int tcp_init_tso_segs(sock *sk, sk_buff *skb, unsigned int mss_now)
{
	int tso_segs = tcp_skb_pcount(skb);

	if (!tso_segs || (tso_segs > 1 && tcp_skb_mss(skb) != mss_now)) {
		tcp_set_skb_tso_segs(sk, skb, mss_now);
		tso_segs = tcp_skb_pcount(skb);
	}
	return tso_segs;
}

// Takes decr segments off packets_out and off the counters that the buffer's marks say it is in,
// so that the sums for packets in flight still agree after a recount.
void tcp_adjust_pcount(sock *sk, sk_buff *skb, int decr)
{
	tcp_sock *tp = tcp_sk(sk);

	tp->packets_out -= decr;

	if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)
		tp->sacked_out -= decr;
	if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS)
		tp->retrans_out -= decr;
	if (TCP_SKB_CB(skb)->sacked & TCPCB_LOST)
		tp->lost_out -= decr;

	// Reno counts duplicate ACKs, not segments: keep the count within what is out.
	if (tcp_is_reno(tp) && decr > 0)
		tp->sacked_out -= min_t(u32, tp->sacked_out, decr);

	// lost_cnt_hint counts segments ahead of the hinted buffer, so it changes when one of those is
	// recounted.
	if (tp->lost_skb_hint && before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->lost_skb_hint)->seq) &&
	    (tcp_is_fack(tp) || (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)))
		tp->lost_cnt_hint -= decr;

	// A split into more segments (the MSS fell) raises the count: decr is negative then.
	if (tp->highest_sack && !before(tcp_highest_sack_seq(tp), TCP_SKB_CB(skb)->end_seq) && tp->fackets_out) {
		if (decr > 0)
			tp->fackets_out -= min_t(u32, tp->fackets_out, decr);
		else
			tp->fackets_out += (u32)-decr;
	}

	tcp_verify_left_out(tp);
}

// Cuts skb at len and queues the rest right behind it. Unlike tso_fragment it handles linear data
// and buffers already sent. On -ENOMEM the queue and the sequence numbers are as before.
int tcp_fragment(sock *sk, sk_buff *skb, u32 len, unsigned int mss_now)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *buff;
	int nsize, old_factor;
	int nlen;
	u8 flags;

	BUG_ON(len > skb->len);

	// Linear bytes beyond the cut, which the new buffer needs room for. With 500 linear bytes of
	// 3000 and a cut at 200 this is 300.
	nsize = skb_headlen(skb) - len;
	if (nsize < 0)
		nsize = 0;

	// A clone shares the fragment list that the split is about to change, so the buffer needs a
	// private head first.
	if (skb_cloned(skb) && skb_is_nonlinear(skb)) {
		if (pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
			return -ENOMEM;
		// The new head changed its size: charge it again, forced.
		ub_skb_uncharge(skb);
		(void)ub_sock_tcp_chargesend(sk, skb, UB_FORCE);
	}

	buff = sk_stream_alloc_skb(sk, nsize, GFP_ATOMIC);
	if (!buff)
		return -ENOMEM;
	if (ub_sock_tcp_chargesend(sk, buff, UB_HARD) < 0) {
		kfree_skb(buff);
		return -ENOMEM;
	}

	sk->sk_wmem_queued += buff->truesize;
	sk_mem_charge(sk, buff->truesize);
	// Paged bytes beyond the cut, 3000 - 200 - 300 = 2500 in the same example. Only their charge
	// moves over: the copied linear bytes are covered by the new buffer's own truesize.
	nlen = skb->len - len - nsize;
	buff->truesize += nlen;
	skb->truesize -= nlen;

	TCP_SKB_CB(buff)->seq = TCP_SKB_CB(skb)->seq + len;
	TCP_SKB_CB(buff)->end_seq = TCP_SKB_CB(skb)->end_seq;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(buff)->seq;

	// FIN and PSH belong to the end of the data.
	flags = TCP_SKB_CB(skb)->flags;
	TCP_SKB_CB(skb)->flags = flags & ~(TCPHDR_FIN | TCPHDR_PSH);
	TCP_SKB_CB(buff)->flags = flags;
	TCP_SKB_CB(buff)->sacked = TCP_SKB_CB(skb)->sacked;

	// With linear data and a software sum, the tail is summed while it is copied and then taken
	// out of skb's sum, so the front need not be read again.
	if (!skb_shinfo(skb)->nr_frags && skb->ip_summed != CHECKSUM_PARTIAL) {
		buff->csum = csum_partial_copy_nocheck(skb->data + len, skb_put(buff, nsize), nsize, 0);

		skb_trim(skb, len);

		skb->csum = csum_block_sub(skb->csum, buff->csum, len);
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb_split(skb, buff, len);
	}

	buff->ip_summed = skb->ip_summed;

	TCP_SKB_CB(buff)->when = TCP_SKB_CB(skb)->when;
	buff->tstamp = skb->tstamp;

	old_factor = tcp_skb_pcount(skb);

	tcp_set_skb_tso_segs(sk, skb, mss_now);
	tcp_set_skb_tso_segs(sk, buff, mss_now);

	// Already sent: the scoreboard counted the old segments.
	if (!before(tp->snd_nxt, TCP_SKB_CB(buff)->end_seq)) {
		// Seven segments cut into 3 and 4 give 0 and nothing to correct; after a fall of the MSS
		// it may be 7 - 4 - 4 = -1.
		int diff = old_factor - tcp_skb_pcount(skb) - tcp_skb_pcount(buff);

		if (diff)
			tcp_adjust_pcount(sk, skb, diff);
	}

	skb_header_release(buff);
	tcp_insert_write_queue_after(skb, buff, sk);

	return 0;
}

// Drops len paged bytes from the front. Fragments of 1000, 1000 and 1000 with len 1500: the first
// page is released, the second keeps its last 500 bytes, both remaining ones slide down a slot and
// k ends at 2.
unsigned char *__pskb_trim_head(sk_buff *skb, int len)
{
	int i, k, eat;

	eat = len;
	k = 0;
	for (i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		if ((int)skb_shinfo(skb)->frags[i].size <= eat) {
			put_page(skb_shinfo(skb)->frags[i].page);
			eat -= skb_shinfo(skb)->frags[i].size;
		} else {
			skb_shinfo(skb)->frags[k] = skb_shinfo(skb)->frags[i];
			if (eat) {
				skb_shinfo(skb)->frags[k].page_offset += eat;
				skb_shinfo(skb)->frags[k].size -= eat;
				eat = 0;
			}
			k++;
		}
	}
	skb_shinfo(skb)->nr_frags = k;

	// The linear part is emptied too, so len becomes data_len. Linear bytes are not counted in the
	// len passed in.
	skb->tail = skb->data;
	skb->data_len -= len;
	skb->len = skb->data_len;
	return skb->tail;
}

int tcp_trim_head(sock *sk, sk_buff *skb, u32 len)
{
	// A clone may still be on its way out and shares this head, so the buffer gets a private one
	// before it changes. On failure nothing has been trimmed.
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;

	// The linear part first, then whole fragments.
	if (len <= skb_headlen(skb)) {
		skb_pull(skb, len);
	} else {
		__pskb_trim_head(skb, len - skb_headlen(skb));
	}

	TCP_SKB_CB(skb)->seq += len;
	// A software sum would still cover the removed bytes, so the checksum is left for transmit
	// time.
	skb->ip_summed = CHECKSUM_PARTIAL;

	// The buffer's size, the queue total and the memory charge fall by the same amount, so that
	// freeing the buffer later gives back exactly the rest.
	skb->truesize -= len;
	sk->sk_wmem_queued -= len;
	sk_mem_uncharge(sk, len);
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);

	// What is left may need fewer segments.
	if (tcp_skb_pcount(skb) > 1)
		tcp_set_skb_tso_segs(sk, skb, tcp_current_mss(sk));

	return 0;
}

void tcp_event_new_data_sent(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	// The timer is started only when nothing was out before; otherwise it is already running for
	// older data.
	unsigned int prior_packets = tp->packets_out;

	tcp_advance_send_head(sk, skb);
	tp->snd_nxt = TCP_SKB_CB(skb)->end_seq;

	// The data after a spurious timeout is out: F-RTO moves on.
	if (tp->frto_counter == 2)
		tp->frto_counter = 3;

	tp->packets_out += tcp_skb_pcount(skb);
	if (!prior_packets)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
}

// Sends from the send head while cwnd, the peer's window and Nagle or deferral allow. It returns 1
// only when nothing was sent, nothing is in flight and data waits: no ACK will restart sending
// then, so the caller checks the probe timer. push_one limits it to one buffer, with no MTU probe
// and no deferral.
int tcp_write_xmit(sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;
	unsigned int tso_segs, sent_pkts;
	int cwnd_quota;
	int result;

	sent_pkts = 0;

	if (!push_one) {
		result = tcp_mtu_probe(sk);
		if (!result)
			return 0;
		else if (result > 0)
			sent_pkts = 1;
	}

	while ((skb = tcp_send_head(sk)) != nullptr) {
		unsigned int limit;

		// The count must fit this MSS before the tests, which choose their path by it.
		tso_segs = tcp_init_tso_segs(sk, skb, mss_now);
		BUG_ON(!tso_segs);

		cwnd_quota = tcp_cwnd_test(tp, skb);
		if (!cwnd_quota)
			break;

		if (unlikely(!tcp_snd_wnd_test(tp, skb, mss_now)))
			break;

		if (tso_segs == 1) {
			if (unlikely(!tcp_nagle_test(tp, skb, mss_now,
						     (tcp_skb_is_last(sk, skb) ? nonagle : TCP_NAGLE_PUSH))))
				break;
		} else {
			if (!push_one && tcp_tso_should_defer(sk, skb))
				break;
		}

		limit = mss_now;
		// In urgent mode the limit stays at one MSS, so that the urgent pointer is worked out for
		// each segment.
		if (tso_segs > 1 && !tcp_urg_mode(tp))
			limit = tcp_mss_split_point(sk, skb, mss_now, cwnd_quota);

		if (skb->len > limit && unlikely(tso_fragment(sk, skb, limit, mss_now)))
			break;

		// Set before the transmit, because the time-stamp option takes its tsval from here.
		TCP_SKB_CB(skb)->when = tcp_time_stamp;

		if (unlikely(tcp_transmit_skb(sk, skb, 1, gfp)))
			break;

		tcp_event_new_data_sent(sk, skb);

		// Remembers where a short segment ended; tcp_nagle_check looks at it for the next one.
		tcp_minshall_update(tp, mss_now, skb);
		sent_pkts++;

		if (push_one)
			break;
	}

	if (likely(sent_pkts)) {
		tcp_cwnd_validate(sk);
		return 0;
	}
	return !tp->packets_out && tcp_send_head(sk);
}

void __tcp_push_pending_frames(sock *sk, unsigned int cur_mss, int nonagle)
{
	sk_buff *skb = tcp_send_head(sk);

	if (!skb)
		return;

	// A socket closed meanwhile sends nothing.
	if (unlikely(sk->sk_state == TCP_CLOSE))
		return;

	if (tcp_write_xmit(sk, cur_mss, nonagle, 0, GFP_ATOMIC))
		tcp_check_probe_timer(sk);
}

// Sends the buffer at the head without waiting for more. The caller guarantees that it exists and
// holds at least one full segment.
void tcp_push_one(sock *sk, unsigned int mss_now)
{
	sk_buff *skb = tcp_send_head(sk);

	BUG_ON(!skb || skb->len < mss_now);

	tcp_write_xmit(sk, mss_now, TCP_NAGLE_PUSH, 1, sk->sk_allocation);
}

int tcp_may_send_now(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb = tcp_send_head(sk);

	return skb && tcp_snd_test(sk, skb, tcp_current_mss(sk),
				   (tcp_skb_is_last(sk, skb) ? tp->nonagle : TCP_NAGLE_PUSH));
}

// The tests of tcp_write_xmit without the sending or the deferral: returns the segments that cwnd
// allows, or 0 when Nagle or the peer's window holds the buffer back.
int tcp_snd_test(sock *sk, sk_buff *skb, unsigned int cur_mss, int nonagle)
{
	tcp_sock *tp = tcp_sk(sk);
	unsigned int cwnd_quota;

	tcp_init_tso_segs(sk, skb, cur_mss);

	if (!tcp_nagle_test(tp, skb, cur_mss, nonagle))
		return 0;

	cwnd_quota = tcp_cwnd_test(tp, skb);
	if (cwnd_quota && !tcp_snd_wnd_test(tp, skb, cur_mss))
		cwnd_quota = 0;

	return cwnd_quota;
}

void tcp_queue_skb(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);

	skb_header_release(skb);
	tcp_add_write_queue_tail(sk, skb);
	sk->sk_wmem_queued += skb->truesize;
	sk_mem_charge(sk, skb->truesize);
	// end_seq has to be set before the call, as the next buffer will start from here.
	tp->write_seq = TCP_SKB_CB(skb)->end_seq;
}

// A SYN or FIN takes one sequence number though it carries no data, so end_seq is seq + 1. A bare
// ACK has end_seq equal to seq, which tcp_transmit_skb uses to recognise it.
void tcp_init_nondata_skb(sk_buff *skb, u32 seq, u8 flags)
{
	skb->csum = 0;

	TCP_SKB_CB(skb)->flags = flags;
	TCP_SKB_CB(skb)->sacked = 0;

	skb_shinfo(skb)->gso_segs = 1;
	skb_shinfo(skb)->gso_size = 0;
	skb_shinfo(skb)->gso_type = 0;

	TCP_SKB_CB(skb)->seq = seq;
	if (flags & (TCPHDR_SYN | TCPHDR_FIN))
		seq++;
	TCP_SKB_CB(skb)->end_seq = seq;
}

// The sequence number for a segment without data. If the peer pulled its window back below
// snd_nxt, the right edge is used, since a number beyond it would be out of the window.
u32 tcp_acceptable_seq(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (!before(tcp_wnd_end(tp), tp->snd_nxt))
		return tp->snd_nxt;
	return tcp_wnd_end(tp);
}

// Sends our own SYN, still at the head of the queue, again with ACK added, as when two SYNs cross.
// A repeat finds the ACK bit set and reuses the buffer as it is.
int tcp_send_synack(sock *sk)
{
	sk_buff *skb;

	skb = tcp_write_queue_head(sk);
	if (skb == nullptr || !(TCP_SKB_CB(skb)->flags & TCPHDR_SYN)) {
		printk(KERN_DEBUG "tcp_send_synack: wrong queue state\n");
		return -EFAULT;
	}
	if (!(TCP_SKB_CB(skb)->flags & TCPHDR_ACK)) {
		if (skb_cloned(skb)) {
			sk_buff *nskb = skb_copy(skb, GFP_ATOMIC);
			if (nskb == nullptr)
				return -ENOMEM;
			// Charged before the old buffer leaves the queue, so that a failure leaves the queue
			// as it was.
			if (ub_sock_tcp_chargesend(sk, nskb, UB_HARD) < 0) {
				kfree_skb(nskb);
				return -ENOMEM;
			}
			tcp_unlink_write_queue(skb, sk);
			skb_header_release(nskb);
			__tcp_add_write_queue_head(sk, nskb);
			sk_wmem_free_skb(sk, skb);
			sk->sk_wmem_queued += nskb->truesize;
			sk_mem_charge(sk, nskb->truesize);
			skb = nskb;
		}

		TCP_SKB_CB(skb)->flags |= TCPHDR_ACK;
		tcp_ecn_send_synack(tcp_sk(sk), skb);
	}
	TCP_SKB_CB(skb)->when = tcp_time_stamp;
	return tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
}

// Builds a SYN-ACK from the request and the listener's settings; the buffer is neither queued nor
// sent here. Returns null when there is no memory.
sk_buff *tcp_make_synack(sock *sk, dst_entry *dst, request_sock *req)
{
	inet_request_sock *ireq = inet_rsk(req);
	tcp_sock *tp = tcp_sk(sk);
	tcphdr *th;
	int tcp_header_size;
	tcp_out_options opts;
	sk_buff *skb;
	tcp_md5sig_key *md5;
	u8 *md5_hash_location;
	int mss;

	skb = sock_wmalloc(sk, MAX_TCP_HEADER + 15, 1, GFP_ATOMIC);
	if (skb == nullptr)
		return nullptr;

	skb_reserve(skb, MAX_TCP_HEADER);

	skb_dst_set(skb, dst_clone(dst));

	mss = dst_metric(dst, RTAX_ADVMSS);
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < mss)
		mss = tp->rx_opt.user_mss;

	if (req->rcv_wnd == 0) {
		u8 rcv_wscale;
		// The window of the first SYN-ACK; a retransmission keeps it.
		req->window_clamp = tp->window_clamp ? : dst_metric(dst, RTAX_WINDOW);
		tcp_select_initial_window(tcp_full_space(sk), mss - (ireq->tstamp_ok ? TCPOLEN_TSTAMP_ALIGNED : 0),
					  &req->rcv_wnd, &req->window_clamp, ireq->wscale_ok, &rcv_wscale);
		ireq->rcv_wscale = rcv_wscale;
	}

	memset(&opts, 0, sizeof(opts));
	if (unlikely(req->cookie_ts))
		TCP_SKB_CB(skb)->when = cookie_init_timestamp(req);
	else
		TCP_SKB_CB(skb)->when = tcp_time_stamp;
	tcp_header_size = tcp_synack_options(sk, req, mss, skb, &opts, &md5) + sizeof(tcphdr);

	skb_push(skb, tcp_header_size);
	skb->transport_header = skb->data;

	th = tcp_hdr(skb);
	memset(th, 0, sizeof(tcphdr));
	th->syn = 1;
	th->ack = 1;
	if (ireq->ecn_ok)
		th->ece = 1;
	th->source = ireq->loc_port;
	th->dest = ireq->rmt_port;
	tcp_init_nondata_skb(skb, tcp_rsk(req)->snt_isn, TCPHDR_SYN | TCPHDR_ACK);
	th->seq = htonl(TCP_SKB_CB(skb)->seq);
	th->ack_seq = htonl(tcp_rsk(req)->rcv_isn + 1);

	// The window of a SYN-ACK is never scaled.
	th->window = htons(min(req->rcv_wnd, 65535U));
	tcp_options_write((__be32 *)(th + 1), tp, &opts, &md5_hash_location);
	th->doff = (tcp_header_size >> 2);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTSEGS);

	// Signed once the ports, sequence numbers, window and options are in place. The request
	// identifies the connection, so the socket argument is null.
	if (md5)
		tcp_rsk(req)->af_specific->calc_md5_hash((char *)md5_hash_location, md5, nullptr, req, skb);

	return skb;
}

// Starts an active open. The SYN takes one sequence number from write_seq; when memory runs out
// before that, -ENOBUFS is returned and nothing has been queued.
int tcp_connect(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *buff;

	tcp_connect_init(sk);

	buff = alloc_skb_fclone(MAX_TCP_HEADER + 15, sk->sk_allocation);
	if (unlikely(buff == nullptr))
		return -ENOBUFS;
	if (ub_sock_tcp_chargesend(sk, buff, UB_HARD) < 0) {
		kfree_skb(buff);
		return -ENOBUFS;
	}

	skb_reserve(buff, MAX_TCP_HEADER);

	tp->snd_nxt = tp->write_seq;
	tcp_init_nondata_skb(buff, tp->write_seq++, TCPHDR_SYN);
	tcp_ecn_send_syn(sk, buff);

	TCP_SKB_CB(buff)->when = tcp_time_stamp;
	tp->retrans_stamp = TCP_SKB_CB(buff)->when;
	skb_header_release(buff);
	__tcp_add_write_queue_tail(sk, buff);
	sk->sk_wmem_queued += buff->truesize;
	sk_mem_charge(sk, buff->truesize);
	tp->packets_out += tcp_skb_pcount(buff);
	tcp_transmit_skb(sk, buff, 1, sk->sk_allocation);

	// The SYN counts as sent even when it did not go: the timer sends it again.
	tp->snd_nxt = tp->write_seq;
	tp->pushed_seq = tp->write_seq;
	TCP_INC_STATS(sock_net(sk), TCP_MIB_ACTIVEOPENS);

	// The SYN does not pass through tcp_event_new_data_sent, so packets_out, snd_nxt and the
	// retransmit timer are set by hand here.
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	return 0;
}

}  // extern "C"
