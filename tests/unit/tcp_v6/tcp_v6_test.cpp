// TCP over IPv6 at its edges, on ::1 of the loopback device: the receive entry's header and
// checksum checks with their counters, resets for closed ports (never for a reset, never for a
// segment not routed here), and SYN cookies: the MSS classes they carry and the ACKs they
// refuse (stale, too old, another sequence).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inet_world.h"

#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/fcntl.h>
#include <quorv/icmpv6.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/netfilter.h>
#include <quorv/snmp.h>
#include <quorv/tcp.h>

namespace {

constexpr u8 SYN = 0x02, RST = 0x04, ACK = 0x10;
constexpr u16 LISTEN_PORT = 80, CLOSED_PORT = 81;
const in6_addr LOOP = [] {
	in6_addr a{};
	a.s6_addr[15] = 1;
	return a;
}();

class TcpV6Test : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static bool ready;
		if (!ready) {
			for (auto &hook : nf_hooks[NFPROTO_IPV6])
				INIT_LIST_HEAD(&hook);
			ASSERT_EQ(inet6_init(), 0);
			ready = true;
		}
		saved_jiffies = jiffies_64;
		local.dst.dev = lo;
		local.dst.__refcnt.counter = 1 << 20;  // the test's own: never freed by a release
		local.rt6i_flags = RTF_LOCAL;
		elsewhere = local;
		elsewhere.rt6i_flags = 0;
	}
	void TearDown() override
	{
		if (listener)
			sock_release(listener);
		sysctl_tcp_syncookies = 0;
		jiffies_64 = saved_jiffies;
		InetWorld::TearDown();
	}
	static unsigned long tcp(int field) { return snmp_fold_field((void **)init_net.mib.tcp_statistics, field); }
	static unsigned long ext(int field) { return snmp_fold_field((void **)init_net.mib.net_statistics, field); }

	struct Seg {
		u16 sport = 5000, dport = CLOSED_PORT;
		u32 seq = 1000, ack_seq = 0;
		u8 flags = SYN;
		unsigned int doff = 5, payload = 0;
		u16 mss = 0;  // an MSS option when non-zero (doff grows by one)
		bool bad_sum = false;
	};
	// The segment with its IPv6 header in front, as IPv6 receive hands it on.
	sk_buff *segment(const Seg &s, rt6_info *rt)
	{
		unsigned int opt = s.mss ? 4 : 0, len = 20 + opt + s.payload;
		sk_buff *skb = alloc_skb(64 + 40 + len, GFP_KERNEL);
		skb_reserve(skb, 64 + 40);
		u8 *t = skb_put(skb, len);
		memset(t, 0, len);
		t[0] = (u8)(s.sport >> 8);
		t[1] = (u8)s.sport;
		t[2] = (u8)(s.dport >> 8);
		t[3] = (u8)s.dport;
		*(__be32 *)(t + 4) = htonl(s.seq);
		*(__be32 *)(t + 8) = htonl(s.ack_seq);
		t[12] = (u8)((s.doff + opt / 4) << 4);
		t[13] = s.flags;
		t[14] = 0x20;
		if (s.mss) {
			t[20] = 2;
			t[21] = 4;
			t[22] = (u8)(s.mss >> 8);
			t[23] = (u8)s.mss;
		}
		for (unsigned int i = 20 + opt; i < len; i++)
			t[i] = (u8)(i * 3 + 1);
		__sum16 sum = csum_ipv6_magic(&LOOP, &LOOP, len, IPPROTO_TCP, csum_partial(t, (int)len, 0));
		memcpy(t + 16, &sum, 2);
		if (s.bad_sum)
			t[16] ^= 0x40;
		skb->transport_header = skb->data;
		auto *h = (ipv6hdr *)skb_push(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->payload_len = htons((u16)len);
		h->nexthdr = IPPROTO_TCP;
		h->hop_limit = 64;
		h->saddr = LOOP;
		h->daddr = LOOP;
		skb->network_header = skb->data;
		skb_pull(skb, 40);
		skb->protocol = htons(ETH_P_IPV6);
		skb->pkt_type = PACKET_HOST;
		skb->dev = lo;
		IP6CB(skb)->iif = lo->ifindex;
		skb_dst_set(skb, dst_clone(&rt->dst));
		return skb;
	}
	void inject(const Seg &s, rt6_info *rt)
	{
		sk_buff *skb = segment(s, rt);
		local_bh_disable();
		tcp_v6_rcv(skb);
		local_bh_enable();
	}
	void listen_on_loopback()
	{
		ASSERT_EQ(sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &listener), 0);
		sockaddr_in6 a = {};
		a.sin6_family = AF_INET6;
		a.sin6_port = htons(LISTEN_PORT);
		a.sin6_addr = LOOP;
		ASSERT_EQ(kernel_bind(listener, (sockaddr *)&a, sizeof(a)), 0);
		ASSERT_EQ(kernel_listen(listener, 4), 0);
	}
	// A cookie for a SYN from port 5000 with the given sequence and MSS; *mss becomes the class's.
	u32 cookie(u32 seq, u16 *mss)
	{
		Seg syn;
		syn.dport = LISTEN_PORT;
		syn.seq = seq;
		sk_buff *skb = segment(syn, &local);
		local_bh_disable();
		u32 c = cookie_v6_init_sequence(listener->sk, skb, mss);
		local_bh_enable();
		kfree_skb(skb);
		return c;
	}
	// The listener's answer to an ACK: itself (refused), a child, or none.
	sock *check(u32 seq, u32 ack_seq)
	{
		Seg a;
		a.dport = LISTEN_PORT;
		a.flags = ACK;
		a.seq = seq;
		a.ack_seq = ack_seq;
		sk_buff *skb = segment(a, &local);
		local_bh_disable();
		sock *sk = cookie_v6_check(listener->sk, skb);
		// A child comes locked, for the segment's processing to go on in it.
		if (sk && sk != listener->sk)
			spin_unlock(&sk->sk_lock.slock);
		local_bh_enable();
		kfree_skb(skb);
		return sk;
	}

	rt6_info local{}, elsewhere{};
	socket *listener = nullptr;
	u64 saved_jiffies = 0;
};

// A disconnect (connect to an unspecified address) forgets the addresses the connection chose,
// so the next connect chooses afresh.
TEST_F(TcpV6Test, ADisconnectForgetsTheChosenAddresses)
{
	listen_on_loopback();
	socket *client;
	ASSERT_EQ(sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &client), 0);
	sockaddr_in6 to = {};
	to.sin6_family = AF_INET6;
	to.sin6_port = htons(LISTEN_PORT);
	to.sin6_addr = LOOP;
	int rc = kernel_connect(client, (sockaddr *)&to, sizeof(to), O_NONBLOCK);
	EXPECT_TRUE(rc == 0 || rc == -EINPROGRESS) << rc;
	auto local_name = [&] {
		sockaddr_in6 name = {};
		int len = sizeof(name);
		EXPECT_EQ(kernel_getsockname(client, (sockaddr *)&name, &len), 0);
		return name;
	};
	sockaddr_in6 before = local_name();
	EXPECT_EQ(memcmp(&before.sin6_addr, &LOOP, sizeof(LOOP)), 0);

	sockaddr none = {};
	none.sa_family = AF_UNSPEC;
	EXPECT_EQ(kernel_connect(client, &none, sizeof(none), 0), 0);
	const in6_addr any{};
	sockaddr_in6 after = local_name();
	EXPECT_EQ(memcmp(&after.sin6_addr, &any, sizeof(any)), 0);
	sock_release(client);
}

TEST_F(TcpV6Test, HeaderErrorsAreCountedAndNeverAnswered)
{
	struct {
		const char *what;
		Seg seg;
		unsigned long in_errs;
	} cases[] = {
		{"data offset 4", [] { Seg s; s.doff = 4; return s; }(), 1},
		{"options beyond the segment", [] { Seg s; s.doff = 10; return s; }(), 0},
		{"a 76-byte segment with a bad sum", [] { Seg s; s.bad_sum = true; s.payload = 56; return s; }(), 1},
		{"a long segment with a bad sum", [] { Seg s; s.bad_sum = true; s.flags = ACK; s.payload = 300; return s; }(), 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long in = tcp(TCP_MIB_INSEGS), errs = tcp(TCP_MIB_INERRS), rsts = tcp(TCP_MIB_OUTRSTS);
		inject(c.seg, &local);
		EXPECT_EQ(tcp(TCP_MIB_INSEGS) - in, 1u);
		EXPECT_EQ(tcp(TCP_MIB_INERRS) - errs, c.in_errs);
		EXPECT_EQ(tcp(TCP_MIB_OUTRSTS), rsts);
	}
}

TEST_F(TcpV6Test, ClosedPortsAreAnsweredWithAResetUnlessItIsOneOrNotLocal)
{
	struct {
		const char *what;
		u8 flags;
		bool routed_here;
		unsigned long resets;
	} cases[] = {
		{"a SYN", SYN, true, 1},
		{"an ACK", ACK, true, 1},
		{"a reset", RST, true, 0},
		{"a SYN routed elsewhere", SYN, false, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		Seg s;
		s.flags = c.flags;
		unsigned long rsts = tcp(TCP_MIB_OUTRSTS);
		inject(s, c.routed_here ? &local : &elsewhere);
		// The reset comes back over lo to the same closed port, where it is not answered.
		EXPECT_EQ(tcp(TCP_MIB_OUTRSTS) - rsts, c.resets);
	}
}

TEST_F(TcpV6Test, CookiesCarryTheMssClass)
{
	listen_on_loopback();
	struct {
		u16 offered, carried;
	} cases[] = {{1460, 1460}, {1300, 1024}, {536, 536}, {40, 64}, {9000, 4312}};
	for (auto &c : cases) {
		u16 mss = c.offered;
		cookie(7000, &mss);
		EXPECT_EQ(mss, c.carried) << "offered " << c.offered;
	}
}

TEST_F(TcpV6Test, CookieAcksAreCheckedBeforeAChildIsMade)
{
	listen_on_loopback();
	sysctl_tcp_syncookies = 1;
	struct {
		const char *what;
		u64 wait;  // ticks between the SYN and its ACK
		int seq_off;  // the ACK's sequence against the SYN's + 1
		bool made;
	} cases[] = {
		{"a fresh cookie", 0, 0, true},
		// Seven on moves the carried class (6, for 1460) below 0, out of the table.
		{"another sequence", 0, 7, false},
		{"an ACK after the overflow's 3 s", 4 * HZ, 0, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		u16 mss = 1460;
		u32 isn = cookie(5000, &mss);
		jiffies_64 = jiffies_64 + c.wait;
		unsigned long failed = ext(QUORV_MIB_SYNCOOKIESFAILED), recv = ext(QUORV_MIB_SYNCOOKIESRECV);
		sock *sk = check(5001 + (u32)c.seq_off, isn + 1);
		EXPECT_EQ(sk != listener->sk, c.made);
		EXPECT_EQ(ext(QUORV_MIB_SYNCOOKIESRECV) - recv, c.made ? 1u : 0u);
		EXPECT_EQ(ext(QUORV_MIB_SYNCOOKIESFAILED) - failed, c.made ? 0u : 1u);
		if (c.made) {
			ASSERT_NE(sk, nullptr);
			EXPECT_EQ(tcp_sk(sk)->rx_opt.mss_clamp, 1460);
			socket *child = nullptr;
			ASSERT_EQ(kernel_accept(listener, &child, O_NONBLOCK), 0);
			sock_release(child);
		}
	}
	// A cookie four minute steps old no longer decodes, even right after an overflow.
	u16 mss = 1460;
	u32 isn = cookie(9000, &mss);
	jiffies_64 = jiffies_64 + 4ull * 60 * HZ;
	cookie(1, &mss);  // a newer overflow
	unsigned long failed = ext(QUORV_MIB_SYNCOOKIESFAILED);
	EXPECT_EQ(check(9001, isn + 1), listener->sk);
	EXPECT_EQ(ext(QUORV_MIB_SYNCOOKIESFAILED) - failed, 1u);
}

// A port unreachable for a connection being made ends it at once, unless its owner holds the
// socket: then the error is only kept as the soft one.
TEST_F(TcpV6Test, IcmpErrorsEndAConnectingSocketUnlessItsOwnerHoldsIt)
{
	// The SYN goes nowhere, so the socket stays connecting.
	nf_hook_ops drop_out = {{}, [](unsigned int, sk_buff *skb, const net_device *, const net_device *,
				       int (*)(sk_buff *)) {
		kfree_skb(skb);
		return (unsigned int)NF_STOLEN;
	},
				nullptr, NFPROTO_IPV6, NF_INET_LOCAL_OUT, 0};
	ASSERT_EQ(nf_register_hook(&drop_out), 0);
	struct Case {
		const char *what;
		bool owned;
		int err, soft, state;
	} cases[] = {
		{"not in use", false, ECONNREFUSED, 0, TCP_CLOSE},
		{"held by its owner", true, 0, ECONNREFUSED, TCP_SYN_SENT},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		socket *so = nullptr;
		ASSERT_EQ(sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &so), 0);
		sockaddr_in6 to = {};
		to.sin6_family = AF_INET6;
		to.sin6_port = htons(CLOSED_PORT);
		to.sin6_addr = LOOP;
		EXPECT_EQ(kernel_connect(so, (sockaddr *)&to, sizeof(to), O_NONBLOCK), -EINPROGRESS);
		sock *sk = so->sk;
		EXPECT_EQ(sk->sk_state, TCP_SYN_SENT);
		if (c.owned)
			lock_sock(sk);
		// The error quotes the SYN as this host sent it.
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		auto *h = (ipv6hdr *)skb_put(skb, 40 + 8);
		memset(h, 0, 40 + 8);
		h->version = 6;
		h->nexthdr = IPPROTO_TCP;
		h->saddr = inet6_sk(sk)->saddr;
		h->daddr = LOOP;
		u8 *t = (u8 *)(h + 1);
		*(__be16 *)t = inet_sk(sk)->sport;
		*(__be16 *)(t + 2) = htons(CLOSED_PORT);
		*(__be32 *)(t + 4) = htonl(tcp_sk(sk)->snd_una);
		skb->dev = lo;
		local_bh_disable();
		tcp_v6_err(skb, nullptr, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 40, 0);
		local_bh_enable();
		kfree_skb(skb);
		EXPECT_EQ(sk->sk_err, c.err);
		EXPECT_EQ(sk->sk_err_soft, c.soft);
		EXPECT_EQ(sk->sk_state, c.state);
		if (c.owned)
			release_sock(sk);
		sock_release(so);
	}
	nf_unregister_hook(&drop_out);
}

}  // namespace
