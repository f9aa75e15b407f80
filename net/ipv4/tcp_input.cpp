// TCP receive for a full connection socket: option parsing, the established fast path with
// header prediction and the direct copy to a waiting reader, the acceptance tests of the slow
// path (PAWS, sequence window, RST, SYN in window), resets, and the state machine of every
// state but a listener's open requests and TIME_WAIT.
#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/bottom_half.h>
#include <quorv/byteorder.h>
#include <quorv/dmaengine.h>
#include <quorv/fcntl.h>
#include <quorv/errno.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/kernel.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>
#include <quorv/timekeeping.h>
#include <quorv/ub_net.h>

#include "tcp_in_impl.h"

namespace {

u32 get_be16(const u8 *p) { return (u32)p[0] << 8 | p[1]; }
u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// The fourth word of the header: data offset, reserved bits, flags and window (network order).
__be32 tcp_flag_word(const tcphdr *th) { return ((const __be32 *)th)[3]; }
constexpr __be32 TCP_FLAG_ACK_WORD = htonl(0x00100000);
constexpr __be32 TCP_FLAG_PSH_WORD = htonl(0x00080000);
constexpr __be32 TCP_RESERVED_WORD = htonl(0x0F000000);
// What header prediction compares: all but PSH and the reserved bits.
constexpr __be32 TCP_HP_BITS = ~(TCP_RESERVED_WORD | TCP_FLAG_PSH_WORD);

void tcp_store_ts_recent(tcp_sock *tp)
{
	tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
	tp->rx_opt.ts_recent_stamp = (long)get_seconds();
}

// The time stamp of a segment that starts at or before the last window update becomes the one
// to echo, unless it goes backwards while the stored one is younger than 24 days.
void tcp_replace_ts_recent(tcp_sock *tp, u32 seq)
{
	if (tp->rx_opt.saw_tstamp && !after(seq, tp->rcv_wup)) {
		if ((s32)(tp->rx_opt.rcv_tsval - tp->rx_opt.ts_recent) >= 0 ||
		    get_seconds() >= (unsigned long)tp->rx_opt.ts_recent_stamp + TCP_PAWS_24DAYS)
			tcp_store_ts_recent(tp);
	}
}

// The time stamp is not older than ts_recent by more than paws_win, or ts_recent is stale.
bool tcp_paws_check(const tcp_options_received *rx_opt, int paws_win)
{
	if ((s32)(rx_opt->ts_recent - rx_opt->rcv_tsval) <= paws_win)
		return true;
	return get_seconds() >= (unsigned long)rx_opt->ts_recent_stamp + TCP_PAWS_24DAYS;
}

void tcp_clear_options(tcp_options_received *rx_opt)
{
	rx_opt->tstamp_ok = rx_opt->sack_ok = 0;
	rx_opt->wscale_ok = rx_opt->snd_wscale = 0;
}

bool tcp_parse_aligned_timestamp(tcp_sock *tp, const tcphdr *th)
{
	const u8 *ptr = (const u8 *)(th + 1);
	if (get_be32(ptr) != (TCPOPT_NOP << 24 | TCPOPT_NOP << 16 | TCPOPT_TIMESTAMP << 8 | TCPOLEN_TIMESTAMP))
		return false;
	tp->rx_opt.saw_tstamp = 1;
	tp->rx_opt.rcv_tsval = get_be32(ptr + 4);
	tp->rx_opt.rcv_tsecr = get_be32(ptr + 8);
	return true;
}

// Options of an established connection: none, the aligned time stamp, or the full walk.
void tcp_fast_parse_options(sk_buff *skb, const tcphdr *th, tcp_sock *tp)
{
	if (th->doff == sizeof(tcphdr) / 4) {
		tp->rx_opt.saw_tstamp = 0;
		return;
	}
	if (tp->rx_opt.tstamp_ok && th->doff == (sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED) / 4 &&
	    tcp_parse_aligned_timestamp(tp, th))
		return;
	tcp_parse_options(skb, &tp->rx_opt, 1);
}

// A pure ACK that only arrived out of order: its old time stamp is no reason to drop it.
bool tcp_disordered_ack(const sock *sk, const sk_buff *skb)
{
	const tcp_sock *tp = tcp_sk(sk);
	const tcphdr *th = tcp_hdr(skb);
	u32 seq = TCP_SKB_CB(skb)->seq;
	u32 ack = TCP_SKB_CB(skb)->ack_seq;
	return th->ack && seq == TCP_SKB_CB(skb)->end_seq && seq == tp->rcv_nxt && ack == tp->snd_una &&
	       !tcp_may_update_window(tp, ack, seq, (u32)ntohs(th->window) << tp->rx_opt.snd_wscale) &&
	       (s32)(tp->rx_opt.ts_recent - tp->rx_opt.rcv_tsval) <=
		       (s32)(inet_csk(sk)->icsk_rto * 1024 / HZ);
}

bool tcp_paws_discard(const sock *sk, const sk_buff *skb)
{
	return !tcp_paws_check(&tcp_sk(sk)->rx_opt, TCP_PAWS_WINDOW) && !tcp_disordered_ack(sk, skb);
}

// The segment overlaps what the window allows: not wholly before the last window update and not
// starting beyond the window's right edge.
bool tcp_sequence(const tcp_sock *tp, u32 seq, u32 end_seq)
{
	return !before(end_seq, tp->rcv_wup) && !after(seq, tp->rcv_nxt + tcp_receive_window(tp));
}

bool tcp_in_csum_unnecessary(const sk_buff *skb) { return (skb->ip_summed & CHECKSUM_UNNECESSARY) != 0; }

// Copies the payload to the waiting reader's iovec, bottom halves enabled meanwhile: 0 or -EFAULT.
int tcp_copy_to_iovec(sock *sk, sk_buff *skb, int hlen)
{
	tcp_sock *tp = tcp_sk(sk);
	int chunk = (int)skb->len - hlen;
	int err;

	local_bh_enable();
	if (tcp_in_csum_unnecessary(skb))
		err = skb_copy_datagram_iovec(skb, hlen, tp->ucopy.iov, chunk);
	else
		err = skb_copy_and_csum_datagram_iovec(skb, hlen, tp->ucopy.iov);
	if (!err) {
		tp->ucopy.len -= chunk;
		tp->copied_seq += (u32)chunk;
		tcp_rcv_space_adjust(sk);
	}
	local_bh_disable();
	return err;
}

// The early copy of a segment a reader waits for, by a DMA channel into its pinned pages
// (checksum already verified): true when the data was taken. A segment the reader must copy
// itself wakes it.
bool tcp_dma_try_early_copy(sock *sk, sk_buff *skb, int hlen)
{
	tcp_sock *tp = tcp_sk(sk);
	int chunk = (int)skb->len - hlen;
	if (tp->ucopy.wakeup)
		return false;
	if (!tp->ucopy.dma_chan && tp->ucopy.pinned_list)
		tp->ucopy.dma_chan = dma_find_channel(DMA_MEMCPY);
	if (tp->ucopy.dma_chan && tcp_in_csum_unnecessary(skb)) {
		int cookie = dma_skb_copy_datagram_iovec(tp->ucopy.dma_chan, skb, hlen, tp->ucopy.iov, (size_t)chunk,
							 (dma_pinned_list *)tp->ucopy.pinned_list);
		if (cookie < 0)
			return false;
		tp->ucopy.dma_cookie = cookie;
		tp->ucopy.len -= chunk;
		tp->copied_seq += (u32)chunk;
		tcp_rcv_space_adjust(sk);
		if (tp->ucopy.len == 0 || tcp_hdr(skb)->psh ||
		    __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) > (sk->sk_rcvbuf >> 1)) {
			tp->ucopy.wakeup = 1;
			sk->sk_data_ready(sk, 0);
		}
		return true;
	}
	if (chunk > 0) {
		tp->ucopy.wakeup = 1;
		sk->sk_data_ready(sk, 0);
	}
	return false;
}

void tcp_ecn_rcv_synack(tcp_sock *tp, const tcphdr *th)
{
	if ((tp->ecn_flags & TCP_ECN_OK) && (!th->ece || th->cwr))
		tp->ecn_flags &= ~TCP_ECN_OK;
}

void tcp_ecn_rcv_syn(tcp_sock *tp, const tcphdr *th)
{
	if ((tp->ecn_flags & TCP_ECN_OK) && (!th->ece || !th->cwr))
		tp->ecn_flags &= ~TCP_ECN_OK;
}

// The acceptance tests of a segment on a synchronised connection: 1 to go on, 0 when the buffer
// was consumed, -1 when a SYN in the window reset the connection (the caller frees it).
int tcp_validate_incoming(sock *sk, sk_buff *skb, tcphdr *th, int syn_inerr)
{
	tcp_sock *tp = tcp_sk(sk);

	tcp_fast_parse_options(skb, th, tp);
	if (tp->rx_opt.saw_tstamp && tcp_paws_discard(sk, skb)) {
		if (!th->rst) {
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_PAWSESTABREJECTED);
			tcp_send_dupack(sk, skb);
			goto discard;
		}
		// A reset is taken even when its time stamp is old.
	}

	if (!tcp_sequence(tp, TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq)) {
		if (!th->rst)
			tcp_send_dupack(sk, skb);
		goto discard;
	}

	if (th->rst) {
		tcp_reset(sk);
		goto discard;
	}

	tcp_replace_ts_recent(tp, TCP_SKB_CB(skb)->seq);

	if (th->syn && !before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt)) {
		if (syn_inerr)
			TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONSYN);
		tcp_reset(sk);
		return -1;
	}
	return 1;

discard:
	kfree_skb(skb);
	return 0;
}

// The connection is open: what both ways of reaching ESTABLISHED share.
void tcp_finish_connect_common(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_csk(sk)->icsk_af_ops->rebuild_header(sk);
	tcp_init_metrics(sk);
	tcp_init_congestion_control(sk);
	tp->lsndtime = tcp_time_stamp;
}

int tcp_rcv_synsent_state_process(sock *sk, sk_buff *skb, tcphdr *th)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	u16 saved_clamp = tp->rx_opt.mss_clamp;

	tcp_parse_options(skb, &tp->rx_opt, 0);

	if (th->ack) {
		// The ACK must cover exactly our SYN, and its echoed time stamp must fall between
		// our first SYN and now.
		if (TCP_SKB_CB(skb)->ack_seq != tp->snd_nxt)
			goto reset_and_undo;
		if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
		    !between(tp->rx_opt.rcv_tsecr, tp->retrans_stamp, tcp_time_stamp)) {
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_PAWSACTIVEREJECTED);
			goto reset_and_undo;
		}
		if (th->rst) {
			tcp_reset(sk);
			goto discard;
		}
		if (!th->syn)
			goto discard_and_undo;

		tcp_ecn_rcv_synack(tp, th);
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		tcp_ack(sk, skb, FLAG_SLOWPATH);

		tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
		tp->rcv_wup = TCP_SKB_CB(skb)->seq + 1;
		// A SYN's window is never scaled.
		tp->snd_wnd = ntohs(th->window);
		if (!tp->rx_opt.wscale_ok) {
			tp->rx_opt.snd_wscale = tp->rx_opt.rcv_wscale = 0;
			tp->window_clamp = min(tp->window_clamp, 65535U);
		}
		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tp->tcp_header_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
			tp->advmss -= TCPOLEN_TSTAMP_ALIGNED;
			tcp_store_ts_recent(tp);
		} else {
			tp->tcp_header_len = sizeof(tcphdr);
		}
		if (tcp_is_sack(tp) && sysctl_tcp_fack)
			tp->rx_opt.sack_ok |= TCP_FACK_ENABLED;

		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);

		tp->copied_seq = tp->rcv_nxt;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		tcp_set_state(sk, TCP_ESTABLISHED);
		tcp_finish_connect_common(sk);
		tcp_init_buffer_space(sk);

		if (sock_flag(sk, SOCK_KEEPOPEN))
			inet_csk_reset_keepalive_timer(sk, (unsigned long)keepalive_time_when(tp));

		if (!tp->rx_opt.snd_wscale)
			tcp_fast_path_on(tp);
		else
			tp->pred_flags = 0;

		if (!sock_flag(sk, SOCK_DEAD)) {
			sk->sk_state_change(sk);
			tcp_in_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
		}

		if (sk->sk_write_pending || icsk->icsk_accept_queue.rskq_defer_accept || icsk->icsk_ack.pingpong) {
			// Let the first data carry the ACK: delay it a little.
			inet_csk_schedule_ack(sk);
			icsk->icsk_ack.lrcvtime = tcp_time_stamp;
			icsk->icsk_ack.ato = TCP_ATO_MIN;
			tcp_incr_quickack(sk);
			tcp_enter_quickack_mode(sk);
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX, TCP_RTO_MAX);
			goto discard;
		}
		tcp_send_ack(sk);
		return -1;
	}

	// No ACK: a reset is ignored, and a SYN means a simultaneous open.
	if (th->rst)
		goto discard_and_undo;
	if (tp->rx_opt.ts_recent_stamp && tp->rx_opt.saw_tstamp && !tcp_paws_check(&tp->rx_opt, 0))
		goto discard_and_undo;

	if (th->syn) {
		tcp_set_state(sk, TCP_SYN_RECV);
		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tcp_store_ts_recent(tp);
			tp->tcp_header_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
		} else {
			tp->tcp_header_len = sizeof(tcphdr);
		}
		tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
		tp->rcv_wup = TCP_SKB_CB(skb)->seq + 1;
		tp->snd_wnd = ntohs(th->window);
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		tp->max_window = tp->snd_wnd;
		tcp_ecn_rcv_syn(tp, th);
		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		tcp_send_synack(sk);
		goto discard;
	}

discard_and_undo:
	tcp_clear_options(&tp->rx_opt);
	tp->rx_opt.mss_clamp = saved_clamp;
discard:
	kfree_skb(skb);
	return 0;

reset_and_undo:
	tcp_clear_options(&tp->rx_opt);
	tp->rx_opt.mss_clamp = saved_clamp;
	return 1;
}

// New data beyond rcv_nxt on a segment (a FIN alone does not count).
bool tcp_carries_new_data(const tcp_sock *tp, const sk_buff *skb, const tcphdr *th)
{
	return TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq &&
	       after(TCP_SKB_CB(skb)->end_seq - th->fin, tp->rcv_nxt);
}

}  // namespace

extern "C" {

void tcp_parse_options(sk_buff *skb, tcp_options_received *opt_rx, int estab)
{
	const tcphdr *th = tcp_hdr(skb);
	const u8 *ptr = (const u8 *)(th + 1);
	int length = (int)(th->doff * 4) - (int)sizeof(tcphdr);

	opt_rx->saw_tstamp = 0;
	while (length > 0) {
		int opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		if (length < 2)
			return;
		int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return;
		switch (opcode) {
		case TCPOPT_MSS:
			if (opsize == TCPOLEN_MSS && th->syn && !estab) {
				u16 in_mss = (u16)get_be16(ptr);
				if (in_mss) {
					if (opt_rx->user_mss && opt_rx->user_mss < in_mss)
						in_mss = opt_rx->user_mss;
					opt_rx->mss_clamp = in_mss;
				}
			}
			break;
		case TCPOPT_WINDOW:
			if (opsize == TCPOLEN_WINDOW && th->syn && !estab && sysctl_tcp_window_scaling) {
				unsigned int snd_wscale = *ptr;
				opt_rx->wscale_ok = 1;
				if (snd_wscale > TCP_MAX_WSCALE) {
					if (net_ratelimit())
						printk(KERN_INFO "tcp_parse_options: Illegal window scaling value %d >14 received.\n",
						       snd_wscale);
					snd_wscale = TCP_MAX_WSCALE;
				}
				opt_rx->snd_wscale = snd_wscale & 0xf;
			}
			break;
		case TCPOPT_SACK_PERM:
			if (opsize == TCPOLEN_SACK_PERM && th->syn && !estab && sysctl_tcp_sack) {
				opt_rx->sack_ok = TCP_SACK_SEEN;
				opt_rx->dsack = 0;
				opt_rx->num_sacks = 0;
			}
			break;
		case TCPOPT_SACK:
			if (opsize >= TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK &&
			    !((opsize - TCPOLEN_SACK_BASE) % TCPOLEN_SACK_PERBLOCK) && opt_rx->sack_ok)
				TCP_SKB_CB(skb)->sacked = (u8)((ptr - 2) - (const u8 *)th);
			break;
		case TCPOPT_TIMESTAMP:
			if (opsize == TCPOLEN_TIMESTAMP &&
			    ((estab && opt_rx->tstamp_ok) || (!estab && sysctl_tcp_timestamps))) {
				opt_rx->saw_tstamp = 1;
				opt_rx->rcv_tsval = get_be32(ptr);
				opt_rx->rcv_tsecr = get_be32(ptr + 4);
			}
			break;
		default:
			// MD5 signatures are checked by the IPv4 entry; anything else is skipped.
			break;
		}
		ptr += opsize - 2;
		length -= opsize;
	}
}

u8 *tcp_parse_md5sig_option(tcphdr *th)
{
	int length = (int)(th->doff << 2) - (int)sizeof(tcphdr);
	u8 *ptr = (u8 *)(th + 1);

	if (length < TCPOLEN_MD5SIG)
		return nullptr;
	while (length > 0) {
		int opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return nullptr;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		if (length < 2)
			return nullptr;
		int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return nullptr;
		if (opcode == TCPOPT_MD5SIG)
			return opsize == TCPOLEN_MD5SIG ? ptr : nullptr;
		ptr += opsize - 2;
		length -= opsize;
	}
	return nullptr;
}

void tcp_fast_path_on(tcp_sock *tp)
{
	u32 snd_wnd = tp->snd_wnd >> tp->rx_opt.snd_wscale;
	tp->pred_flags = htonl(((u32)tp->tcp_header_len << 26) | ntohl(TCP_FLAG_ACK_WORD) | snd_wnd);
}

void tcp_fast_path_check(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->out_of_order_queue) && tp->rcv_wnd &&
	    tcp_in_atomic(&sk->sk_rmem_alloc) < sk->sk_rcvbuf && !tp->urg_data)
		tcp_fast_path_on(tp);
}

int tcp_may_update_window(const tcp_sock *tp, u32 ack, u32 ack_seq, u32 nwin)
{
	return after(ack, tp->snd_una) || after(ack_seq, tp->snd_wl1) || (ack_seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

int tcp_checksum_complete_user(sock *sk, sk_buff *skb)
{
	if (tcp_in_csum_unnecessary(skb))
		return 0;
	if (!sock_owned_by_user(sk))
		return __skb_checksum_complete(skb) != 0;
	local_bh_enable();
	int bad = __skb_checksum_complete(skb) != 0;
	local_bh_disable();
	return bad;
}

void tcp_initialize_rcv_mss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	unsigned int hint = min((unsigned int)tp->advmss, tp->mss_cache);
	hint = min(hint, tp->rcv_wnd / 2);
	hint = min(hint, TCP_MSS_DEFAULT);
	hint = max(hint, (unsigned int)TCP_MIN_MSS);
	inet_csk(sk)->icsk_ack.rcv_mss = (u16)hint;
}

void tcp_send_dupack(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq && before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt)) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_DELAYEDACKLOST);
		tcp_enter_quickack_mode(sk);
		u32 end_seq = TCP_SKB_CB(skb)->end_seq;
		if (after(end_seq, tp->rcv_nxt))
			end_seq = tp->rcv_nxt;
		tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, end_seq);
	}
	tcp_send_ack(sk);
}

void tcp_reset(sock *sk)
{
	switch (sk->sk_state) {
	case TCP_SYN_SENT:
		sk->sk_err = ECONNREFUSED;
		break;
	case TCP_CLOSE_WAIT:
		sk->sk_err = EPIPE;
		break;
	case TCP_CLOSE:
		return;
	default:
		sk->sk_err = ECONNRESET;
	}
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_error_report(sk);
	tcp_done(sk);
}

int tcp_rcv_established(sock *sk, sk_buff *skb, tcphdr *th, unsigned len)
{
	tcp_sock *tp = tcp_sk(sk);
	int res;

	tp->rx_opt.saw_tstamp = 0;

	// Header prediction: the expected segment of an established connection in one comparison.
	if ((tcp_flag_word(th) & TCP_HP_BITS) == tp->pred_flags && TCP_SKB_CB(skb)->seq == tp->rcv_nxt &&
	    !after(TCP_SKB_CB(skb)->ack_seq, tp->snd_nxt)) {
		int tcp_header_len = tp->tcp_header_len;

		if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED) {
			if (!tcp_parse_aligned_timestamp(tp, th))
				goto slow_path;
			if ((s32)(tp->rx_opt.rcv_tsval - tp->rx_opt.ts_recent) < 0)
				goto slow_path;
		}

		if (len <= (unsigned)tcp_header_len) {
			if (len == (unsigned)tcp_header_len) {
				// A pure ACK.
				if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wup)
					tcp_store_ts_recent(tp);
				tcp_ack(sk, skb, 0);
				kfree_skb(skb);
				tcp_data_snd_check(sk);
				return 0;
			}
			TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
			goto discard;
		}

		bool eaten = false;
		bool copied_early = false;

		if (tp->copied_seq == tp->rcv_nxt && len - (unsigned)tcp_header_len <= (unsigned)tp->ucopy.len) {
			copied_early = tcp_dma_try_early_copy(sk, skb, tcp_header_len);
			eaten = copied_early;
			if (!copied_early && tp->ucopy.task == current && sock_owned_by_user(sk)) {
				__set_current_state(TASK_RUNNING);
				if (!tcp_copy_to_iovec(sk, skb, tcp_header_len))
					eaten = true;
			}
			if (eaten) {
				if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wup)
					tcp_store_ts_recent(tp);
				tcp_rcv_rtt_measure_ts(sk, skb);
				skb_pull(skb, (unsigned)tcp_header_len);
				tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
				NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPHPHITSTOUSER);
			}
			// Let a window update out for what the channel took.
			if (copied_early)
				tcp_cleanup_rbuf(sk, (int)skb->len);
		}
		if (!eaten) {
			if (tcp_checksum_complete_user(sk, skb))
				goto csum_error;
			if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wup)
				tcp_store_ts_recent(tp);
			tcp_rcv_rtt_measure_ts(sk, skb);
			// Without room forwarded to the socket, or refused by its beancounter, the
			// slow path's ordinary reservation decides.
			if ((int)skb->truesize > sk->sk_forward_alloc || ub_sock_tcp_chargerecv(sk, skb, UB_SOFT) < 0)
				goto step5;
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPHPHITS);
			skb_pull(skb, (unsigned)tcp_header_len);
			__skb_queue_tail(&sk->sk_receive_queue, skb);
			skb_set_owner_r(skb, sk);
			tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
		}

		tcp_event_data_recv(sk, skb);

		if (TCP_SKB_CB(skb)->ack_seq != tp->snd_una) {
			tcp_ack(sk, skb, FLAG_DATA);
			tcp_data_snd_check(sk);
			if (!inet_csk_ack_scheduled(sk))
				goto no_ack;
		}
		if (!copied_early || tp->rcv_nxt != tp->rcv_wup)
			__tcp_ack_snd_check(sk, 0);
no_ack:
		if (copied_early)
			__skb_queue_tail(&sk->sk_async_wait_queue, skb);
		else if (eaten)
			kfree_skb(skb);
		else
			sk->sk_data_ready(sk, 0);
		return 0;
	}

slow_path:
	if (len < (unsigned)(th->doff << 2) || tcp_checksum_complete_user(sk, skb))
		goto csum_error;

	res = tcp_validate_incoming(sk, skb, th, 1);
	if (res <= 0)
		return -res;

step5:
	if (th->ack && tcp_ack(sk, skb, FLAG_SLOWPATH) < 0)
		goto discard;
	tcp_rcv_rtt_measure_ts(sk, skb);
	tcp_urg(sk, skb, th);
	tcp_data_queue(sk, skb);
	tcp_data_snd_check(sk);
	tcp_ack_snd_check(sk);
	return 0;

csum_error:
	TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
discard:
	kfree_skb(skb);
	return 0;
}

// The ACK that completes a passive (or simultaneous) open: the connection is established,
// takes the peer's window and sets up its sizes.
static void tcp_syn_recv_established(sock *sk, sk_buff *skb, const tcphdr *th)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->copied_seq = tp->rcv_nxt;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	tcp_set_state(sk, TCP_ESTABLISHED);
	sk->sk_state_change(sk);
	// An accepted child gets its BSD socket only at accept; a simultaneous open has one.
	if (sk->sk_socket)
		tcp_in_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
	tp->snd_una = TCP_SKB_CB(skb)->ack_seq;
	tp->snd_wnd = (u32)ntohs(th->window) << tp->rx_opt.snd_wscale;
	tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
	tcp_ack_update_rtt(sk, 0, 0);
	if (tp->rx_opt.tstamp_ok)
		tp->advmss -= TCPOLEN_TSTAMP_ALIGNED;
	tcp_finish_connect_common(sk);
	tcp_mtup_init(sk);
	tcp_initialize_rcv_mss(sk);
	tcp_init_buffer_space(sk);
	tcp_fast_path_on(tp);
}

int tcp_rcv_state_process(sock *sk, sk_buff *skb, tcphdr *th, unsigned)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	bool queued = false;
	int res;

	tp->rx_opt.saw_tstamp = 0;

	switch (sk->sk_state) {
	case TCP_CLOSE:
		goto discard;

	case TCP_LISTEN:
		if (th->ack)
			return 1;
		if (th->rst)
			goto discard;
		if (th->syn) {
			if (icsk->icsk_af_ops->conn_request(sk, skb) < 0)
				return 1;
			// Data on a SYN is not kept.
			kfree_skb(skb);
			return 0;
		}
		goto discard;

	case TCP_SYN_SENT:
		res = tcp_rcv_synsent_state_process(sk, skb, th);
		if (res >= 0)
			return res;
		// Established by this segment: its urgent pointer still counts.
		tcp_urg(sk, skb, th);
		kfree_skb(skb);
		tcp_data_snd_check(sk);
		return 0;
	}

	res = tcp_validate_incoming(sk, skb, th, 0);
	if (res <= 0)
		return -res;

	if (!th->ack)
		goto discard;

	{
		bool acceptable = tcp_ack(sk, skb, FLAG_SLOWPATH) > 0;

		switch (sk->sk_state) {
		case TCP_SYN_RECV:
			if (!acceptable)
				return 1;
			tcp_syn_recv_established(sk, skb, th);
			break;

		case TCP_FIN_WAIT1:
			if (tp->snd_una != tp->write_seq)
				break;
			tcp_set_state(sk, TCP_FIN_WAIT2);
			sk->sk_shutdown |= SEND_SHUTDOWN;
			tcp_in_dst_confirm(sk);
			if (!sock_flag(sk, SOCK_DEAD)) {
				sk->sk_state_change(sk);
				break;
			}
			if (tp->linger2 < 0 || tcp_carries_new_data(tp, skb, th)) {
				tcp_done(sk);
				NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONDATA);
				return 1;
			}
			{
				int tmo = tcp_fin_time(sk);
				if (tmo > TCP_TIMEWAIT_LEN) {
					inet_csk_reset_keepalive_timer(sk, (unsigned long)(tmo - TCP_TIMEWAIT_LEN));
				} else if (th->fin || sock_owned_by_user(sk)) {
					// A FIN here moves on to TIME_WAIT soon; a locked socket cannot be
					// replaced now: both wait for the keepalive timer.
					inet_csk_reset_keepalive_timer(sk, (unsigned long)tmo);
				} else {
					tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
					goto discard;
				}
			}
			break;

		case TCP_CLOSING:
			if (tp->snd_una == tp->write_seq) {
				tcp_time_wait(sk, TCP_TIME_WAIT, 0);
				goto discard;
			}
			break;

		case TCP_LAST_ACK:
			if (tp->snd_una == tp->write_seq) {
				tcp_update_metrics(sk);
				tcp_done(sk);
				goto discard;
			}
			break;
		}
	}

	tcp_urg(sk, skb, th);

	switch (sk->sk_state) {
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		if (!before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt))
			break;
		[[fallthrough]];
	case TCP_FIN_WAIT1:
	case TCP_FIN_WAIT2:
		// New data after the reader shut its side down: nobody will ever read it.
		if ((sk->sk_shutdown & RCV_SHUTDOWN) && tcp_carries_new_data(tp, skb, th)) {
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONDATA);
			tcp_reset(sk);
			return 1;
		}
		[[fallthrough]];
	case TCP_ESTABLISHED:
		tcp_data_queue(sk, skb);
		queued = true;
		break;
	}

	if (sk->sk_state != TCP_CLOSE) {
		tcp_data_snd_check(sk);
		tcp_ack_snd_check(sk);
	}
	if (queued)
		return 0;

discard:
	kfree_skb(skb);
	return 0;
}

}  // extern "C"
