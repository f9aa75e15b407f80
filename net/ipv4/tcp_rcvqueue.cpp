// TCP receive data: in-order data to the receive queue or straight to a waiting reader,
// out-of-order data to its queue described by SACK blocks, D-SACK of duplicates, urgent data,
// the FIN, receive memory with pruning and collapsing, the receiver's RTT, ACK timing (ATO and
// quick-ACK mode), window growth and the sizing and auto-tuning of the socket buffers.
#include <quorv/beancounter.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/fcntl.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/kernel.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>

#include "tcp_in_impl.h"

namespace {

// What one segment costs beyond its payload: TCP's header reserve, alignment and the buffer head.
constexpr int TCP_SKB_OVERHEAD = MAX_TCP_HEADER + 16 + 200;
// Data that fits one page beside the shared-info trailer: what a collapsed buffer holds.
constexpr int TCP_COLLAPSE_PAGE = 4096 - (int)((sizeof(skb_shared_info) + 31) & ~31u);
// Flags that mark a segment as possibly short for a reason: not full-sized.
constexpr u8 TCP_REMNANT = TCPHDR_FIN | TCPHDR_URG | TCPHDR_SYN | TCPHDR_PSH;
// ECN bits of the IP header, kept in the control block's flags of a received segment.
constexpr u8 INET_ECN_MASK = 3;
constexpr u8 INET_ECN_NOT_ECT = 0;
constexpr u8 INET_ECN_CE = 3;

sk_buff *queue_next(sk_buff_head *list, sk_buff *skb)
{
	return skb->next == (sk_buff *)list ? nullptr : skb->next;
}

sk_buff *queue_prev(sk_buff_head *list, sk_buff *skb)
{
	return skb->prev == (sk_buff *)list ? nullptr : skb->prev;
}

sk_buff *queue_tail(sk_buff_head *list)
{
	return list->prev == (sk_buff *)list ? nullptr : list->prev;
}

void tcp_sack_reset(tcp_options_received *rx_opt)
{
	rx_opt->dsack = 0;
	rx_opt->num_sacks = 0;
}

// Widens the block to cover [seq, end_seq) when the two overlap or touch.
bool tcp_sack_extend(tcp_sack_block *sp, u32 seq, u32 end_seq)
{
	if (after(seq, sp->end_seq) || after(sp->start_seq, end_seq))
		return false;
	if (before(seq, sp->start_seq))
		sp->start_seq = seq;
	if (after(end_seq, sp->end_seq))
		sp->end_seq = end_seq;
	return true;
}

// The first block grew: later blocks it now reaches merge into it.
void tcp_sack_maybe_coalesce(tcp_sock *tp)
{
	tcp_sack_block *sp = &tp->selective_acks[0];
	for (int this_sack = 1; this_sack < tp->rx_opt.num_sacks;) {
		if (tcp_sack_extend(sp, sp[this_sack].start_seq, sp[this_sack].end_seq)) {
			tp->rx_opt.num_sacks--;
			for (int i = this_sack; i < tp->rx_opt.num_sacks; i++)
				sp[i] = sp[i + 1];
			continue;
		}
		this_sack++;
	}
}

// An out-of-order range arrived: the block it touches moves to the front, or a new block goes
// there and the oldest of a full set is forgotten.
void tcp_sack_new_ofo_skb(sock *sk, u32 seq, u32 end_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_sack_block *sp = tp->selective_acks;
	int cur_sacks = tp->rx_opt.num_sacks;
	int this_sack;

	for (this_sack = 0; this_sack < cur_sacks; this_sack++) {
		if (tcp_sack_extend(&sp[this_sack], seq, end_seq)) {
			for (; this_sack > 0; this_sack--) {
				tcp_sack_block tmp = sp[this_sack];
				sp[this_sack] = sp[this_sack - 1];
				sp[this_sack - 1] = tmp;
			}
			if (cur_sacks > 1)
				tcp_sack_maybe_coalesce(tp);
			return;
		}
	}

	if (this_sack >= TCP_NUM_SACKS) {
		this_sack--;
		tp->rx_opt.num_sacks--;
	}
	for (; this_sack > 0; this_sack--)
		sp[this_sack] = sp[this_sack - 1];
	sp[0].start_seq = seq;
	sp[0].end_seq = end_seq;
	tp->rx_opt.num_sacks++;
}

// Blocks that rcv_nxt covers now are done.
void tcp_sack_remove(tcp_sock *tp)
{
	tcp_sack_block *sp = tp->selective_acks;
	int num_sacks = tp->rx_opt.num_sacks;

	if (skb_queue_empty(&tp->out_of_order_queue)) {
		tp->rx_opt.num_sacks = 0;
		return;
	}
	for (int this_sack = 0; this_sack < num_sacks;) {
		if (!before(tp->rcv_nxt, sp[this_sack].start_seq)) {
			WARN_ON(before(tp->rcv_nxt, sp[this_sack].end_seq));
			for (int i = this_sack + 1; i < num_sacks; i++)
				sp[i - 1] = sp[i];
			num_sacks--;
			continue;
		}
		this_sack++;
	}
	tp->rx_opt.num_sacks = (u8)num_sacks;
}

// What became in order on the out-of-order queue moves to the receive queue; overlaps with
// what is there already are reported as duplicates.
void tcp_ofo_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 dsack_high = tp->rcv_nxt;
	sk_buff *skb;

	while ((skb = skb_peek(&tp->out_of_order_queue)) != nullptr) {
		if (after(TCP_SKB_CB(skb)->seq, tp->rcv_nxt))
			break;

		if (before(TCP_SKB_CB(skb)->seq, dsack_high)) {
			u32 dsack = dsack_high;
			if (before(TCP_SKB_CB(skb)->end_seq, dsack_high))
				dsack_high = TCP_SKB_CB(skb)->end_seq;
			tcp_dsack_extend(sk, TCP_SKB_CB(skb)->seq, dsack);
		}

		__skb_unlink(skb, &tp->out_of_order_queue);
		if (!after(TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt)) {
			tcp_in_debug(sk, "ofo packet was already received \n");
			kfree_skb(skb);
			continue;
		}
		tcp_in_debug(sk, "ofo requeuing : rcv_next %X seq %X - %X\n", tp->rcv_nxt, TCP_SKB_CB(skb)->seq,
			     TCP_SKB_CB(skb)->end_seq);
		__skb_queue_tail(&sk->sk_receive_queue, skb);
		tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
		if (tcp_hdr(skb)->fin)
			tcp_fin(skb, sk, tcp_hdr(skb));
	}
}

// The receive-memory state of the socket's top beancounter, as the window decisions read it
// (none for an uncharged socket).
unsigned long tcp_ub_rmem_pressure(const sock *sk)
{
	const user_beancounter *ub = ub_sock_top(sk);
	return ub ? ub->spriv.ubp_rmem_pressure : 0;
}

// The beancounter lets the advertised window grow: freely (0), while the receive buffer stays
// within its threshold (1), or not at all (2).
bool tcp_ub_rmem_allows_expand(const sock *sk)
{
	const user_beancounter *ub = ub_sock_top(sk);
	if (!ub)
		return true;
	switch (ub->spriv.ubp_rmem_pressure) {
	case 0:
		return true;
	case 1:
		return (unsigned long)sk->sk_rcvbuf <= ub->spriv.ubp_rmem_thres;
	default:
		return false;
	}
}

// Room for a received buffer: its true size from the socket's forward allocation or the
// protocol's pool, and its charge in the socket's beancounter.
bool tcp_rmem_schedule(sock *sk, sk_buff *skb)
{
	if (!sk_has_account(sk))
		return true;
	if (!sk_rmem_schedule(sk, (int)skb->truesize))
		return false;
	return ub_sockrcvbuf_charge(sk, skb) == 0;
}

sk_buff *tcp_collapse_one(sock *sk, sk_buff *skb, sk_buff_head *list)
{
	sk_buff *next = queue_next(list, skb);
	__skb_unlink(skb, list);
	kfree_skb(skb);
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPRCVCOLLAPSED);
	return next;
}

// Copies the data of [start, end) from the buffers head ... (up to tail) into compact new
// buffers, freeing the old ones: memory taken by many small or wasteful buffers is given back.
void tcp_collapse(sock *sk, sk_buff_head *list, sk_buff *head, sk_buff *tail, u32 start, u32 end)
{
	sk_buff *skb = head;
	bool end_of_skbs;

restart:
	end_of_skbs = true;
	while (skb && skb != tail) {
		// Nothing new in it (possible on the out-of-order queue).
		if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
			skb = tcp_collapse_one(sk, skb, list);
			goto restart;
		}
		// The first worth collapsing: no SYN or FIN, and wasteful, or reaching before start,
		// or not followed by its exact successor.
		if (!tcp_hdr(skb)->syn && !tcp_hdr(skb)->fin &&
		    (tcp_win_from_space((int)skb->truesize) > (int)skb->len || before(TCP_SKB_CB(skb)->seq, start))) {
			end_of_skbs = false;
			break;
		}
		sk_buff *next = queue_next(list, skb);
		if (next && next != tail && TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(next)->seq) {
			end_of_skbs = false;
			break;
		}
		start = TCP_SKB_CB(skb)->end_seq;
		skb = next;
	}
	if (end_of_skbs || !skb || tcp_hdr(skb)->syn || tcp_hdr(skb)->fin)
		return;

	while (before(start, end)) {
		int header = skb_headroom(skb);
		int copy = TCP_COLLAPSE_PAGE - header;
		if (copy < 0)
			return;
		if ((int)(end - start) < copy)
			copy = (int)(end - start);
		sk_buff *nskb = alloc_skb((unsigned int)(copy + header), GFP_ATOMIC);
		if (!nskb)
			return;
		if (ub_sock_tcp_chargerecv(sk, nskb, UB_FORCE) < 0) {
			kfree_skb(nskb);
			return;
		}

		if (skb->mac_header)
			nskb->mac_header = nskb->head + (skb->mac_header - skb->head);
		nskb->network_header = nskb->head + (skb->network_header - skb->head);
		nskb->transport_header = nskb->head + (skb->transport_header - skb->head);
		skb_reserve(nskb, header);
		memcpy(nskb->head, skb->head, (size_t)header);
		memcpy(nskb->cb, skb->cb, sizeof(skb->cb));
		TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(nskb)->end_seq = start;
		__skb_queue_before(list, skb, nskb);
		skb_set_owner_r(nskb, sk);

		while (copy > 0) {
			int offset = (int)(start - TCP_SKB_CB(skb)->seq);
			int size = (int)(TCP_SKB_CB(skb)->end_seq - start);
			if (offset < 0)
				return;
			if (size > 0) {
				size = min(copy, size);
				if (skb_copy_bits(skb, offset, skb_put(nskb, (unsigned int)size), size))
					return;
				TCP_SKB_CB(nskb)->end_seq += (u32)size;
				copy -= size;
				start += (u32)size;
			}
			if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
				skb = tcp_collapse_one(sk, skb, list);
				if (!skb || skb == tail || tcp_hdr(skb)->syn || tcp_hdr(skb)->fin)
					return;
			}
		}
	}
}

// Collapses the out-of-order queue run by run (a run: overlapping or touching buffers).
void tcp_collapse_ofo_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb = skb_peek(&tp->out_of_order_queue);
	if (!skb)
		return;

	u32 start = TCP_SKB_CB(skb)->seq;
	u32 end = TCP_SKB_CB(skb)->end_seq;
	sk_buff *head = skb;

	for (;;) {
		skb = queue_next(&tp->out_of_order_queue, skb);
		if (!skb || after(TCP_SKB_CB(skb)->seq, end) || before(TCP_SKB_CB(skb)->end_seq, start)) {
			tcp_collapse(sk, &tp->out_of_order_queue, head, skb, start, end);
			head = skb;
			if (!skb)
				break;
			start = TCP_SKB_CB(skb)->seq;
			end = TCP_SKB_CB(skb)->end_seq;
		} else {
			if (before(TCP_SKB_CB(skb)->seq, start))
				start = TCP_SKB_CB(skb)->seq;
			if (after(TCP_SKB_CB(skb)->end_seq, end))
				end = TCP_SKB_CB(skb)->end_seq;
		}
	}
}

// The receive buffer is full: grow it within the limits, else keep the window small.
void tcp_clamp_window(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_csk(sk)->icsk_ack.quick = 0;
	if (sk->sk_rcvbuf < sysctl_tcp_rmem[2] && !(sk->sk_userlocks & SOCK_RCVBUF_LOCK) && !tcp_memory_pressure &&
	    !tcp_ub_rmem_pressure(sk) && tcp_in_atomic(&tcp_memory_allocated) < sysctl_tcp_mem[0])
		sk->sk_rcvbuf = min(tcp_in_atomic(&sk->sk_rmem_alloc), sysctl_tcp_rmem[2]);
	if (tcp_in_atomic(&sk->sk_rmem_alloc) > sk->sk_rcvbuf)
		tp->rcv_ssthresh = min(tp->window_clamp, 2U * tp->advmss);
}

// Makes room by collapsing and, failing that, by dropping the out-of-order queue: 0, or -1 when
// the socket is still over its receive buffer.
int tcp_prune_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	tcp_in_debug(sk, "prune_queue: c=%x\n", tp->copied_seq);
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_PRUNECALLED);

	if (tcp_in_atomic(&sk->sk_rmem_alloc) >= sk->sk_rcvbuf)
		tcp_clamp_window(sk);
	else if (tcp_memory_pressure || tcp_ub_rmem_pressure(sk))
		tp->rcv_ssthresh = min(tp->rcv_ssthresh, 4U * tp->advmss);

	tcp_collapse_ofo_queue(sk);
	if (!skb_queue_empty(&sk->sk_receive_queue))
		tcp_collapse(sk, &sk->sk_receive_queue, skb_peek(&sk->sk_receive_queue), nullptr, tp->copied_seq,
			     tp->rcv_nxt);
	sk_mem_reclaim(sk);

	if (tcp_in_atomic(&sk->sk_rmem_alloc) <= sk->sk_rcvbuf)
		return 0;

	tcp_prune_ofo_queue(sk);
	if (tcp_in_atomic(&sk->sk_rmem_alloc) <= sk->sk_rcvbuf)
		return 0;

	// Still over: drop this data; the peer sends it again.
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_RCVPRUNED);
	tp->pred_flags = 0;
	return -1;
}

void tcp_ecn_check_ce(sock *sk, const sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!(tp->ecn_flags & TCP_ECN_OK))
		return;
	u8 ecn = TCP_SKB_CB(skb)->flags & INET_ECN_MASK;
	if (ecn == INET_ECN_CE)
		tp->ecn_flags |= TCP_ECN_DEMAND_CWR;
	else if (ecn == INET_ECN_NOT_ECT)
		// Not ECN-capable on an ECN connection: a retransmission; answer quickly.
		tcp_enter_quickack_mode(sk);
}

// An estimate of the peer's MSS from the segments it sends.
void tcp_measure_rcv_mss(sock *sk, const sk_buff *skb)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const unsigned int lss = icsk->icsk_ack.last_seg_size;
	unsigned int len;

	icsk->icsk_ack.last_seg_size = 0;
	len = skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_size : skb->len;
	len = min(len, 0xffffu);
	if (len >= icsk->icsk_ack.rcv_mss) {
		icsk->icsk_ack.rcv_mss = (u16)len;
		return;
	}
	// Header length included, the SACK blocks' jitter aside.
	len += (unsigned int)(skb->data - skb->transport_header);
	if (len >= TCP_MSS_DEFAULT + sizeof(tcphdr) ||
	    (len >= TCP_MIN_MSS + sizeof(tcphdr) && !(tcp_flag_byte(tcp_hdr(skb)) & TCP_REMNANT))) {
		len -= tcp_sk(sk)->tcp_header_len;
		icsk->icsk_ack.last_seg_size = (u16)len;
		if (len == lss) {
			icsk->icsk_ack.rcv_mss = (u16)len;
			return;
		}
	}
	if (icsk->icsk_ack.pending & ICSK_ACK_PUSHED)
		icsk->icsk_ack.pending |= ICSK_ACK_PUSHED2;
	icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
}

void tcp_rcv_rtt_update(tcp_sock *tp, u32 sample, bool win_dep)
{
	u32 rtt = tp->rcv_rtt_est.rtt;
	u32 m = sample ? sample : 1;

	if (!rtt) {
		rtt = m << 3;
	} else if (!win_dep) {
		rtt += m - (rtt >> 3);
	} else if ((m << 3) < rtt) {
		// A window-timed sample only lowers the estimate; both sides in ticks × 8.
		rtt = m << 3;
	}
	tp->rcv_rtt_est.rtt = rtt;
}

// The receiver's RTT without time stamps: the time one window of data takes to arrive.
void tcp_rcv_rtt_measure(tcp_sock *tp)
{
	if (tp->rcv_rtt_est.time) {
		if (before(tp->rcv_nxt, tp->rcv_rtt_est.seq))
			return;
		tcp_rcv_rtt_update(tp, tcp_time_stamp - tp->rcv_rtt_est.time, true);
	}
	tp->rcv_rtt_est.seq = tp->rcv_nxt + tp->rcv_wnd;
	tp->rcv_rtt_est.time = tcp_time_stamp;
}

int tcp_grow_window_incr(const sock *sk, const sk_buff *skb)
{
	const tcp_sock *tp = tcp_sk(sk);
	int truesize = tcp_win_from_space((int)skb->truesize) >> 1;
	int window = tcp_win_from_space(sysctl_tcp_rmem[2]) >> 1;

	while ((int)tp->rcv_ssthresh <= window) {
		if (truesize <= (int)skb->len)
			return 2 * inet_csk(sk)->icsk_ack.rcv_mss;
		truesize >>= 1;
		window >>= 1;
	}
	return 0;
}

// Opens the window further when segments of this size will fit the receive buffer.
void tcp_grow_window(sock *sk, const sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->rcv_ssthresh >= tp->window_clamp || (int)tp->rcv_ssthresh >= tcp_space(sk) || tcp_memory_pressure ||
	    !tcp_ub_rmem_allows_expand(sk))
		return;

	int incr;
	if (tcp_win_from_space((int)skb->truesize) <= (int)skb->len)
		incr = 2 * tp->advmss;
	else
		incr = tcp_grow_window_incr(sk, skb);
	if (incr) {
		tp->rcv_ssthresh = min(tp->rcv_ssthresh + (u32)incr, tp->window_clamp);
		inet_csk(sk)->icsk_ack.quick |= 1;
	}
}

bool tcp_in_quickack_mode(const sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	return icsk->icsk_ack.quick && !icsk->icsk_ack.pingpong;
}

bool tcp_should_expand_sndbuf(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	return !(sk->sk_userlocks & SOCK_SNDBUF_LOCK) && !tcp_memory_pressure && !tcp_ub_rmem_pressure(sk) &&
	       tcp_in_atomic(&tcp_memory_allocated) < sysctl_tcp_mem[0] && tp->packets_out < tp->snd_cwnd;
}

// A writer waits for room: the send buffer grows with the congestion window when it may.
void tcp_new_space(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tcp_should_expand_sndbuf(sk)) {
		u32 demanded = max(tp->snd_cwnd, (u32)tp->reordering + 1);
		u64 sndmem = (u64)(max((u32)tp->rx_opt.mss_clamp, tp->mss_cache) + TCP_SKB_OVERHEAD) * 2 * demanded;
		if (sndmem > (u64)sk->sk_sndbuf)
			sk->sk_sndbuf = (int)min(sndmem, (u64)sysctl_tcp_wmem[2]);
		tp->snd_cwnd_stamp = tcp_time_stamp;
	}
	sk->sk_write_space(sk);
}

// The truesize a segment of advmss bytes takes in the receive buffer, at least advmss of window.
int tcp_rcvmem_per_segment(const tcp_sock *tp)
{
	int rcvmem = tp->advmss + TCP_SKB_OVERHEAD;
	// Bounded: a window scale that gives no window would never end the search.
	while (tcp_win_from_space(rcvmem) < tp->advmss && rcvmem < (1 << 24))
		rcvmem += 128;
	return rcvmem;
}

}  // namespace

extern "C" {

void tcp_dsack_set(sock *sk, u32 seq, u32 end_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tcp_is_sack(tp) || !sysctl_tcp_dsack)
		return;
	NET_INC_STATS_BH(sock_net(sk),
			 before(seq, tp->rcv_nxt) ? QUORV_MIB_TCPDSACKOLDSENT : QUORV_MIB_TCPDSACKOFOSENT);
	tp->rx_opt.dsack = 1;
	tp->duplicate_sack[0].start_seq = seq;
	tp->duplicate_sack[0].end_seq = end_seq;
}

void tcp_dsack_extend(sock *sk, u32 seq, u32 end_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tp->rx_opt.dsack)
		tcp_dsack_set(sk, seq, end_seq);
	else
		tcp_sack_extend(tp->duplicate_sack, seq, end_seq);
}

void tcp_incr_quickack(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	unsigned int mss = max(2U * icsk->icsk_ack.rcv_mss, 1U);
	unsigned int quickacks = max(tcp_sk(sk)->rcv_wnd / mss, 2U);
	quickacks = min(quickacks, TCP_MAX_QUICKACKS);
	if (quickacks > icsk->icsk_ack.quick)
		icsk->icsk_ack.quick = (u8)quickacks;
}

void tcp_enter_quickack_mode(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_incr_quickack(sk);
	icsk->icsk_ack.pingpong = 0;
	icsk->icsk_ack.ato = TCP_ATO_MIN;
}

void tcp_rcv_rtt_measure_ts(sock *sk, const sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->rx_opt.rcv_tsecr &&
	    TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq >= inet_csk(sk)->icsk_ack.rcv_mss)
		tcp_rcv_rtt_update(tp, tcp_time_stamp - tp->rx_opt.rcv_tsecr, false);
}

void tcp_urg(sock *sk, sk_buff *skb, tcphdr *th)
{
	tcp_sock *tp = tcp_sk(sk);

	if (th->urg) {
		u32 ptr = ntohs(th->urg_ptr);
		if (ptr && !sysctl_tcp_stdurg)
			ptr--;
		ptr += ntohl(th->seq);

		// Already read, already past, or not newer than the one we know.
		if (after(tp->copied_seq, ptr) || before(ptr, tp->rcv_nxt) || (tp->urg_data && !after(ptr, tp->urg_seq)))
			goto check_byte;

		sk_send_sigurg(sk);

		// The old urgent byte, unread and out of line, is skipped for the new one.
		if (tp->urg_seq == tp->copied_seq && tp->urg_data && !sock_flag(sk, SOCK_URGINLINE) &&
		    tp->copied_seq != tp->rcv_nxt) {
			sk_buff *head = skb_peek(&sk->sk_receive_queue);
			tp->copied_seq++;
			if (head && !before(tp->copied_seq, TCP_SKB_CB(head)->end_seq)) {
				__skb_unlink(head, &sk->sk_receive_queue);
				kfree_skb(head);
			}
		}
		tp->urg_data = TCP_URG_NOTYET;
		tp->urg_seq = ptr;
		tp->pred_flags = 0;
	}

check_byte:
	if (tp->urg_data == TCP_URG_NOTYET) {
		u32 ptr = tp->urg_seq - ntohl(th->seq) + th->doff * 4 - th->syn;
		if (ptr < skb->len) {
			u8 tmp;
			if (skb_copy_bits(skb, (int)ptr, &tmp, 1))
				BUG();
			tp->urg_data = TCP_URG_VALID | tmp;
			if (!sock_flag(sk, SOCK_DEAD))
				sk->sk_data_ready(sk, 0);
		}
	}
}

void tcp_fin(sk_buff *, sock *sk, tcphdr *)
{
	tcp_sock *tp = tcp_sk(sk);

	inet_csk_schedule_ack(sk);
	sk->sk_shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SOCK_DONE);

	switch (sk->sk_state) {
	case TCP_SYN_RECV:
	case TCP_ESTABLISHED:
		tcp_set_state(sk, TCP_CLOSE_WAIT);
		inet_csk(sk)->icsk_ack.pingpong = 1;
		break;
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		// A retransmitted FIN.
		break;
	case TCP_FIN_WAIT1:
		// Simultaneous close.
		tcp_send_ack(sk);
		tcp_set_state(sk, TCP_CLOSING);
		break;
	case TCP_FIN_WAIT2:
		tcp_send_ack(sk);
		tcp_time_wait(sk, TCP_TIME_WAIT, 0);
		break;
	default:
		printk(KERN_ERR "%s: Impossible, sk->sk_state=%d\n", "tcp_fin", sk->sk_state);
		break;
	}

	// Nothing after the FIN can ever be delivered.
	__skb_queue_purge(&tp->out_of_order_queue);
	if (tcp_is_sack(tp))
		tcp_sack_reset(&tp->rx_opt);
	sk_mem_reclaim(sk);

	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->sk_state_change(sk);
		if (sk->sk_shutdown == SHUTDOWN_MASK || sk->sk_state == TCP_CLOSE)
			tcp_in_wake_async(sk, SOCK_WAKE_WAITD, POLL_HUP);
		else
			tcp_in_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
	}
}

int tcp_prune_ofo_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->out_of_order_queue))
		return 0;
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_OFOPRUNED);
	__skb_queue_purge(&tp->out_of_order_queue);
	if (tp->rx_opt.sack_ok)
		tcp_sack_reset(&tp->rx_opt);
	sk_mem_reclaim(sk);
	return 1;
}

int tcp_try_rmem_schedule(sock *sk, sk_buff *skb)
{
	if (tcp_in_atomic(&sk->sk_rmem_alloc) <= sk->sk_rcvbuf && tcp_rmem_schedule(sk, skb))
		return 0;
	if (tcp_prune_queue(sk) < 0)
		return -1;
	if (tcp_rmem_schedule(sk, skb))
		return 0;
	if (!tcp_prune_ofo_queue(sk))
		return -1;
	return tcp_rmem_schedule(sk, skb) ? 0 : -1;
}

void tcp_event_data_recv(sock *sk, sk_buff *skb)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	inet_csk_schedule_ack(sk);
	tcp_measure_rcv_mss(sk, skb);
	tcp_rcv_rtt_measure(tp);

	u32 now = tcp_time_stamp;
	if (!icsk->icsk_ack.ato) {
		// The first data: start the delayed-ACK engine.
		tcp_incr_quickack(sk);
		icsk->icsk_ack.ato = TCP_ATO_MIN;
	} else {
		s32 m = (s32)(now - icsk->icsk_ack.lrcvtime);
		if (m <= (s32)(TCP_ATO_MIN / 2)) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + TCP_ATO_MIN / 2;
		} else if (m < (s32)icsk->icsk_ack.ato) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + (u32)m;
			if (icsk->icsk_ack.ato > icsk->icsk_rto)
				icsk->icsk_ack.ato = icsk->icsk_rto;
		} else if (m > (s32)icsk->icsk_rto) {
			// A long pause: the sender has to open its window again; ACK it quickly.
			tcp_incr_quickack(sk);
			sk_mem_reclaim(sk);
		}
	}
	icsk->icsk_ack.lrcvtime = now;

	tcp_ecn_check_ce(sk, skb);

	if (skb->len >= 128)
		tcp_grow_window(sk, skb);
}

}  // extern "C"

namespace {

// A segment that may not be taken: acknowledged at once (the peer learns the window), dropped.
void tcp_data_out_of_window(sock *sk, sk_buff *skb)
{
	tcp_enter_quickack_mode(sk);
	inet_csk_schedule_ack(sk);
	kfree_skb(skb);
}

// In order and in the window: straight to a reader waiting for it in the prequeue's context.
// 1 when it took the whole segment (and no FIN), 0 when a part, -1 when nothing was tried.
int tcp_data_to_reader(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!(tp->ucopy.task == current && tp->copied_seq == tp->rcv_nxt && tp->ucopy.len && sock_owned_by_user(sk) &&
	      !tp->urg_data))
		return -1;
	int eaten = -1;
	int chunk = min((int)skb->len, tp->ucopy.len);
	__set_current_state(TASK_RUNNING);
	local_bh_enable();
	if (!skb_copy_datagram_iovec(skb, 0, tp->ucopy.iov, chunk)) {
		tp->ucopy.len -= chunk;
		tp->copied_seq += (u32)chunk;
		eaten = chunk == (int)skb->len && !tcp_hdr(skb)->fin;
		tcp_rcv_space_adjust(sk);
	}
	local_bh_disable();
	return eaten;
}

// A segment that starts at rcv_nxt: queued unless the reader took it all (eaten as
// tcp_data_to_reader says), then the FIN, the out-of-order queue it may join up with, and the
// reader's wake-up.
void tcp_data_queue_in_order(sock *sk, sk_buff *skb, int eaten)
{
	tcp_sock *tp = tcp_sk(sk);
	tcphdr *th = tcp_hdr(skb);
	if (eaten <= 0) {
		if (eaten < 0 && tcp_try_rmem_schedule(sk, skb)) {
			if (after(tp->copied_seq, tp->rcv_nxt))
				tp->rcv_nxt = tp->copied_seq;
			kfree_skb(skb);
			return;
		}
		skb_set_owner_r(skb, sk);
		__skb_queue_tail(&sk->sk_receive_queue, skb);
	}
	tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
	if (skb->len)
		tcp_event_data_recv(sk, skb);
	if (th->fin)
		tcp_fin(skb, sk, th);

	if (!skb_queue_empty(&tp->out_of_order_queue)) {
		tcp_ofo_queue(sk);
		// The hole is filled: acknowledge at once.
		if (skb_queue_empty(&tp->out_of_order_queue))
			inet_csk(sk)->icsk_ack.pingpong = 0;
	}
	if (tp->rx_opt.num_sacks)
		tcp_sack_remove(tp);
	tcp_fast_path_check(sk);

	if (eaten > 0)
		kfree_skb(skb);
	else if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk, 0);
}

// A segment after a hole: into the out-of-order queue by its sequence, over what it covers,
// with the SACK blocks that report it.
void tcp_data_queue_ofo(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_ecn_check_ce(sk, skb);

	if (tcp_try_rmem_schedule(sk, skb)) {
		kfree_skb(skb);
		return;
	}

	tp->pred_flags = 0;
	inet_csk_schedule_ack(sk);
	tcp_in_debug(sk, "out of order segment: rcv_next %X seq %X - %X\n", tp->rcv_nxt, TCP_SKB_CB(skb)->seq,
		     TCP_SKB_CB(skb)->end_seq);
	skb_set_owner_r(skb, sk);

	if (skb_queue_empty(&tp->out_of_order_queue)) {
		if (tcp_is_sack(tp)) {
			tp->rx_opt.num_sacks = 1;
			tp->selective_acks[0].start_seq = TCP_SKB_CB(skb)->seq;
			tp->selective_acks[0].end_seq = TCP_SKB_CB(skb)->end_seq;
		}
		__skb_queue_head(&tp->out_of_order_queue, skb);
		return;
	}

	{
		sk_buff_head *ofo = &tp->out_of_order_queue;
		sk_buff *skb1 = queue_tail(ofo);
		u32 seq = TCP_SKB_CB(skb)->seq;
		u32 end_seq = TCP_SKB_CB(skb)->end_seq;

		if (seq == TCP_SKB_CB(skb1)->end_seq) {
			// The common case: the next segment after the last one.
			__skb_queue_after(ofo, skb1, skb);
			if (!tp->rx_opt.num_sacks || tp->selective_acks[0].end_seq != seq)
				goto add_sack;
			tp->selective_acks[0].end_seq = end_seq;
			return;
		}

		// The last buffer that does not start after this one.
		while (skb1 && after(TCP_SKB_CB(skb1)->seq, seq))
			skb1 = queue_prev(ofo, skb1);

		if (skb1 && before(seq, TCP_SKB_CB(skb1)->end_seq)) {
			if (!after(end_seq, TCP_SKB_CB(skb1)->end_seq)) {
				// All of it is here already.
				kfree_skb(skb);
				tcp_dsack_set(sk, seq, end_seq);
				goto add_sack;
			}
			if (after(seq, TCP_SKB_CB(skb1)->seq))
				tcp_dsack_set(sk, seq, TCP_SKB_CB(skb1)->end_seq);
			else
				skb1 = queue_prev(ofo, skb1);
		}
		if (!skb1)
			__skb_queue_head(ofo, skb);
		else
			__skb_queue_after(ofo, skb1, skb);

		// Buffers the new one covers as a whole go.
		sk_buff *next;
		while ((next = queue_next(ofo, skb)) != nullptr) {
			if (!after(end_seq, TCP_SKB_CB(next)->seq))
				break;
			if (before(end_seq, TCP_SKB_CB(next)->end_seq)) {
				tcp_dsack_extend(sk, TCP_SKB_CB(next)->seq, end_seq);
				break;
			}
			__skb_unlink(next, ofo);
			tcp_dsack_extend(sk, TCP_SKB_CB(next)->seq, TCP_SKB_CB(next)->end_seq);
			kfree_skb(next);
		}

add_sack:
		if (tcp_is_sack(tp))
			tcp_sack_new_ofo_skb(sk, seq, end_seq);
	}
}

}  // namespace

extern "C" {

void tcp_data_queue(sock *sk, sk_buff *skb)
{
	tcphdr *th = tcp_hdr(skb);
	tcp_sock *tp = tcp_sk(sk);

	if (TCP_SKB_CB(skb)->seq == TCP_SKB_CB(skb)->end_seq) {
		kfree_skb(skb);
		return;
	}
	skb_pull(skb, th->doff * 4u);
	if (th->cwr)
		tp->ecn_flags &= ~TCP_ECN_DEMAND_CWR;
	tp->rx_opt.dsack = 0;

	if (TCP_SKB_CB(skb)->seq == tp->rcv_nxt) {
		if (tcp_receive_window(tp) == 0)
			tcp_data_out_of_window(sk, skb);
		else
			tcp_data_queue_in_order(sk, skb, tcp_data_to_reader(sk, skb));
		return;
	}
	if (!after(TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt)) {
		// A retransmission of what we have: acknowledge at once, with a D-SACK.
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_DELAYEDACKLOST);
		tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq);
		tcp_data_out_of_window(sk, skb);
		return;
	}
	// Beyond the window (a zero-window probe, for one).
	if (!before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt + tcp_receive_window(tp))) {
		tcp_data_out_of_window(sk, skb);
		return;
	}

	tcp_enter_quickack_mode(sk);
	if (before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt)) {
		// Partly old: keep the new tail, report the old head.
		tcp_in_debug(sk, "partial packet: rcv_next %X seq %X - %X\n", tp->rcv_nxt, TCP_SKB_CB(skb)->seq,
			     TCP_SKB_CB(skb)->end_seq);
		tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, tp->rcv_nxt);
		if (!tcp_receive_window(tp))
			tcp_data_out_of_window(sk, skb);
		else
			tcp_data_queue_in_order(sk, skb, -1);
		return;
	}
	tcp_data_queue_ofo(sk, skb);
}

void __tcp_ack_snd_check(sock *sk, int ofo_possible)
{
	tcp_sock *tp = tcp_sk(sk);
	// More than a full segment since the last window update and the window moves on; or
	// quick ACKs; or a hole to report.
	if ((tp->rcv_nxt - tp->rcv_wup > inet_csk(sk)->icsk_ack.rcv_mss && __tcp_select_window(sk) >= tp->rcv_wnd) ||
	    tcp_in_quickack_mode(sk) || (ofo_possible && !skb_queue_empty(&tp->out_of_order_queue)))
		tcp_send_ack(sk);
	else
		tcp_send_delayed_ack(sk);
}

void tcp_ack_snd_check(sock *sk)
{
	if (!inet_csk_ack_scheduled(sk))
		return;
	__tcp_ack_snd_check(sk, 1);
}

void tcp_data_snd_check(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tcp_send_head(sk))
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tp->nonagle);
	if (sock_flag(sk, SOCK_QUEUE_SHRUNK)) {
		sock_reset_flag(sk, SOCK_QUEUE_SHRUNK);
		if (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags))
			tcp_new_space(sk);
	}
}

void tcp_init_buffer_space(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (!(sk->sk_userlocks & SOCK_RCVBUF_LOCK)) {
		// Room for four full segments: fast retransmit needs them.
		int rcvmem = tcp_rcvmem_per_segment(tp);
		if (sk->sk_rcvbuf < 4 * rcvmem)
			sk->sk_rcvbuf = min(4 * rcvmem, sysctl_tcp_rmem[2]);
	}
	if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK)) {
		int sndmem = 3 * (tp->rx_opt.mss_clamp + TCP_SKB_OVERHEAD);
		if (sk->sk_sndbuf < sndmem)
			sk->sk_sndbuf = min(sndmem, sysctl_tcp_wmem[2]);
	}

	tp->rcvq_space.space = (int)tp->rcv_wnd;

	u32 maxwin = (u32)max(tcp_full_space(sk), 0);
	u32 advmss = tp->advmss;
	int app_win = sysctl_tcp_app_win;
	if (tp->window_clamp >= maxwin) {
		tp->window_clamp = maxwin;
		if (app_win && maxwin > 4 * advmss)
			tp->window_clamp = max(maxwin - (app_win > 31 ? 0 : maxwin >> app_win), 4 * advmss);
	}
	// Keep one segment of the buffer for the application.
	if (app_win && tp->window_clamp > 2 * advmss && tp->window_clamp + advmss > maxwin)
		tp->window_clamp = max(2 * advmss, maxwin - advmss);

	tp->rcv_ssthresh = min(tp->rcv_ssthresh, tp->window_clamp);
	tp->snd_cwnd_stamp = tcp_time_stamp;

	// The largest segment charge the socket's beancounter must expect.
	user_beancounter *ub = ub_sock_top(sk);
	if (ub) {
		unsigned long charge = skb_charge_size_const(tp->advmss + 216u);
		if (ub->spriv.ubp_maxadvmss < charge)
			ub->spriv.ubp_maxadvmss = charge;
	}
}

void tcp_rcv_space_adjust(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tp->rcvq_space.time) {
		u32 time = tcp_time_stamp - tp->rcvq_space.time;
		if (time < (tp->rcv_rtt_est.rtt >> 3) || !tp->rcv_rtt_est.rtt)
			return;

		int space = max(tp->rcvq_space.space, (int)(2 * (tp->copied_seq - tp->rcvq_space.seq)));
		if (tp->rcvq_space.space != space) {
			tp->rcvq_space.space = space;
			if (sysctl_tcp_moderate_rcvbuf && !(sk->sk_userlocks & SOCK_RCVBUF_LOCK)) {
				u32 segments = max((u32)space / max((u32)tp->advmss, 1U), 1U);
				u64 rcvmem = (u64)segments * (u64)tcp_rcvmem_per_segment(tp);
				int new_rcvbuf = (int)min(rcvmem, (u64)sysctl_tcp_rmem[2]);
				if (new_rcvbuf > sk->sk_rcvbuf) {
					sk->sk_rcvbuf = new_rcvbuf;
					tp->window_clamp = (u32)space;
				}
			}
		}
	}
	tp->rcvq_space.seq = tp->copied_seq;
	tp->rcvq_space.time = tcp_time_stamp;
}

}  // extern "C"
