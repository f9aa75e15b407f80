// The socket of the transmit tests: a TCP socket made as socket() makes one, an address family
// whose output records each segment, and a Reno-like congestion control.
#include "tcp_out_world.h"

int TcpOutWorld::xmit_result;
std::vector<sent_segment> TcpOutWorld::sent;

namespace {

int record_xmit(sk_buff *skb, int)
{
	const tcphdr *th = (const tcphdr *)skb->data;
	unsigned int hlen = th->doff * 4u;
	sent_segment s;
	s.seq = ntohl(th->seq);
	s.ack_seq = ntohl(th->ack_seq);
	s.flags = ((const u8 *)th)[13];
	s.window = ntohs(th->window);
	s.urg_ptr = ntohs(th->urg_ptr);
	s.options.assign((const u8 *)th + sizeof(tcphdr), (const u8 *)th + hlen);
	s.data_len = skb->len - hlen;
	TcpOutWorld::sent.push_back(s);
	kfree_skb(skb);
	return TcpOutWorld::xmit_result;
}

void no_check(sock *, int, sk_buff *) {}
int no_rebuild(sock *) { return 0; }

const inet_connection_sock_af_ops recording_ops = {
	.queue_xmit = record_xmit,
	.send_check = no_check,
	.rebuild_header = no_rebuild,
	.net_header_len = 20,
};

u32 half_ssthresh(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	return tp->snd_cwnd / 2 > 2 ? tp->snd_cwnd / 2 : 2;
}
void no_cong_avoid(sock *, u32, u32) {}

tcp_congestion_ops test_ca = {
	.ssthresh = half_ssthresh,
	.cong_avoid = no_cong_avoid,
	.name = "test",
};

}  // namespace

void TcpOutWorld::SetUp()
{
	fake_machine::build({.dma = 512, .normal = 512, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	static bool ready;
	if (!ready) {
		skb_init();
		ready = true;
	}
	// The counters TCP bumps, as the IPv4 family's start-up would allocate them.
	ASSERT_EQ(snmp_mib_init((void **)init_net.mib.tcp_statistics, sizeof(tcp_mib)), 0);
	ASSERT_EQ(snmp_mib_init((void **)init_net.mib.net_statistics, sizeof(quorv_mib)), 0);
	saved_jiffies = jiffies_64;
	jiffies_64 = 1000;
	xmit_result = 0;
	sent.clear();

	saved_mem[0] = sysctl_tcp_mem[0];
	saved_mem[1] = sysctl_tcp_mem[1];
	saved_mem[2] = sysctl_tcp_mem[2];
	sysctl_tcp_mem[0] = 1 << 20;  // pages: no memory pressure
	sysctl_tcp_mem[1] = 1 << 21;
	sysctl_tcp_mem[2] = 1 << 22;
	sk = tcp_test_sock_create(GFP_KERNEL);
	ASSERT_NE(sk, nullptr);
	sk->owner_env = &ve0;
	tp = tcp_sk(sk);
	icsk = inet_csk(sk);

	icsk->icsk_af_ops = &recording_ops;
	icsk->icsk_ca_ops = &test_ca;

	tp->mdev = TCP_TIMEOUT_INIT;
	tp->snd_cwnd = 10;
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_cwnd_clamp = ~0u;
	tp->mss_cache = 1000;
	tp->advmss = 1000;
	tp->rx_opt.mss_clamp = 1000;
	tp->tcp_header_len = sizeof(tcphdr);
	tp->reordering = 3;
	icsk->icsk_ack.rcv_mss = 1000;
	sk->sk_sndbuf = 1 << 20;
	sk->sk_rcvbuf = 1 << 20;
	sk->sk_state = TCP_ESTABLISHED;

	tp->write_seq = tp->snd_nxt = tp->snd_una = tp->snd_sml = tp->snd_up = 5000;
	tp->pushed_seq = 5000;
	tp->rcv_nxt = tp->rcv_wup = tp->copied_seq = 9000;
	tp->snd_wnd = 1 << 20;
	tp->max_window = 1 << 20;
	tp->rcv_wnd = 20000;
	tp->rcv_ssthresh = 20000;
	tp->window_clamp = 1 << 20;
	tp->lsndtime = tp->rcv_tstamp = tcp_time_stamp;
	tp->snd_cwnd_stamp = tcp_time_stamp;
}

void TcpOutWorld::TearDown()
{
	tcp_test_sock_destroy(sk);
	sysctl_tcp_mem[0] = saved_mem[0];
	sysctl_tcp_mem[1] = saved_mem[1];
	sysctl_tcp_mem[2] = saved_mem[2];
	snmp_mib_free((void **)init_net.mib.tcp_statistics);
	snmp_mib_free((void **)init_net.mib.net_statistics);
	jiffies_64 = saved_jiffies;
}

sk_buff *TcpOutWorld::queue_data(unsigned int len, u8 flags)
{
	sk_buff *skb = alloc_skb_fclone(MAX_TCP_HEADER + len, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	skb_reserve(skb, MAX_TCP_HEADER);
	memset(skb_put(skb, len), 'x', len);
	skb->ip_summed = CHECKSUM_PARTIAL;
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + len + ((flags & TCPHDR_FIN) ? 1 : 0);
	TCP_SKB_CB(skb)->flags = flags;
	TCP_SKB_CB(skb)->sacked = 0;
	skb_shinfo(skb)->gso_segs = 0;
	tcp_queue_skb(sk, skb);
	return skb;
}

void TcpOutWorld::send_segments(int count, unsigned int mss)
{
	for (int i = 0; i < count; i++)
		queue_data(mss);
	tcp_write_xmit(sk, mss, TCP_NAGLE_PUSH, 0, GFP_ATOMIC);
}

void TcpOutWorld::fire_write_timer()
{
	jiffies_64 = icsk->icsk_timeout;
	sock_hold(sk);
	del_timer(&icsk->icsk_retransmit_timer);
	tcp_write_timer((unsigned long)sk);
}

void TcpOutWorld::fire_delack_timer()
{
	jiffies_64 = icsk->icsk_ack.timeout;
	sock_hold(sk);
	del_timer(&icsk->icsk_delack_timer);
	tcp_delack_timer((unsigned long)sk);
}

unsigned long TcpOutWorld::net_mib(int field)
{
	return snmp_fold_field((void **)init_net.mib.net_statistics, field);
}

const u8 *TcpOutWorld::find_option(const sent_segment &s, u8 kind)
{
	size_t i = 0;
	while (i < s.options.size()) {
		u8 k = s.options[i];
		if (k == 0)
			break;
		if (k == 1) {
			i++;
			continue;
		}
		if (i + 1 >= s.options.size())
			break;
		if (k == kind)
			return &s.options[i];
		i += s.options[i + 1];
	}
	return nullptr;
}
