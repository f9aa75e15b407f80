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

TEST_F(TcpRecovery, DsackOfTheNeedlessRetransmissionUndoesAtTheExit)
{
	tp->rx_opt.sack_ok = 1;
	send_segments(6, 1000);
	// The last three segments SACKed: recover; the three holes are lost, and rate halving
	// (nothing is in flight) lets one of them go.
	sk_buff *skb = tcp_write_queue_head(sk);
	for (int i = 0; i < 6; i++, skb = skb->next)
		if (i >= 3)
			TCP_SKB_CB(skb)->sacked = TCPCB_SACKED_ACKED;
	tp->sacked_out = 3;
	tp->fackets_out = 6;
	tcp_fastretrans_alert(sk, 0, FLAG_DATA_SACKED);
	ASSERT_EQ(icsk->icsk_ca_state, TCP_CA_Recovery);
	EXPECT_EQ(tp->lost_out, 3u);
	EXPECT_EQ(tp->retrans_out, 1u);
	const u32 prior = tp->prior_ssthresh;
	ASSERT_GT(prior, tp->snd_ssthresh);
	ASSERT_EQ(tp->undo_retrans, 1);

	// A D-SACK proves the retransmission needless; then the ACK covers high_seq.
	tp->undo_retrans = 0;
	tcp_write_queue_purge(sk);
	tp->snd_una = tp->high_seq;
	tp->packets_out = tp->sacked_out = tp->fackets_out = tp->retrans_out = tp->lost_out = 0;
	const unsigned long undos = mib(QUORV_MIB_TCPFULLUNDO);
	tcp_fastretrans_alert(sk, 6, FLAG_SND_UNA_ADVANCED | FLAG_DATA_ACKED | FLAG_DSACKING_ACK);
	EXPECT_EQ(icsk->icsk_ca_state, TCP_CA_Open);
	EXPECT_EQ(mib(QUORV_MIB_TCPFULLUNDO), undos + 1);
	EXPECT_EQ(tp->snd_ssthresh, prior);
}

TEST_F(TcpRecovery, AnOldTimeStampEchoCountsAsDelayedAndAllowsUndo)
{
	const u32 retransmitted_at = tcp_time_stamp;
	const struct {
		const char *name;
		int saw_tstamp;
		u32 tsecr;
		bool undo;
	} cases[] = {
		{"echo older than the retransmission", 1, retransmitted_at - 5, true},
		{"echo of the retransmission", 1, retransmitted_at, false},
		{"no echo", 0, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		tp->rx_opt.saw_tstamp = c.saw_tstamp;
		tp->rx_opt.rcv_tsecr = c.tsecr;
		// Loss ends as the ACK reaches high_seq, with two retransmissions not proved needless.
		icsk->icsk_ca_state = TCP_CA_Loss;
		tp->high_seq = tp->snd_una;
		tp->undo_marker = tp->snd_una;
		tp->undo_retrans = 2;
		tp->retrans_stamp = retransmitted_at;
		tp->prior_ssthresh = 40;
		tp->snd_ssthresh = 5;
		tp->snd_cwnd = 1;
		tcp_fastretrans_alert(sk, 1, FLAG_SND_UNA_ADVANCED | FLAG_DATA_ACKED);
		EXPECT_EQ(tp->snd_ssthresh == 40, c.undo);
	}
}

TEST_F(TcpRecovery, TwoAdvancingAcksAfterATimeoutMakeItSpurious)
{
	tp->rx_opt.sack_ok = 1;
	int saved = sysctl_tcp_frto;
	sysctl_tcp_frto = 2;
	send_segments(6, 1000);
	const u32 highmark = tp->snd_nxt;
	// New data waits, so that F-RTO can send it after the first ACK.
	queue_data(1000);
	queue_data(1000);

	advance(icsk->icsk_rto);
	tcp_retransmit_timer(sk);
	ASSERT_EQ(tp->frto_counter, 1);
	ASSERT_EQ(tp->frto_highmark, highmark);
	const u32 ssthresh = tp->snd_ssthresh;

	// Each ACK advances snd_una by one segment, below the highmark, SACKing nothing.
	const unsigned long spurious = mib(QUORV_MIB_TCPSPURIOUSRTOS);
	for (int stage = 2; stage >= 0; stage -= 2) {
		tp->snd_una += 1000;
		tcp_process_frto(sk, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
		ASSERT_EQ(tp->frto_counter, stage);
	}
	EXPECT_EQ(mib(QUORV_MIB_TCPSPURIOUSRTOS), spurious + 1);
	EXPECT_EQ(tp->frto_counter, 0);
	// Response 0: CWR without a new threshold.
	EXPECT_EQ(icsk->icsk_ca_state, TCP_CA_CWR);
	EXPECT_EQ(tp->snd_ssthresh, ssthresh);
	sysctl_tcp_frto = saved;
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

// A closing connection leaves its smoothed RTT and variance in the host route in their scaled
// form (eight and four times ticks, kept in milliseconds), as the route tables show them; the
// next connection to that host starts from them when its handshake sample was shorter.
TEST_F(TcpRecovery, TheRouteKeepsTheRttForTheNextConnection)
{
	dst_entry dst{};
	dst.flags = DST_HOST;
	sk->sk_dst_cache = &dst;
	tp->srtt = 50 << 3;  // 200 ms
	tp->mdev = 10 << 2;
	tp->snd_ssthresh = 20;
	tcp_update_metrics(sk);
	sk->sk_dst_cache = nullptr;
	EXPECT_EQ(dst_metric(&dst, RTAX_RTT), 1600u);
	// Half the change from the empty metric, more than the connection's own variance.
	EXPECT_EQ(dst_metric(&dst, RTAX_RTTVAR), 800u);

	sock *next = tcp_test_sock_create(GFP_KERNEL);
	ASSERT_NE(next, nullptr);
	tcp_sock *ntp = tcp_sk(next);
	ntp->srtt = 20 << 3;
	ntp->mdev = ntp->mdev_max = ntp->rttvar = 5 << 2;
	ntp->rx_opt.saw_tstamp = 1;  // else an RTO below the initial one is not trusted
	next->sk_dst_cache = &dst;
	tcp_init_metrics(next);
	next->sk_dst_cache = nullptr;
	EXPECT_EQ(ntp->srtt, 50u << 3);
	EXPECT_EQ(ntp->rttvar, 200u);
	EXPECT_EQ(inet_csk(next)->icsk_rto, 50u + 200u);
	tcp_test_sock_destroy(next);
}

}  // namespace
