// What TCP sends beyond new data: retransmissions (merging small buffers on the way), pure and
// delayed ACKs, active resets, window probes and the FIN.
#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/snmp.h>
#include <quorv/sock_mem.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>

namespace {

// May this buffer's successor be merged into it for a retransmission?
bool tcp_can_collapse(sock *sk, sk_buff *skb)
{
	if (tcp_skb_pcount(skb) > 1)
		return false;
	if (skb_shinfo(skb)->nr_frags != 0)
		return false;
	if (skb_cloned(skb))
		return false;
	if (skb == tcp_send_head(sk))
		return false;
	if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)
		return false;
	return true;
}

// Appends next_skb's bytes to skb and frees it; the caller checked that it fits.
void tcp_collapse_retrans(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *next_skb = tcp_write_queue_next(sk, skb);
	int skb_size = skb->len;
	int next_skb_size = next_skb->len;
	u8 flags;

	BUG_ON(tcp_skb_pcount(skb) != 1 || tcp_skb_pcount(next_skb) != 1);

	tcp_highest_sack_combine(sk, next_skb, skb);
	tcp_unlink_write_queue(next_skb, sk);

	skb_copy_bits(next_skb, 0, skb_put(skb, next_skb_size), next_skb_size);

	if (next_skb->ip_summed == CHECKSUM_PARTIAL)
		skb->ip_summed = CHECKSUM_PARTIAL;
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		skb->csum = csum_block_add(skb->csum, next_skb->csum, skb_size);

	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(next_skb)->end_seq;
	flags = TCP_SKB_CB(skb)->flags;
	TCP_SKB_CB(skb)->flags = flags | TCP_SKB_CB(next_skb)->flags;
	TCP_SKB_CB(skb)->sacked |= TCP_SKB_CB(next_skb)->sacked & TCPCB_EVER_RETRANS;

	tcp_clear_retrans_hints_partial(tp);
	if (next_skb == tp->retransmit_skb_hint)
		tp->retransmit_skb_hint = skb;

	tcp_adjust_pcount(sk, next_skb, tcp_skb_pcount(next_skb));

	sk_wmem_free_skb(sk, next_skb);
}

// Merges the small buffers after to into it while they fit one MSS.
void tcp_retrans_try_collapse(sock *sk, sk_buff *to, int space)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb = to, *tmp;
	bool first = true;

	if (!sysctl_tcp_retrans_collapse)
		return;
	if (TCP_SKB_CB(skb)->flags & TCPHDR_SYN)
		return;

	tcp_for_write_queue_from_safe(skb, tmp, sk) {
		if (!tcp_can_collapse(sk, skb))
			break;

		space -= skb->len;

		if (first) {
			first = false;
			continue;
		}
		if (space < 0)
			break;
		// The tail room is what the next buffer may take.
		if (skb->len > skb_tailroom(to))
			break;
		if (after(TCP_SKB_CB(skb)->end_seq, tcp_wnd_end(tp)))
			break;

		tcp_collapse_retrans(sk, to);
	}
}

// A control buffer: header room only, one segment, seq = end_seq (+1 for SYN or FIN).
sk_buff *tcp_alloc_ctl_skb(gfp_t gfp)
{
	sk_buff *skb = alloc_skb(MAX_TCP_HEADER, gfp);
	if (skb)
		skb_reserve(skb, MAX_TCP_HEADER);
	return skb;
}

// An ACK whose sequence the peer has already seen, so that it must answer.
int tcp_xmit_probe_skb_impl(sock *sk, int urgent)
{
	tcp_sock *tp = tcp_sk(sk);

	sk_buff *skb = tcp_alloc_ctl_skb(GFP_ATOMIC);
	if (!skb)
		return -1;

	tcp_init_nondata_skb(skb, tp->snd_una - !urgent, TCPHDR_ACK);
	TCP_SKB_CB(skb)->when = tcp_time_stamp;
	return tcp_transmit_skb(sk, skb, 0, GFP_ATOMIC);
}

}  // namespace

extern "C" {

int tcp_retransmit_skb(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	unsigned int cur_mss;
	int err;

	// A timeout or loss makes the outstanding probe meaningless.
	if (icsk->icsk_mtup.probe_size)
		icsk->icsk_mtup.probe_size = 0;

	// Leave room for new data while the write memory is over its share.
	if (__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED) >
	    min(sk->sk_wmem_queued + (sk->sk_wmem_queued >> 2), sk->sk_sndbuf))
		return -EAGAIN;

	if (before(TCP_SKB_CB(skb)->seq, tp->snd_una)) {
		if (before(TCP_SKB_CB(skb)->end_seq, tp->snd_una))
			BUG();
		if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
			return -ENOMEM;
	}

	if (inet_csk(sk)->icsk_af_ops->rebuild_header(sk))
		return -EHOSTUNREACH;

	cur_mss = tcp_current_mss(sk);

	// Beyond a window the peer shrank: only the head goes, as a probe.
	if (!before(TCP_SKB_CB(skb)->seq, tcp_wnd_end(tp)) && TCP_SKB_CB(skb)->seq != tp->snd_una)
		return -EAGAIN;

	if (skb->len > cur_mss) {
		if (tcp_fragment(sk, skb, cur_mss, cur_mss))
			return -ENOMEM;
	} else {
		int oldpcount = tcp_skb_pcount(skb);

		if (oldpcount > 1) {
			tcp_init_tso_segs(sk, skb, cur_mss);
			tcp_adjust_pcount(sk, skb, oldpcount - tcp_skb_pcount(skb));
		}
	}

	tcp_retrans_try_collapse(sk, skb, cur_mss);

	// Only the FIN is left unacknowledged: send it alone.
	if (skb->len > 0 && (TCP_SKB_CB(skb)->flags & TCPHDR_FIN) &&
	    tp->snd_una == (TCP_SKB_CB(skb)->end_seq - 1)) {
		if (!pskb_trim(skb, 0)) {
			tcp_init_nondata_skb(skb, TCP_SKB_CB(skb)->end_seq - 1, TCP_SKB_CB(skb)->flags);
			skb->ip_summed = CHECKSUM_NONE;
		}
	}

	TCP_SKB_CB(skb)->when = tcp_time_stamp;

	err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
	if (err == 0) {
		TCP_INC_STATS(sock_net(sk), TCP_MIB_RETRANSSEGS);
		tp->total_retrans++;

		if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS) {
			if (net_ratelimit())
				printk(KERN_DEBUG "retrans_out leaked.\n");
		}
		if (!tp->retrans_out)
			tp->lost_retrans_low = tp->snd_nxt;
		TCP_SKB_CB(skb)->sacked |= TCPCB_RETRANS;
		tp->retrans_out += tcp_skb_pcount(skb);

		// The first retransmission of a run stamps it, for undo and timeouts.
		if (!tp->retrans_stamp)
			tp->retrans_stamp = TCP_SKB_CB(skb)->when;

		tp->undo_retrans++;

		// snd_nxt now, to tell later whether this retransmission was lost too.
		TCP_SKB_CB(skb)->ack_seq = tp->snd_nxt;
	}
	return err;
}

// Can new data go now instead of a forward retransmission?
static bool tcp_can_forward_retransmit(sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	if (icsk->icsk_ca_state != TCP_CA_Recovery)
		return false;
	if (tcp_is_reno(tp))
		return false;
	if (tcp_may_send_now(sk))
		return false;
	return true;
}

void tcp_xmit_retransmit_queue(sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;
	sk_buff *hole = nullptr;
	u32 last_lost;
	int mib_idx;
	bool fwd_rexmitting = false;

	if (!tp->packets_out)
		return;

	if (!tp->lost_out)
		tp->retransmit_high = tp->snd_una;

	if (tp->retransmit_skb_hint) {
		skb = tp->retransmit_skb_hint;
		last_lost = TCP_SKB_CB(skb)->end_seq;
		if (after(last_lost, tp->retransmit_high))
			last_lost = tp->retransmit_high;
	} else {
		skb = tcp_write_queue_head(sk);
		last_lost = tp->snd_una;
	}

	for (; skb && !tcp_skb_is_queue_end(sk, skb) && skb != tcp_send_head(sk); skb = skb->next) {
		u8 sacked = TCP_SKB_CB(skb)->sacked;

		// Resume here next time, unless a hole was passed.
		if (!hole)
			tp->retransmit_skb_hint = skb;

		if (tcp_packets_in_flight(tp) >= tp->snd_cwnd)
			return;

		if (fwd_rexmitting) {
		begin_fwd:
			if (!before(TCP_SKB_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				break;
			mib_idx = QUORV_MIB_TCPFORWARDRETRANS;
		} else if (!before(TCP_SKB_CB(skb)->seq, tp->retransmit_high)) {
			tp->retransmit_high = last_lost;
			if (!tcp_can_forward_retransmit(sk))
				break;
			// Back to the first hole passed, forward this time.
			if (hole) {
				skb = hole;
				hole = nullptr;
			}
			fwd_rexmitting = true;
			goto begin_fwd;
		} else if (!(sacked & TCPCB_LOST)) {
			if (!hole && !(sacked & (TCPCB_SACKED_RETRANS | TCPCB_SACKED_ACKED)))
				hole = skb;
			continue;
		} else {
			last_lost = TCP_SKB_CB(skb)->end_seq;
			if (icsk->icsk_ca_state != TCP_CA_Loss)
				mib_idx = QUORV_MIB_TCPFASTRETRANS;
			else
				mib_idx = QUORV_MIB_TCPSLOWSTARTRETRANS;
		}

		if (sacked & (TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS))
			continue;

		if (tcp_retransmit_skb(sk, skb))
			return;
		NET_INC_STATS_BH(sock_net(sk), mib_idx);

		if (skb == tcp_write_queue_head(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	}
}

void tcp_send_fin(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb = tcp_write_queue_tail(sk);
	int mss_now;

	// Ride on the last buffer when it has not gone out yet.
	mss_now = tcp_current_mss(sk);

	if (tcp_send_head(sk)) {
		TCP_SKB_CB(skb)->flags |= TCPHDR_FIN;
		TCP_SKB_CB(skb)->end_seq++;
		tp->write_seq++;
	} else {
		// The FIN must go: keep trying until memory is found.
		for (;;) {
			skb = alloc_skb_fclone(MAX_TCP_HEADER, sk->sk_allocation);
			if (skb)
				break;
			yield();
		}
		// Forced: cannot fail, and the FIN is sent whatever the counter says.
		(void)ub_sock_tcp_chargesend(sk, skb, UB_FORCE);

		skb_reserve(skb, MAX_TCP_HEADER);
		tcp_init_nondata_skb(skb, tp->write_seq, TCPHDR_ACK | TCPHDR_FIN);
		tcp_queue_skb(sk, skb);
	}
	__tcp_push_pending_frames(sk, mss_now, TCP_NAGLE_OFF);
}

void tcp_send_active_reset(sock *sk, gfp_t priority)
{
	sk_buff *skb = alloc_skb(MAX_TCP_HEADER, priority);
	if (!skb) {
		NET_INC_STATS(sock_net(sk), QUORV_MIB_TCPABORTFAILED);
		return;
	}

	skb_reserve(skb, MAX_TCP_HEADER);
	tcp_init_nondata_skb(skb, tcp_acceptable_seq(sk), TCPHDR_ACK | TCPHDR_RST);
	TCP_SKB_CB(skb)->when = tcp_time_stamp;
	if (tcp_transmit_skb(sk, skb, 0, priority))
		NET_INC_STATS(sock_net(sk), QUORV_MIB_TCPABORTFAILED);

	TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTRSTS);
}

void tcp_send_delayed_ack(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int ato = icsk->icsk_ack.ato;
	unsigned long timeout;

	if (ato > TCP_DELACK_MIN) {
		const tcp_sock *tp = tcp_sk(sk);
		int max_ato = HZ / 2;

		if (icsk->icsk_ack.pingpong || (icsk->icsk_ack.pending & ICSK_ACK_PUSHED))
			max_ato = TCP_DELACK_MAX;

		// Never wait longer than about one RTT, when an RTT is known.
		if (tp->srtt) {
			int rtt = max_t(int, tp->srtt >> 3, TCP_DELACK_MIN);

			if (rtt < max_ato)
				max_ato = rtt;
		}

		ato = min(ato, max_ato);
	}

	timeout = jiffies + ato;

	if (icsk->icsk_ack.pending & ICSK_ACK_TIMER) {
		// Already armed: send now when it was blocked or fires within a quarter of ato.
		if (icsk->icsk_ack.blocked || time_before_eq(icsk->icsk_ack.timeout, jiffies + (ato >> 2))) {
			tcp_send_ack(sk);
			return;
		}

		if (!time_before(timeout, icsk->icsk_ack.timeout))
			timeout = icsk->icsk_ack.timeout;
	}
	icsk->icsk_ack.pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = timeout;
	sk_reset_timer(sk, &icsk->icsk_delack_timer, timeout);
}

void tcp_send_ack(sock *sk)
{
	if (sk->sk_state == TCP_CLOSE)
		return;

	sk_buff *buff = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!buff) {
		// Try again from the delayed-ACK timer.
		inet_csk_schedule_ack(sk);
		inet_csk(sk)->icsk_ack.ato = TCP_ATO_MIN;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX, TCP_RTO_MAX);
		return;
	}

	skb_reserve(buff, MAX_TCP_HEADER);
	tcp_init_nondata_skb(buff, tcp_acceptable_seq(sk), TCPHDR_ACK);
	TCP_SKB_CB(buff)->when = tcp_time_stamp;
	tcp_transmit_skb(sk, buff, 0, GFP_ATOMIC);
}

int tcp_xmit_probe_skb(sock *sk, int urgent)
{
	return tcp_xmit_probe_skb_impl(sk, urgent);
}

int tcp_write_wakeup(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb;

	if (sk->sk_state == TCP_CLOSE)
		return -1;

	if ((skb = tcp_send_head(sk)) != nullptr && before(TCP_SKB_CB(skb)->seq, tcp_wnd_end(tp))) {
		int err;
		unsigned int mss = tcp_current_mss(sk);
		unsigned int seg_size = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;

		if (before(tp->pushed_seq, TCP_SKB_CB(skb)->end_seq))
			tp->pushed_seq = TCP_SKB_CB(skb)->end_seq;

		// Send what fits of the head: at most the window and one MSS.
		if (seg_size < TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq || skb->len > mss) {
			seg_size = min(seg_size, mss);
			TCP_SKB_CB(skb)->flags |= TCPHDR_PSH;
			if (tcp_fragment(sk, skb, seg_size, mss))
				return -1;
		} else if (!tcp_skb_pcount(skb)) {
			tcp_set_skb_tso_segs(sk, skb, mss);
		}

		TCP_SKB_CB(skb)->flags |= TCPHDR_PSH;
		TCP_SKB_CB(skb)->when = tcp_time_stamp;
		err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
		if (!err)
			tcp_event_new_data_sent(sk, skb);
		return err;
	}

	if (between(tp->snd_up, tp->snd_una + 1, tp->snd_una + 0xFFFF))
		tcp_xmit_probe_skb_impl(sk, 1);
	return tcp_xmit_probe_skb_impl(sk, 0);
}

void tcp_send_probe0(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int err;

	err = tcp_write_wakeup(sk);

	if (tp->packets_out || !tcp_send_head(sk)) {
		// The window opened, or there is nothing left to probe for.
		icsk->icsk_probes_out = 0;
		icsk->icsk_backoff = 0;
		return;
	}

	if (err <= 0) {
		if (icsk->icsk_backoff < sysctl_tcp_retries2)
			icsk->icsk_backoff++;
		icsk->icsk_probes_out++;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0,
					  min_t(u32, icsk->icsk_rto << icsk->icsk_backoff, TCP_RTO_MAX), TCP_RTO_MAX);
	} else {
		// Refused by local congestion: neither count it nor back off, and look again soon.
		if (!icsk->icsk_probes_out)
			icsk->icsk_probes_out = 1;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0,
					  min_t(u32, icsk->icsk_rto << icsk->icsk_backoff, TCP_RESOURCE_PROBE_INTERVAL),
					  TCP_RTO_MAX);
	}
}

}  // extern "C"
