// TCP's small sockets: the TIME_WAIT record a closing connection becomes and its answers to
// late segments, and the open request of a listener with the child socket it turns into when
// the handshake completes.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>

namespace {
constexpr unsigned int TCP_MIN_RCVMSS = 536;
// Bit of tw_rcv_wscale: the replaced socket carried user data.
constexpr u8 TW_WSCALE_SPEC = 0x10;

// seq..end_seq touches the window [s_win, e_win].
bool tcp_in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

u32 receive_window(const tcp_sock *tp)
{
	s32 win = (s32)(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : (u32)win;
}

// The beancounter the socket's memory is charged to, or none.
user_beancounter *sock_ub(const sock *sk) { return sk->sk_bc.ub; }

// Room for one more TIME_WAIT socket in the socket's container.
bool ub_timewait_check(const sock *sk, const inet_timewait_death_row *twdr)
{
	if (!twdr->ub_managed)
		return true;
	user_beancounter *ub = sock_ub(sk);
	if (!ub)
		return true;
	const timewait_sock_ops *ops = (const timewait_sock_ops *)sk->sk_prot_creator->twsk_prot;
	unsigned long held = (unsigned long)ub->spriv.ubp_tw_count;
	unsigned long kmem_limit = ub->ub_parms[UB_KMEMSIZE].limit;
	return ub->spriv.ubp_tw_count < sysctl_tcp_max_tw_buckets_ub &&
	       held * (unsigned long)kmem_cache_objuse(ops->twsk_slab) <
		       (kmem_limit / 1024 + 1) * (unsigned long)sysctl_tcp_max_tw_kmem_fraction;
}

}  // namespace

extern "C" {
// The timers and the work item are set up when the first socket is scheduled.
inet_timewait_death_row tcp_death_row = {
	.twcal_hand = -1,
	.period = TCP_TIMEWAIT_LEN / INET_TWDR_TWKILL_SLOTS,
	.hashinfo = &tcp_hashinfo,
	.sysctl_max_tw_buckets = 16384,
	.ub_managed = 1,
};

int tcp_paws_reject(const tcp_options_received *rx_opt, int rst)
{
	if ((s32)(rx_opt->ts_recent - rx_opt->rcv_tsval) <= 0)
		return 0;
	long now = (long)get_seconds();
	if (now >= rx_opt->ts_recent_stamp + TCP_PAWS_24DAYS)
		return 0;
	// An RST after a long silence: the peer may have rebooted with a lower clock.
	if (rst && now >= rx_opt->ts_recent_stamp + TCP_PAWS_MSL)
		return 0;
	return 1;
}

tcp_tw_status tcp_timewait_state_process(inet_timewait_sock *tw, sk_buff *skb, const tcphdr *th)
{
	tcp_timewait_sock *tcptw = tcp_twsk((sock *)tw);
	const tcp_skb_cb *cb = TCP_SKB_CB(skb);
	tcp_options_received tmp_opt;
	bool paws_reject = false;

	memset(&tmp_opt, 0, sizeof(tmp_opt));
	if (th->doff > (sizeof(*th) >> 2) && tcptw->tw_ts_recent_stamp) {
		tcp_parse_options(skb, &tmp_opt, 0);
		if (tmp_opt.saw_tstamp) {
			tmp_opt.ts_recent = tcptw->tw_ts_recent;
			tmp_opt.ts_recent_stamp = tcptw->tw_ts_recent_stamp;
			paws_reject = tcp_paws_reject(&tmp_opt, th->rst);
		}
	}

	if (tw->tw_substate == TCP_FIN_WAIT2) {
		if (paws_reject ||
		    !tcp_in_window(cb->seq, cb->end_seq, tcptw->tw_rcv_nxt, tcptw->tw_rcv_nxt + tcptw->tw_rcv_wnd))
			return TCP_TW_ACK;
		if (th->rst)
			goto kill;
		if (th->syn && !before(cb->seq, tcptw->tw_rcv_nxt))
			goto kill_with_rst;
		// A duplicate ACK or nothing new.
		if (!th->ack || !after(cb->end_seq, tcptw->tw_rcv_nxt) || cb->end_seq == cb->seq) {
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		// Data after our half of the close, or a FIN not right at rcv_nxt: reset.
		if (!th->fin || cb->end_seq != tcptw->tw_rcv_nxt + 1) {
		kill_with_rst:
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return TCP_TW_RST;
		}
		// The peer's FIN: the real TIME_WAIT starts.
		tw->tw_substate = TCP_TIME_WAIT;
		tcptw->tw_rcv_nxt = cb->end_seq;
		if (tmp_opt.saw_tstamp) {
			tcptw->tw_ts_recent_stamp = (long)get_seconds();
			tcptw->tw_ts_recent = tmp_opt.rcv_tsval;
		}
		if (tw->tw_family == AF_INET && tcp_death_row.sysctl_tw_recycle && tcptw->tw_ts_recent_stamp &&
		    tcp_v4_tw_remember_stamp(tw))
			inet_twsk_schedule(tw, &tcp_death_row, tw->tw_timeout, TCP_TIMEWAIT_LEN);
		else
			inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}

	// In window: only a bare ACK or an RST belongs here.
	if (!paws_reject && cb->seq == tcptw->tw_rcv_nxt && (cb->seq == cb->end_seq || th->rst)) {
		if (th->rst && sysctl_tcp_rfc1337 == 0) {
		kill:
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		if (tmp_opt.saw_tstamp) {
			tcptw->tw_ts_recent = tmp_opt.rcv_tsval;
			tcptw->tw_ts_recent_stamp = (long)get_seconds();
		}
		inet_twsk_put(tw);
		return TCP_TW_SUCCESS;
	}

	// A new SYN that cannot be an old duplicate reopens the connection above our last sequence.
	if (th->syn && !th->rst && !th->ack && !paws_reject &&
	    (after(cb->seq, tcptw->tw_rcv_nxt) ||
	     (tmp_opt.saw_tstamp && (s32)(tcptw->tw_ts_recent - tmp_opt.rcv_tsval) < 0))) {
		u32 isn = tcptw->tw_snd_nxt + 65535 + 2;
		if (isn == 0)
			isn++;
		TCP_SKB_CB(skb)->when = isn;
		return TCP_TW_SYN;
	}

	if (paws_reject)
		NET_INC_STATS_BH(twsk_net(tw), QUORV_MIB_PAWSESTABREJECTED);
	if (!th->rst) {
		// An ACK-less SYN may be a good one below rcv_nxt: it does not restart the wait.
		if (paws_reject || th->ack)
			inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}

void tcp_time_wait(sock *sk, int state, int timeo)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	inet_timewait_sock *tw = nullptr;
	int recycle_ok = 0;

	if (tcp_death_row.sysctl_tw_recycle && tp->rx_opt.ts_recent_stamp)
		recycle_ok = icsk->icsk_af_ops->remember_stamp(sk);

	if (tcp_death_row.tw_count < tcp_death_row.sysctl_max_tw_buckets && ub_timewait_check(sk, &tcp_death_row))
		tw = inet_twsk_alloc(sk, state);

	if (tw) {
		tcp_timewait_sock *tcptw = tcp_twsk((sock *)tw);
		const int rto = (int)((icsk->icsk_rto << 2) - (icsk->icsk_rto >> 1));

		tw->tw_rcv_wscale = tp->rx_opt.rcv_wscale;
		if (sk->sk_user_data)
			tw->tw_rcv_wscale |= TW_WSCALE_SPEC;
		tcptw->tw_rcv_nxt = tp->rcv_nxt;
		tcptw->tw_snd_nxt = tp->snd_nxt;
		tcptw->tw_rcv_wnd = receive_window(tp);
		tcptw->tw_ts_recent = tp->rx_opt.ts_recent;
		tcptw->tw_ts_recent_stamp = tp->rx_opt.ts_recent_stamp;
		if (tw->tw_family == AF_INET6) {
			// The IPv6 addresses end the object.
			const ipv6_pinfo *np = inet6_sk(sk);
			auto *ops = (const timewait_sock_ops *)sk->sk_prot->twsk_prot;
			tw->tw_ipv6_offset = (u16)(ops->twsk_obj_size - sizeof(inet6_timewait_sock));
			inet6_timewait_sock *tw6 = inet6_twsk((sock *)tw);
			tw6->tw_v6_daddr = np->daddr;
			tw6->tw_v6_rcv_saddr = np->rcv_saddr;
			tw->tw_ipv6only = np->ipv6only;
		}

		memset(tcptw->tw_md5_key, 0, sizeof(tcptw->tw_md5_key));
		tcptw->tw_md5_keylen = 0;
		if (tp->af_specific && tp->af_specific->md5_lookup) {
			if (tcp_md5sig_key *key = tp->af_specific->md5_lookup(sk, sk)) {
				u8 len = key->keylen > TCP_MD5SIG_MAXKEYLEN ? TCP_MD5SIG_MAXKEYLEN : key->keylen;
				memcpy(tcptw->tw_md5_key, key->key, len);
				tcptw->tw_md5_keylen = len;
				// Cannot fail: the pool is held while the socket has keys.
				tcp_alloc_md5sig_pool(sk);
			}
		}
		tw->tw_owner_env = sk->owner_env ? sk->owner_env->veid : 0;

		__inet_twsk_hashdance(tw, sk, &tcp_hashinfo);

		if (timeo < rto)
			timeo = rto;
		if (recycle_ok) {
			tw->tw_timeout = rto;
		} else {
			tw->tw_timeout = TCP_TIMEWAIT_LEN;
			if (state == TCP_TIME_WAIT)
				timeo = TCP_TIMEWAIT_LEN;
		}
		inet_twsk_schedule(tw, &tcp_death_row, timeo, TCP_TIMEWAIT_LEN);
		inet_twsk_put(tw);
	} else if (net_msg_warn && net_ratelimit()) {
		user_beancounter *ub = sock_ub(sk);
		printk(KERN_INFO "TCP: time wait bucket table overflow (CT%d)\n",
		       ub ? (int)top_beancounter(ub)->ub_uid : 0);
	}

	tcp_update_metrics(sk);
	tcp_done(sk);
}

void tcp_twsk_destructor(sock *sk)
{
	if (tcp_twsk(sk)->tw_md5_keylen)
		tcp_free_md5sig_pool();
}

sock *tcp_create_openreq_child(sock *sk, request_sock *req, sk_buff *skb)
{
	sock *newsk = inet_csk_clone(sk, req, GFP_ATOMIC);
	if (!newsk)
		return nullptr;

	const inet_request_sock *ireq = inet_rsk(req);
	const tcp_request_sock *treq = tcp_rsk(req);
	inet_connection_sock *newicsk = inet_csk(newsk);
	tcp_sock *newtp = tcp_sk(newsk);

	newsk->owner_env = sk->owner_env;
	newtp->pred_flags = 0;
	newtp->rcv_wup = newtp->copied_seq = newtp->rcv_nxt = treq->rcv_isn + 1;
	newtp->snd_sml = newtp->snd_una = newtp->snd_nxt = treq->snt_isn + 1;
	newtp->snd_up = treq->snt_isn + 1;

	// The listener's reader state was copied: the child starts with none.
	skb_queue_head_init(&newtp->ucopy.prequeue);
	newtp->ucopy.task = nullptr;
	newtp->ucopy.iov = nullptr;
	newtp->ucopy.memory = 0;
	newtp->ucopy.len = 0;
	newtp->ucopy.dma_chan = nullptr;
	newtp->ucopy.wakeup = 0;
	newtp->ucopy.pinned_list = nullptr;
	newtp->ucopy.dma_cookie = 0;

	newtp->snd_wl1 = treq->rcv_isn;
	newtp->srtt = 0;
	newtp->mdev = TCP_TIMEOUT_INIT;
	newicsk->icsk_rto = TCP_TIMEOUT_INIT;
	newtp->packets_out = 0;
	newtp->retrans_out = 0;
	newtp->sacked_out = 0;
	newtp->fackets_out = 0;
	newtp->snd_ssthresh = 0x7fffffff;
	// Many stacks count the SYN in their congestion window: start with two segments.
	newtp->snd_cwnd = 2;
	newtp->snd_cwnd_cnt = 0;
	newtp->bytes_acked = 0;
	newtp->frto_counter = 0;
	newtp->frto_highmark = 0;

	newicsk->icsk_ca_ops = &tcp_init_congestion_ops;
	tcp_set_ca_state(newsk, TCP_CA_Open);
	tcp_init_xmit_timers(newsk);
	skb_queue_head_init(&newtp->out_of_order_queue);
	newtp->write_seq = newtp->pushed_seq = treq->snt_isn + 1;

	newtp->rx_opt.saw_tstamp = 0;
	newtp->rx_opt.dsack = 0;
	newtp->rx_opt.num_sacks = 0;
	newtp->urg_data = 0;

	if (sock_flag(newsk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(newsk, keepalive_time_when(newtp));

	newtp->rx_opt.tstamp_ok = ireq->tstamp_ok;
	newtp->rx_opt.sack_ok = ireq->sack_ok;
	if (newtp->rx_opt.sack_ok && sysctl_tcp_fack)
		newtp->rx_opt.sack_ok |= TCP_FACK_ENABLED;
	newtp->window_clamp = req->window_clamp;
	newtp->rcv_ssthresh = req->rcv_wnd;
	newtp->rcv_wnd = req->rcv_wnd;
	newtp->rx_opt.wscale_ok = ireq->wscale_ok;
	if (newtp->rx_opt.wscale_ok) {
		newtp->rx_opt.snd_wscale = ireq->snd_wscale;
		newtp->rx_opt.rcv_wscale = ireq->rcv_wscale;
	} else {
		newtp->rx_opt.snd_wscale = newtp->rx_opt.rcv_wscale = 0;
		if (newtp->window_clamp > TCP_MAX_WINDOW)
			newtp->window_clamp = TCP_MAX_WINDOW;
	}
	newtp->snd_wnd = (u32)ntohs(tcp_hdr(skb)->window) << newtp->rx_opt.snd_wscale;
	newtp->max_window = newtp->snd_wnd;

	if (newtp->rx_opt.tstamp_ok) {
		newtp->rx_opt.ts_recent = req->ts_recent;
		newtp->rx_opt.ts_recent_stamp = (long)get_seconds();
		newtp->tcp_header_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	} else {
		newtp->rx_opt.ts_recent_stamp = 0;
		newtp->tcp_header_len = sizeof(tcphdr);
	}
	newtp->md5sig_info = nullptr;
	if (newtp->af_specific && newtp->af_specific->md5_lookup && newtp->af_specific->md5_lookup(sk, newsk))
		newtp->tcp_header_len += TCPOLEN_MD5SIG_ALIGNED;
	if (skb->len >= TCP_MIN_RCVMSS + newtp->tcp_header_len)
		newicsk->icsk_ack.last_seg_size = (u16)(skb->len - newtp->tcp_header_len);
	newtp->rx_opt.mss_clamp = req->mss;
	newtp->ecn_flags = ireq->ecn_ok ? TCP_ECN_OK : 0;

	TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_PASSIVEOPENS);
	return newsk;
}

sock *tcp_check_req(sock *sk, sk_buff *skb, request_sock *req, request_sock **prev)
{
	const tcphdr *th = tcp_hdr(skb);
	const tcp_skb_cb *cb = TCP_SKB_CB(skb);
	tcp_request_sock *treq = tcp_rsk(req);
	u8 flg = tcp_flag_byte(th) & (TCPHDR_RST | TCPHDR_SYN | TCPHDR_ACK);
	bool paws_reject = false;
	tcp_options_received tmp_opt;
	sock *child;

	memset(&tmp_opt, 0, sizeof(tmp_opt));
	if (th->doff > (sizeof(tcphdr) >> 2)) {
		tcp_parse_options(skb, &tmp_opt, 0);
		if (tmp_opt.saw_tstamp) {
			tmp_opt.ts_recent = req->ts_recent;
			// The request keeps no stamp: estimate it from the SYN-ACKs sent so far.
			unsigned int retrans = req->retrans < 16 ? req->retrans : 16;
			tmp_opt.ts_recent_stamp = (long)get_seconds() - (long)((TCP_TIMEOUT_INIT / HZ) << retrans);
			paws_reject = tcp_paws_reject(&tmp_opt, th->rst);
		}
	}

	// A retransmitted SYN gets the SYN-ACK again.
	if (cb->seq == treq->rcv_isn && flg == TCPHDR_SYN && !paws_reject) {
		req->rsk_ops->rtx_syn_ack(sk, req);
		return nullptr;
	}

	if ((flg & TCPHDR_ACK) && cb->ack_seq != treq->snt_isn + 1)
		return sk;

	if (paws_reject || !tcp_in_window(cb->seq, cb->end_seq, treq->rcv_isn + 1, treq->rcv_isn + 1 + req->rcv_wnd)) {
		if (!(flg & TCPHDR_RST))
			req->rsk_ops->send_ack(sk, skb, req);
		if (paws_reject)
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_PAWSESTABREJECTED);
		return nullptr;
	}

	if (tmp_opt.saw_tstamp && !after(cb->seq, treq->rcv_isn + 1))
		req->ts_recent = tmp_opt.rcv_tsval;

	// The SYN itself lies before the window.
	if (cb->seq == treq->rcv_isn)
		flg &= (u8)~TCPHDR_SYN;

	if (flg & (TCPHDR_RST | TCPHDR_SYN)) {
		TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_ATTEMPTFAILS);
		goto embryonic_reset;
	}
	if (!(flg & TCPHDR_ACK))
		return nullptr;

	// Deferred accept: a bare ACK waits for data while SYN-ACKs may still go out.
	if (req->retrans < inet_csk(sk)->icsk_accept_queue.rskq_defer_accept && cb->end_seq == treq->rcv_isn + 1) {
		inet_rsk(req)->acked = 1;
		return nullptr;
	}

	child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, nullptr);
	if (!child)
		goto listen_overflow;

	inet_csk_reqsk_queue_unlink(sk, req, prev);
	inet_csk_reqsk_queue_removed(sk, req);
	inet_csk_reqsk_queue_add(sk, req, child);
	return child;

listen_overflow:
	if (!sysctl_tcp_abort_on_overflow) {
		// Keep the request: a retransmitted SYN-ACK lets the peer complete later.
		inet_rsk(req)->acked = 1;
		return nullptr;
	}

embryonic_reset:
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_EMBRYONICRSTS);
	if (!(flg & TCPHDR_RST))
		req->rsk_ops->send_reset(sk, skb);
	inet_csk_reqsk_queue_drop(sk, req, prev);
	return nullptr;
}

int tcp_child_process(sock *parent, sock *child, sk_buff *skb)
{
	int ret = 0;
	int state = child->sk_state;

	if (!sock_owned_by_user(child)) {
		ret = tcp_rcv_state_process(child, skb, tcp_hdr(skb), skb->len);
		// The handshake completed: wake accept.
		if (state == TCP_SYN_RECV && child->sk_state != state)
			parent->sk_data_ready(parent, 0);
	} else {
		// Bounded like any owned socket's backlog, so a flood cannot pile up memory here.
		int limit = child->sk_backlog_limit > child->sk_rcvbuf << 1 ? child->sk_backlog_limit
									   : child->sk_rcvbuf << 1;
		if (child->sk_backlog_len >= limit) {
			kfree_skb(skb);
		} else {
			sk_add_backlog(child, skb);
			child->sk_backlog_len += (int)skb->truesize;
		}
	}
	spin_unlock(&child->sk_lock.slock);
	sock_put(child);
	return ret;
}
}
