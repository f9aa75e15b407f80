// Timers on a clock the test moves: the retry limits of SYNs and of established connections,
// retransmissions and zero-window probes refused by local congestion, the delayed ACK, and
// the FIN, the retransmission of a buffer beyond a shrunk window, and keepalive probes.
#include "tcp_out_world.h"

namespace {

class TcpTimers : public TcpOutWorld {};

TEST_F(TcpTimers, RetryLimitIsTheTimeOfThatManyDoublings)
{
	const struct {
		unsigned boundary;
		u32 ticks;  // the first elapsed time found timed out
	} cases[] = {
		{0, 50}, {3, 750}, {5, 3150}, {9, 1023 * 50}, {10, 1023 * 50 + 30000}, {15, 231150},
	};
	icsk->icsk_retransmits = 0;
	tp->retrans_stamp = tcp_time_stamp - 1000000;
	EXPECT_FALSE(retransmits_timed_out(sk, 0)) << "never without a retransmission";
	icsk->icsk_retransmits = 1;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.boundary);
		tp->retrans_stamp = tcp_time_stamp - (c.ticks - 1);
		EXPECT_FALSE(retransmits_timed_out(sk, c.boundary));
		tp->retrans_stamp = tcp_time_stamp - c.ticks;
		EXPECT_TRUE(retransmits_timed_out(sk, c.boundary));
	}
}

TEST_F(TcpTimers, ActiveOpenFailsAtTheThirdExpiry)
{
	// A SYN sent at the clock's now, then the timer fires at 750, 2250 and 5250 ticks.
	sk->sk_state = TCP_SYN_SENT;
	tp->write_seq = tp->snd_nxt = tp->snd_una = 7000;
	sk_buff *syn = alloc_skb(MAX_TCP_HEADER + 15, GFP_KERNEL);
	skb_reserve(syn, MAX_TCP_HEADER);
	tcp_init_nondata_skb(syn, tp->write_seq++, TCPHDR_SYN);
	TCP_SKB_CB(syn)->when = tp->retrans_stamp = tcp_time_stamp;
	tcp_queue_skb(sk, syn);
	tcp_event_new_data_sent(sk, syn);
	const u32 start = tcp_time_stamp;

	const u32 expiries[] = {750, 2250, 5250};
	for (u32 at : expiries) {
		ASSERT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);
		EXPECT_EQ(icsk->icsk_timeout - start, at);
		fire_write_timer();
	}
	EXPECT_EQ(sk->sk_err, ETIMEDOUT);
	EXPECT_EQ(sent.size(), 2u);  // two retransmissions; the third expiry gives up
}

TEST_F(TcpTimers, EstablishedConnectionFailsAfterRetries2Worth)
{
	send_segments(1, 1000);
	fire_write_timer();
	const u32 first = tp->retrans_stamp;
	ASSERT_EQ(first, tcp_time_stamp);
	int expiries = 1;
	while (!sk->sk_err && expiries < 40) {
		fire_write_timer();
		expiries++;
	}
	EXPECT_EQ(sk->sk_err, ETIMEDOUT);
	// The failing expiry is the first at or beyond 231150 ticks after the first retransmission.
	EXPECT_GE(tcp_time_stamp - first, 231150u);
	EXPECT_LT(tcp_time_stamp - first - 30000, 231150u);
}

TEST_F(TcpTimers, LocalCongestionRearmsSoonWithoutBackingOff)
{
	send_segments(1, 1000);
	icsk->icsk_rto = 600;
	xmit_result = NET_XMIT_DROP;
	fire_write_timer();
	EXPECT_EQ(icsk->icsk_rto, 600u);
	EXPECT_EQ(icsk->icsk_backoff, 0);
	EXPECT_EQ(icsk->icsk_retransmits, 1);
	EXPECT_EQ(icsk->icsk_timeout - jiffies, 125u);

	// The zero-window probe refused the same way keeps its backoff too.
	xmit_result = 0;
	tcp_write_queue_purge(sk);
	tp->packets_out = tp->retrans_out = tp->lost_out = 0;
	tp->snd_una = tp->snd_nxt = tp->write_seq;
	tp->snd_wnd = 0;
	queue_data(1000);
	icsk->icsk_backoff = 2;
	xmit_result = NET_XMIT_DROP;
	tcp_send_probe0(sk);
	EXPECT_EQ(icsk->icsk_backoff, 2);
	EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_PROBE0);
	EXPECT_LE(icsk->icsk_timeout - jiffies, 125u);

	// An answered probe backs off.
	xmit_result = 0;
	tcp_send_probe0(sk);
	EXPECT_EQ(icsk->icsk_backoff, 3);
	EXPECT_EQ(icsk->icsk_timeout - jiffies, min(600u << 3, 30000u));
}

TEST_F(TcpTimers, DelayedAckDueWithinAQuarterGoesNow)
{
	icsk->icsk_ack.ato = 40;
	tcp_send_delayed_ack(sk);
	EXPECT_TRUE(sent.empty());
	EXPECT_TRUE(icsk->icsk_ack.pending & ICSK_ACK_TIMER);
	const unsigned long due = icsk->icsk_ack.timeout;
	EXPECT_EQ(due - jiffies, 40u);

	// Later but not yet within a quarter of ato: the earlier expiry is kept.
	advance(10);
	tcp_send_delayed_ack(sk);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(icsk->icsk_ack.timeout, due);

	// Within a quarter: sent at once, the timer's event cleared.
	advance(21);
	tcp_send_delayed_ack(sk);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_FALSE(icsk->icsk_ack.pending & ICSK_ACK_TIMER);
}

TEST_F(TcpTimers, DelayedAckTimerOnALockedSocketMarksItBlocked)
{
	icsk->icsk_ack.ato = 40;
	tcp_send_delayed_ack(sk);
	sk->sk_lock.owned = 1;
	const unsigned long before_locked = net_mib(QUORV_MIB_DELAYEDACKLOCKED);
	fire_delack_timer();
	EXPECT_EQ(icsk->icsk_ack.blocked, 1);
	EXPECT_GT(net_mib(QUORV_MIB_DELAYEDACKLOCKED), before_locked);
	EXPECT_TRUE(sent.empty());
	sk->sk_lock.owned = 0;
	del_timer(&icsk->icsk_delack_timer);
}

TEST_F(TcpTimers, FinRidesOnUnsentDataOrGetsItsOwnBuffer)
{
	// Data waiting: the FIN joins its last buffer.
	tp->snd_wnd = 0;
	sk_buff *last = queue_data(100);
	const u32 before = tp->write_seq;
	tcp_send_fin(sk);
	EXPECT_TRUE(TCP_SKB_CB(last)->flags & TCPHDR_FIN);
	EXPECT_EQ(tp->write_seq, before + 1);
	EXPECT_EQ(TCP_SKB_CB(last)->end_seq, before + 1);

	// Nothing waiting: a buffer of its own, sent at once.
	tcp_write_queue_purge(sk);
	tp->snd_una = tp->snd_nxt = tp->write_seq = 9000;
	tp->packets_out = 0;
	tp->snd_wnd = 1 << 20;
	sent.clear();
	tcp_send_fin(sk);
	EXPECT_EQ(tp->write_seq, 9001u);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].flags & (TCPHDR_FIN | TCPHDR_ACK), TCPHDR_FIN | TCPHDR_ACK);
	EXPECT_EQ(sent[0].seq, 9000u);
}

TEST_F(TcpTimers, RetransmissionBeyondAShrunkWindowIsRefusedUnlessAtTheHead)
{
	send_segments(3, 1000);
	sk_buff *head = tcp_write_queue_head(sk);
	sk_buff *second = tcp_write_queue_next(sk, head);
	tp->snd_wnd = 500;  // the peer shrank its window below what was sent
	sent.clear();
	EXPECT_EQ(tcp_retransmit_skb(sk, second), -EAGAIN);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(tcp_retransmit_skb(sk, head), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_TRUE(TCP_SKB_CB(head)->sacked & TCPCB_SACKED_RETRANS);
	EXPECT_EQ(tp->retrans_out, 1u);
	EXPECT_EQ(TCP_SKB_CB(head)->ack_seq, tp->snd_nxt);
}

// The socket-level option arms the timer of an open connection and stops it again.
TEST_F(TcpTimers, KeepaliveOptionArmsAndStopsTheTimer)
{
	constexpr int SO_KEEPALIVE_OPT = 9;
	socket bsd = {};
	bsd.sk = sk;
	tp->keepalive_time = 1000;
	auto set = [&](int v) { return sock_setsockopt(&bsd, SOL_SOCKET, SO_KEEPALIVE_OPT, (char *)&v, sizeof(v)); };
	ASSERT_FALSE(timer_pending(&sk->sk_timer));
	ASSERT_EQ(set(1), 0);
	EXPECT_TRUE(sock_flag(sk, SOCK_KEEPOPEN));
	ASSERT_TRUE(timer_pending(&sk->sk_timer));
	EXPECT_EQ(sk->sk_timer.expires, jiffies + 1000);
	ASSERT_EQ(set(0), 0);
	EXPECT_FALSE(sock_flag(sk, SOCK_KEEPOPEN));
	EXPECT_FALSE(timer_pending(&sk->sk_timer));
}

TEST_F(TcpTimers, KeepaliveProbesThenResetsAndFails)
{
	sock_set_flag(sk, SOCK_KEEPOPEN);
	tp->keepalive_time = 1000;
	tp->keepalive_intvl = 100;
	tp->keepalive_probes = 2;
	tcp_set_keepalive(sk, 1);
	for (int i = 0; i < 2; i++) {
		jiffies_64 = sk->sk_timer.expires;
		sock_hold(sk);
		del_timer(&sk->sk_timer);
		tcp_keepalive_timer((unsigned long)sk);
		// A probe: an ACK one below snd_una.
		ASSERT_EQ(sent.size(), (size_t)i + 1);
		EXPECT_EQ(sent.back().seq, tp->snd_una - 1);
		EXPECT_EQ(icsk->icsk_probes_out, i + 1);
	}
	jiffies_64 = sk->sk_timer.expires;
	sock_hold(sk);
	del_timer(&sk->sk_timer);
	tcp_keepalive_timer((unsigned long)sk);
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_TRUE(sent.back().flags & TCPHDR_RST);
	EXPECT_EQ(sk->sk_err, ETIMEDOUT);
}

}  // namespace
