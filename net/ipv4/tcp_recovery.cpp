// What ACKs and timeouts mean for the congestion state: fast retransmit and loss marking,
// F-RTO, rate halving, undo of needless reductions, the Loss state; and the per-destination
// metrics kept in the route across connections.
#include <quorv/dst.h>
#include <quorv/beancounter.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/snmp.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/neighbour.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/tcp.h>

namespace {

bool tcp_metric_locked(const dst_entry *dst, int metric)
{
	return dst_metric(dst, RTAX_LOCK) & (1u << metric);
}

void tcp_metric_set(dst_entry *dst, int metric, u32 val) { dst->metrics[metric - 1] = val; }

// The neighbour of the route answered: no need to probe it.
void tcp_route_confirm(dst_entry *dst)
{
	if (dst && dst->neighbour)
		dst->neighbour->confirmed = jiffies;
}

// Milliseconds to ticks, rounding up.
u32 tcp_ms_to_ticks(u32 ms) { return (ms * HZ + 999) / 1000; }
// Ticks to milliseconds (RTT metrics are kept in milliseconds: four per tick at 250 Hz).
u32 tcp_ticks_to_ms(u32 ticks) { return ticks * (1000 / HZ); }

void tcp_moderate_cwnd(tcp_sock *tp)
{
	tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + tcp_max_burst(tp));
	tp->snd_cwnd_stamp = tcp_time_stamp;
}

void tcp_add_reno_sack(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->sacked_out++;
	tcp_check_reno_reordering(sk, 0);
	tcp_verify_left_out(tp);
}

void tcp_reset_reno_sack(tcp_sock *tp) { tp->sacked_out = 0; }

void tcp_clear_all_retrans_hints_local(tcp_sock *tp)
{
	tp->lost_skb_hint = nullptr;
	tp->scoreboard_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
}

void tcp_skb_mark_lost(tcp_sock *tp, sk_buff *skb)
{
	if (!(TCP_SKB_CB(skb)->sacked & (TCPCB_LOST | TCPCB_SACKED_ACKED))) {
		// Move the retransmit hint and the end of the region to resend.
		if (!tp->retransmit_skb_hint ||
		    before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->retransmit_skb_hint)->seq))
			tp->retransmit_skb_hint = skb;
		if (!tp->lost_out || after(TCP_SKB_CB(skb)->end_seq, tp->retransmit_high))
			tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;

		tp->lost_out += tcp_skb_pcount(skb);
		TCP_SKB_CB(skb)->sacked |= TCPCB_LOST;
	}
}

// Tags lost, with retransmit_high at its end, a buffer the walker decided to resend.
void tcp_skb_mark_lost_uncond_verify(tcp_sock *tp, sk_buff *skb)
{
	if (!tp->retransmit_skb_hint ||
	    before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->retransmit_skb_hint)->seq))
		tp->retransmit_skb_hint = skb;
	if (!tp->lost_out || after(TCP_SKB_CB(skb)->end_seq, tp->retransmit_high))
		tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;

	if (!(TCP_SKB_CB(skb)->sacked & (TCPCB_LOST | TCPCB_SACKED_ACKED))) {
		tp->lost_out += tcp_skb_pcount(skb);
		TCP_SKB_CB(skb)->sacked |= TCPCB_LOST;
	}
}

// Marks the first packets segments lost (counted as this connection counts them).
void tcp_mark_head_lost(sock *sk, int packets)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;
	int cnt, oldcnt;
	int err;
	unsigned int mss;

	WARN_ON(packets > (int)tp->packets_out);
	if (tp->lost_skb_hint) {
		skb = tp->lost_skb_hint;
		cnt = tp->lost_cnt_hint;
	} else {
		skb = tcp_write_queue_head(sk);
		cnt = 0;
	}

	for (; skb && !tcp_skb_is_queue_end(sk, skb) && skb != tcp_send_head(sk); skb = skb->next) {
		tp->lost_skb_hint = skb;
		tp->lost_cnt_hint = cnt;

		if (after(TCP_SKB_CB(skb)->end_seq, tp->high_seq))
			break;

		oldcnt = cnt;
		if (tcp_is_fack(tp) || tcp_is_reno(tp) || (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
			cnt += tcp_skb_pcount(skb);

		if (cnt > packets) {
			if (tcp_is_sack(tp) || oldcnt >= packets)
				break;

			// Reno: split so that exactly the missing segments stay in front.
			mss = skb_shinfo(skb)->gso_size;
			err = tcp_fragment(sk, skb, (packets - oldcnt) * mss, mss);
			if (err < 0)
				break;
			cnt = packets;
		}

		tcp_skb_mark_lost(tp, skb);
	}
	tcp_verify_left_out(tp);
}

// Has the head waited longer than an RTO since it was sent?
bool tcp_skb_timedout(sock *sk, sk_buff *skb)
{
	return (s32)(tcp_time_stamp - TCP_SKB_CB(skb)->when) > (s32)inet_csk(sk)->icsk_rto;
}

bool tcp_head_timedout(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	return tp->packets_out && tcp_skb_timedout(sk, tcp_write_queue_head(sk));
}

int tcp_dupack_heurestics(tcp_sock *tp) { return tcp_is_fack(tp) ? tp->fackets_out : tp->sacked_out + 1; }

bool tcp_time_to_recover(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 packets_out;

	// F-RTO decides by itself.
	if (tp->frto_counter)
		return false;

	if (tp->lost_out)
		return true;

	if (tcp_dupack_heurestics(tp) > (int)tp->reordering)
		return true;

	if (tcp_is_fack(tp) && tcp_head_timedout(sk))
		return true;

	// Too few segments out to ever see enough duplicates: recover on half of them SACKed.
	packets_out = tp->packets_out;
	if (packets_out <= tp->reordering &&
	    tp->sacked_out >= max_t(u32, packets_out / 2, sysctl_tcp_reordering) && !tcp_may_send_now(sk))
		return true;

	return false;
}

void tcp_timeout_skbs(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;

	if (!tcp_is_fack(tp) || !tcp_head_timedout(sk))
		return;

	skb = tp->scoreboard_skb_hint;
	if (tp->scoreboard_skb_hint == nullptr)
		skb = tcp_write_queue_head(sk);

	for (; skb && !tcp_skb_is_queue_end(sk, skb) && skb != tcp_send_head(sk); skb = skb->next) {
		if (!tcp_skb_timedout(sk, skb))
			break;
		tcp_skb_mark_lost(tp, skb);
	}

	tp->scoreboard_skb_hint = skb;
	tcp_verify_left_out(tp);
}

void tcp_update_scoreboard(sock *sk, int fast_rexmit)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tcp_is_reno(tp)) {
		tcp_mark_head_lost(sk, 1);
	} else if (tcp_is_fack(tp)) {
		int lost = tp->fackets_out - tp->reordering;
		if (lost <= 0)
			lost = 1;
		tcp_mark_head_lost(sk, lost);
	} else {
		int sacked_upto = tp->sacked_out - tp->reordering;
		if (sacked_upto < fast_rexmit)
			sacked_upto = fast_rexmit;
		tcp_mark_head_lost(sk, sacked_upto);
	}
	tcp_timeout_skbs(sk);
}

// Rate halving: one segment less on every second ACK that shows progress.
void tcp_cwnd_down(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	int decr = tp->snd_cwnd_cnt + 1;

	if ((flag & (FLAG_ANY_PROGRESS | FLAG_DSACKING_ACK)) ||
	    (tcp_is_reno(tp) && !(flag & FLAG_NOT_DUP))) {
		tp->snd_cwnd_cnt = decr & 1;
		decr >>= 1;

		if (decr && tp->snd_cwnd > tcp_cwnd_min(sk))
			tp->snd_cwnd -= decr;

		tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + 1);
		tp->snd_cwnd_stamp = tcp_time_stamp;
	}
}

// Was the ACK for the original, delayed, rather than for the retransmission?
bool tcp_packet_delayed(tcp_sock *tp)
{
	return !tp->retrans_stamp ||
	       (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr && before(tp->rx_opt.rcv_tsecr, tp->retrans_stamp));
}

void tcp_undo_cwr(sock *sk, bool undo)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tp->prior_ssthresh) {
		const inet_connection_sock *icsk = inet_csk(sk);

		if (icsk->icsk_ca_ops->undo_cwnd)
			tp->snd_cwnd = icsk->icsk_ca_ops->undo_cwnd(sk);
		else
			tp->snd_cwnd = max(tp->snd_cwnd, tp->snd_ssthresh << 1);

		if (undo && tp->prior_ssthresh > tp->snd_ssthresh) {
			tp->snd_ssthresh = tp->prior_ssthresh;
			tp->ecn_flags &= ~TCP_ECN_DEMAND_CWR;
		}
	} else {
		tp->snd_cwnd = max(tp->snd_cwnd, tp->snd_ssthresh);
	}
	tcp_moderate_cwnd(tp);
	tp->snd_cwnd_stamp = tcp_time_stamp;
}

bool tcp_may_undo(tcp_sock *tp) { return tp->undo_marker && (!tp->undo_retrans || tcp_packet_delayed(tp)); }

// Full undo at the end of recovery or loss: true while Reno must stay to avoid a false retransmit.
bool tcp_try_undo_recovery(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tcp_may_undo(tp)) {
		int mib_idx;

		tcp_undo_cwr(sk, true);
		if (inet_csk(sk)->icsk_ca_state == TCP_CA_Loss)
			mib_idx = QUORV_MIB_TCPLOSSUNDO;
		else
			mib_idx = QUORV_MIB_TCPFULLUNDO;

		NET_INC_STATS_BH(sock_net(sk), mib_idx);
		tp->undo_marker = 0;
	}
	if (tp->snd_una == tp->high_seq && tcp_is_reno(tp)) {
		// Hold the state until something above high_seq is acknowledged.
		tcp_moderate_cwnd(tp);
		return true;
	}
	tcp_set_ca_state(sk, TCP_CA_Open);
	return false;
}

void tcp_try_undo_dsack(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tp->undo_marker && !tp->undo_retrans) {
		tcp_undo_cwr(sk, true);
		tp->undo_marker = 0;
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPDSACKUNDO);
	}
}

// Partial ACK in Recovery: true when the recovery failed (more loss to mark).
bool tcp_try_undo_partial(sock *sk, int acked)
{
	tcp_sock *tp = tcp_sk(sk);
	bool failed = tcp_is_reno(tp) || (tcp_fackets_out(tp) > tp->reordering);

	if (tcp_may_undo(tp)) {
		if (tp->retrans_out == 0)
			tp->retrans_stamp = 0;

		tcp_update_reordering(sk, tcp_fackets_out(tp) + acked, 1);

		tcp_undo_cwr(sk, false);
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPPARTIALUNDO);

		failed = false;
	}
	return failed;
}

bool tcp_try_undo_loss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tcp_may_undo(tp)) {
		sk_buff *skb;
		tcp_for_write_queue(skb, sk) {
			if (skb == tcp_send_head(sk))
				break;
			TCP_SKB_CB(skb)->sacked &= ~TCPCB_LOST;
		}

		tcp_clear_all_retrans_hints_local(tp);

		tp->lost_out = 0;
		tcp_undo_cwr(sk, true);
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPLOSSUNDO);
		inet_csk(sk)->icsk_retransmits = 0;
		tp->undo_marker = 0;
		if (tcp_is_sack(tp))
			tcp_set_ca_state(sk, TCP_CA_Open);
		return true;
	}
	return false;
}

void tcp_complete_cwr(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->snd_cwnd = min(tp->snd_cwnd, tp->snd_ssthresh);
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tcp_ca_event(sk, CA_EVENT_COMPLETE_CWR);
}

void tcp_try_to_open(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);

	tcp_verify_left_out(tp);

	if (!tp->frto_counter && tp->retrans_out == 0)
		tp->retrans_stamp = 0;

	if (flag & FLAG_ECE)
		tcp_enter_cwr(sk, 1);

	if (inet_csk(sk)->icsk_ca_state != TCP_CA_CWR) {
		tcp_try_keep_open(sk);
		tcp_moderate_cwnd(tp);
	} else {
		tcp_cwnd_down(sk, flag);
	}
}

void tcp_mtup_probe_failed(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);

	icsk->icsk_mtup.search_high = icsk->icsk_mtup.probe_size - 1;
	icsk->icsk_mtup.probe_size = 0;
}

// A reset of the RTT estimate to the initial RTO (no time stamp to measure with).
// The least RTO: the route's locked metric (milliseconds), else 200 ms.
u32 tcp_metrics_rto_min(sock *sk)
{
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	if (dst && tcp_metric_locked(dst, RTAX_RTO_MIN))
		return tcp_ms_to_ticks(dst_metric(dst, RTAX_RTO_MIN));
	return TCP_RTO_MIN;
}

void tcp_init_metrics_reset(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	if (!tp->rx_opt.saw_tstamp && tp->srtt) {
		tp->srtt = 0;
		tp->mdev = tp->mdev_max = tp->rttvar = TCP_TIMEOUT_INIT;
		inet_csk(sk)->icsk_rto = TCP_TIMEOUT_INIT;
	}
}

// Frees F-RTO's hold on the queue and goes to Loss, letting allowed_segments new ones out.
void tcp_enter_frto_loss(sock *sk, int allowed_segments, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;

	tp->lost_out = 0;
	tp->retrans_out = 0;
	if (tcp_is_reno(tp))
		tcp_reset_reno_sack(tp);

	tcp_for_write_queue(skb, sk) {
		if (skb == tcp_send_head(sk))
			break;

		TCP_SKB_CB(skb)->sacked &= ~TCPCB_LOST;
		// The head keeps its retransmission counted when no data was acknowledged.
		if ((tp->frto_counter == 1) && !(flag & FLAG_DATA_ACKED)) {
			if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS)
				tp->retrans_out += tcp_skb_pcount(skb);
			flag |= FLAG_DATA_ACKED;
		} else {
			if (TCP_SKB_CB(skb)->sacked & TCPCB_RETRANS)
				tp->undo_marker = 0;
			TCP_SKB_CB(skb)->sacked &= ~TCPCB_SACKED_RETRANS;
		}

		if (!(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
			tcp_skb_mark_lost_uncond_verify(tp, skb);
	}
	tcp_verify_left_out(tp);

	tp->snd_cwnd = tcp_packets_in_flight(tp) + allowed_segments;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->frto_counter = 0;
	tp->bytes_acked = 0;

	tp->reordering = min_t(unsigned int, tp->reordering, sysctl_tcp_reordering);
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
	TCP_ECN_queue_cwr(tp);

	tcp_clear_all_retrans_hints_local(tp);
}

void tcp_conservative_spur_to_response(tcp_sock *tp)
{
	tp->snd_cwnd = min(tp->snd_cwnd, tp->snd_ssthresh);
	tp->snd_cwnd_cnt = 0;
	tp->bytes_acked = 0;
	TCP_ECN_queue_cwr(tp);
	tcp_moderate_cwnd(tp);
}

void tcp_ratehalving_spur_to_response(sock *sk) { tcp_enter_cwr(sk, 0); }

void tcp_undo_spur_to_response(sock *sk, int flag)
{
	if (flag & FLAG_ECE)
		tcp_ratehalving_spur_to_response(sk);
	else
		tcp_undo_cwr(sk, true);
}

// The receiver dropped data it had SACKed: resend from the head after an RTO-like reset.
bool tcp_check_sack_reneging(sock *sk, int flag)
{
	if (!(flag & FLAG_SACK_RENEGING))
		return false;

	inet_connection_sock *icsk = inet_csk(sk);
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPSACKRENEGING);

	tcp_enter_loss(sk, 1);
	icsk->icsk_retransmits++;
	tcp_retransmit_skb(sk, tcp_write_queue_head(sk));
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
	return true;
}

}  // namespace

extern "C" {

void tcp_set_ca_state(sock *sk, const u8 ca_state)
{
	inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_ca_ops->set_state)
		icsk->icsk_ca_ops->set_state(sk, ca_state);
	icsk->icsk_ca_state = ca_state;
}

void tcp_clear_retrans(tcp_sock *tp)
{
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = 0;
	tp->fackets_out = 0;
	tp->sacked_out = 0;
}

u32 tcp_init_cwnd(tcp_sock *tp, dst_entry *dst)
{
	u32 cwnd = (dst ? dst_metric(dst, RTAX_INITCWND) : 0);

	if (!cwnd) {
		if (tp->mss_cache > 1460)
			cwnd = 2;
		else
			cwnd = (tp->mss_cache > 1095) ? 3 : 4;
	}
	return min_t(u32, cwnd, tp->snd_cwnd_clamp);
}

void tcp_enter_cwr(sock *sk, const int set_ssthresh)
{
	tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);

	tp->prior_ssthresh = 0;
	tp->bytes_acked = 0;
	if (icsk->icsk_ca_state < TCP_CA_CWR) {
		tp->undo_marker = 0;
		if (set_ssthresh)
			tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
		tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + 1U);
		tp->snd_cwnd_cnt = 0;
		tp->high_seq = tp->snd_nxt;
		tp->snd_cwnd_stamp = tcp_time_stamp;
		TCP_ECN_queue_cwr(tp);

		tcp_set_ca_state(sk, TCP_CA_CWR);
	}
}

int tcp_use_frto(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	sk_buff *skb;

	if (!sysctl_tcp_frto)
		return 0;

	// A probe outstanding: the timeout may be its loss.
	if (icsk->icsk_mtup.probe_size)
		return 0;

	if (tcp_is_sackfrto(tp))
		return 1;

	// Basic F-RTO: no retransmission beyond the head may be in flight.
	if (tp->retrans_out > 1)
		return 0;

	skb = tcp_write_queue_head(sk);
	if (tcp_skb_is_last(sk, skb))
		return 1;
	skb = tcp_write_queue_next(sk, skb);
	tcp_for_write_queue_from(skb, sk) {
		if (skb == tcp_send_head(sk))
			break;
		if (TCP_SKB_CB(skb)->sacked & TCPCB_RETRANS)
			return 0;
		// Only what lies before the first unSACKed buffer matters.
		if (!(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
			break;
	}
	return 1;
}

void tcp_enter_frto(sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;

	if ((!tp->frto_counter && icsk->icsk_ca_state <= TCP_CA_Disorder) || tp->snd_una == tp->high_seq ||
	    ((icsk->icsk_ca_state == TCP_CA_Loss || tp->frto_counter) && !icsk->icsk_retransmits)) {
		tp->prior_ssthresh = tcp_current_ssthresh(sk);
		// A second RTO during F-RTO: count the window as two for the new threshold.
		if (tp->frto_counter) {
			u32 stored_cwnd = tp->snd_cwnd;
			tp->snd_cwnd = 2;
			tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
			tp->snd_cwnd = stored_cwnd;
		} else {
			tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
		}
		tcp_ca_event(sk, CA_EVENT_FRTO);
	}

	tp->undo_marker = tp->snd_una;
	tp->undo_retrans = 0;

	skb = tcp_write_queue_head(sk);
	if (TCP_SKB_CB(skb)->sacked & TCPCB_RETRANS)
		tp->undo_marker = 0;
	if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS) {
		TCP_SKB_CB(skb)->sacked &= ~TCPCB_SACKED_RETRANS;
		tp->retrans_out -= tcp_skb_pcount(skb);
	}
	tcp_verify_left_out(tp);

	tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + 1U);

	// The SACK variant keeps the old mark while the earlier recovery is still unfinished.
	if (tcp_is_sackfrto(tp) && (tp->frto_counter || ((1 << icsk->icsk_ca_state) & ((1 << TCP_CA_Recovery) | (1 << TCP_CA_Loss)))) &&
	    after(tp->high_seq, tp->snd_una)) {
		tp->frto_highmark = tp->high_seq;
	} else {
		tp->frto_highmark = tp->snd_nxt;
	}
	tcp_set_ca_state(sk, TCP_CA_Disorder);
	tp->high_seq = tp->snd_nxt;
	tp->frto_counter = 1;
}

int tcp_process_frto(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);

	tcp_verify_left_out(tp);

	if (flag & FLAG_DATA_ACKED)
		inet_csk(sk)->icsk_retransmits = 0;

	if ((flag & FLAG_NONHEAD_RETRANS_ACKED) || ((tp->frto_counter >= 2) && (flag & FLAG_RETRANS_DATA_ACKED)))
		tp->undo_marker = 0;

	if (!before(tp->snd_una, tp->frto_highmark)) {
		tcp_enter_frto_loss(sk, (tp->frto_counter == 1 ? 2 : 3), flag);
		return 1;
	}

	if (!tcp_is_sackfrto(tp)) {
		// Basic: a window update without progress says nothing.
		if (!(flag & FLAG_ANY_PROGRESS) && (flag & FLAG_NOT_DUP))
			return 1;

		if (!(flag & FLAG_DATA_ACKED)) {
			tcp_enter_frto_loss(sk, (tp->frto_counter == 1 ? 0 : 3), flag);
			return 1;
		}
	} else {
		if (!(flag & FLAG_DATA_ACKED) && (tp->frto_counter == 1)) {
			// Prevent sending of new data.
			tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp));
			return 1;
		}

		if ((tp->frto_counter >= 2) &&
		    (!(flag & FLAG_FORWARD_PROGRESS) || ((flag & FLAG_DATA_SACKED) && !(flag & FLAG_ONLY_ORIG_SACKED)))) {
			// A duplicate, or SACKs of retransmitted data: the timeout was real.
			if (!(flag & FLAG_FORWARD_PROGRESS) && (flag & FLAG_NOT_DUP))
				return 1;

			tcp_enter_frto_loss(sk, 3, flag);
			return 1;
		}
	}

	if (tp->frto_counter == 1) {
		// Two new segments may go, to see whether the next ACK also advances.
		tp->snd_cwnd = tcp_packets_in_flight(tp) + 2;
		tp->frto_counter = 2;

		if (!tcp_may_send_now(sk))
			tcp_enter_frto_loss(sk, 2, flag);

		return 1;
	} else {
		switch (sysctl_tcp_frto_response) {
		case 2:
			tcp_undo_spur_to_response(sk, flag);
			break;
		case 1:
			tcp_conservative_spur_to_response(tp);
			break;
		default:
			tcp_ratehalving_spur_to_response(sk);
			break;
		}
		tp->frto_counter = 0;
		tp->undo_marker = 0;
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPSPURIOUSRTOS);
	}
	return 0;
}

void tcp_try_keep_open(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	int state = TCP_CA_Open;

	if (tcp_left_out(tp) || tp->retrans_out || tp->undo_marker)
		state = TCP_CA_Disorder;

	if (inet_csk(sk)->icsk_ca_state != state) {
		tcp_set_ca_state(sk, state);
		tp->high_seq = tp->snd_nxt;
	}
}

void tcp_mtup_probe_success(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	// The larger segments carry more per cwnd unit: keep the byte rate.
	tp->prior_ssthresh = tcp_current_ssthresh(sk);
	tp->snd_cwnd = tp->snd_cwnd * tcp_mss_to_mtu(sk, tp->mss_cache) / icsk->icsk_mtup.probe_size;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp;
	// A segment count: it belongs in the send threshold, not the receive-window ceiling.
	tp->snd_ssthresh = tcp_current_ssthresh(sk);

	icsk->icsk_mtup.search_low = icsk->icsk_mtup.probe_size;
	icsk->icsk_mtup.probe_size = 0;
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
}

void tcp_simple_retransmit(sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;
	unsigned int mss = tcp_current_mss(sk);
	u32 prior_lost = tp->lost_out;

	tcp_for_write_queue(skb, sk) {
		if (skb == tcp_send_head(sk))
			break;
		if (tcp_skb_seglen(skb) > mss && !(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)) {
			if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS) {
				TCP_SKB_CB(skb)->sacked &= ~TCPCB_SACKED_RETRANS;
				tp->retrans_out -= tcp_skb_pcount(skb);
			}
			tcp_skb_mark_lost_uncond_verify(tp, skb);
		}
	}

	tcp_clear_retrans_hints_partial(tp);

	if (prior_lost == tp->lost_out)
		return;

	if (tcp_is_reno(tp))
		tcp_limit_reno_sacked(tp);

	tcp_verify_left_out(tp);

	// Not a congestion loss: no window reduction, but the state must allow resending.
	if (icsk->icsk_ca_state != TCP_CA_Loss) {
		tp->high_seq = tp->snd_nxt;
		tp->snd_ssthresh = tcp_current_ssthresh(sk);
		tp->prior_ssthresh = 0;
		tp->undo_marker = 0;
		tcp_set_ca_state(sk, TCP_CA_Loss);
	}
	tcp_xmit_retransmit_queue(sk);
}

void tcp_enter_loss(sock *sk, int how)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;

	// Reduce the threshold once per loss episode.
	if (icsk->icsk_ca_state <= TCP_CA_Disorder || tp->snd_una == tp->high_seq ||
	    (icsk->icsk_ca_state == TCP_CA_Loss && !icsk->icsk_retransmits)) {
		tp->prior_ssthresh = tcp_current_ssthresh(sk);
		tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
		tcp_ca_event(sk, CA_EVENT_LOSS);
	}
	tp->snd_cwnd = 1;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp;

	tp->bytes_acked = 0;
	tcp_clear_retrans_partial(tp);

	if (tcp_is_reno(tp))
		tcp_reset_reno_sack(tp);

	if (!how) {
		// Push the undo marker only for a plain timeout.
		tp->undo_marker = tp->snd_una;
	} else {
		tp->sacked_out = 0;
		tp->fackets_out = 0;
	}
	tcp_clear_all_retrans_hints_local(tp);

	tcp_for_write_queue(skb, sk) {
		if (skb == tcp_send_head(sk))
			break;

		if (TCP_SKB_CB(skb)->sacked & TCPCB_RETRANS)
			tp->undo_marker = 0;
		TCP_SKB_CB(skb)->sacked &= (~TCPCB_TAGBITS) | TCPCB_SACKED_ACKED;
		if (!(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED) || how) {
			TCP_SKB_CB(skb)->sacked &= ~TCPCB_SACKED_ACKED;
			TCP_SKB_CB(skb)->sacked |= TCPCB_LOST;
			tp->lost_out += tcp_skb_pcount(skb);
			tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;
		}
	}
	tcp_verify_left_out(tp);

	tp->reordering = min_t(unsigned int, tp->reordering, sysctl_tcp_reordering);
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
	TCP_ECN_queue_cwr(tp);
	// Any F-RTO running is over.
	tp->frto_counter = 0;
}

void tcp_fastretrans_alert(sock *sk, int pkts_acked, int flag)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int is_dupack = !(flag & (FLAG_SND_UNA_ADVANCED | FLAG_NOT_DUP));
	int do_lost = is_dupack || ((flag & FLAG_DATA_SACKED) && (tcp_fackets_out(tp) > tp->reordering));
	int fast_rexmit = 0;

	if (WARN_ON(!tp->packets_out && tp->sacked_out))
		tp->sacked_out = 0;
	if (WARN_ON(!tp->sacked_out && tp->fackets_out))
		tp->fackets_out = 0;

	// The peer saw congestion: no undo of what follows.
	if (flag & FLAG_ECE)
		tp->prior_ssthresh = 0;

	// The receiver discarded what it SACKed: start over from the head.
	if (tcp_check_sack_reneging(sk, flag))
		return;

	// Losses beyond high_seq seen through FACK.
	if (tcp_is_fack(tp) && (flag & FLAG_DATA_LOST) && before(tp->snd_una, tp->high_seq) &&
	    icsk->icsk_ca_state != TCP_CA_Open && tp->fackets_out > tp->reordering) {
		tcp_mark_head_lost(sk, tp->fackets_out - tp->reordering);
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPLOSS);
	}

	tcp_verify_left_out(tp);

	// The exit of the current state.
	if (icsk->icsk_ca_state == TCP_CA_Open) {
		WARN_ON(tp->retrans_out != 0);
		tp->retrans_stamp = 0;
	} else if (!before(tp->snd_una, tp->high_seq)) {
		switch (icsk->icsk_ca_state) {
		case TCP_CA_Loss:
			icsk->icsk_retransmits = 0;
			if (tcp_try_undo_recovery(sk))
				return;
			break;

		case TCP_CA_CWR:
			// Complete when something beyond the reduction point was acknowledged.
			if (tp->snd_una != tp->high_seq) {
				tcp_complete_cwr(sk);
				tcp_set_ca_state(sk, TCP_CA_Open);
			}
			break;

		case TCP_CA_Disorder:
			tcp_try_undo_dsack(sk);
			if (!tp->undo_marker ||
			    // Hold Disorder one more ACK for a possible D-SACK.
			    tcp_is_reno(tp) || tp->snd_una != tp->high_seq) {
				tp->undo_marker = 0;
				tcp_set_ca_state(sk, TCP_CA_Open);
			}
			break;

		case TCP_CA_Recovery:
			if (tcp_is_reno(tp))
				tcp_reset_reno_sack(tp);
			if (tcp_try_undo_recovery(sk))
				return;
			tcp_complete_cwr(sk);
			break;
		}
	}

	// The current state.
	switch (icsk->icsk_ca_state) {
	case TCP_CA_Recovery:
		if (!(flag & FLAG_SND_UNA_ADVANCED)) {
			if (tcp_is_reno(tp) && is_dupack)
				tcp_add_reno_sack(sk);
		} else {
			do_lost = tcp_try_undo_partial(sk, pkts_acked);
		}
		break;
	case TCP_CA_Loss:
		if (flag & FLAG_DATA_ACKED)
			icsk->icsk_retransmits = 0;
		if (tcp_is_reno(tp) && (flag & FLAG_SND_UNA_ADVANCED))
			tcp_reset_reno_sack(tp);
		if (!tcp_try_undo_loss(sk)) {
			tcp_moderate_cwnd(tp);
			tcp_xmit_retransmit_queue(sk);
			return;
		}
		if (icsk->icsk_ca_state != TCP_CA_Open)
			return;
		[[fallthrough]];
	default:
		if (tcp_is_reno(tp)) {
			if (flag & FLAG_SND_UNA_ADVANCED)
				tcp_reset_reno_sack(tp);
			if (is_dupack)
				tcp_add_reno_sack(sk);
		}

		if (icsk->icsk_ca_state == TCP_CA_Disorder)
			tcp_try_undo_dsack(sk);

		if (!tcp_time_to_recover(sk)) {
			tcp_try_to_open(sk, flag);
			return;
		}

		// A lost MTU probe: the larger size does not pass.
		if (icsk->icsk_ca_state < TCP_CA_CWR && icsk->icsk_mtup.probe_size &&
		    tp->snd_una == tp->mtu_probe.probe_seq_start) {
			tcp_mtup_probe_failed(sk);
			// The probe took a segment of cwnd: give it back.
			tp->snd_cwnd++;
			tcp_simple_retransmit(sk);
			return;
		}

		// Fast retransmit.
		if (tcp_is_reno(tp))
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPRENORECOVERY);
		else
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPSACKRECOVERY);

		tp->high_seq = tp->snd_nxt;
		tp->prior_ssthresh = 0;
		tp->undo_marker = tp->snd_una;
		tp->undo_retrans = tp->retrans_out;

		if (icsk->icsk_ca_state < TCP_CA_CWR) {
			if (!(flag & FLAG_ECE))
				tp->prior_ssthresh = tcp_current_ssthresh(sk);
			tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
			TCP_ECN_queue_cwr(tp);
		}

		tp->bytes_acked = 0;
		tp->snd_cwnd_cnt = 0;
		tcp_set_ca_state(sk, TCP_CA_Recovery);
		fast_rexmit = 1;
	}

	if (do_lost || (tcp_is_fack(tp) && tcp_head_timedout(sk)))
		tcp_update_scoreboard(sk, fast_rexmit);
	tcp_cwnd_down(sk, flag);
	tcp_xmit_retransmit_queue(sk);
}

void tcp_init_metrics(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	auto *dst = (dst_entry *)sk->sk_dst_cache;

	if (dst == nullptr)
		goto reset;

	tcp_route_confirm(dst);

	if (tcp_metric_locked(dst, RTAX_CWND))
		tp->snd_cwnd_clamp = dst_metric(dst, RTAX_CWND);
	if (dst_metric(dst, RTAX_SSTHRESH)) {
		tp->snd_ssthresh = dst_metric(dst, RTAX_SSTHRESH);
		if (tp->snd_ssthresh > tp->snd_cwnd_clamp)
			tp->snd_ssthresh = tp->snd_cwnd_clamp;
	}
	if (dst_metric(dst, RTAX_REORDERING) && tp->reordering != dst_metric(dst, RTAX_REORDERING)) {
		tcp_disable_fack(tp);
		tp->reordering = dst_metric(dst, RTAX_REORDERING);
	}

	if (dst_metric(dst, RTAX_RTT) == 0)
		goto reset;

	{
		u32 rtt = tcp_ms_to_ticks(dst_metric(dst, RTAX_RTT));
		u32 rttvar = tcp_ms_to_ticks(dst_metric(dst, RTAX_RTTVAR));

		// An old metric far above the initial RTO is not trusted for a first estimate.
		if (!tp->srtt && rtt < (TCP_TIMEOUT_INIT << 3))
			goto reset;

		if (rtt > tp->srtt) {
			tp->srtt = rtt;
			tp->rtt_seq = tp->snd_nxt;
		}
		if (rttvar > tp->mdev) {
			tp->mdev = rttvar;
			tp->mdev_max = tp->rttvar = max(tp->mdev, tcp_metrics_rto_min(sk));
		}
	}
	inet_csk(sk)->icsk_rto = min((tp->srtt >> 3) + tp->rttvar, TCP_RTO_MAX);
	if (inet_csk(sk)->icsk_rto < TCP_TIMEOUT_INIT && !tp->rx_opt.saw_tstamp)
		goto reset;

cwnd:
	tp->snd_cwnd = tcp_init_cwnd(tp, dst);
	tp->snd_cwnd_stamp = tcp_time_stamp;
	return;

reset:
	tcp_init_metrics_reset(sk);
	goto cwnd;
}

void tcp_update_metrics(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	auto *dst = (dst_entry *)sk->sk_dst_cache;

	if (sysctl_tcp_no_metrics_save)
		return;
	if (!dst)
		return;

	tcp_route_confirm(dst);

	if (!(dst->flags & DST_HOST))
		return;

	if (inet_csk(sk)->icsk_backoff || !tp->srtt) {
		// Backed off or never measured: the stored RTT is stale, drop it.
		if (!tcp_metric_locked(dst, RTAX_RTT))
			tcp_metric_set(dst, RTAX_RTT, 0);
		return;
	}

	{
		// Kept scaled as the estimator keeps them (srtt eight, mdev four times ticks), in
		// milliseconds: the route tables and the next connection read them so.
		s32 srtt_ms = (s32)tcp_ticks_to_ms(tp->srtt);
		s32 m = (s32)dst_metric(dst, RTAX_RTT) - srtt_ms;

		if (!tcp_metric_locked(dst, RTAX_RTT)) {
			if (m <= 0)
				tcp_metric_set(dst, RTAX_RTT, srtt_ms);
			else
				tcp_metric_set(dst, RTAX_RTT, dst_metric(dst, RTAX_RTT) - (m >> 3));
		}

		if (!tcp_metric_locked(dst, RTAX_RTTVAR)) {
			s32 mdev_ms = (s32)tcp_ticks_to_ms(tp->mdev);
			if (m < 0)
				m = -m;

			m >>= 1;
			if (m < mdev_ms)
				m = mdev_ms;

			if (m >= (s32)dst_metric(dst, RTAX_RTTVAR))
				tcp_metric_set(dst, RTAX_RTTVAR, m);
			else
				tcp_metric_set(dst, RTAX_RTTVAR,
					       dst_metric(dst, RTAX_RTTVAR) - ((dst_metric(dst, RTAX_RTTVAR) - m) >> 2));
		}
	}

	if (tcp_in_initial_slowstart(tp)) {
		// Slow start still running: remember how far it got.
		if (dst_metric(dst, RTAX_SSTHRESH) && !tcp_metric_locked(dst, RTAX_SSTHRESH) &&
		    (tp->snd_cwnd >> 1) > dst_metric(dst, RTAX_SSTHRESH))
			tcp_metric_set(dst, RTAX_SSTHRESH, tp->snd_cwnd >> 1);
		if (!tcp_metric_locked(dst, RTAX_CWND) && tp->snd_cwnd > dst_metric(dst, RTAX_CWND))
			tcp_metric_set(dst, RTAX_CWND, tp->snd_cwnd);
	} else if (tp->snd_cwnd > tp->snd_ssthresh && inet_csk(sk)->icsk_ca_state == TCP_CA_Open) {
		// Congestion avoidance in Open: cwnd is a fair share of the path.
		if (!tcp_metric_locked(dst, RTAX_SSTHRESH))
			tcp_metric_set(dst, RTAX_SSTHRESH, max(tp->snd_cwnd >> 1, tp->snd_ssthresh));
		if (!tcp_metric_locked(dst, RTAX_CWND))
			tcp_metric_set(dst, RTAX_CWND, (dst_metric(dst, RTAX_CWND) + tp->snd_cwnd) >> 1);
	} else {
		// Recovery or loss: cwnd is not representative, ssthresh is.
		if (!tcp_metric_locked(dst, RTAX_CWND))
			tcp_metric_set(dst, RTAX_CWND, (dst_metric(dst, RTAX_CWND) + tp->snd_ssthresh) >> 1);
		if (dst_metric(dst, RTAX_SSTHRESH) && !tcp_metric_locked(dst, RTAX_SSTHRESH) &&
		    tp->snd_ssthresh > dst_metric(dst, RTAX_SSTHRESH))
			tcp_metric_set(dst, RTAX_SSTHRESH, tp->snd_ssthresh);
	}

	if (!tcp_metric_locked(dst, RTAX_REORDERING)) {
		if (dst_metric(dst, RTAX_REORDERING) < tp->reordering &&
		    tp->reordering != (u32)sysctl_tcp_reordering)
			tcp_metric_set(dst, RTAX_REORDERING, tp->reordering);
	}
}

}  // extern "C"
