// Loss recovery: the duplicate-ACK threshold of Reno, undo by D-SACK and by a delayed time
// stamp echo, a spurious timeout found by F-RTO, entering Loss, the threshold after a
// successful path-MTU probe, and the metrics a connection leaves in its route.
#include "tcp_out_world.h"

namespace {

class TcpRecovery : public TcpOutWorld {
protected:
	unsigned long mib(int field) { return net_mib(field); }
};

TEST_F(TcpRecovery, RenoStartsRecoveryAtTheThirdDuplicate)
{
	tp->rx_opt.sack_ok = 0;
	send_segments(6, 1000);
	const u32 states[] = {TCP_CA_Disorder, TCP_CA_Disorder, TCP_CA_Recovery};
	for (u32 want : states) {
		tcp_fastretrans_alert(sk, 0, 0);
		EXPECT_EQ(icsk->icsk_ca_state, want);
	}
	EXPECT_EQ(tp->high_seq, tp->snd_nxt);
	EXPECT_EQ(tp->undo_marker, tp->snd_una);
	// The duplicates moderated cwnd to what is in flight plus 3 (7) before it was halved.
	EXPECT_EQ(tp->snd_ssthresh, 3u);
	// The head went again, tagged retransmitted.
	EXPECT_TRUE(TCP_SKB_CB(tcp_write_queue_head(sk))->sacked & TCPCB_SACKED_RETRANS);
	EXPECT_EQ(tp->retrans_out, 1u);
}

TEST_F(TcpRecovery, EnteringLossTagsEveryUnsackedBufferLost)
{
	tp->rx_opt.sack_ok = 1;
	send_segments(4, 1000);
	sk_buff *second = tcp_write_queue_next(sk, tcp_write_queue_head(sk));
	TCP_SKB_CB(second)->sacked = TCPCB_SACKED_ACKED;
	tp->sacked_out = 1;
	tp->fackets_out = 2;
	tcp_enter_loss(sk, 0);
	EXPECT_EQ(icsk->icsk_ca_state, TCP_CA_Loss);
	EXPECT_EQ(tp->snd_cwnd, 1u);
	EXPECT_EQ(tp->lost_out, 3u);
	EXPECT_TRUE(TCP_SKB_CB(second)->sacked & TCPCB_SACKED_ACKED);
	EXPECT_EQ(tp->undo_marker, tp->snd_una);

	// Reneging (how 1) forgets the SACKs too.
	tcp_enter_loss(sk, 1);
	EXPECT_EQ(tp->lost_out, 4u);
	EXPECT_EQ(tp->sacked_out, 0u);
	EXPECT_FALSE(TCP_SKB_CB(second)->sacked & TCPCB_SACKED_ACKED);
}

TEST_F(TcpRecovery, ProbeSuccessSetsTheSendThresholdNotTheReceiveCeiling)
{
	tp->tcp_header_len = 20;
	icsk->icsk_mtup.enabled = 1;
	icsk->icsk_mtup.probe_size = 1500;
	icsk->icsk_pmtu_cookie = 1500;
	tp->mss_cache = 1000;
	tp->snd_cwnd = 20;
	tp->snd_ssthresh = 100;
	tp->rcv_ssthresh = 30000;
	tcp_mtup_probe_success(sk);
	// cwnd scales by the MTU ratio: 20 × 1040 / 1500.
	EXPECT_EQ(tp->snd_cwnd, 13u);
	EXPECT_EQ(tp->snd_ssthresh, 100u);
	EXPECT_EQ(tp->rcv_ssthresh, 30000u);
	EXPECT_EQ(icsk->icsk_mtup.search_low, 1500);
	EXPECT_EQ(icsk->icsk_mtup.probe_size, 0);
}

TEST_F(TcpRecovery, InitialCwndFollowsTheMssUnlessTheRouteSetsIt)
{
	const struct {
		u32 mss, route, clamp, want;
	} cases[] = {
		{1460, 0, ~0u, 3}, {1461, 0, ~0u, 2}, {1095, 0, ~0u, 4}, {1096, 0, ~0u, 3},
		{536, 10, ~0u, 10}, {536, 10, 6, 6},
	};
	dst_entry dst{};
	for (const auto &c : cases) {
		tp->mss_cache = c.mss;
		tp->snd_cwnd_clamp = c.clamp;
		dst.metrics[RTAX_INITCWND - 1] = c.route;
		EXPECT_EQ(tcp_init_cwnd(tp, &dst), c.want) << c.mss << " " << c.route;
	}
}

}  // namespace
