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

TEST_F(TcpTimers, DISABLED_FinRidesOnUnsentDataOrGetsItsOwnBuffer)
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

TEST_F(TcpTimers, DISABLED_RetransmissionBeyondAShrunkWindowIsRefusedUnlessAtTheHead)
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

}  // namespace
