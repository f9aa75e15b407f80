// The transmit engine: the MSS from the MTU, the initial and the running window, the options
// of SYN and data segments, Nagle and cork, splitting a sent buffer without losing its
// scoreboard, and sending held while a path-MTU probe waits for room.
#include "tcp_out_world.h"

#include <quorv/beancounter.h>

namespace {

class TcpOutput : public TcpOutWorld {};

TEST(TcpInitialWindow, ScaleWindowAndClampFollowTheSpaceAndSettings)
{
	const struct {
		const char *name;
		int space;
		u32 mss, clamp;
		int wscale_ok, signed_workaround, rmem_max;
		u32 want_wnd, want_clamp;
		u8 want_scale;
	} cases[] = {
		{"no scaling, four segments", 10000, 1460, 0, 0, 0, 0, 4 * 1460, 65535, 0},
		{"signed-window workaround caps at 32767", 60000, 1, 60000, 0, 1, 0, 32767, 60000, 0},
		{"without the workaround the space", 60000, 1, 60000, 0, 0, 0, 60000, 60000, 0},
		{"large mss starts with two segments", 100000, 9000, 0, 0, 0, 0, 18000, 65535, 0},
		{"mss above 1460 starts with three", 100000, 1500, 0, 0, 0, 0, 4500, 65535, 0},
		{"scale from the largest buffer", 87380, 1460, 0, 1, 0, 4194304, 4 * 1460, 65535u << 7, 7},
		{"scale bounded by the clamp", 87380, 1460, 300000, 1, 0, 4194304, 4 * 1460, 300000, 3},
		{"negative space is none", -5, 1460, 0, 0, 0, 0, 0, 65535, 0},
	};
	int saved_ws = sysctl_tcp_workaround_signed_windows, saved_rmem = sysctl_tcp_rmem[2];
	int saved_max = sysctl_rmem_max;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sysctl_tcp_workaround_signed_windows = c.signed_workaround;
		sysctl_tcp_rmem[2] = c.rmem_max;
		sysctl_rmem_max = 0;
		u32 wnd = 0, clamp = c.clamp;
		u8 scale = 99;
		tcp_select_initial_window(c.space, c.mss, &wnd, &clamp, c.wscale_ok, &scale);
		EXPECT_EQ(wnd, c.want_wnd);
		EXPECT_EQ(clamp, c.want_clamp);
		EXPECT_EQ(scale, c.want_scale);
	}
	sysctl_tcp_workaround_signed_windows = saved_ws;
	sysctl_tcp_rmem[2] = saved_rmem;
	sysctl_rmem_max = saved_max;
}

TEST_F(TcpOutput, MssFollowsMtuClampOptionsAndTheHalfWindowBound)
{
	const struct {
		const char *name;
		u16 clamp, header_len;
		u32 max_window, pmtu;
		u32 want;
	} cases[] = {
		{"plain 1500", 1460, 20, 1 << 20, 1500, 1460},
		{"time stamps take 12", 1460, 32, 1 << 20, 1500, 1448},
		{"clamped by the peer", 536, 20, 1 << 20, 1500, 536},
		{"tiny MTU floors at 48 before options", 1460, 32, 1 << 20, 60, 36},
		{"half of the largest window", 1460, 20, 2000, 1500, 1000},
		{"small window is not halved", 1460, 20, 400, 1500, 400},
		{"half-window floor", 1460, 32, 60, 1500, 60},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		tp->rx_opt.mss_clamp = c.clamp;
		tp->tcp_header_len = c.header_len;
		tp->max_window = c.max_window;
		EXPECT_EQ(tcp_sync_mss(sk, c.pmtu), c.want);
		EXPECT_EQ(tp->mss_cache, c.want);
		EXPECT_EQ(icsk->icsk_pmtu_cookie, c.pmtu);
	}
	EXPECT_EQ(tcp_mss_to_mtu(sk, 1448), 1500);
}

TEST_F(TcpOutput, AdvertisedWindowNeverShrinksAndHonoursTheSignedWorkaround)
{
	// A window already offered up to rcv_wup + rcv_wnd stays offered though the buffer filled.
	tp->rx_opt.rcv_wscale = 0;
	tp->rcv_wnd = 20000;
	tp->rcv_wup = tp->rcv_nxt;
	__atomic_store_n(&sk->sk_rmem_alloc.counter, sk->sk_rcvbuf - 1000, __ATOMIC_RELAXED);
	tcp_send_ack(sk);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].window, 20000);

	// With a scale the window is rounded up to the unit, never down.
	sent.clear();
	tp->rx_opt.rcv_wscale = 4;
	tp->rcv_wnd = 1001;
	tp->rcv_wup = tp->rcv_nxt;
	tcp_send_ack(sk);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ((u32)sent[0].window << 4, 1008u);

	// Without scaling and with the workaround nothing above 32767 goes out.
	__atomic_store_n(&sk->sk_rmem_alloc.counter, 0, __ATOMIC_RELAXED);
	int saved = sysctl_tcp_workaround_signed_windows;
	sysctl_tcp_workaround_signed_windows = 1;
	sent.clear();
	tp->rx_opt.rcv_wscale = 0;
	tp->rcv_ssthresh = 60000;
	tp->rcv_wnd = 60000;
	tcp_send_ack(sk);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].window, 32767);
	sysctl_tcp_workaround_signed_windows = saved;
}

// A container's beancounter above its receive barrier asks its sockets to shrink: once the free
// space falls below half, the window threshold drops to four segments, as under protocol
// memory pressure; the milder state and a roomy buffer leave it alone.
TEST_F(TcpOutput, ABeancounterAskingToShrinkLowersTheWindowThreshold)
{
	// Only its receive state is read: a bare record is the container's top beancounter.
	static user_beancounter container_ub;
	user_beancounter *ub = &container_ub;
	const struct {
		const char *name;
		unsigned long pressure;
		int rmem_alloc;
		u32 want;
	} cases[] = {
		{"shrink, buffer three quarters full", 2, 3 << 18, 4 * 1000},
		{"keep below the threshold only", 1, 3 << 18, 20000},
		{"shrink, buffer mostly free", 2, 1 << 16, 20000},
	};
	sk->sk_bc.ub = ub;
	tp->advmss = 1000;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ub->spriv.ubp_rmem_pressure = c.pressure;
		tp->rcv_ssthresh = 20000;
		__atomic_store_n(&sk->sk_rmem_alloc.counter, c.rmem_alloc, __ATOMIC_RELAXED);
		sent.clear();
		tcp_send_ack(sk);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(tp->rcv_ssthresh, c.want);
	}
	__atomic_store_n(&sk->sk_rmem_alloc.counter, 0, __ATOMIC_RELAXED);
	ub->spriv.ubp_rmem_pressure = 0;
	sk->sk_bc.ub = nullptr;
}

TEST_F(TcpOutput, DataSegmentsCarryTimeStampsAndSackBlocksWithinFortyBytes)
{
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.ts_recent = 0x01020304;
	tp->rx_opt.num_sacks = 4;
	tp->rx_opt.dsack = 1;
	tp->duplicate_sack[0] = {100, 200};
	for (int i = 0; i < 4; i++)
		tp->selective_acks[i] = {(u32)(1000 * (i + 1)), (u32)(1000 * (i + 1) + 10)};
	tcp_send_ack(sk);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_LE(sent[0].options.size(), 40u);
	const u8 *ts = find_option(sent[0], TCPOPT_TIMESTAMP);
	ASSERT_NE(ts, nullptr);
	EXPECT_EQ(ts[1], 10);
	const u8 *sack = find_option(sent[0], TCPOPT_SACK);
	ASSERT_NE(sack, nullptr);
	// 40 − 12 for the time stamps leaves three blocks, the D-SACK block first.
	EXPECT_EQ(sack[1], 2 + 8 * 3);
	EXPECT_EQ(sack[2] << 24 | sack[3] << 16 | sack[4] << 8 | sack[5], 100);
	EXPECT_EQ(tp->rx_opt.dsack, 0);
}

TEST_F(TcpOutput, NagleAndCorkHoldShortSegmentsOnly)
{
	const struct {
		const char *name;
		int nonagle;
		bool in_flight, small_unacked, fin;
		unsigned len;
		bool sent;
	} cases[] = {
		{"full segment always", 0, true, true, false, 1000, true},
		{"short, nothing in flight", 0, false, false, false, 10, true},
		{"short, last small unacknowledged", 0, true, true, false, 10, false},
		{"short, last small acknowledged", 0, true, false, false, 10, true},
		{"short with Nagle off", TCP_NAGLE_OFF, true, true, false, 10, true},
		{"short while corked", TCP_NAGLE_CORK, false, false, false, 10, false},
		{"push beats cork", TCP_NAGLE_CORK | TCP_NAGLE_PUSH, false, false, false, 10, true},
		{"a FIN goes", TCP_NAGLE_CORK, true, true, true, 10, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		tcp_write_queue_purge(sk);
		tp->snd_una = tp->snd_nxt = tp->write_seq = tp->snd_sml = 5000;
		tp->packets_out = 0;
		if (c.in_flight) {
			// One segment outstanding, ending at snd_nxt.
			send_segments(1, 1000);
			tp->snd_sml = c.small_unacked ? tp->snd_nxt : tp->snd_una;
		}
		sent.clear();
		queue_data(c.len, TCPHDR_ACK | (c.fin ? TCPHDR_FIN : 0));
		tcp_write_xmit(sk, 1000, c.nonagle, 0, GFP_ATOMIC);
		EXPECT_EQ(!sent.empty(), c.sent);
	}
}

TEST_F(TcpOutput, SplittingASentBufferKeepsTheScoreboardInStep)
{
	// One buffer of three segments, sent and tagged lost.
	sk->sk_route_caps = NETIF_F_GSO_MASK;
	sk_buff *skb = queue_data(3000);
	tcp_write_xmit(sk, 1000, TCP_NAGLE_PUSH, 0, GFP_ATOMIC);
	ASSERT_EQ(tp->packets_out, 3u);
	TCP_SKB_CB(skb)->sacked |= TCPCB_LOST;
	tp->lost_out = 3;

	ASSERT_EQ(tcp_fragment(sk, skb, 1000, 1000), 0);
	sk_buff *tail = tcp_write_queue_next(sk, skb);
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, TCP_SKB_CB(tail)->seq);
	EXPECT_EQ(TCP_SKB_CB(tail)->end_seq, 8000u);
	EXPECT_EQ(tcp_skb_pcount(skb) + tcp_skb_pcount(tail), 3);
	EXPECT_EQ(tp->packets_out, 3u);
	EXPECT_EQ(tp->lost_out, 3u);
	EXPECT_TRUE(TCP_SKB_CB(tail)->sacked & TCPCB_LOST);
}

TEST_F(TcpOutput, SendingWaitsWhileAnMtuProbeWaitsForRoom)
{
	// Probing on, enough queued for a probe, but the window ends before it would fit.
	icsk->icsk_mtup.enabled = 1;
	icsk->icsk_mtup.search_high = 9000;
	icsk->icsk_mtup.search_low = 576;
	tp->rx_opt.mss_clamp = 8960;  // the peer takes segments as large as the probe's
	tp->snd_cwnd = 20;
	send_segments(2, 1000);
	sent.clear();
	for (int i = 0; i < 8; i++)
		queue_data(1000);
	tp->snd_wnd = 7000;
	EXPECT_EQ(tcp_write_xmit(sk, 1000, TCP_NAGLE_PUSH, 0, GFP_ATOMIC), 0);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(icsk->icsk_mtup.probe_size, 0);

	// With room the probe goes: two segments' worth in one.
	tp->snd_wnd = 1 << 20;
	EXPECT_EQ(tcp_write_xmit(sk, 1000, TCP_NAGLE_PUSH, 0, GFP_ATOMIC), 0);
	ASSERT_FALSE(sent.empty());
	EXPECT_EQ(sent[0].data_len, 2000u);
	EXPECT_EQ(icsk->icsk_mtup.probe_size, tcp_mss_to_mtu(sk, 2000));
}

}  // namespace

namespace {

tcp_md5sig_key test_key = {(u8 *)"secret", 6};
tcp_md5sig_key *key_for_all(sock *, sock *) { return &test_key; }
tcp_md5sig_key *req_key_for_all(sock *, request_sock *) { return &test_key; }
int no_hash(char *, tcp_md5sig_key *, sock *, request_sock *, sk_buff *) { return 0; }
const tcp_sock_af_ops signing_ops = {.md5_lookup = key_for_all, .calc_md5_hash = no_hash};
const struct tcp_request_sock_ops signing_req_ops = {.md5_lookup = req_key_for_all, .calc_md5_hash = no_hash};

TEST_F(TcpOutput, HandshakeOptionsFollowWhatFitsBesideASignature)
{
	// SACK blocks pending must never ride on a SYN.
	tp->rx_opt.num_sacks = 2;
	tp->selective_acks[0] = {1, 2};
	tp->selective_acks[1] = {3, 4};
	const struct {
		const char *name;
		bool md5;
		bool ts, sack_perm, md5_opt;
	} cases[] = {
		{"plain SYN: time stamps with SACK permitted", false, true, true, false},
		{"signed SYN: no time stamps", true, false, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		tp->af_specific = c.md5 ? &signing_ops : nullptr;
		sent.clear();
		sk_buff *syn = alloc_skb(MAX_TCP_HEADER + 15, GFP_KERNEL);
		skb_reserve(syn, MAX_TCP_HEADER);
		tcp_init_nondata_skb(syn, 100, TCPHDR_SYN);
		TCP_SKB_CB(syn)->when = tcp_time_stamp;
		ASSERT_EQ(tcp_transmit_skb(sk, syn, 0, GFP_ATOMIC), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_LE(sent[0].options.size(), 40u);
		EXPECT_NE(find_option(sent[0], TCPOPT_MSS), nullptr);
		EXPECT_EQ(find_option(sent[0], TCPOPT_TIMESTAMP) != nullptr, c.ts);
		EXPECT_EQ(find_option(sent[0], TCPOPT_SACK_PERM) != nullptr, c.sack_perm);
		EXPECT_EQ(find_option(sent[0], TCPOPT_MD5SIG) != nullptr, c.md5_opt);
		EXPECT_EQ(find_option(sent[0], TCPOPT_SACK), nullptr);
		// A SYN's window is never scaled.
		EXPECT_EQ(sent[0].window, min(tp->rcv_wnd, 65535u));
	}
	tp->af_specific = nullptr;
}

TEST_F(TcpOutput, SignedSynAckWithSackCarriesNoTimeStamps)
{
	dst_entry dst{};
	dst.metrics[RTAX_ADVMSS - 1] = 1460;
	__atomic_store_n(&dst.__refcnt.counter, 100, __ATOMIC_RELAXED);
	tcp_request_sock treq{};
	request_sock *req = &treq.req.req;
	treq.af_specific = &signing_req_ops;
	treq.req.tstamp_ok = 1;
	treq.req.sack_ok = 1;
	treq.req.wscale_ok = 1;
	treq.snt_isn = 1000;
	treq.rcv_isn = 2000;
	sk_buff *skb = tcp_make_synack(sk, &dst, req);
	ASSERT_NE(skb, nullptr);
	// Feed it to the recorder as the IPv4 layer would get it.
	skb->data = skb->transport_header;
	sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
	skb_dst_drop(skb);
	kfree_skb(skb);
	TcpOutWorld::xmit_result = 0;
	inet_csk(sk)->icsk_af_ops->queue_xmit(copy, 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_NE(find_option(sent[0], TCPOPT_MD5SIG), nullptr);
	EXPECT_NE(find_option(sent[0], TCPOPT_SACK_PERM), nullptr);
	EXPECT_EQ(find_option(sent[0], TCPOPT_TIMESTAMP), nullptr);
	EXPECT_EQ(sent[0].seq, 1000u);
	EXPECT_EQ(sent[0].ack_seq, 2001u);
	EXPECT_EQ(sent[0].flags & (TCPHDR_SYN | TCPHDR_ACK), TCPHDR_SYN | TCPHDR_ACK);
	EXPECT_LE(sent[0].options.size(), 40u);
}

}  // namespace
