// TCP receive on a connection socket made as socket() makes one, fed segments as the IPv4 entry
// hands them on: option parsing and the MD5 option finder, the acceptance tests (PAWS with the
// disordered-ACK exception, the sequence window, RST in and out of the window, a SYN in the
// window), the refusals of the state table, the receive and out-of-order queues with their
// SACK and D-SACK blocks, the receiver's RTT, window arithmetic, the RTT estimator and RTO,
// and the ACK side: unsent and old ACKs, SACK tagging of the write queue (its cache of the
// previous blocks, splitting and shifting) and its discards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "tcp_test_sock.h"

#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/sock_sysctl.h>
#include <quorv/tcp.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>

namespace {

// ---- what the socket reaches outside TCP's receive files ----

struct SentSegment {
	u8 flags;
	u32 seq, ack;
};
std::vector<SentSegment> sent;
int conn_request_result;
int conn_requests;
int data_ready_calls;
int error_reports;

int capture_xmit(sk_buff *skb, int)
{
	const tcphdr *th = tcp_hdr(skb);
	sent.push_back({tcp_flag_byte(th), ntohl(th->seq), ntohl(th->ack_seq)});
	kfree_skb(skb);
	return 0;
}
void no_send_check(sock *, int, sk_buff *) {}
int no_rebuild_header(sock *) { return 0; }
int count_conn_request(sock *, sk_buff *)
{
	conn_requests++;
	return conn_request_result;
}

const inet_connection_sock_af_ops test_af_ops = {
	.queue_xmit = capture_xmit,
	.send_check = no_send_check,
	.rebuild_header = no_rebuild_header,
	.conn_request = count_conn_request,
	.net_header_len = 20,
	.sockaddr_len = 16,
};

u32 fixed_ssthresh(sock *) { return 2; }
void no_cong_avoid(sock *, u32, u32) {}
tcp_congestion_ops test_ca = {
	.ssthresh = fixed_ssthresh,
	.cong_avoid = no_cong_avoid,
	.name = "test",
};

// TCP's memory settings while a test runs.
int test_mem[3] = {1 << 20, 1 << 21, 1 << 22};
int test_rmem[3] = {4096, 87380, 4 << 20};
int test_wmem[3] = {4096, 16384, 4 << 20};

void count_data_ready(sock *, int) { data_ready_calls++; }
void no_state_change(sock *) {}
void count_error_report(sock *) { error_reports++; }
void no_write_space(sock *) {}

unsigned long netstat(int field) { return snmp_fold_field((void **)init_net.mib.net_statistics, field); }
unsigned long tcpstat(int field) { return snmp_fold_field((void **)init_net.mib.tcp_statistics, field); }

// ---- segments ----

constexpr u32 PEER_ISN = 1000000;  // the peer's sequence space
constexpr u32 OUR_ISN = 5000000;   // ours

struct Seg {
	u32 seq = PEER_ISN;
	u32 ack = OUR_ISN;
	u8 flags = TCPHDR_ACK;
	u16 window = 1000;
	u16 urg_ptr = 0;
	std::vector<u8> options;  // raw, padded to words by the builder
	unsigned int payload = 0;
};

// Time stamp option in the aligned layout (NOP, NOP, kind 8, size 10).
std::vector<u8> ts_option(u32 tsval, u32 tsecr)
{
	std::vector<u8> o = {1, 1, 8, 10};
	for (int i = 3; i >= 0; i--)
		o.push_back((u8)(tsval >> (8 * i)));
	for (int i = 3; i >= 0; i--)
		o.push_back((u8)(tsecr >> (8 * i)));
	return o;
}

std::vector<u8> sack_option(const std::vector<std::pair<u32, u32>> &blocks)
{
	std::vector<u8> o = {1, 1, 5, (u8)(2 + 8 * blocks.size())};
	for (auto [s, e] : blocks) {
		for (int i = 3; i >= 0; i--)
			o.push_back((u8)(s >> (8 * i)));
		for (int i = 3; i >= 0; i--)
			o.push_back((u8)(e >> (8 * i)));
	}
	return o;
}

// A received segment as the IPv4 entry hands it on: data at the TCP header, checksum verified,
// the control block filled in.
sk_buff *segment(const Seg &s)
{
	std::vector<u8> opts = s.options;
	while (opts.size() % 4)
		opts.push_back(0);
	unsigned int hlen = (unsigned int)(sizeof(tcphdr) + opts.size());
	sk_buff *skb = alloc_skb(128 + hlen + s.payload, GFP_ATOMIC);
	skb_reserve(skb, 128);
	u8 *p = skb_put(skb, hlen + s.payload);
	memset(p, 0, hlen);
	tcphdr *th = (tcphdr *)p;
	th->source = htons(4000);
	th->dest = htons(80);
	th->seq = htonl(s.seq);
	th->ack_seq = htonl(s.ack);
	th->doff = (u16)(hlen / 4);
	p[13] = s.flags;
	th->window = htons(s.window);
	th->urg_ptr = htons(s.urg_ptr);
	memcpy(p + sizeof(tcphdr), opts.data(), opts.size());
	for (unsigned int i = 0; i < s.payload; i++)
		p[hlen + i] = (u8)(s.seq + i);
	skb->transport_header = p;
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	tcp_skb_cb *cb = TCP_SKB_CB(skb);
	cb->seq = s.seq;
	cb->end_seq = s.seq + s.payload + !!(s.flags & TCPHDR_SYN) + !!(s.flags & TCPHDR_FIN);
	cb->ack_seq = s.ack;
	cb->when = 0;
	cb->sacked = 0;
	cb->flags = 0;
	return skb;
}

class TcpInTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		if (!ready) {
			idr_init_cache();
			skb_init();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_ns_init(), 0);
			ASSERT_EQ(init_ipv4_mibs(), 0);
			ready = true;
		}
		memcpy(saved_rmem, sysctl_tcp_rmem, sizeof(saved_rmem));
		memcpy(saved_wmem, sysctl_tcp_wmem, sizeof(saved_wmem));
		memcpy(sysctl_tcp_rmem, test_rmem, sizeof(saved_rmem));
		memcpy(sysctl_tcp_wmem, test_wmem, sizeof(saved_wmem));
		memcpy(saved_mem, sysctl_tcp_mem, sizeof(saved_mem));
		memcpy(sysctl_tcp_mem, test_mem, sizeof(saved_mem));
		saved_scale = sysctl_tcp_adv_win_scale;
		sent.clear();
		conn_request_result = 0;
		conn_requests = data_ready_calls = error_reports = 0;
		make_socket();
	}
	void TearDown() override
	{
		destroy_socket();
		memcpy(sysctl_tcp_rmem, saved_rmem, sizeof(saved_rmem));
		memcpy(sysctl_tcp_wmem, saved_wmem, sizeof(saved_wmem));
		memcpy(sysctl_tcp_mem, saved_mem, sizeof(saved_mem));
		sysctl_tcp_adv_win_scale = saved_scale;
	}

	// An established connection on a socket made as socket() makes one: we sent nothing yet
	// beyond our SYN, the peer's data starts at PEER_ISN; SACK and time stamps on unless a
	// test turns them off.
	void make_socket()
	{
		sk = tcp_test_sock_create(GFP_ATOMIC);
		ASSERT_NE(sk, nullptr);
		tp = tcp_sk(sk);
		sk->sk_state = TCP_ESTABLISHED;
		sk->sk_rcvbuf = 256 * 1024;
		sk->sk_sndbuf = 64 * 1024;
		sk->sk_data_ready = count_data_ready;
		sk->sk_state_change = no_state_change;
		sk->sk_error_report = count_error_report;
		sk->sk_write_space = no_write_space;
		sk->sk_allocation = GFP_ATOMIC;
		sk->sk_gso_type = 1;

		inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_af_ops = &test_af_ops;
		icsk->icsk_ca_ops = &test_ca;
		icsk->icsk_ack.rcv_mss = 536;

		tp->rcv_nxt = tp->copied_seq = tp->rcv_wup = PEER_ISN;
		tp->snd_una = tp->snd_nxt = tp->write_seq = OUR_ISN;
		tp->snd_wl1 = PEER_ISN;
		tp->snd_wnd = tp->max_window = 1000;
		tp->rcv_wnd = 65535;
		tp->window_clamp = 65535;
		tp->rcv_ssthresh = 65535;
		tp->mss_cache = 1000;
		tp->advmss = 1000;
		tp->snd_cwnd = 10;
		tp->snd_ssthresh = 0x7fffffff;
		tp->reordering = 3;
		tp->tcp_header_len = sizeof(tcphdr);
		tp->rx_opt.sack_ok = TCP_SACK_SEEN;
		tp->rx_opt.mss_clamp = 1460;
	}
	void destroy_socket() { tcp_test_sock_destroy(sk); }

	// Buffers we sent: count segments of mss bytes starting at snd_nxt, in flight.
	void send_segments(int count, unsigned int mss = 1000)
	{
		for (int i = 0; i < count; i++) {
			sk_buff *skb = alloc_skb(MAX_TCP_HEADER + mss, GFP_ATOMIC);
			skb_reserve(skb, MAX_TCP_HEADER);
			skb_put(skb, mss);
			tcp_skb_cb *cb = TCP_SKB_CB(skb);
			memset(cb, 0, sizeof(*cb));
			cb->seq = tp->snd_nxt;
			cb->end_seq = tp->snd_nxt + mss;
			cb->flags = TCPHDR_ACK;
			cb->when = tcp_time_stamp;
			skb_shinfo(skb)->gso_segs = 1;
			__skb_queue_tail(&sk->sk_write_queue, skb);
			sk->sk_wmem_queued += (int)skb->truesize;
			tp->snd_nxt += mss;
			tp->write_seq = tp->snd_nxt;
			tp->packets_out++;
		}
	}

	// One sent buffer of segs segments of 1000 bytes, its data in a page when paged (as a
	// scatter-gather send leaves it).
	sk_buff *send_buffer(unsigned int segs, bool paged)
	{
		const unsigned int len = segs * 1000;
		sk_buff *skb = alloc_skb(MAX_TCP_HEADER + (paged ? 0 : len), GFP_ATOMIC);
		skb_reserve(skb, MAX_TCP_HEADER);
		if (paged)
			skb_add_rx_frag(skb, 0, alloc_page(GFP_ATOMIC), 0, (int)len);
		else
			skb_put(skb, len);
		skb->ip_summed = CHECKSUM_PARTIAL;
		tcp_skb_cb *cb = TCP_SKB_CB(skb);
		memset(cb, 0, sizeof(*cb));
		cb->seq = tp->snd_nxt;
		cb->end_seq = tp->snd_nxt + len;
		cb->flags = TCPHDR_ACK;
		cb->when = tcp_time_stamp;
		skb_shinfo(skb)->gso_segs = (u16)segs;
		skb_shinfo(skb)->gso_size = segs > 1 ? 1000 : 0;
		__skb_queue_tail(&sk->sk_write_queue, skb);
		sk->sk_wmem_queued += (int)skb->truesize;
		tp->snd_nxt += len;
		tp->write_seq = tp->snd_nxt;
		tp->packets_out += segs;
		return skb;
	}
	// An ACK of nothing new carrying SACK blocks given in segments from OUR_ISN.
	int sack(const std::vector<std::pair<u32, u32>> &segs)
	{
		std::vector<std::pair<u32, u32>> blocks;
		for (auto [s, e] : segs)
			blocks.push_back({OUR_ISN + 1000 * s, OUR_ISN + 1000 * e});
		Seg s;
		s.options = sack_option(blocks);
		sk_buff *skb = segment(s);
		tcp_parse_options(skb, &tp->rx_opt, 1);
		int ret = tcp_ack(sk, skb, FLAG_SLOWPATH);
		kfree_skb(skb);
		return ret;
	}
	// The write queue as (first segment, segments, tags).
	struct Buf {
		u32 seg, count;
		u8 tags;
		bool operator==(const Buf &) const = default;
	};
	std::vector<Buf> write_queue() const
	{
		std::vector<Buf> out;
		for (sk_buff *q = sk->sk_write_queue.next; q != (sk_buff *)&sk->sk_write_queue; q = q->next)
			out.push_back({(TCP_SKB_CB(q)->seq - OUR_ISN) / 1000, tcp_skb_pcount(q),
				       (u8)(TCP_SKB_CB(q)->sacked & TCPCB_TAGBITS)});
		return out;
	}
	std::vector<Buf> head_of_queue(size_t n) const
	{
		std::vector<Buf> q = write_queue();
		q.resize(std::min(n, q.size()));
		return q;
	}

	int established(const Seg &s)
	{
		sk_buff *skb = segment(s);
		return tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len);
	}
	int state_process(const Seg &s)
	{
		sk_buff *skb = segment(s);
		int ret = tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len);
		if (ret > 0)
			kfree_skb(skb);  // the caller answers with a reset and frees it
		return ret;
	}
	// The sequence ranges of a queue, in order.
	static std::vector<std::pair<u32, u32>> ranges(sk_buff_head *q)
	{
		std::vector<std::pair<u32, u32>> out;
		for (sk_buff *skb = q->next; skb != (sk_buff *)q; skb = skb->next)
			out.push_back({TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq});
		return out;
	}
	std::vector<std::pair<u32, u32>> sack_blocks() const
	{
		std::vector<std::pair<u32, u32>> out;
		for (int i = 0; i < tp->rx_opt.num_sacks; i++)
			out.push_back({tp->selective_acks[i].start_seq, tp->selective_acks[i].end_seq});
		return out;
	}

	tcp_sock *tp = nullptr;
	sock *sk = nullptr;
	int saved_rmem[3], saved_wmem[3], saved_mem[3], saved_scale;
};

// ---- options ----

struct OptionCase {
	const char *name;
	u8 flags;
	int estab;
	std::vector<u8> options;
	u16 user_mss;
	// expected
	u16 mss_clamp;
	int wscale_ok, snd_wscale, sack_ok, saw_tstamp;
	u32 tsval;
	int sack_offset;
};

TEST_F(TcpInTest, OptionsAreTakenOnlyWhereTheyBelong)
{
	const OptionCase cases[] = {
		{"mss on syn", TCPHDR_SYN, 0, {2, 4, 0x05, 0xb4}, 0, 1460, 0, 0, 0, 0, 0, 0},
		{"mss lowered to user_mss", TCPHDR_SYN, 0, {2, 4, 0x05, 0xb4}, 1000, 1000, 0, 0, 0, 0, 0, 0},
		{"mss zero ignored", TCPHDR_SYN, 0, {2, 4, 0, 0}, 0, 536, 0, 0, 0, 0, 0, 0},
		{"mss ignored without syn", TCPHDR_ACK, 0, {2, 4, 0x05, 0xb4}, 0, 536, 0, 0, 0, 0, 0, 0},
		{"mss ignored when established", TCPHDR_SYN, 1, {2, 4, 0x05, 0xb4}, 0, 536, 0, 0, 0, 0, 0, 0},
		{"window scale 7", TCPHDR_SYN, 0, {1, 3, 3, 7}, 0, 536, 1, 7, 0, 0, 0, 0},
		{"window scale 15 becomes 14", TCPHDR_SYN, 0, {1, 3, 3, 15}, 0, 536, 1, 14, 0, 0, 0, 0},
		{"sack permitted", TCPHDR_SYN, 0, {1, 1, 4, 2}, 0, 536, 0, 0, 1, 0, 0, 0},
		{"time stamp before establishment", TCPHDR_SYN, 0, ts_option(77, 0), 0, 536, 0, 0, 0, 1, 77, 0},
		{"time stamp refused when not negotiated", TCPHDR_ACK, 1, ts_option(77, 0), 0, 536, 0, 0, 0, 0, 0, 0},
		{"wrong size skipped, next taken", TCPHDR_SYN, 0, {3, 4, 9, 9, 1, 3, 3, 2}, 0, 536, 1, 2, 0, 0, 0, 0},
		{"size below 2 ends the walk", TCPHDR_SYN, 0, {3, 1, 1, 3, 3, 5}, 0, 536, 0, 0, 0, 0, 0, 0},
		{"size past the end ends the walk", TCPHDR_SYN, 0, {1, 1, 3, 9}, 0, 536, 0, 0, 0, 0, 0, 0},
		{"end of list stops", TCPHDR_SYN, 0, {0, 1, 3, 3, 4}, 0, 536, 0, 0, 0, 0, 0, 0},
		{"unknown kind skipped by size", TCPHDR_SYN, 0, {30, 4, 0, 0, 1, 3, 3, 1}, 0, 536, 1, 1, 0, 0, 0, 0},
		{"kind without size at the end", TCPHDR_SYN, 0, {1, 1, 1, 3}, 0, 536, 0, 0, 0, 0, 0, 0},
	};
	for (const OptionCase &c : cases) {
		tcp_options_received opt;
		memset(&opt, 0, sizeof(opt));
		opt.mss_clamp = 536;
		opt.user_mss = c.user_mss;
		Seg s;
		s.flags = c.flags;
		s.options = c.options;
		sk_buff *skb = segment(s);
		tcp_parse_options(skb, &opt, c.estab);
		EXPECT_EQ(opt.mss_clamp, c.mss_clamp) << c.name;
		EXPECT_EQ(opt.wscale_ok, c.wscale_ok) << c.name;
		EXPECT_EQ(opt.snd_wscale, c.snd_wscale) << c.name;
		EXPECT_EQ(opt.sack_ok, c.sack_ok) << c.name;
		EXPECT_EQ(opt.saw_tstamp, c.saw_tstamp) << c.name;
		if (c.saw_tstamp) {
			EXPECT_EQ(opt.rcv_tsval, c.tsval) << c.name;
		}
		EXPECT_EQ(TCP_SKB_CB(skb)->sacked, c.sack_offset) << c.name;
		kfree_skb(skb);
	}
}

TEST_F(TcpInTest, SackBlocksAreFoundOnlyWithSackOnAndAWholeNumberOfBlocks)
{
	struct {
		int sack_ok;
		std::vector<u8> options;
		int offset;
	} cases[] = {
		{1, sack_option({{1, 2}}), 22},
		{1, sack_option({{1, 2}, {3, 4}}), 22},
		{0, sack_option({{1, 2}}), 0},
		{1, {1, 1, 5, 11, 0, 0, 0, 1, 0, 0, 0, 2, 0}, 0},
	};
	for (auto &c : cases) {
		tcp_options_received opt;
		memset(&opt, 0, sizeof(opt));
		opt.sack_ok = c.sack_ok;
		Seg s;
		s.options = c.options;
		sk_buff *skb = segment(s);
		tcp_parse_options(skb, &opt, 1);
		EXPECT_EQ(TCP_SKB_CB(skb)->sacked, c.offset);
		kfree_skb(skb);
	}
}

TEST_F(TcpInTest, Md5OptionIsFoundWhenWhole)
{
	std::vector<u8> sig = {1, 1, 19, 18};
	for (int i = 0; i < 16; i++)
		sig.push_back((u8)(0xa0 + i));
	struct {
		std::vector<u8> options;
		int found_at;  // offset of the signature from the header, -1 none
	} cases[] = {
		{sig, 24},
		{ts_option(1, 2), -1},
		{[&] { std::vector<u8> o = ts_option(1, 2); o.insert(o.end(), sig.begin(), sig.end()); return o; }(), 36},
		{{1, 1, 19, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
		{{0, 1, 19, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
		{{1, 1, 19, 18}, -1},
	};
	for (auto &c : cases) {
		Seg s;
		s.options = c.options;
		sk_buff *skb = segment(s);
		u8 *found = tcp_parse_md5sig_option(tcp_hdr(skb));
		if (c.found_at < 0) {
			EXPECT_EQ(found, nullptr);
		} else {
			EXPECT_EQ(found, (u8 *)tcp_hdr(skb) + c.found_at);
		}
		kfree_skb(skb);
	}
}

// ---- acceptance ----

TEST_F(TcpInTest, InWindowDataIsQueuedAndAdvancesRcvNxt)
{
	Seg s;
	s.payload = 500;
	EXPECT_EQ(established(s), 0);
	EXPECT_EQ(tp->rcv_nxt, PEER_ISN + 500);
	EXPECT_EQ(ranges(&sk->sk_receive_queue), (std::vector<std::pair<u32, u32>>{{PEER_ISN, PEER_ISN + 500}}));
	EXPECT_GE(data_ready_calls, 1);
	// Acknowledged at once (quick-ACK mode at the first data) or scheduled.
	EXPECT_TRUE(inet_csk_ack_scheduled(sk) || !sent.empty());
}

// The receive charge a queued segment takes stays with it until the reader has the data, then
// goes back to the socket's reserve; in order, out of order and on the header-predicted path.
TEST_F(TcpInTest, QueuedDataHoldsItsReceiveChargeUntilRead)
{
	static bool ub_ready;
	struct ExecUb {
		user_beancounter *saved = current->exec_ub;
		~ExecUb() { current->exec_ub = saved; }
	} exec;
	if (!ub_ready) {
		task_beancounter bc = current->task_bc;
		ub_init_early();  // the host's beancounter, without limits
		current->task_bc = bc;
		ub_ready = true;
	}
	current->exec_ub = &ub0;
	ASSERT_EQ(ub_sock_charge(sk, AF_INET, SOCK_STREAM), 0);  // as the family's create charges
	const unsigned long reserve = sk->sk_bc.forw_space;
	ASSERT_GT(reserve, 0u);
	auto charged = [](sk_buff_head *q) {
		unsigned long sum = 0;
		for (sk_buff *skb = q->next; skb != (sk_buff *)q; skb = skb->next) {
			EXPECT_EQ(skb->skb_bc.ub, &ub0);
			EXPECT_EQ(skb->skb_bc.resource, UB_TCPRCVBUF);
			sum += skb->skb_bc.charged;
		}
		return sum;
	};

	Seg later;
	later.seq = PEER_ISN + 1000;
	later.payload = 300;
	EXPECT_EQ(established(later), 0);
	Seg first;
	first.payload = 1000;
	EXPECT_EQ(established(first), 0);  // fills the hole: both move to the receive queue
	Seg predicted;
	predicted.seq = PEER_ISN + 1300;
	predicted.payload = 200;
	tcp_fast_path_on(tp);
	EXPECT_EQ(established(predicted), 0);
	ASSERT_EQ(tp->rcv_nxt, PEER_ISN + 1500);
	const unsigned long held = charged(&sk->sk_receive_queue);
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 3u);
	EXPECT_GT(held, 1500u);
	EXPECT_EQ(reserve - sk->sk_bc.forw_space, held);

	char buf[2000];
	iovec iov = {buf, sizeof(buf)};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	EXPECT_EQ(tcp_recvmsg(nullptr, sk, &msg, sizeof(buf), 1, 0, nullptr), 1500);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
	EXPECT_EQ(sk->sk_bc.forw_space, reserve);
}

TEST_F(TcpInTest, HeaderPredictionTakesOnlyTheExpectedSegment)
{
	struct {
		const char *name;
		u32 seq_off;
		u8 flags;
		u16 window;
		u32 ack_off;
		bool fast;
	} cases[] = {
		{"next data", 0, TCPHDR_ACK, 1000, 0, true},
		{"next data with PSH", 0, TCPHDR_ACK | TCPHDR_PSH, 1000, 0, true},
		{"another window", 0, TCPHDR_ACK, 2000, 0, false},
		{"not the next sequence", 100, TCPHDR_ACK, 1000, 0, false},
		{"urgent", 0, TCPHDR_ACK | TCPHDR_URG, 1000, 0, false},
		{"ACK of unsent data", 0, TCPHDR_ACK, 1000, 5, false},
	};
	for (auto &c : cases) {
		destroy_socket();
		make_socket();
		sk->sk_forward_alloc = 64 * 1024;
		tcp_fast_path_on(tp);
		unsigned long hits = netstat(QUORV_MIB_TCPHPHITS);
		Seg s;
		s.seq = PEER_ISN + c.seq_off;
		s.flags = c.flags;
		s.window = c.window;
		s.ack = OUR_ISN + c.ack_off;
		s.payload = 200;
		EXPECT_EQ(established(s), 0) << c.name;
		EXPECT_EQ(netstat(QUORV_MIB_TCPHPHITS), hits + (c.fast ? 1 : 0)) << c.name;
	}
}

TEST_F(TcpInTest, ResetsOutsideTheWindowAreDroppedSilentlyAndInsideResetTheConnection)
{
	struct {
		int state;
		u32 seq;
		int err;  // 0: the reset is ignored
	} cases[] = {
		{TCP_ESTABLISHED, PEER_ISN, ECONNRESET},
		{TCP_ESTABLISHED, PEER_ISN + 70000, 0},
		{TCP_ESTABLISHED, PEER_ISN - 10, 0},
		{TCP_CLOSE_WAIT, PEER_ISN, EPIPE},
		{TCP_FIN_WAIT1, PEER_ISN + 100, ECONNRESET},
	};
	for (auto &c : cases) {
		destroy_socket();
		make_socket();
		sk->sk_state = (unsigned char)c.state;
		Seg s;
		s.seq = c.seq;
		s.flags = TCPHDR_RST | TCPHDR_ACK;
		if (c.state == TCP_ESTABLISHED)
			EXPECT_EQ(established(s), 0);
		else
			EXPECT_EQ(state_process(s), 0);
		EXPECT_EQ(sk->sk_err, c.err) << c.state << " " << c.seq;
		EXPECT_EQ(error_reports, c.err ? 1 : 0);
		error_reports = 0;
	}
}

TEST_F(TcpInTest, SynInsideTheWindowResetsTheConnection)
{
	unsigned long aborts = netstat(QUORV_MIB_TCPABORTONSYN);
	unsigned long inerrs = tcpstat(TCP_MIB_INERRS);
	Seg s;
	s.seq = PEER_ISN + 10;
	s.flags = TCPHDR_SYN | TCPHDR_ACK;
	sk_buff *skb = segment(s);
	EXPECT_EQ(tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len), 1);
	kfree_skb(skb);
	EXPECT_EQ(sk->sk_err, ECONNRESET);
	EXPECT_EQ(netstat(QUORV_MIB_TCPABORTONSYN), aborts + 1);
	EXPECT_EQ(tcpstat(TCP_MIB_INERRS), inerrs + 1);
}

TEST_F(TcpInTest, PawsDropsOldTimeStampsButNotDisorderedAcksOrResets)
{
	tp->rx_opt.tstamp_ok = 1;
	tp->tcp_header_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	struct {
		const char *name;
		u32 tsval;
		unsigned int payload;
		u8 flags;
		bool accepted;
	} cases[] = {
		{"newer data", 1001, 100, TCPHDR_ACK, true},
		{"one tick older is within the PAWS window", 999, 100, TCPHDR_ACK, true},
		{"two ticks older data", 998, 100, TCPHDR_ACK, false},
		{"two ticks older pure ACK is a disordered ACK", 998, 0, TCPHDR_ACK, true},
		{"far older pure ACK", 1000 - 1000, 0, TCPHDR_ACK, false},
		{"old reset is still taken", 900, 0, TCPHDR_RST | TCPHDR_ACK, true},
	};
	for (auto &c : cases) {
		destroy_socket();
		make_socket();
		tp->rx_opt.tstamp_ok = 1;
		tp->tcp_header_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
		tp->rx_opt.ts_recent = 1000;
		tp->rx_opt.ts_recent_stamp = (long)get_seconds();
		// The disordered-ACK allowance is rto × 1024 / HZ ticks of the time stamp clock.
		inet_csk(sk)->icsk_rto = 200;
		unsigned long paws = netstat(QUORV_MIB_PAWSESTABREJECTED);
		Seg s;
		s.flags = c.flags;
		s.payload = c.payload;
		s.options = ts_option(c.tsval, 0);
		EXPECT_EQ(established(s), 0) << c.name;
		bool rejected = netstat(QUORV_MIB_PAWSESTABREJECTED) != paws;
		EXPECT_EQ(!rejected, c.accepted) << c.name;
		if (c.flags & TCPHDR_RST) {
			EXPECT_EQ(sk->sk_err, ECONNRESET) << c.name;
		} else if (c.payload) {
			EXPECT_EQ(tp->rcv_nxt, PEER_ISN + (c.accepted ? c.payload : 0)) << c.name;
		}
	}
}

TEST_F(TcpInTest, StateTableRefusesWhatAStateCannotTake)
{
	struct {
		const char *name;
		int state;
		u8 flags;
		int result;
		int conn_requests;
	} cases[] = {
		{"closed drops anything", TCP_CLOSE, TCPHDR_ACK, 0, 0},
		{"listener answers an ACK with a reset", TCP_LISTEN, TCPHDR_ACK, 1, 0},
		{"listener drops a reset", TCP_LISTEN, TCPHDR_RST, 0, 0},
		{"listener passes a SYN to the family", TCP_LISTEN, TCPHDR_SYN, 0, 1},
		{"listener drops other segments", TCP_LISTEN, TCPHDR_FIN, 0, 0},
		{"synchronised state drops a segment without ACK", TCP_FIN_WAIT2, 0, 0, 0},
	};
	for (auto &c : cases) {
		destroy_socket();
		make_socket();
		conn_requests = 0;
		sk->sk_state = (unsigned char)c.state;
		Seg s;
		s.flags = c.flags;
		EXPECT_EQ(state_process(s), c.result) << c.name;
		EXPECT_EQ(conn_requests, c.conn_requests) << c.name;
	}
	// A refused SYN (the family's request failed) is answered with a reset.
	conn_request_result = -1;
	sk->sk_state = TCP_LISTEN;
	Seg syn;
	syn.flags = TCPHDR_SYN;
	EXPECT_EQ(state_process(syn), 1);
}

TEST_F(TcpInTest, SynAckNotAcknowledgingOurSynIsResetAndItsOptionsUndone)
{
	sk->sk_state = TCP_SYN_SENT;
	tp->snd_una = OUR_ISN;
	tp->snd_nxt = OUR_ISN + 1;
	tp->rx_opt.sack_ok = 0;
	tp->rx_opt.mss_clamp = 1460;
	Seg s;
	s.flags = TCPHDR_SYN | TCPHDR_ACK;
	s.ack = OUR_ISN + 2;
	s.options = {2, 4, 0x02, 0x00, 1, 3, 3, 5, 1, 1, 4, 2};
	EXPECT_EQ(state_process(s), 1);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 1460);
	EXPECT_EQ(tp->rx_opt.wscale_ok, 0);
	EXPECT_EQ(tp->rx_opt.sack_ok, 0);
	EXPECT_EQ(tp->rx_opt.snd_wscale, 0);
	EXPECT_EQ(sk->sk_state, TCP_SYN_SENT);
}

TEST_F(TcpInTest, OrphanInFinWait1ClosedWhenNewDataArrivesAfterItsFinWasAcked)
{
	sk->sk_state = TCP_FIN_WAIT1;
	sock_set_flag(sk, SOCK_DEAD);
	sk->sk_shutdown = SHUTDOWN_MASK;
	send_segments(1);
	unsigned long aborts = netstat(QUORV_MIB_TCPABORTONDATA);
	Seg s;
	s.ack = tp->snd_nxt;  // acknowledges everything, the FIN included
	s.payload = 10;
	EXPECT_EQ(state_process(s), 1);
	EXPECT_EQ(netstat(QUORV_MIB_TCPABORTONDATA), aborts + 1);
}

// ---- receive queue, SACK and D-SACK ----

TEST_F(TcpInTest, SegmentWithoutDataOrFlagsIsFreedWithoutAnAck)
{
	tcp_data_queue(sk, segment(Seg{}));
	EXPECT_FALSE(inet_csk_ack_scheduled(sk));
	EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
}

TEST_F(TcpInTest, OldDataIsAnsweredAtOnceWithADsack)
{
	tp->rcv_nxt = tp->rcv_wup = PEER_ISN + 1000;
	unsigned long lost = netstat(QUORV_MIB_DELAYEDACKLOST);
	Seg s;
	s.seq = PEER_ISN + 200;
	s.payload = 300;
	tcp_data_queue(sk, segment(s));
	EXPECT_EQ(netstat(QUORV_MIB_DELAYEDACKLOST), lost + 1);
	EXPECT_TRUE(tp->rx_opt.dsack);
	EXPECT_EQ(tp->duplicate_sack[0].start_seq, PEER_ISN + 200);
	EXPECT_EQ(tp->duplicate_sack[0].end_seq, PEER_ISN + 500);
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	EXPECT_TRUE(inet_csk(sk)->icsk_ack.quick);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
}

TEST_F(TcpInTest, FiveDisjointOutOfOrderSegmentsLeaveFourBlocksNewestFirst)
{
	for (u32 i = 1; i <= 5; i++) {
		Seg s;
		s.seq = PEER_ISN + i * 1000;
		s.payload = 100;
		tcp_data_queue(sk, segment(s));
	}
	using R = std::vector<std::pair<u32, u32>>;
	EXPECT_EQ(sack_blocks(), (R{{PEER_ISN + 5000, PEER_ISN + 5100},
				    {PEER_ISN + 4000, PEER_ISN + 4100},
				    {PEER_ISN + 3000, PEER_ISN + 3100},
				    {PEER_ISN + 2000, PEER_ISN + 2100}}));
	EXPECT_EQ(skb_queue_len(&tp->out_of_order_queue), 5u);
	EXPECT_EQ(tp->pred_flags, 0u);
	EXPECT_EQ(tp->rcv_nxt, PEER_ISN);
}

TEST_F(TcpInTest, OutOfOrderQueueKeepsOrderMergesBlocksAndReportsOverlaps)
{
	using R = std::vector<std::pair<u32, u32>>;
	struct Step {
		u32 seq;
		unsigned int len;
		R ofo;
		R sacks;
		R dsack;  // empty: none pending
	};
	const u32 b = PEER_ISN;
	const Step steps[] = {
		{b + 300, 100, {{b + 300, b + 400}}, {{b + 300, b + 400}}, {}},
		// Right after the tail: the first block grows.
		{b + 400, 100, {{b + 300, b + 400}, {b + 400, b + 500}}, {{b + 300, b + 500}}, {}},
		// Before everything: a new block in front.
		{b + 100, 100, {{b + 100, b + 200}, {b + 300, b + 400}, {b + 400, b + 500}},
		 {{b + 100, b + 200}, {b + 300, b + 500}}, {}},
		// Wholly inside what is queued: freed, reported.
		{b + 320, 50, {{b + 100, b + 200}, {b + 300, b + 400}, {b + 400, b + 500}},
		 {{b + 300, b + 500}, {b + 100, b + 200}}, {{b + 320, b + 370}}},
		// Covering the gap and two buffers: those go, the blocks merge.
		{b + 150, 300, {{b + 100, b + 200}, {b + 150, b + 450}, {b + 400, b + 500}},
		 {{b + 100, b + 500}}, {{b + 150, b + 200}}},
	};
	for (const Step &st : steps) {
		tp->rx_opt.dsack = 0;
		Seg s;
		s.seq = st.seq;
		s.payload = st.len;
		tcp_data_queue(sk, segment(s));
		EXPECT_EQ(ranges(&tp->out_of_order_queue), st.ofo) << st.seq - b;
		EXPECT_EQ(sack_blocks(), st.sacks) << st.seq - b;
		if (st.dsack.empty()) {
			EXPECT_FALSE(tp->rx_opt.dsack) << st.seq - b;
		} else {
			EXPECT_TRUE(tp->rx_opt.dsack) << st.seq - b;
			EXPECT_EQ(tp->duplicate_sack[0].start_seq, st.dsack[0].first) << st.seq - b;
			EXPECT_EQ(tp->duplicate_sack[0].end_seq, st.dsack[0].second) << st.seq - b;
		}
	}
	// Filling the hole moves everything to the receive queue; the blocks go.
	Seg fill;
	fill.seq = b;
	fill.payload = 100;
	tcp_data_queue(sk, segment(fill));
	EXPECT_EQ(tp->rcv_nxt, b + 500);
	EXPECT_TRUE(skb_queue_empty(&tp->out_of_order_queue));
	EXPECT_EQ(tp->rx_opt.num_sacks, 0);
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 4u);
	EXPECT_EQ(inet_csk(sk)->icsk_ack.pingpong, 0);
}

TEST_F(TcpInTest, SegmentsBeyondTheWindowAreDropped)
{
	tp->rcv_wnd = 1000;
	Seg s;
	s.seq = PEER_ISN + 1000;
	s.payload = 100;
	tcp_data_queue(sk, segment(s));
	EXPECT_TRUE(skb_queue_empty(&tp->out_of_order_queue));
	EXPECT_TRUE(inet_csk_ack_scheduled(sk));
	// A zero window refuses even the next in-order byte.
	tp->rcv_wnd = 0;
	Seg next;
	next.payload = 10;
	tcp_data_queue(sk, segment(next));
	EXPECT_EQ(tp->rcv_nxt, PEER_ISN);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
}

TEST_F(TcpInTest, UrgentPointerMarksTheByteBeforeIt)
{
	Seg s;
	s.flags = TCPHDR_ACK | TCPHDR_URG;
	s.payload = 10;
	s.urg_ptr = 5;  // BSD urgent pointer: the urgent byte is the fifth
	sk_buff *skb = segment(s);
	tcp_urg(sk, skb, tcp_hdr(skb));
	EXPECT_EQ(tp->urg_seq, PEER_ISN + 4);
	EXPECT_EQ(tp->urg_data, TCP_URG_VALID | (u8)(PEER_ISN + 4));
	EXPECT_EQ(tp->pred_flags, 0u);
	kfree_skb(skb);
}

TEST_F(TcpInTest, ReceiverRttFromTimeStampsAndFromWholeWindows)
{
	// Time stamps: the first sample sets the estimate, later ones move it by an eighth.
	tp->rx_opt.rcv_tsecr = tcp_time_stamp - 10;
	Seg s;
	s.payload = 600;
	sk_buff *skb = segment(s);
	tcp_rcv_rtt_measure_ts(sk, skb);
	EXPECT_EQ(tp->rcv_rtt_est.rtt, 80u);
	tp->rx_opt.rcv_tsecr = tcp_time_stamp - 18;
	tcp_rcv_rtt_measure_ts(sk, skb);
	EXPECT_EQ(tp->rcv_rtt_est.rtt, 88u);
	// A short segment says nothing about the RTT.
	Seg small;
	small.payload = 100;
	sk_buff *skb2 = segment(small);
	tcp_rcv_rtt_measure_ts(sk, skb2);
	EXPECT_EQ(tp->rcv_rtt_est.rtt, 88u);
	kfree_skb(skb);
	kfree_skb(skb2);
}

TEST_F(TcpInTest, WindowTimedRttSampleOnlyLowersTheEstimateComparedInLikeUnits)
{
	// An estimate of 10 ticks (80 in ticks × 8); a whole window took 12 ticks: no change,
	// though 12 is below the raw stored 80.
	tp->rx_opt.rcv_tsecr = 0;
	tp->rcv_rtt_est.rtt = 80;
	tp->rcv_rtt_est.seq = PEER_ISN;
	tp->rcv_rtt_est.time = tcp_time_stamp - 12;
	Seg s;
	s.payload = 200;
	tcp_data_queue(sk, segment(s));
	EXPECT_EQ(tp->rcv_rtt_est.rtt, 80u);
	// 6 ticks: lower.
	tp->rcv_rtt_est.seq = tp->rcv_nxt;
	tp->rcv_rtt_est.time = tcp_time_stamp - 6;
	Seg s2;
	s2.seq = tp->rcv_nxt;
	s2.payload = 200;
	tcp_data_queue(sk, segment(s2));
	EXPECT_EQ(tp->rcv_rtt_est.rtt, 48u);
}

TEST_F(TcpInTest, WindowFromSpaceFollowsTheAdvertisedWindowScale)
{
	struct {
		int scale, space, window;
	} cases[] = {{2, 4096, 3072}, {1, 4096, 2048}, {0, 4096, 4096}, {-1, 4096, 2048}, {-2, 4096, 1024}, {3, 800, 700}};
	for (auto &c : cases) {
		sysctl_tcp_adv_win_scale = c.scale;
		EXPECT_EQ(tcp_win_from_space(c.space), c.window) << c.scale;
	}
}

TEST_F(TcpInTest, InitialBufferSpaceFitsFourSegmentsAndKeepsOneForTheApplication)
{
	sk->sk_rcvbuf = 4096;
	sk->sk_sndbuf = 4096;
	tp->advmss = 1460;
	tp->rx_opt.mss_clamp = 1460;
	tp->window_clamp = 65535;
	tp->rcv_ssthresh = 65535;
	tcp_init_buffer_space(sk);
	// advmss + 520 = 1980 earns 1485 >= 1460 of window: four of them.
	EXPECT_EQ(sk->sk_rcvbuf, 4 * 1980);
	EXPECT_EQ(sk->sk_sndbuf, 3 * (1460 + 520));
	int maxwin = tcp_win_from_space(4 * 1980);
	EXPECT_EQ(tp->window_clamp, (u32)std::max(2 * 1460, maxwin - 1460));
	EXPECT_EQ(tp->rcv_ssthresh, tp->window_clamp);
}

TEST_F(TcpInTest, QuickAckBudgetFollowsTheWindow)
{
	struct {
		u32 rcv_wnd;
		u16 rcv_mss;
		int quick;
	} cases[] = {{65535, 536, 16}, {4000, 1000, 2}, {1000, 1000, 2}, {12000, 1000, 6}};
	for (auto &c : cases) {
		inet_csk(sk)->icsk_ack.quick = 0;
		tp->rcv_wnd = c.rcv_wnd;
		inet_csk(sk)->icsk_ack.rcv_mss = c.rcv_mss;
		tcp_enter_quickack_mode(sk);
		EXPECT_EQ(inet_csk(sk)->icsk_ack.quick, c.quick) << c.rcv_wnd;
		EXPECT_EQ(inet_csk(sk)->icsk_ack.ato, TCP_ATO_MIN);
	}
}

// ---- ACK side ----

TEST_F(TcpInTest, RttEstimatorAndRto)
{
	// First sample of one tick: srtt 8, mdev 2, rttvar the 50-tick minimum: RTO 51.
	tcp_valid_rtt_meas(sk, 1);
	EXPECT_EQ(tp->srtt, 8u);
	EXPECT_EQ(tp->mdev, 2u);
	EXPECT_EQ(tp->rttvar, 50u);
	EXPECT_EQ(inet_csk(sk)->icsk_rto, 51u);

	// A rise to 9 ticks: the error 8 moves srtt (ticks x 8) by 8 and mdev by 8 - mdev / 4.
	tcp_valid_rtt_meas(sk, 9);
	EXPECT_EQ(tp->srtt, 16u);
	EXPECT_EQ(tp->mdev, 10u);
	// A fall of one tick below the mean: |error| - mdev / 4 is not positive, mdev shrinks by it.
	tcp_valid_rtt_meas(sk, 1);
	EXPECT_EQ(tp->srtt, 15u);
	EXPECT_EQ(tp->mdev, 9u);
	// A sample of zero counts as one; the RTO never exceeds 120 s.
	tcp_valid_rtt_meas(sk, 0);
	tcp_valid_rtt_meas(sk, 100000);
	EXPECT_EQ(inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	EXPECT_EQ(inet_csk(sk)->icsk_backoff, 0);
}

TEST_F(TcpInTest, AckOfUnsentDataIsRefusedAndOldAckIsOld)
{
	send_segments(2);
	struct {
		u32 ack;
		int result;
	} cases[] = {{OUR_ISN + 3000, -1}, {OUR_ISN - 1, 0}, {OUR_ISN, 1}};
	for (auto &c : cases) {
		Seg s;
		s.ack = c.ack;
		sk_buff *skb = segment(s);
		EXPECT_EQ(tcp_ack(sk, skb, FLAG_SLOWPATH), c.result) << c.ack - OUR_ISN;
		kfree_skb(skb);
		EXPECT_EQ(tp->snd_una, OUR_ISN);
		EXPECT_EQ(tp->packets_out, 2u);
	}
}

TEST_F(TcpInTest, CumulativeAckFreesAcknowledgedBuffersAndSamplesTheRtt)
{
	send_segments(3);
	Seg s;
	s.ack = OUR_ISN + 2000;
	s.window = 5000;
	sk_buff *skb = segment(s);
	EXPECT_EQ(tcp_ack(sk, skb, FLAG_SLOWPATH), 1);
	kfree_skb(skb);
	EXPECT_EQ(tp->snd_una, OUR_ISN + 2000);
	EXPECT_EQ(tp->packets_out, 1u);
	EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 1u);
	EXPECT_EQ(tp->snd_wnd, 5000u);
	EXPECT_NE(tp->srtt, 0u);
}

TEST_F(TcpInTest, SackTagsTheWriteQueueAndDiscardsBlocksBeyondWhatWasSent)
{
	send_segments(5);
	const u32 b = OUR_ISN;
	unsigned long discards = netstat(QUORV_MIB_TCPSACKDISCARD);
	Seg s;
	s.ack = b;
	s.options = sack_option({{b + 2000, b + 4000}, {b + 4000, b + 9000}});
	sk_buff *skb = segment(s);
	tcp_parse_options(skb, &tp->rx_opt, 1);
	ASSERT_NE(TCP_SKB_CB(skb)->sacked, 0);
	int ret = tcp_ack(sk, skb, FLAG_SLOWPATH);
	kfree_skb(skb);
	EXPECT_EQ(ret, 1);
	EXPECT_EQ(tp->sacked_out, 2u);
	EXPECT_EQ(tp->fackets_out, 4u);
	EXPECT_EQ(netstat(QUORV_MIB_TCPSACKDISCARD), discards + 1);
	std::vector<u8> tags;
	for (sk_buff *q = sk->sk_write_queue.next; q != (sk_buff *)&sk->sk_write_queue; q = q->next)
		tags.push_back(TCP_SKB_CB(q)->sacked & TCPCB_TAGBITS);
	EXPECT_EQ(tags, (std::vector<u8>{0, 0, TCPCB_SACKED_ACKED, TCPCB_SACKED_ACKED, 0}));
	EXPECT_EQ(tp->recv_sack_cache[3].start_seq, b + 2000);
}

TEST_F(TcpInTest, OldAckWithADsackStillCountsForUndo)
{
	send_segments(4);
	const u32 b = OUR_ISN;
	// The first two were acknowledged earlier; the first had been retransmitted.
	Seg first;
	first.ack = b + 2000;
	sk_buff *skb = segment(first);
	ASSERT_EQ(tcp_ack(sk, skb, FLAG_SLOWPATH), 1);
	kfree_skb(skb);
	tp->undo_marker = b;
	tp->undo_retrans = 1;
	unsigned long dsacks = netstat(QUORV_MIB_TCPDSACKRECV);
	Seg old;
	old.ack = b + 1000;
	old.options = sack_option({{b, b + 1000}});
	skb = segment(old);
	tcp_parse_options(skb, &tp->rx_opt, 1);
	EXPECT_EQ(tcp_ack(sk, skb, FLAG_SLOWPATH), 0);
	kfree_skb(skb);
	EXPECT_EQ(tp->undo_retrans, 0);
	EXPECT_EQ(netstat(QUORV_MIB_TCPDSACKRECV), dsacks + 1);
	EXPECT_TRUE(tp->rx_opt.sack_ok & TCP_DSACK_SEEN);
}

TEST_F(TcpInTest, RenoDuplicateCountsBeyondOutstandingMeanReordering)
{
	tp->rx_opt.sack_ok = 0;
	send_segments(4);
	tp->sacked_out = 4;  // four duplicate ACKs counted for four segments
	tcp_check_reno_reordering(sk, 0);
	EXPECT_EQ(tp->sacked_out, 3u);
	EXPECT_EQ(tp->reordering, 4);
}

// Each ACK repeats the blocks of the one before it: what they covered is passed without a
// walk, and only the new ranges are tagged (a cache entry that ends at the highest SACK goes on
// from there; one that does not is passed and the same block compared with the next).
TEST_F(TcpInTest, RepeatedSackBlocksTagOnlyTheirNewRanges)
{
	constexpr u8 S = TCPCB_SACKED_ACKED;
	send_segments(10);
	struct {
		std::vector<std::pair<u32, u32>> blocks;
		u32 sacked_out, fackets_out;
		std::vector<u32> sacked;  // the segments tagged afterwards
		int reordering;
	} steps[] = {
		{{{2, 4}}, 2, 4, {2, 3}, 3},
		{{{2, 6}}, 4, 6, {2, 3, 4, 5}, 3},
		{{{8, 9}, {2, 6}}, 5, 9, {2, 3, 4, 5, 8}, 3},
		// Seven arrives after nine was SACKed: reordered by two, not beyond three.
		{{{7, 9}, {2, 6}}, 6, 9, {2, 3, 4, 5, 7, 8}, 3},
		// One after the highest: reordered by nine.
		{{{1, 6}, {7, 10}}, 8, 10, {1, 2, 3, 4, 5, 7, 8, 9}, 9},
	};
	unsigned long reorders = netstat(QUORV_MIB_TCPSACKREORDER);
	for (auto &st : steps) {
		SCOPED_TRACE(st.sacked.back());
		ASSERT_EQ(sack(st.blocks), 1);
		EXPECT_EQ(tp->sacked_out, st.sacked_out);
		EXPECT_EQ(tp->fackets_out, st.fackets_out);
		std::vector<u32> tagged;
		for (const Buf &b : write_queue())
			if (b.tags == S)
				tagged.push_back(b.seg);
		EXPECT_EQ(tagged, st.sacked);
		EXPECT_EQ(tp->reordering, st.reordering);
	}
	EXPECT_EQ(netstat(QUORV_MIB_TCPSACKREORDER), reorders + 1);
}

// A block that covers a multi-segment buffer in part splits it at whole segments; SACKed paged
// data moves into a SACKed predecessor instead and a buffer left empty goes; a lost buffer is
// split, not moved.
TEST_F(TcpInTest, PartlySackedBuffersAreSplitOrMovedIntoTheirPredecessor)
{
	constexpr u8 S = TCPCB_SACKED_ACKED, L = TCPCB_LOST, R = TCPCB_SACKED_RETRANS;
	struct {
		const char *name;
		bool paged, lost;
		std::vector<std::pair<u32, u32>> second_ack;
		std::vector<Buf> queue;
		u32 sacked_out, lost_out;
		unsigned long shifted, merged, fallbacks;
	} cases[] = {
		{"split", false, false, {{1, 2}, {3, 4}}, {{0, 1, 0}, {1, 1, S}, {2, 1, 0}, {3, 1, S}, {4, 1, 0}}, 2, 0, 0, 0, 3},
		{"shifted", true, false, {{1, 4}}, {{0, 1, 0}, {1, 3, S}, {4, 1, 0}}, 3, 0, 1, 0, 1},
		{"merged", true, false, {{1, 5}}, {{0, 1, 0}, {1, 4, S}}, 4, 0, 0, 1, 1},
		// A lost buffer starts recovery: the head is retransmitted.
		{"lost", true, true, {{1, 4}}, {{0, 1, L | R}, {1, 1, S}, {2, 2, S}, {4, 1, L}}, 3, 2, 0, 0, 2},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		destroy_socket();
		make_socket();
		sk->sk_route_caps = NETIF_F_TSO;
		tp->reordering = 10;  // no recovery: the scoreboard alone is looked at
		send_buffer(1, c.paged);
		send_buffer(4, c.paged);
		send_segments(6);  // more out than reordering allows to be SACKed
		unsigned long shifted = netstat(QUORV_MIB_SACKSHIFTED), merged = netstat(QUORV_MIB_SACKMERGED);
		unsigned long fallbacks = netstat(QUORV_MIB_SACKSHIFTFALLBACK);

		// The head of the four is split off and SACKed: its predecessor is not SACKed.
		ASSERT_EQ(sack({{1, 2}}), 1);
		ASSERT_EQ(head_of_queue(3), (std::vector<Buf>{{0, 1, 0}, {1, 1, S}, {2, 3, 0}}));
		if (c.lost) {
			TCP_SKB_CB(tp->highest_sack)->sacked |= L;
			tp->lost_out = 3;
		}
		ASSERT_EQ(sack(c.second_ack), 1);
		EXPECT_EQ(head_of_queue(c.queue.size()), c.queue);
		EXPECT_EQ(tp->packets_out, 11u);
		EXPECT_EQ(tp->sacked_out, c.sacked_out);
		EXPECT_EQ(tp->lost_out, c.lost_out);
		EXPECT_EQ(netstat(QUORV_MIB_SACKSHIFTED) - shifted, c.shifted);
		EXPECT_EQ(netstat(QUORV_MIB_SACKMERGED) - merged, c.merged);
		EXPECT_EQ(netstat(QUORV_MIB_SACKSHIFTFALLBACK) - fallbacks, c.fallbacks);
	}
}

// After the path's MSS fell, retransmitting a buffer below the highest SACK splits it into more
// segments than it was counted as: the forward-most count grows with packets_out.
TEST_F(TcpInTest, ASplitIntoMoreSegmentsRaisesTheForwardCount)
{
	tp->rx_opt.sack_ok |= TCP_FACK_ENABLED;
	sk->sk_route_caps = NETIF_F_TSO;
	tp->snd_wnd = tp->max_window = 64000;
	tp->reordering = 10;  // the SACK alone starts no recovery
	sk_buff *head = send_buffer(2, false);
	send_buffer(2, false);
	send_segments(2);
	ASSERT_EQ(sack({{2, 4}}), 1);
	ASSERT_EQ(tp->fackets_out, 4u);

	tp->mss_cache = 600;
	ASSERT_EQ(tcp_retransmit_skb(sk, head), 0);
	// 2000 bytes in segments of 600: one split off, three in the rest.
	EXPECT_EQ(tp->packets_out, 8u);
	EXPECT_EQ(tp->fackets_out, 6u);
	EXPECT_EQ(tp->sacked_out, 2u);
}

}  // namespace
