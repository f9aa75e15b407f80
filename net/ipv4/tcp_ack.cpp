// TCP acknowledgement processing: the cumulative ACK and the send window, cleaning the
// retransmission queue, RTT samples and the retransmission timeout, the SACK scoreboard kept
// in the write queue's tag bits (with D-SACK, shifting of SACKed data into its predecessor and
// lost retransmissions), and reordering detection.
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>
#include <quorv/timekeeping.h>

#include "tcp_in_impl.h"

namespace {

struct tcp_sacktag_state {
	int reord;
	int fack_count;
	int flag;
};

u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

void tcp_in_ca_event(sock *sk, enum tcp_ca_event event)
{
	const tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	if (ca->cwnd_event)
		ca->cwnd_event(sk, event);
}

// The buffer after skb, none past the queue's end (the SACK walks stop on none).
sk_buff *next_in_queue(const sock *sk, const sk_buff *skb)
{
	sk_buff *next = skb->next;
	return next == (const sk_buff *)&sk->sk_write_queue ? nullptr : next;
}

sk_buff *tcp_write_queue_prev(const sock *sk, const sk_buff *skb)
{
	sk_buff *prev = skb->prev;
	return prev == (const sk_buff *)&sk->sk_write_queue ? nullptr : prev;
}

// Frees an acknowledged (or merged) buffer of the write queue with its send memory.
void tcp_free_write_skb(sock *sk, sk_buff *skb)
{
	__skb_unlink(skb, &sk->sk_write_queue);
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->sk_wmem_queued -= (int)skb->truesize;
	sk_mem_uncharge(sk, (int)skb->truesize);
	kfree_skb(skb);
}

void tcp_advance_highest_sack(sock *sk, sk_buff *skb) { tcp_sk(sk)->highest_sack = next_in_queue(sk, skb); }

u32 tcp_rto_min(const sock *sk)
{
	const dst_entry *dst = tcp_in_dst(sk);
	if (dst && (dst_metric(dst, RTAX_LOCK) & (1u << RTAX_RTO_MIN)))
		return (u32)msecs_to_jiffies(dst_metric(dst, RTAX_RTO_MIN));
	return TCP_RTO_MIN;
}

// The smoothed RTT (ticks × 8) and its variation (ticks × 4) after a sample of mrtt ticks.
void tcp_rtt_estimator(sock *sk, u32 mrtt)
{
	tcp_sock *tp = tcp_sk(sk);
	s32 m = mrtt ? (s32)mrtt : 1;

	if (tp->srtt) {
		m -= (s32)(tp->srtt >> 3);
		tp->srtt += (u32)m;
		if (m < 0) {
			m = -m;
			m -= (s32)(tp->mdev >> 2);
			// A falling RTT weighs less on the variation.
			if (m > 0)
				m >>= 3;
		} else {
			m -= (s32)(tp->mdev >> 2);
		}
		tp->mdev += (u32)m;
		if (tp->mdev > tp->mdev_max) {
			tp->mdev_max = tp->mdev;
			if (tp->mdev_max > tp->rttvar)
				tp->rttvar = tp->mdev_max;
		}
		if (after(tp->snd_una, tp->rtt_seq)) {
			if (tp->mdev_max < tp->rttvar)
				tp->rttvar -= (tp->rttvar - tp->mdev_max) >> 2;
			tp->rtt_seq = tp->snd_nxt;
			tp->mdev_max = tcp_rto_min(sk);
		}
	} else {
		tp->srtt = (u32)m << 3;
		tp->mdev = (u32)m << 1;
		tp->mdev_max = tp->rttvar = max(tp->mdev, tcp_rto_min(sk));
		tp->rtt_seq = tp->snd_nxt;
	}
}

void tcp_set_rto(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	u32 rto = (tp->srtt >> 3) + tp->rttvar;
	inet_csk(sk)->icsk_rto = min(rto, TCP_RTO_MAX);
}

void tcp_rearm_rto(sock *sk)
{
	if (!tcp_sk(sk)->packets_out)
		tcp_in_clear_xmit_timer(sk);
	else
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
}

// Reno: duplicate ACKs counted in sacked_out that an advancing ACK consumes.
void tcp_remove_reno_sacks(sock *sk, int acked)
{
	tcp_sock *tp = tcp_sk(sk);
	if (acked > 0) {
		// One acknowledged segment filled the hole; the rest consume duplicates.
		if ((u32)(acked - 1) >= tp->sacked_out)
			tp->sacked_out = 0;
		else
			tp->sacked_out -= (u32)(acked - 1);
	}
	tcp_check_reno_reordering(sk, acked);
	tcp_verify_left_out(tp);
}

// Segments of a partly acknowledged multi-segment buffer that went away with its head: 0 when
// none did or the head could not be trimmed.
u32 tcp_tso_acked(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 packets_acked = tcp_skb_pcount(skb);
	if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
		return 0;
	return packets_acked - tcp_skb_pcount(skb);
}

int tcp_clean_rtx_queue(sock *sk, u32 prior_fackets, u32 prior_snd_una)
{
	tcp_sock *tp = tcp_sk(sk);
	const tcp_congestion_ops *ca_ops = inet_csk(sk)->icsk_ca_ops;
	u32 now = tcp_time_stamp;
	bool fully_acked = true;
	int flag = 0;
	u32 pkts_acked = 0;
	u32 reord = tp->packets_out;
	u32 prior_sacked = tp->sacked_out;
	s32 seq_rtt = -1;
	s32 ca_seq_rtt = -1;
	ktime_t last_ackt = 0;
	sk_buff *skb;

	while ((skb = tcp_write_queue_head(sk)) && skb != tcp_send_head(sk)) {
		tcp_skb_cb *scb = TCP_SKB_CB(skb);
		u32 acked_pcount;
		u8 sacked = scb->sacked;

		if (after(scb->end_seq, tp->snd_una)) {
			if (tcp_skb_pcount(skb) == 1 || !after(tp->snd_una, scb->seq))
				break;
			acked_pcount = tcp_tso_acked(sk, skb);
			if (!acked_pcount)
				break;
			fully_acked = false;
		} else {
			acked_pcount = tcp_skb_pcount(skb);
		}

		if (sacked & TCPCB_RETRANS) {
			// Karn: no RTT sample from retransmitted data.
			if (sacked & TCPCB_SACKED_RETRANS)
				tp->retrans_out -= acked_pcount;
			flag |= FLAG_RETRANS_DATA_ACKED;
			ca_seq_rtt = -1;
			seq_rtt = -1;
			if ((flag & FLAG_DATA_ACKED) || acked_pcount > 1)
				flag |= FLAG_NONHEAD_RETRANS_ACKED;
		} else {
			ca_seq_rtt = (s32)(now - scb->when);
			last_ackt = skb->tstamp;
			if (seq_rtt < 0)
				seq_rtt = ca_seq_rtt;
			if (!(sacked & TCPCB_SACKED_ACKED))
				reord = min(pkts_acked, reord);
		}

		if (sacked & TCPCB_SACKED_ACKED)
			tp->sacked_out -= acked_pcount;
		if (sacked & TCPCB_LOST)
			tp->lost_out -= acked_pcount;

		tp->packets_out -= acked_pcount;
		pkts_acked += acked_pcount;

		// A SYN is no data: acknowledging it must not end slow start early.
		if (!(scb->flags & TCPHDR_SYN)) {
			flag |= FLAG_DATA_ACKED;
		} else {
			flag |= FLAG_SYN_ACKED;
			tp->retrans_stamp = 0;
		}

		if (!fully_acked)
			break;

		tcp_free_write_skb(sk, skb);
		tp->scoreboard_skb_hint = nullptr;
		if (skb == tp->retransmit_skb_hint)
			tp->retransmit_skb_hint = nullptr;
		if (skb == tp->lost_skb_hint)
			tp->lost_skb_hint = nullptr;
		if (skb == tp->highest_sack)
			tp->highest_sack = tcp_write_queue_head(sk);
	}

	if (between(tp->snd_up, prior_snd_una, tp->snd_una))
		tp->snd_up = tp->snd_una;

	if (skb && (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
		flag |= FLAG_SACK_RENEGING;

	if (flag & FLAG_ACKED) {
		if (inet_csk(sk)->icsk_mtup.probe_size && !after(tp->mtu_probe.probe_seq_end, tp->snd_una))
			tcp_mtup_probe_success(sk);

		tcp_ack_update_rtt(sk, flag, seq_rtt);
		tcp_rearm_rto(sk);

		if (tcp_is_reno(tp)) {
			tcp_remove_reno_sacks(sk, (int)pkts_acked);
		} else {
			// A hole filled below SACKed data without retransmission: reordering.
			if (reord < prior_fackets)
				tcp_update_reordering(sk, (int)(tp->fackets_out - reord), 0);
			u32 delta = tcp_is_fack(tp) ? pkts_acked : prior_sacked - tp->sacked_out;
			tp->lost_cnt_hint -= (int)min((u32)tp->lost_cnt_hint, delta);
		}

		tp->fackets_out -= min(pkts_acked, tp->fackets_out);

		if (ca_ops->pkts_acked) {
			s32 rtt_us = -1;
			if (!(flag & FLAG_RETRANS_DATA_ACKED)) {
				if ((ca_ops->flags & TCP_CONG_RTT_STAMP) && last_ackt)
					rtt_us = (s32)((ktime_get_real() - last_ackt) / 1000);
				else if (ca_seq_rtt > 0)
					rtt_us = (s32)jiffies_to_usecs((unsigned long)ca_seq_rtt);
			}
			ca_ops->pkts_acked(sk, pkts_acked, rtt_us);
		}
	}

	// Nothing in flight: whatever the counters still hold was lost track of.
	if (!tp->packets_out && tcp_is_sack(tp)) {
		u8 state = inet_csk(sk)->icsk_ca_state;
		if (tp->lost_out) {
			printk(KERN_DEBUG "Leak l=%u %d\n", tp->lost_out, state);
			tp->lost_out = 0;
		}
		if (tp->sacked_out) {
			printk(KERN_DEBUG "Leak s=%u %d\n", tp->sacked_out, state);
			tp->sacked_out = 0;
		}
		if (tp->retrans_out) {
			printk(KERN_DEBUG "Leak r=%u %d\n", tp->retrans_out, state);
			tp->retrans_out = 0;
		}
	}
	return flag;
}

int tcp_ack_update_window(sock *sk, const sk_buff *skb, u32 ack, u32 ack_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	int flag = 0;
	u32 nwin = ntohs(tcp_hdr(skb)->window);

	if (!tcp_hdr(skb)->syn)
		nwin <<= tp->rx_opt.snd_wscale;

	if (tcp_may_update_window(tp, ack, ack_seq, nwin)) {
		flag |= FLAG_WIN_UPDATE;
		tp->snd_wl1 = ack_seq;
		if (tp->snd_wnd != nwin) {
			tp->snd_wnd = nwin;
			// The prediction word holds the window: rebuild it.
			tp->pred_flags = 0;
			tcp_fast_path_check(sk);
			if (nwin > tp->max_window) {
				tp->max_window = nwin;
				tcp_sync_mss(sk, inet_csk(sk)->icsk_pmtu_cookie);
			}
		}
	}
	tp->snd_una = ack;
	return flag;
}

// The zero-window probe: done when the send head fits the window now, else probe again later.
void tcp_ack_probe(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (!after(TCP_SKB_CB(tcp_send_head(sk))->end_seq, tp->snd_una + tp->snd_wnd)) {
		icsk->icsk_backoff = 0;
		tcp_in_clear_xmit_timer(sk);
	} else {
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, min(icsk->icsk_rto << icsk->icsk_backoff, TCP_RTO_MAX),
					  TCP_RTO_MAX);
	}
}

bool tcp_ack_is_dubious(const sock *sk, int flag)
{
	return !(flag & FLAG_NOT_DUP) || (flag & FLAG_CA_ALERT) || inet_csk(sk)->icsk_ca_state != TCP_CA_Open;
}

bool tcp_may_raise_cwnd(const sock *sk, int flag)
{
	const tcp_sock *tp = tcp_sk(sk);
	u8 state = inet_csk(sk)->icsk_ca_state;
	return (!(flag & FLAG_ECE) || tp->snd_cwnd < tp->snd_ssthresh) && state != TCP_CA_Recovery &&
	       state != TCP_CA_CWR;
}

void tcp_cong_avoid(sock *sk, u32 ack, u32 in_flight)
{
	inet_csk(sk)->icsk_ca_ops->cong_avoid(sk, ack, in_flight);
	tcp_sk(sk)->snd_cwnd_stamp = tcp_time_stamp;
}

// ---- SACK ----

// Whether the first block reports a duplicate (below the cumulative ACK, or inside the second
// block); a duplicate of data already forgotten still counts for undo.
bool tcp_check_dsack(sock *sk, const sk_buff *ack_skb, const u8 *sp, int num_sacks, u32 prior_snd_una)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 start_seq_0 = get_be32(sp), end_seq_0 = get_be32(sp + 4);
	bool dup_sack = false;

	if (before(start_seq_0, TCP_SKB_CB(ack_skb)->ack_seq)) {
		dup_sack = true;
		tp->rx_opt.sack_ok |= TCP_DSACK_SEEN;
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPDSACKRECV);
	} else if (num_sacks > 1) {
		u32 start_seq_1 = get_be32(sp + 8), end_seq_1 = get_be32(sp + 12);
		if (!after(end_seq_0, end_seq_1) && !before(start_seq_0, start_seq_1)) {
			dup_sack = true;
			tp->rx_opt.sack_ok |= TCP_DSACK_SEEN;
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPDSACKOFORECV);
		}
	}
	if (dup_sack && !after(end_seq_0, prior_snd_una) && after(end_seq_0, tp->undo_marker))
		tp->undo_retrans--;
	return dup_sack;
}

// A block must lie within what was sent; below snd_una only a D-SACK of the current recovery
// (at most one window back) is believed.
bool tcp_is_sackblock_valid(const tcp_sock *tp, bool is_dsack, u32 start_seq, u32 end_seq)
{
	if (after(end_seq, tp->snd_nxt) || !before(start_seq, end_seq))
		return false;
	if (!before(start_seq, tp->snd_nxt))
		return false;
	if (after(start_seq, tp->snd_una))
		return true;
	if (!is_dsack || !tp->undo_marker)
		return false;
	if (!after(end_seq, tp->snd_una))
		return false;
	if (!before(start_seq, tp->undo_marker))
		return true;
	if (!after(end_seq, tp->undo_marker))
		return false;
	return !before(start_seq, end_seq - tp->max_window);
}

// Marks a retransmission lost again, with the hints of the retransmit walk.
void tcp_skb_mark_lost_uncond_verify(tcp_sock *tp, sk_buff *skb)
{
	if (!tp->retransmit_skb_hint || before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->retransmit_skb_hint)->seq))
		tp->retransmit_skb_hint = skb;
	if (!tp->lost_out || after(TCP_SKB_CB(skb)->end_seq, tp->retransmit_high))
		tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;
	if (!(TCP_SKB_CB(skb)->sacked & (TCPCB_LOST | TCPCB_SACKED_ACKED))) {
		tp->lost_out += tcp_skb_pcount(skb);
		TCP_SKB_CB(skb)->sacked |= TCPCB_LOST;
	}
}

// A retransmission sent before data that is SACKed now was lost as well (FACK, in recovery).
void tcp_mark_lost_retrans(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 cnt = 0;
	u32 new_low_seq = tp->snd_nxt;
	u32 received_upto = tcp_highest_sack_seq(tp);

	if (!tcp_is_fack(tp) || !tp->retrans_out || !after(received_upto, tp->lost_retrans_low) ||
	    inet_csk(sk)->icsk_ca_state != TCP_CA_Recovery)
		return;

	for (sk_buff *skb = tcp_write_queue_head(sk); skb && skb != tcp_send_head(sk);
	     skb = next_in_queue(sk, skb)) {
		u32 ack_seq = TCP_SKB_CB(skb)->ack_seq;
		if (cnt == tp->retrans_out)
			break;
		if (!after(TCP_SKB_CB(skb)->end_seq, tp->snd_una))
			continue;
		if (!(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS))
			continue;
		if (after(received_upto, ack_seq)) {
			TCP_SKB_CB(skb)->sacked &= ~TCPCB_SACKED_RETRANS;
			tp->retrans_out -= tcp_skb_pcount(skb);
			tcp_skb_mark_lost_uncond_verify(tp, skb);
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPLOSTRETRANSMIT);
		} else {
			if (before(ack_seq, new_low_seq))
				new_low_seq = ack_seq;
			cnt += tcp_skb_pcount(skb);
		}
	}
	if (tp->retrans_out)
		tp->lost_retrans_low = new_low_seq;
}

// Whether the buffer lies within [start_seq, end_seq): 1 yes, 0 no, negative on a failed split.
// A multi-segment buffer the block covers in part is split at a whole number of segments first.
int tcp_match_skb_to_sack(sock *sk, sk_buff *skb, u32 start_seq, u32 end_seq)
{
	int in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq) && !before(end_seq, TCP_SKB_CB(skb)->end_seq);

	if (tcp_skb_pcount(skb) > 1 && !in_sack && after(TCP_SKB_CB(skb)->end_seq, start_seq)) {
		unsigned int mss = (unsigned int)tcp_skb_mss(skb);
		unsigned int pkt_len;

		in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq);
		if (!in_sack) {
			pkt_len = start_seq - TCP_SKB_CB(skb)->seq;
			if (pkt_len < mss)
				pkt_len = mss;
		} else {
			pkt_len = end_seq - TCP_SKB_CB(skb)->seq;
			if (pkt_len < mss)
				return -EINVAL;
		}
		// SACKed parts are whole segments.
		if (pkt_len > mss) {
			unsigned int new_len = (pkt_len / mss) * mss;
			if (!in_sack && new_len < pkt_len) {
				new_len += mss;
				if (new_len >= skb->len)
					return 0;
			}
			pkt_len = new_len;
		}
		int err = tcp_fragment(sk, skb, pkt_len, mss);
		if (err < 0)
			return err;
	}
	return in_sack;
}

// The tags of [start_seq, end_seq) (pcount segments, tagged `sacked` so far) once SACKed, with
// the counters and hints they move.
u8 tcp_sacktag_one(sock *sk, tcp_sacktag_state *state, u8 sacked, u32 start_seq, u32 end_seq, bool dup_sack,
		   int pcount)
{
	tcp_sock *tp = tcp_sk(sk);
	int fack_count = state->fack_count;

	if (dup_sack && (sacked & TCPCB_RETRANS)) {
		if (after(end_seq, tp->undo_marker))
			tp->undo_retrans--;
		if (sacked & TCPCB_SACKED_ACKED)
			state->reord = min(fack_count, state->reord);
	}

	// About to be freed by the cumulative ACK.
	if (!after(end_seq, tp->snd_una))
		return sacked;

	if (!(sacked & TCPCB_SACKED_ACKED)) {
		if (sacked & TCPCB_SACKED_RETRANS) {
			// A retransmission not marked lost may still be in flight.
			if (sacked & TCPCB_LOST) {
				sacked &= (u8)~(TCPCB_LOST | TCPCB_SACKED_RETRANS);
				tp->lost_out -= (u32)pcount;
				tp->retrans_out -= (u32)pcount;
			}
		} else {
			if (!(sacked & TCPCB_RETRANS)) {
				// Never retransmitted and SACKed below the highest SACK: reordering.
				if (before(start_seq, tcp_highest_sack_seq(tp)))
					state->reord = min(fack_count, state->reord);
				if (!after(end_seq, tp->frto_highmark))
					state->flag |= FLAG_ONLY_ORIG_SACKED;
			}
			if (sacked & TCPCB_LOST) {
				sacked &= (u8)~TCPCB_LOST;
				tp->lost_out -= (u32)pcount;
			}
		}

		sacked |= TCPCB_SACKED_ACKED;
		state->flag |= FLAG_DATA_SACKED;
		tp->sacked_out += (u32)pcount;
		fack_count += pcount;

		if (!tcp_is_fack(tp) && tp->lost_skb_hint && before(start_seq, TCP_SKB_CB(tp->lost_skb_hint)->seq))
			tp->lost_cnt_hint += pcount;
		if ((u32)fack_count > tp->fackets_out)
			tp->fackets_out = (u32)fack_count;
	}

	// A duplicate of a retransmission still counted in flight: it was not needed.
	if (dup_sack && (sacked & TCPCB_SACKED_RETRANS)) {
		sacked &= (u8)~TCPCB_SACKED_RETRANS;
		tp->retrans_out -= (u32)pcount;
	}
	return sacked;
}

bool skb_can_shift(const sk_buff *skb) { return !skb_headlen(skb) && skb_is_nonlinear(skb); }

bool sk_can_gso(const sock *sk)
{
	int feature = sk->sk_gso_type << 16;
	return (sk->sk_route_caps & feature) == feature;
}

// Moved `shifted` bytes (pcount segments) of skb into its SACKed predecessor: tags them, and
// frees skb when nothing is left of it (true).
bool tcp_shifted_skb(sock *sk, sk_buff *skb, tcp_sacktag_state *state, unsigned int pcount, int shifted, int mss,
		     bool dup_sack)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *prev = tcp_write_queue_prev(sk, skb);
	u32 start_seq = TCP_SKB_CB(skb)->seq;
	u32 end_seq = start_seq + (u32)shifted;

	// Tag the moved range before the sequence numbers move (prev is SACKed already).
	tcp_sacktag_one(sk, state, TCP_SKB_CB(skb)->sacked, start_seq, end_seq, dup_sack, (int)pcount);
	if (skb == tp->lost_skb_hint)
		tp->lost_cnt_hint += (int)pcount;

	TCP_SKB_CB(prev)->end_seq += (u32)shifted;
	TCP_SKB_CB(skb)->seq += (u32)shifted;

	skb_shinfo(prev)->gso_segs = (u16)(skb_shinfo(prev)->gso_segs + pcount);
	skb_shinfo(skb)->gso_segs = (u16)(skb_shinfo(skb)->gso_segs - pcount);
	if (!skb_shinfo(prev)->gso_size) {
		skb_shinfo(prev)->gso_size = (u16)mss;
		skb_shinfo(prev)->gso_type = (u16)sk->sk_gso_type;
	}
	if (skb_shinfo(skb)->gso_segs <= 1) {
		skb_shinfo(skb)->gso_size = 0;
		skb_shinfo(skb)->gso_type = 0;
	}

	// Both are acknowledged by the same cumulative ACK.
	TCP_SKB_CB(prev)->sacked |= (TCP_SKB_CB(skb)->sacked & TCPCB_EVER_RETRANS);

	if (skb->len > 0) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SACKSHIFTED);
		return false;
	}

	if (skb == tp->retransmit_skb_hint)
		tp->retransmit_skb_hint = prev;
	if (skb == tp->scoreboard_skb_hint)
		tp->scoreboard_skb_hint = prev;
	if (skb == tp->lost_skb_hint) {
		tp->lost_skb_hint = prev;
		tp->lost_cnt_hint -= (int)tcp_skb_pcount(prev);
	}
	TCP_SKB_CB(prev)->flags |= TCP_SKB_CB(skb)->flags;
	if (skb == tp->highest_sack)
		tcp_advance_highest_sack(sk, skb);
	tcp_free_write_skb(sk, skb);
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SACKMERGED);
	return true;
}

// Tries to move the SACKed part of skb into its predecessor: the buffer to go on from (prev
// after a shift, skb when nothing was to do), or null when shifting does not apply.
sk_buff *tcp_shift_skb_data(sock *sk, sk_buff *skb, tcp_sacktag_state *state, u32 start_seq, u32 end_seq,
			    bool dup_sack)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *prev;
	int mss;
	unsigned int pcount = 0;
	int len;

	if (!sk_can_gso(sk))
		goto fallback;
	// A retransmission or a lost buffer keeps its own tags: only a D-SACK moves it.
	if (!dup_sack && (TCP_SKB_CB(skb)->sacked & (TCPCB_LOST | TCPCB_SACKED_RETRANS)))
		goto fallback;
	if (!skb_can_shift(skb))
		goto fallback;
	if (!after(TCP_SKB_CB(skb)->end_seq, tp->snd_una))
		goto fallback;
	if (skb == tcp_write_queue_head(sk))
		goto fallback;
	prev = tcp_write_queue_prev(sk, skb);
	if ((TCP_SKB_CB(prev)->sacked & TCPCB_TAGBITS) != TCPCB_SACKED_ACKED)
		goto fallback;

	if (!after(start_seq, TCP_SKB_CB(skb)->seq) && !before(end_seq, TCP_SKB_CB(skb)->end_seq)) {
		len = (int)skb->len;
		pcount = tcp_skb_pcount(skb);
		mss = tcp_skb_seglen(skb);
		if (mss != tcp_skb_seglen(prev))
			goto fallback;
	} else {
		if (!after(TCP_SKB_CB(skb)->end_seq, start_seq))
			goto noop;
		if (tcp_skb_pcount(skb) <= 1)
			goto noop;
		// Only a head covered by the block moves.
		if (after(start_seq, TCP_SKB_CB(skb)->seq))
			goto fallback;
		len = (int)(end_seq - TCP_SKB_CB(skb)->seq);
		if (len < 0 || len > (int)skb->len)
			goto fallback;
		mss = tcp_skb_mss(skb);
		if (mss != tcp_skb_seglen(prev) || mss <= 0)
			goto fallback;
		if (len == mss) {
			pcount = 1;
		} else if (len < mss) {
			goto noop;
		} else {
			pcount = (unsigned int)(len / mss);
			len = (int)pcount * mss;
		}
	}

	if (!skb_shift(prev, skb, len))
		goto fallback;
	if (!tcp_shifted_skb(sk, skb, state, pcount, len, mss, dup_sack))
		goto out;

	// The hole is closed: the next SACKed buffer may join as well.
	if (prev == tcp_write_queue_tail(sk))
		goto out;
	skb = next_in_queue(sk, prev);
	if (!skb_can_shift(skb) || skb == tcp_send_head(sk) ||
	    (TCP_SKB_CB(skb)->sacked & TCPCB_TAGBITS) != TCPCB_SACKED_ACKED || mss != tcp_skb_seglen(skb))
		goto out;
	len = (int)skb->len;
	if (skb_shift(prev, skb, len)) {
		pcount += tcp_skb_pcount(skb);
		tcp_shifted_skb(sk, skb, state, tcp_skb_pcount(skb), len, mss, false);
	}

out:
	state->fack_count += (int)pcount;
	return prev;

noop:
	return skb;

fallback:
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SACKSHIFTFALLBACK);
	return nullptr;
}

sk_buff *tcp_sacktag_walk(sk_buff *skb, sock *sk, tcp_sack_block *next_dup, tcp_sacktag_state *state,
			  u32 start_seq, u32 end_seq, bool dup_sack_in)
{
	tcp_sock *tp = tcp_sk(sk);

	while (skb && skb != tcp_send_head(sk)) {
		int in_sack = 0;
		bool dup_sack = dup_sack_in;

		// The queue is in order: nothing further can match.
		if (!before(TCP_SKB_CB(skb)->seq, end_seq))
			break;

		if (next_dup && before(TCP_SKB_CB(skb)->seq, next_dup->end_seq)) {
			in_sack = tcp_match_skb_to_sack(sk, skb, next_dup->start_seq, next_dup->end_seq);
			if (in_sack > 0)
				dup_sack = true;
		}

		// Shifting may free this buffer and the next: go on from what it returns.
		if (in_sack <= 0) {
			sk_buff *tmp = tcp_shift_skb_data(sk, skb, state, start_seq, end_seq, dup_sack);
			if (tmp) {
				if (tmp != skb) {
					skb = next_in_queue(sk, tmp);
					continue;
				}
				in_sack = 0;
			} else {
				in_sack = tcp_match_skb_to_sack(sk, skb, start_seq, end_seq);
			}
		}

		if (in_sack < 0)
			break;

		if (in_sack) {
			TCP_SKB_CB(skb)->sacked = tcp_sacktag_one(sk, state, TCP_SKB_CB(skb)->sacked,
								  TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq,
								  dup_sack, (int)tcp_skb_pcount(skb));
			if (!before(TCP_SKB_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				tcp_advance_highest_sack(sk, skb);
		}

		state->fack_count += (int)tcp_skb_pcount(skb);
		skb = next_in_queue(sk, skb);
	}
	return skb;
}

// Passes the buffers that end at or before skip_to_seq, counting their segments.
sk_buff *tcp_sacktag_skip(sk_buff *skb, sock *sk, tcp_sacktag_state *state, u32 skip_to_seq)
{
	while (skb && skb != tcp_send_head(sk)) {
		if (after(TCP_SKB_CB(skb)->end_seq, skip_to_seq))
			break;
		state->fack_count += (int)tcp_skb_pcount(skb);
		skb = next_in_queue(sk, skb);
	}
	return skb;
}

sk_buff *tcp_maybe_skipping_dsack(sk_buff *skb, sock *sk, tcp_sack_block *next_dup, tcp_sacktag_state *state,
				  u32 skip_to_seq)
{
	if (!next_dup)
		return skb;
	if (before(next_dup->start_seq, skip_to_seq)) {
		skb = tcp_sacktag_skip(skb, sk, state, next_dup->start_seq);
		skb = tcp_sacktag_walk(skb, sk, nullptr, state, next_dup->start_seq, next_dup->end_seq, true);
	}
	return skb;
}

// The ACK's SACK blocks that are valid and above prior_snd_una, into sp; their count.
// *first_sack_index follows the first block (a D-SACK's place), -1 when it was refused.
int tcp_sack_blocks_read(sock *sk, const sk_buff *ack_skb, const u8 *sp_wire, int num_sacks, bool found_dup_sack,
			 u32 prior_snd_una, tcp_sack_block *sp, int *first_sack_index)
{
	tcp_sock *tp = tcp_sk(sk);
	int used_sacks = 0;
	for (int i = 0; i < num_sacks; i++) {
		bool dup_sack = !i && found_dup_sack;
		sp[used_sacks].start_seq = get_be32(sp_wire + 8 * i);
		sp[used_sacks].end_seq = get_be32(sp_wire + 8 * i + 4);

		if (!tcp_is_sackblock_valid(tp, dup_sack, sp[used_sacks].start_seq, sp[used_sacks].end_seq)) {
			int mib_idx;
			if (dup_sack) {
				mib_idx = tp->undo_marker ? QUORV_MIB_TCPDSACKIGNOREDOLD : QUORV_MIB_TCPDSACKIGNOREDNOUNDO;
			} else {
				// Old blocks of a reordered ACK are no fault of the peer.
				if (TCP_SKB_CB(ack_skb)->ack_seq != tp->snd_una && !after(sp[used_sacks].end_seq, tp->snd_una))
					continue;
				mib_idx = QUORV_MIB_TCPSACKDISCARD;
			}
			NET_INC_STATS_BH(sock_net(sk), mib_idx);
			if (i == 0)
				*first_sack_index = -1;
			continue;
		}
		if (!after(sp[used_sacks].end_seq, prior_snd_una))
			continue;
		used_sacks++;
	}
	return used_sacks;
}

// In sequence order, for one walk along the queue; *first_sack_index follows its block.
void tcp_sack_blocks_sort(tcp_sack_block *sp, int used_sacks, int *first_sack_index)
{
	for (int i = used_sacks - 1; i > 0; i--) {
		for (int j = 0; j < i; j++) {
			if (after(sp[j].start_seq, sp[j + 1].start_seq)) {
				tcp_sack_block tmp = sp[j];
				sp[j] = sp[j + 1];
				sp[j + 1] = tmp;
				if (j == *first_sack_index)
					*first_sack_index = j + 1;
			}
		}
	}
}

// The previous ACK's blocks are kept for the next: empty blocks first, then the ones used.
void tcp_sack_cache_store(tcp_sock *tp, const tcp_sack_block *sp, int used_sacks)
{
	int i;
	for (i = 0; i < TCP_NUM_SACKS - used_sacks; i++) {
		tp->recv_sack_cache[i].start_seq = 0;
		tp->recv_sack_cache[i].end_seq = 0;
	}
	for (int j = 0; j < used_sacks; j++)
		tp->recv_sack_cache[i++] = sp[j];
}

int tcp_sacktag_write_queue(sock *sk, const sk_buff *ack_skb, u32 prior_snd_una)
{
	tcp_sock *tp = tcp_sk(sk);
	const u8 *ptr = (const u8 *)tcp_hdr(ack_skb) + TCP_SKB_CB(ack_skb)->sacked;
	const u8 *sp_wire = ptr + 2;
	tcp_sack_block sp[TCP_NUM_SACKS];
	const int cache_size = TCP_NUM_SACKS;
	int cache;
	tcp_sacktag_state state;
	sk_buff *skb;
	int num_sacks = min(TCP_NUM_SACKS, (ptr[1] - TCPOLEN_SACK_BASE) >> 3);
	int first_sack_index = 0;
	bool found_dup_sack;
	int i;

	state.flag = 0;
	state.reord = (int)tp->packets_out;
	state.fack_count = 0;

	if (!tp->sacked_out) {
		if (WARN_ON(tp->fackets_out))
			tp->fackets_out = 0;
		tp->highest_sack = tcp_write_queue_head(sk);
	}

	found_dup_sack = tcp_check_dsack(sk, ack_skb, sp_wire, num_sacks, prior_snd_una);
	if (found_dup_sack)
		state.flag |= FLAG_DSACKING_ACK;

	// Too old to trust, but a fresh reordered ACK may still carry good blocks.
	if (before(TCP_SKB_CB(ack_skb)->ack_seq, prior_snd_una - tp->max_window))
		return 0;
	if (!tp->packets_out)
		return state.flag;

	int used_sacks = tcp_sack_blocks_read(sk, ack_skb, sp_wire, num_sacks, found_dup_sack, prior_snd_una, sp,
					      &first_sack_index);
	tcp_sack_blocks_sort(sp, used_sacks, &first_sack_index);

	skb = tcp_write_queue_head(sk);
	i = 0;

	if (!tp->sacked_out) {
		cache = cache_size;
	} else {
		cache = 0;
		while (cache < cache_size && !tp->recv_sack_cache[cache].start_seq && !tp->recv_sack_cache[cache].end_seq)
			cache++;
	}

	while (i < used_sacks) {
		u32 start_seq = sp[i].start_seq;
		u32 end_seq = sp[i].end_seq;
		bool dup_sack = found_dup_sack && i == first_sack_index;
		tcp_sack_block *next_dup = nullptr;

		if (found_dup_sack && i + 1 == first_sack_index)
			next_dup = &sp[i + 1];

		if (after(end_seq, tp->high_seq))
			state.flag |= FLAG_DATA_LOST;

		while (cache < cache_size && !before(start_seq, tp->recv_sack_cache[cache].end_seq))
			cache++;

		// What the previous ACK's blocks covered is tagged already.
		if (cache < cache_size && !dup_sack && after(end_seq, tp->recv_sack_cache[cache].start_seq)) {
			tcp_sack_block *c = &tp->recv_sack_cache[cache];
			if (before(start_seq, c->start_seq)) {
				skb = tcp_sacktag_skip(skb, sk, &state, start_seq);
				skb = tcp_sacktag_walk(skb, sk, next_dup, &state, start_seq, c->start_seq, dup_sack);
			}
			if (!after(end_seq, c->end_seq))
				goto advance_sp;
			skb = tcp_maybe_skipping_dsack(skb, sk, next_dup, &state, c->end_seq);
			if (tcp_highest_sack_seq(tp) == c->end_seq) {
				// The tail starts right at the highest SACK.
				skb = tp->highest_sack;
				if (!skb)
					break;
				state.fack_count = (int)tp->fackets_out;
				cache++;
				goto walk;
			}
			skb = tcp_sacktag_skip(skb, sk, &state, c->end_seq);
			cache++;
			continue;
		}

		if (!before(start_seq, tcp_highest_sack_seq(tp))) {
			skb = tp->highest_sack;
			if (!skb)
				break;
			state.fack_count = (int)tp->fackets_out;
		}
		skb = tcp_sacktag_skip(skb, sk, &state, start_seq);

walk:
		skb = tcp_sacktag_walk(skb, sk, next_dup, &state, start_seq, end_seq, dup_sack);

advance_sp:
		if (after(end_seq, tp->frto_highmark))
			state.flag &= ~FLAG_ONLY_ORIG_SACKED;
		i++;
	}

	tcp_sack_cache_store(tp, sp, used_sacks);
	tcp_mark_lost_retrans(sk);
	tcp_verify_left_out(tp);

	if (state.reord < (int)tp->fackets_out && (inet_csk(sk)->icsk_ca_state != TCP_CA_Loss || tp->undo_marker) &&
	    (!tp->frto_highmark || after(tp->snd_una, tp->frto_highmark)))
		tcp_update_reordering(sk, (int)tp->fackets_out - state.reord, 0);

	return state.flag;
}

}  // namespace

extern "C" {

void tcp_update_reordering(sock *sk, const int metric, const int ts)
{
	tcp_sock *tp = tcp_sk(sk);
	if (metric <= tp->reordering)
		return;
	tp->reordering = (u8)min(TCP_MAX_REORDERING, metric);
	int mib_idx;
	if (ts)
		mib_idx = QUORV_MIB_TCPTSREORDER;
	else if (tcp_is_reno(tp))
		mib_idx = QUORV_MIB_TCPRENOREORDER;
	else if (tcp_is_fack(tp))
		mib_idx = QUORV_MIB_TCPFACKREORDER;
	else
		mib_idx = QUORV_MIB_TCPSACKREORDER;
	NET_INC_STATS_BH(sock_net(sk), mib_idx);
	tcp_disable_fack(tp);
}

void tcp_check_reno_reordering(sock *sk, const int addend)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 holes = min(max(tp->lost_out, 1U), tp->packets_out);
	if (tp->sacked_out + holes > tp->packets_out) {
		tp->sacked_out = tp->packets_out - holes;
		tcp_update_reordering(sk, (int)tp->packets_out + addend, 0);
	}
}

void tcp_valid_rtt_meas(sock *sk, u32 seq_rtt)
{
	tcp_rtt_estimator(sk, seq_rtt);
	tcp_set_rto(sk);
	inet_csk(sk)->icsk_backoff = 0;
}

void tcp_ack_update_rtt(sock *sk, const int flag, s32 seq_rtt)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr) {
		// The echoed time stamp times the segment, retransmitted or not.
		tcp_valid_rtt_meas(sk, tcp_time_stamp - tp->rx_opt.rcv_tsecr);
	} else if (seq_rtt >= 0 && !(flag & FLAG_RETRANS_DATA_ACKED)) {
		tcp_valid_rtt_meas(sk, (u32)seq_rtt);
	}
}

int tcp_ack(sock *sk, sk_buff *skb, int flag)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	u32 prior_snd_una = tp->snd_una;
	u32 ack_seq = TCP_SKB_CB(skb)->seq;
	u32 ack = TCP_SKB_CB(skb)->ack_seq;
	bool frto_cwnd = false;

	if (before(ack, prior_snd_una)) {
		if (TCP_SKB_CB(skb)->sacked) {
			tcp_sacktag_write_queue(sk, skb, prior_snd_una);
			if (icsk->icsk_ca_state == TCP_CA_Open)
				tcp_try_keep_open(sk);
		}
		tcp_in_debug(sk, "Ack %u before %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
		return 0;
	}
	if (after(ack, tp->snd_nxt)) {
		tcp_in_debug(sk, "Ack %u after %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
		return -1;
	}

	if (after(ack, prior_snd_una))
		flag |= FLAG_SND_UNA_ADVANCED;

	if (sysctl_tcp_abc) {
		if (icsk->icsk_ca_state < TCP_CA_CWR)
			tp->bytes_acked += ack - prior_snd_una;
		else if (icsk->icsk_ca_state == TCP_CA_Loss)
			tp->bytes_acked += min(ack - prior_snd_una, tp->mss_cache);
	}

	u32 prior_fackets = tp->fackets_out;
	u32 prior_in_flight = tcp_packets_in_flight(tp);

	if (!(flag & FLAG_SLOWPATH) && after(ack, prior_snd_una)) {
		// A plain advance seen by header prediction: the window cannot have changed.
		tp->snd_wl1 = ack_seq;
		tp->snd_una = ack;
		flag |= FLAG_WIN_UPDATE;
		tcp_in_ca_event(sk, CA_EVENT_FAST_ACK);
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPHPACKS);
	} else {
		if (ack_seq != TCP_SKB_CB(skb)->end_seq)
			flag |= FLAG_DATA;
		else
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPPUREACKS);
		flag |= tcp_ack_update_window(sk, skb, ack, ack_seq);
		if (TCP_SKB_CB(skb)->sacked)
			flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una);
		const tcphdr *th = tcp_hdr(skb);
		if (th->ece && !th->syn && (tp->ecn_flags & TCP_ECN_OK))
			flag |= FLAG_ECE;
		tcp_in_ca_event(sk, CA_EVENT_SLOW_ACK);
	}

	sk->sk_err_soft = 0;
	icsk->icsk_probes_out = 0;
	tp->rcv_tstamp = tcp_time_stamp;

	u32 prior_packets = tp->packets_out;
	if (!prior_packets) {
		if (tcp_send_head(sk))
			tcp_ack_probe(sk);
		return 1;
	}

	flag |= tcp_clean_rtx_queue(sk, prior_fackets, prior_snd_una);

	if (tp->frto_counter)
		frto_cwnd = tcp_process_frto(sk, flag) != 0;
	if (before(tp->frto_highmark, tp->snd_una))
		tp->frto_highmark = 0;

	if (tcp_ack_is_dubious(sk, flag)) {
		if ((flag & FLAG_DATA_ACKED) && !frto_cwnd && tcp_may_raise_cwnd(sk, flag))
			tcp_cong_avoid(sk, ack, prior_in_flight);
		tcp_fastretrans_alert(sk, (int)(prior_packets - tp->packets_out), flag);
	} else if ((flag & FLAG_DATA_ACKED) && !frto_cwnd) {
		tcp_cong_avoid(sk, ack, prior_in_flight);
	}

	if ((flag & FLAG_FORWARD_PROGRESS) || !(flag & FLAG_NOT_DUP))
		tcp_in_dst_confirm(sk);
	return 1;
}

}  // extern "C"
