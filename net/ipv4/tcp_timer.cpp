// The three timers of a TCP connection (write: retransmission or zero-window probe; delayed
// ACK; keepalive, which also prunes a listener's requests and ends an orphan's FIN_WAIT2), and
// the limits that end a connection for lack of progress or of memory.
#include <quorv/dst.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sock_mem.h>
#include <quorv/snmp.h>
#include <quorv/net_namespace.h>
#include <quorv/sock_sysctl.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>

namespace {

// How soon a timer that found the socket owned by a process tries again.
constexpr unsigned long TCP_OWNED_RETRY = HZ / 20;
// Doublings of the RTO from its minimum that stay below its maximum.
constexpr unsigned int TCP_RTO_BACKOFF_LINEAR = 9;

void tcp_write_err(sock *sk)
{
	sk->sk_err = sk->sk_err_soft ? sk->sk_err_soft : ETIMEDOUT;
	sk->sk_error_report(sk);
	tcp_done(sk);
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONTIMEOUT);
}

// Too many orphans in the container, or too much memory: 1 when the socket was closed.
int tcp_out_of_resources(sock *sk, int do_reset)
{
	tcp_sock *tp = tcp_sk(sk);
	int shift = 0;

	// An orphan idle for twice the largest RTO, or one not to be reset, goes first.
	if ((s32)(tcp_time_stamp - tp->lsndtime) > 2 * TCP_RTO_MAX || !do_reset)
		shift++;
	if (sk->sk_err_soft)
		shift++;

	if (!ub_too_many_orphans(sk, shift))
		return 0;
	if (net_ratelimit())
		printk(KERN_INFO "Out of socket memory\n");
	// A connection active within the TIME_WAIT length, or one waiting on a closed window with
	// nothing outstanding, is told with a reset.
	if ((s32)(tcp_time_stamp - tp->lsndtime) <= TCP_TIMEWAIT_LEN ||
	    (!tp->snd_wnd && !tp->packets_out))
		do_reset = 1;
	if (do_reset)
		tcp_send_active_reset(sk, GFP_ATOMIC);
	tcp_done(sk);
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONMEMORY);
	return 1;
}

// Retries an orphan gets: none after a soft error once it is no longer alive, else at least 8.
int tcp_orphan_retries(sock *sk, int alive)
{
	int retries = sysctl_tcp_orphan_retries;

	if (sk->sk_err_soft && !alive)
		retries = 0;
	if (retries == 0 && alive)
		retries = 8;
	return retries;
}

// Black-hole detection: repeated timeouts switch path-MTU probing on, then lower its floor.
void tcp_mtu_probing(inet_connection_sock *icsk, sock *sk)
{
	if (!sysctl_tcp_mtu_probing)
		return;
	if (!icsk->icsk_mtup.enabled) {
		icsk->icsk_mtup.enabled = 1;
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
	} else {
		tcp_sock *tp = tcp_sk(sk);
		int mss = tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low) >> 1;
		if (mss > sysctl_tcp_base_mss)
			mss = sysctl_tcp_base_mss;
		if (mss < 68 - tp->tcp_header_len)
			mss = 68 - tp->tcp_header_len;
		icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, mss);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
	}
}

// The route may be at fault: let it offer a better one (or drop itself).
void tcp_dst_negative_advice(sock *sk)
{
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	if (dst && dst->ops && dst->ops->negative_advice) {
		dst_entry *ndst = dst->ops->negative_advice(dst);
		if (ndst != dst)
			sk->sk_dst_cache = ndst;
	}
}

// Retry limits: 1 when the connection was ended.
int tcp_write_timeout(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int retry_until;
	bool syn_set = false;

	if ((1 << sk->sk_state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV))) {
		if (icsk->icsk_retransmits)
			tcp_dst_negative_advice(sk);
		retry_until = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_syn_retries;
		syn_set = true;
	} else {
		if (retransmits_timed_out(sk, sysctl_tcp_retries1)) {
			tcp_mtu_probing(icsk, sk);
			tcp_dst_negative_advice(sk);
		}
		retry_until = sysctl_tcp_retries2;
		if (sock_flag(sk, SOCK_DEAD)) {
			int alive = icsk->icsk_rto < TCP_RTO_MAX;

			retry_until = tcp_orphan_retries(sk, alive);
			int do_reset = alive || !retransmits_timed_out(sk, retry_until);
			if (tcp_out_of_resources(sk, do_reset))
				return 1;
		}
	}
	(void)syn_set;
	if (retransmits_timed_out(sk, retry_until)) {
		tcp_write_err(sk);
		return 1;
	}
	return 0;
}

void tcp_probe_timer(sock *sk)
{
	exec_env_guard env(sk->owner_env, "tcp_probe_timer", "sk->owner_env", "ve");
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	if (tp->packets_out || !tcp_send_head(sk)) {
		icsk->icsk_probes_out = 0;
		return;
	}

	int max_probes = sysctl_tcp_retries2;
	if (sock_flag(sk, SOCK_DEAD)) {
		int alive = ((icsk->icsk_rto << icsk->icsk_backoff) < TCP_RTO_MAX);

		max_probes = tcp_orphan_retries(sk, alive);
		if (tcp_out_of_resources(sk, alive || icsk->icsk_probes_out <= max_probes))
			return;
	}

	if (icsk->icsk_probes_out > max_probes)
		tcp_write_err(sk);
	else
		tcp_send_probe0(sk);
}

}  // namespace

extern "C" {

bool retransmits_timed_out(sock *sk, unsigned int boundary)
{
	inet_connection_sock *icsk = inet_csk(sk);

	if (!icsk->icsk_retransmits)
		return false;

	u32 start = tcp_sk(sk)->retrans_stamp;
	if (!start) {
		sk_buff *head = tcp_write_queue_head(sk);
		start = head ? TCP_SKB_CB(head)->when : tcp_time_stamp;
	}

	// The time that boundary doublings from the smallest RTO up to the largest take.
	unsigned int timeout;
	if (boundary <= TCP_RTO_BACKOFF_LINEAR)
		timeout = ((2u << boundary) - 1) * TCP_RTO_MIN;
	else
		timeout = ((2u << TCP_RTO_BACKOFF_LINEAR) - 1) * TCP_RTO_MIN +
			  (boundary - TCP_RTO_BACKOFF_LINEAR) * TCP_RTO_MAX;

	return (s32)(tcp_time_stamp - start) >= (s32)timeout;
}

void tcp_retransmit_timer(sock *sk)
{
	exec_env_guard env(sk->owner_env, "tcp_retransmit_timer", "sk->owner_env", "ve");
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (!tp->packets_out)
		return;

	WARN_ON(tcp_write_queue_empty(sk));

	if (!tp->snd_wnd && !sock_flag(sk, SOCK_DEAD) &&
	    !((1 << sk->sk_state) & ((1 << TCP_SYN_SENT) | (1 << TCP_SYN_RECV)))) {
		// The peer shrank its window to nothing: probe with the head, but give up once it has
		// been silent for the largest RTO.
		if (net_msg_warn && net_ratelimit()) {
			inet_sock *inet = inet_sk(sk);
			if (sk->sk_family == AF_INET)
				printk(KERN_DEBUG "TCP: Peer %pI4:%u/%u unexpectedly shrunk window %u:%u (repaired)\n",
				       &inet->daddr, ntohs(inet->dport), inet->num, tp->snd_una, tp->snd_nxt);
			else if (sk->sk_family == AF_INET6 && inet6_sk(sk))
				printk(KERN_DEBUG "TCP: Peer %pI6:%u/%u unexpectedly shrunk window %u:%u (repaired)\n",
				       &inet6_sk(sk)->daddr, ntohs(inet->dport), inet->num, tp->snd_una, tp->snd_nxt);
		}
		if ((s32)(tcp_time_stamp - tp->rcv_tstamp) > TCP_RTO_MAX) {
			tcp_write_err(sk);
			return;
		}
		tcp_enter_loss(sk, 0);
		tcp_retransmit_skb(sk, tcp_write_queue_head(sk));
		sk_dst_reset(sk);
		goto out_reset_timer;
	}

	if (tcp_write_timeout(sk))
		return;

	if (icsk->icsk_retransmits == 0) {
		int mib_idx;

		if (icsk->icsk_ca_state == TCP_CA_Disorder) {
			mib_idx = tcp_is_sack(tp) ? QUORV_MIB_TCPSACKFAILURES : QUORV_MIB_TCPRENOFAILURES;
		} else if (icsk->icsk_ca_state == TCP_CA_Recovery) {
			mib_idx = tcp_is_sack(tp) ? QUORV_MIB_TCPSACKRECOVERYFAIL : QUORV_MIB_TCPRENORECOVERYFAIL;
		} else if (icsk->icsk_ca_state == TCP_CA_Loss) {
			mib_idx = QUORV_MIB_TCPLOSSFAILURES;
		} else {
			mib_idx = QUORV_MIB_TCPTIMEOUTS;
		}
		NET_INC_STATS_BH(sock_net(sk), mib_idx);
	}

	if (tcp_use_frto(sk))
		tcp_enter_frto(sk);
	else
		tcp_enter_loss(sk, 0);

	if (tcp_retransmit_skb(sk, tcp_write_queue_head(sk)) > 0) {
		// Local congestion: try again soon, without backing off.
		if (!icsk->icsk_retransmits)
			icsk->icsk_retransmits = 1;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS,
					  min_t(u32, icsk->icsk_rto, TCP_RESOURCE_PROBE_INTERVAL), TCP_RTO_MAX);
		return;
	}

	icsk->icsk_backoff++;
	icsk->icsk_retransmits++;

out_reset_timer:
	icsk->icsk_rto = min_t(u32, icsk->icsk_rto << 1, TCP_RTO_MAX);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
	if (retransmits_timed_out(sk, sysctl_tcp_retries1 + 1))
		sk_dst_reset(sk);
}

void tcp_write_timer(unsigned long data)
{
	sock *sk = (sock *)data;
	inet_connection_sock *icsk = inet_csk(sk);
	exec_env_guard env(sk->owner_env, "tcp_write_timer", "sk->owner_env", "ve");

	spin_lock(&sk->sk_lock.slock);
	if (sock_owned_by_user(sk)) {
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, jiffies + TCP_OWNED_RETRY);
		goto out_unlock;
	}

	if (sk->sk_state == TCP_CLOSE || !icsk->icsk_pending)
		goto out;

	if (time_after(icsk->icsk_timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
		goto out;
	}

	{
		int event = icsk->icsk_pending;
		icsk->icsk_pending = 0;
		switch (event) {
		case ICSK_TIME_RETRANS:
			tcp_retransmit_timer(sk);
			break;
		case ICSK_TIME_PROBE0:
			tcp_probe_timer(sk);
			break;
		}
	}

out:
	sk_mem_reclaim(sk);
out_unlock:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

void tcp_delack_timer(unsigned long data)
{
	sock *sk = (sock *)data;
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	exec_env_guard env(sk->owner_env, "tcp_delack_timer", "sk->owner_env", "ve");

	spin_lock(&sk->sk_lock.slock);
	if (sock_owned_by_user(sk)) {
		// The owner sends the ACK at once when it releases the socket.
		icsk->icsk_ack.blocked = 1;
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_DELAYEDACKLOCKED);
		sk_reset_timer(sk, &icsk->icsk_delack_timer, jiffies + TCP_DELACK_MIN);
		goto out_unlock;
	}

	sk_mem_reclaim(sk);

	if (sk->sk_state == TCP_CLOSE || !(icsk->icsk_ack.pending & ICSK_ACK_TIMER))
		goto out;

	if (time_after(icsk->icsk_ack.timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
		goto out;
	}
	icsk->icsk_ack.pending &= ~ICSK_ACK_TIMER;

	if (!skb_queue_empty(&tp->ucopy.prequeue)) {
		sk_buff *skb;

		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPSCHEDULERFAILED);
		while ((skb = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr)
			sk->sk_backlog_rcv(sk, skb);
		tp->ucopy.memory = 0;
	}

	if (inet_csk_ack_scheduled(sk)) {
		if (!icsk->icsk_ack.pingpong) {
			// The peer is slow to send: stretch the delay.
			icsk->icsk_ack.ato = min(icsk->icsk_ack.ato << 1, icsk->icsk_rto);
		} else {
			// Not interactive after all.
			icsk->icsk_ack.pingpong = 0;
			icsk->icsk_ack.ato = TCP_ATO_MIN;
		}
		tcp_send_ack(sk);
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_DELAYEDACKS);
	}

out:
	if (tcp_memory_pressure)
		sk_mem_reclaim(sk);
out_unlock:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

void tcp_keepalive_timer(unsigned long data)
{
	sock *sk = (sock *)data;
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	exec_env_guard env(sk->owner_env, "tcp_keepalive_timer", "sk->owner_env", "ve");
	u32 elapsed;

	spin_lock(&sk->sk_lock.slock);
	if (sock_owned_by_user(sk)) {
		inet_csk_reset_keepalive_timer(sk, TCP_OWNED_RETRY);
		goto out;
	}

	if (sk->sk_state == TCP_LISTEN) {
		inet_csk_reqsk_queue_prune(sk, TCP_SYNQ_INTERVAL, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
		goto out;
	}

	if (sk->sk_state == TCP_FIN_WAIT2 && sock_flag(sk, SOCK_DEAD)) {
		if (tp->linger2 >= 0) {
			const int tmo = tcp_fin_time(sk) - TCP_TIMEWAIT_LEN;

			if (tmo > 0) {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
		tcp_send_active_reset(sk, GFP_ATOMIC);
		goto death;
	}

	if (!sock_flag(sk, SOCK_KEEPOPEN) || sk->sk_state == TCP_CLOSE)
		goto out;

	elapsed = keepalive_time_when(tp);

	// Anything in flight or waiting: the other timers watch the connection.
	if (tp->packets_out || tcp_send_head(sk))
		goto resched;

	elapsed = tcp_time_stamp - tp->rcv_tstamp;

	if (elapsed >= keepalive_time_when(tp)) {
		if (icsk->icsk_probes_out >= keepalive_probes(tp)) {
			tcp_send_active_reset(sk, GFP_ATOMIC);
			tcp_write_err(sk);
			goto out;
		}
		if (tcp_write_wakeup(sk) <= 0) {
			icsk->icsk_probes_out++;
			elapsed = keepalive_intvl_when(tp);
		} else {
			// Local congestion: look again soon.
			elapsed = TCP_RESOURCE_PROBE_INTERVAL;
		}
	} else {
		elapsed = keepalive_time_when(tp) - elapsed;
	}

	sk_mem_reclaim(sk);

resched:
	inet_csk_reset_keepalive_timer(sk, elapsed);
	goto out;

death:
	tcp_done(sk);

out:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

void tcp_init_xmit_timers(sock *sk)
{
	inet_csk_init_xmit_timers(sk, &tcp_write_timer, &tcp_delack_timer, &tcp_keepalive_timer);
}

void tcp_set_keepalive(sock *sk, int val)
{
	if ((1 << sk->sk_state) & ((1 << TCP_CLOSE) | (1 << TCP_LISTEN)))
		return;

	if (val && !sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, keepalive_time_when(tcp_sk(sk)));
	else if (!val)
		inet_csk_delete_keepalive_timer(sk);
}

}  // extern "C"
