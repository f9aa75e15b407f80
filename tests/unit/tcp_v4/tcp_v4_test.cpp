// TCP over IPv4 at its edges, with the IPv4 family started on the loopback device of the initial
// namespace: the receive entry's header and checksum checks with their counters, the resets
// answered (or not) for closed ports, ICMP errors for no connection, the refusals of connect and
// TIME_WAIT reuse on connect, and the MD5 signature over a fixed segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/request_sock.h>
#include <quorv/rcupdate.h>
#include <quorv/mm.h>
#include <quorv/byteorder.h>
#include <quorv/crypto_md5.h>
#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/file.h>
#include <quorv/fib_rules.h>
#include <quorv/icmp.h>
#include <quorv/interrupt.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/dst.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/route.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/tcp.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>
#include <quorv/xfrm.h>

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
const __be32 LOCAL1 = ip(127, 0, 0, 1), PEER = ip(127, 0, 0, 9), UNREACHABLE_PEER = ip(10, 9, 9, 9);
constexpr int MSG_DONTWAIT_FLAG = 0x40;
constexpr u8 FIN = 0x01, SYN = 0x02, RST = 0x04, ACK = 0x10;

class TcpV4Test : public InetWorld {
protected:
	void TearDown() override
	{
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		for (rtable *rt : routes)
			delete rt;
		routes.clear();
		host_set_capable(true);
		InetWorld::TearDown();
	}
	int track(int fd)
	{
		EXPECT_GE(fd, 0);
		if (fd >= 0)
			fds.push_back(fd);
		return fd;
	}
	static unsigned long tcp(int field) { return snmp_fold_field((void **)init_net.mib.tcp_statistics, field); }
	static unsigned long icmp(int field) { return snmp_fold_field((void **)init_net.mib.icmp_statistics, field); }

	// A segment as the wire carries it; doff and the checksum can be spoilt, and the IP
	// payload cut to `cut` bytes.
	struct Seg {
		__be32 saddr = PEER;
		u16 sport = 5000;
		__be32 daddr = LOCAL1;
		u16 dport = 9;
		u32 seq = 1000;
		u32 ack_seq = 0;
		u8 flags = SYN;
		unsigned int doff = 5;
		unsigned int payload = 0;
		bool bad_sum = false;
		int cut = -1;
	};
	sk_buff *segment(const Seg &s)
	{
		unsigned int tcplen = s.cut >= 0 ? (unsigned int)s.cut : 20 + s.payload;
		unsigned int len = 20 + tcplen;
		sk_buff *skb = alloc_skb(len + 64, GFP_KERNEL);
		skb_reserve(skb, 32);
		u8 *p = skb_put(skb, len);
		memset(p, 0, len);
		auto *iph = (iphdr *)p;
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)len);
		iph->ttl = 64;
		iph->protocol = IPPROTO_TCP;
		iph->saddr = s.saddr;
		iph->daddr = s.daddr;
		iph->check = ip_fast_csum(iph, 5);
		u8 t[20] = {};
		t[0] = (u8)(s.sport >> 8);
		t[1] = (u8)s.sport;
		t[2] = (u8)(s.dport >> 8);
		t[3] = (u8)s.dport;
		*(__be32 *)(t + 4) = htonl(s.seq);
		*(__be32 *)(t + 8) = htonl(s.ack_seq);
		t[12] = (u8)(s.doff << 4);
		t[13] = s.flags;
		t[14] = 0x20;  // window 8192
		memcpy(p + 20, t, tcplen < 20 ? tcplen : 20);
		for (unsigned int i = 20; i < tcplen; i++)
			p[20 + i] = (u8)(i * 3 + 1);
		if (tcplen >= 20) {
			__sum16 sum = csum_tcpudp_magic(s.saddr, s.daddr, (unsigned short)tcplen, IPPROTO_TCP,
							csum_partial(p + 20, (int)tcplen, 0));
			memcpy(p + 36, &sum, 2);
			if (s.bad_sum)
				p[36] ^= 0x40;
		}
		skb->protocol = htons(0x0800);
		skb->pkt_type = PACKET_HOST;
		skb->dev = lo;
		skb->network_header = skb->data;
		return skb;
	}
	// A route as input routing gives a segment from a peer on lo: local delivery (or another
	// type), the reply's destination the peer. The peer is not routable from here, so replies
	// are counted but go nowhere.
	rtable *route(u16 type)
	{
		auto *rt = new rtable{};
		rt->u.dst.dev = lo;
		rt->u.dst.__refcnt.counter = 1 << 20;  // the test's own: never freed by a release
		rt->rt_type = type;
		rt->rt_src = UNREACHABLE_PEER;
		rt->rt_iif = lo->ifindex;
		routes.push_back(rt);
		return rt;
	}
	// Hands the segment to TCP as local delivery does, with bottom halves off.
	void inject(const Seg &s, u16 type = RTN_LOCAL)
	{
		sk_buff *skb = segment(s);
		skb_dst_set(skb, dst_clone(&route(type)->u.dst));
		skb->transport_header = skb->data + 20;
		skb_pull(skb, 20);
		local_bh_disable();
		tcp_v4_rcv(skb);
		local_bh_enable();
	}
	// An ICMP error quoting a segment this host sent from saddr:sport to daddr:dport with seq,
	// handed to TCP as ICMP receive does; quoted is how much of the TCP header it carries.
	void icmp_error(u8 type, u8 code, __be32 saddr, u16 sport, __be32 daddr, u16 dport, u32 seq,
			unsigned int quoted = 8)
	{
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 16);
		auto *icmph = (icmphdr *)skb_put(skb, sizeof(icmphdr));
		memset(icmph, 0, sizeof(*icmph));
		icmph->type = type;
		icmph->code = code;
		skb->transport_header = (unsigned char *)icmph;
		auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->protocol = IPPROTO_TCP;
		iph->saddr = saddr;
		iph->daddr = daddr;
		u8 *t = skb_put(skb, quoted);
		memset(t, 0x11, quoted);
		if (quoted >= 8) {
			*(__be16 *)t = htons(sport);
			*(__be16 *)(t + 2) = htons(dport);
			*(__be32 *)(t + 4) = htonl(seq);
		}
		skb_pull(skb, sizeof(icmphdr));
		skb->dev = lo;
		skb_dst_set(skb, dst_clone(&route(RTN_LOCAL)->u.dst));
		local_bh_disable();
		tcp_v4_err(skb, 0);
		local_bh_enable();
		kfree_skb(skb);
	}
	static sock *sock_of(int fd)
	{
		int err = 0;
		socket *s = sockfd_lookup(fd, &err);
		EXPECT_NE(s, nullptr);
		sock *sk = s->sk;
		fput(s->file);
		return sk;
	}
	std::vector<int> fds;
	std::vector<rtable *> routes;
};

TEST_F(TcpV4Test, HeaderErrorsAreCountedAndNeverAnswered)
{
	struct Case {
		const char *what;
		Seg seg;
		unsigned long in_errs;
	} cases[] = {
		{"data offset 4", [] { Seg s; s.doff = 4; return s; }(), 1},
		{"header cut short", [] { Seg s; s.cut = 12; return s; }(), 0},
		{"options beyond the segment", [] { Seg s; s.doff = 10; return s; }(), 0},
		{"short segment with a bad sum", [] { Seg s; s.bad_sum = true; return s; }(), 1},
		{"long segment with a bad sum", [] { Seg s; s.bad_sum = true; s.flags = ACK; s.payload = 300; return s; }(), 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long in = tcp(TCP_MIB_INSEGS), errs = tcp(TCP_MIB_INERRS), rsts = tcp(TCP_MIB_OUTRSTS);
		inject(c.seg);
		EXPECT_EQ(tcp(TCP_MIB_INSEGS) - in, 1u);
		EXPECT_EQ(tcp(TCP_MIB_INERRS) - errs, c.in_errs);
		EXPECT_EQ(tcp(TCP_MIB_OUTRSTS), rsts);
	}
}

TEST_F(TcpV4Test, ClosedPortsAreAnsweredWithAResetUnlessItIsOneOrNotLocal)
{
	struct Case {
		const char *what;
		Seg seg;
		u16 route_type;
		bool answered;
	} cases[] = {
		{"SYN", [] { Seg s; return s; }(), RTN_LOCAL, true},
		{"ACK", [] { Seg s; s.flags = ACK; s.ack_seq = 777; return s; }(), RTN_LOCAL, true},
		{"data and FIN", [] { Seg s; s.flags = FIN; s.payload = 10; return s; }(), RTN_LOCAL, true},
		{"RST", [] { Seg s; s.flags = RST; return s; }(), RTN_LOCAL, false},
		{"to a broadcast address", [] { Seg s; s.daddr = ip(127, 255, 255, 255); return s; }(), RTN_BROADCAST, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long rsts = tcp(TCP_MIB_OUTRSTS), out = tcp(TCP_MIB_OUTSEGS);
		inject(c.seg, c.route_type);
		EXPECT_EQ(tcp(TCP_MIB_OUTRSTS) - rsts, c.answered ? 1u : 0u);
		EXPECT_EQ(tcp(TCP_MIB_OUTSEGS) - out, c.answered ? 1u : 0u);
	}
}

TEST_F(TcpV4Test, IcmpErrorsForNoConnectionCountAsInErrors)
{
	struct Case {
		const char *what;
		unsigned int quoted;  // bytes quoted after the IP header
	} cases[] = {{"too short to name the ports", 4}, {"no socket for the ports", 8}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long errs = icmp(ICMP_MIB_INERRORS);
		icmp_error(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, LOCAL1, 0x1111, PEER, 0x1111, 0x11111111, c.quoted);
		EXPECT_EQ(icmp(ICMP_MIB_INERRORS) - errs, 1u);
	}
}

// A port unreachable for a connection being made ends it at once, unless its owner holds the
// socket: then the error is only kept as the soft one.
TEST_F(TcpV4Test, IcmpErrorsEndAConnectingSocketUnlessItsOwnerHoldsIt)
{
	// The SYN goes nowhere, so the socket stays connecting.
	nf_hook_ops drop_out = {{}, [](unsigned int, sk_buff *skb, const net_device *, const net_device *,
				       int (*)(sk_buff *)) {
		kfree_skb(skb);
		return (unsigned int)NF_STOLEN;
	},
				nullptr, NFPROTO_IPV4, NF_INET_LOCAL_OUT, 0};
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
		int fd = track((int)sys_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
		sockaddr_in to = {};
		to.sin_family = AF_INET;
		to.sin_port = htons(9);
		to.sin_addr.s_addr = PEER;
		ASSERT_EQ(sys_connect(fd, (sockaddr *)&to, sizeof(to)), -EINPROGRESS);
		sock *sk = sock_of(fd);
		ASSERT_EQ(sk->sk_state, TCP_SYN_SENT);
		if (c.owned)
			lock_sock(sk);
		icmp_error(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, inet_sk(sk)->saddr, ntohs(inet_sk(sk)->sport), PEER, 9,
			   tcp_sk(sk)->snd_una);
		EXPECT_EQ(sk->sk_err, c.err);
		EXPECT_EQ(sk->sk_err_soft, c.soft);
		EXPECT_EQ(sk->sk_state, c.state);
		if (c.owned)
			release_sock(sk);
	}
	nf_unregister_hook(&drop_out);
}

// A socket's own IPsec policies go when it is destroyed, not when its last reference does:
// a connection's, and a datagram socket's (the common release).
TEST_F(TcpV4Test, ADestroyedSocketDropsItsOwnPolicies)
{
	for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
		SCOPED_TRACE(type);
		int fd = (int)sys_socket(AF_INET, type, 0);
		ASSERT_GE(fd, 0);
		sock *sk = sock_of(fd);
		xfrm_policy *pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		ASSERT_NE(pol, nullptr);
		ASSERT_EQ(xfrm_sk_policy_insert(sk, XFRM_POLICY_OUT, pol), 0);
		sock_hold(sk);  // a late reader's
		sys_close((unsigned int)fd);
		EXPECT_EQ(sk->sk_policy[XFRM_POLICY_OUT], nullptr);
		sock_put(sk);
	}
}

// A namespace's control socket keeps it no more alive than it did: releasing the socket
// leaves the namespace's count alone.
TEST_F(TcpV4Test, ReleasingAControlSocketLeavesItsNamespaceAlone)
{
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	ASSERT_FALSE(IS_ERR(ns));
	int count = ns->count.counter;
	sock *sk;
	ASSERT_EQ(inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_TCP, ns), 0);
	EXPECT_EQ(ns->count.counter, count);
	get_net(ns);  // the test's own, so that a wrong drop cannot end the namespace here
	sk_release_kernel(sk);
	EXPECT_EQ(ns->count.counter, count + 1);
	put_net(ns);
	completion done;
	init_completion(&done);
	ns->sysfs_completion = &done;
	put_net(ns);
	wait_for_completion(&done);
}

// A new socket's sending state before any route is known, as TCP_INFO reports it.
TEST_F(TcpV4Test, ANewSocketStartsFromTheOpeningDefaults)
{
	int fd = track((int)sys_socket(AF_INET, SOCK_STREAM, 0));
	tcp_info info;
	int len = sizeof(info);
	ASSERT_EQ(sys_getsockopt(fd, SOL_TCP, TCP_INFO, (char *)&info, &len), 0);
	EXPECT_EQ(info.tcpi_state, TCP_CLOSE);
	EXPECT_EQ(info.tcpi_rto, 3000000u);
	EXPECT_EQ(info.tcpi_snd_mss, 536u);
	EXPECT_EQ(info.tcpi_advmss, 65535u);
	EXPECT_EQ(info.tcpi_snd_cwnd, 2u);
	EXPECT_EQ(info.tcpi_snd_ssthresh, 0x7fffffffu);
	EXPECT_EQ(info.tcpi_reordering, 3u);
}

TEST_F(TcpV4Test, ConnectRefusesBadAddressesAndUnroutablePeers)
{
	auto to = [](__be32 a, u16 port, unsigned short family = AF_INET) {
		sockaddr_in s;
		memset(&s, 0, sizeof(s));
		s.sin_family = family;
		s.sin_port = htons(port);
		s.sin_addr.s_addr = a;
		return s;
	};
	struct Case {
		const char *what;
		sockaddr_in addr;
		int len;
		long err;
		long no_routes;  // -1: either
	} cases[] = {
		{"15-byte address", to(LOCAL1, 80), 15, -EINVAL, 0},
		{"foreign family", to(LOCAL1, 80, 10), 16, -EAFNOSUPPORT, 0},
		{"multicast", to(ip(224, 0, 0, 1), 80), 16, -ENETUNREACH, -1},
		{"no route", to(ip(10, 1, 2, 3), 80), 16, -ENETUNREACH, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		int fd = track((int)sys_socket(AF_INET, SOCK_STREAM, 0));
		unsigned long nr = snmp_fold_field((void **)init_net.mib.ip_statistics, IPSTATS_MIB_OUTNOROUTES);
		sockaddr_in a = c.addr;
		EXPECT_EQ(sys_connect(fd, (sockaddr *)&a, c.len), c.err);
		if (c.no_routes >= 0) {
			EXPECT_EQ(snmp_fold_field((void **)init_net.mib.ip_statistics, IPSTATS_MIB_OUTNOROUTES) - nr,
				  (unsigned long)c.no_routes);
		}
	}
}

// Non-blocking connects as the handshake goes: a peer that never answers (its SYN taken on the
// way out), a closed port that resets, and a listener that completes the handshake at once.
// An unspecified address disconnects the silent one, which can then connect again.
TEST_F(TcpV4Test, ANonBlockingConnectReportsHowTheHandshakeGoes)
{
	int listener = track((int)sys_socket(AF_INET, SOCK_STREAM, 0));
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_port = htons(7);
	ASSERT_EQ(sys_bind(listener, (sockaddr *)&at, sizeof(at)), 0);
	ASSERT_EQ(sys_listen(listener, 4), 0);
	nf_hook_ops silence = {{}, [](unsigned int, sk_buff *skb, const net_device *, const net_device *,
				      int (*)(sk_buff *)) -> unsigned int {
		if (ip_hdr(skb)->daddr != PEER)
			return NF_ACCEPT;
		kfree_skb(skb);
		return NF_STOLEN;
	},
			       nullptr, NFPROTO_IPV4, NF_INET_LOCAL_OUT, 0};
	ASSERT_EQ(nf_register_hook(&silence), 0);

	const struct {
		const char *what;
		__be32 addr;
		u16 port;
		long again;         // a second connect
		socket_state after; // the BSD state after it
		long third;
	} cases[] = {
		{"no answer", PEER, 9, -EALREADY, SS_CONNECTING, -EALREADY},
		{"reset", LOCAL1, 9, -ECONNREFUSED, SS_UNCONNECTED, -EINPROGRESS},
		{"listener", LOCAL1, 7, 0, SS_CONNECTED, -EISCONN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		int fd = track((int)sys_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
		sockaddr_in to = {};
		to.sin_family = AF_INET;
		to.sin_port = htons(c.port);
		to.sin_addr.s_addr = c.addr;
		EXPECT_EQ(sys_connect(fd, (sockaddr *)&to, sizeof(to)), -EINPROGRESS);
		EXPECT_EQ(sys_connect(fd, (sockaddr *)&to, sizeof(to)), c.again);
		EXPECT_EQ(sock_of(fd)->sk_socket->state, c.after);
		EXPECT_EQ(sys_connect(fd, (sockaddr *)&to, sizeof(to)), c.third);
		if (c.again == -EALREADY) {
			sockaddr none = {};
			none.sa_family = AF_UNSPEC;
			EXPECT_EQ(sys_connect(fd, &none, sizeof(none)), 0);
			EXPECT_EQ(sock_of(fd)->sk_state, TCP_CLOSE);
			EXPECT_EQ(sock_of(fd)->sk_socket->state, SS_UNCONNECTED);
			EXPECT_EQ(sys_connect(fd, (sockaddr *)&to, sizeof(to)), -EINPROGRESS);
		}
	}
	nf_unregister_hook(&silence);
}

// A container's listener, its segments processed in another's context: the open request and
// the connection made from it are the container's.
TEST_F(TcpV4Test, ASegmentForAContainersSocketIsChargedToItsBeancounter)
{
	static bool ub_ready;
	user_beancounter *saved = current->exec_ub;
	if (!ub_ready) {
		INIT_LIST_HEAD(&ub_list_head);
		ub_init_early();
		num_physpages = 0x8000;
		__ub_init_defaults(200);
		current->exec_ub = saved;
		ub_ready = true;
	}
	user_beancounter *ct = get_beancounter_byuid(401, 1);
	ASSERT_NE(ct, nullptr);
	for (ubparm &p : ct->ub_parms)
		p.barrier = p.limit = UB_MAXVALUE;
	current->exec_ub = ct;
	int fd = track((int)sys_socket(AF_INET, SOCK_STREAM, 0));
	sockaddr_in at = {};
	at.sin_family = AF_INET;
	at.sin_port = htons(9);
	ASSERT_EQ(sys_bind(fd, (sockaddr *)&at, sizeof(at)), 0);
	ASSERT_EQ(sys_listen(fd, 4), 0);
	current->exec_ub = saved;
	sock *listener = sock_of(fd);
	EXPECT_EQ(listener->sk_bc.ub, ct);

	// The peer is this host too: what the listener answers is taken on its way out, so that no
	// reset comes back for the SYN-ACK.
	nf_hook_ops drop_out = {{}, [](unsigned int, sk_buff *skb, const net_device *, const net_device *,
				       int (*)(sk_buff *)) {
		kfree_skb(skb);
		return (unsigned int)NF_STOLEN;
	},
				nullptr, NFPROTO_IPV4, NF_INET_LOCAL_OUT, 0};
	ASSERT_EQ(nf_register_hook(&drop_out), 0);
	Seg syn;
	inject(syn);
	listen_sock *lopt = inet_csk(listener)->icsk_accept_queue.listen_opt;
	ASSERT_NE(lopt, nullptr);
	request_sock *req = nullptr;
	for (u32 i = 0; i < lopt->nr_table_entries && !req; i++)
		req = lopt->syn_table[i];
	ASSERT_NE(req, nullptr) << "the SYN made an open request";
	Seg ack;
	ack.flags = ACK;
	ack.seq = syn.seq + 1;
	ack.ack_seq = tcp_rsk(req)->snt_isn + 1;
	unsigned long held = ct->ub_parms[UB_NUMTCPSOCK].held;
	inject(ack);
	request_sock *done = inet_csk(listener)->icsk_accept_queue.rskq_accept_head;
	ASSERT_NE(done, nullptr) << "the handshake's ACK made the connection";
	ASSERT_NE(done->sk, nullptr);
	EXPECT_EQ(done->sk->sk_bc.ub, ct);
	EXPECT_EQ(ct->ub_parms[UB_NUMTCPSOCK].held, held + 1);
	EXPECT_EQ(current->exec_ub, saved);
	nf_unregister_hook(&drop_out);
	for (int f : fds)
		sys_close((unsigned int)f);
	fds.clear();
	put_beancounter(ct);
	flush_scheduled_work();
	rcu_barrier();
}

// With no TIME_WAIT room a closing connection closes at once and says so, unless network
// warnings are off.
TEST_F(TcpV4Test, ATimeWaitOverflowIsLoggedOnlyWithWarningsOn)
{
	const int saved_max = tcp_death_row.sysctl_max_tw_buckets, saved_warn = net_msg_warn;
	tcp_death_row.sysctl_max_tw_buckets = 0;
	for (int warn : {0, 1}) {
		SCOPED_TRACE(warn);
		net_msg_warn = warn;
		jiffies_64 = jiffies_64 + 6 * HZ;  // a fresh allowance of the rate limit
		host_log_clear();
		sock *sk = sock_of(track((int)sys_socket(AF_INET, SOCK_STREAM, 0)));
		lock_sock(sk);
		tcp_set_state(sk, TCP_FIN_WAIT2);
		local_bh_disable();
		tcp_time_wait(sk, TCP_FIN_WAIT2, 0);
		local_bh_enable();
		EXPECT_EQ(sk->sk_state, TCP_CLOSE);
		release_sock(sk);
		EXPECT_EQ(host_log().find("TCP: time wait bucket table overflow (CT0)") != std::string::npos, warn == 1);
	}
	tcp_death_row.sysctl_max_tw_buckets = saved_max;
	net_msg_warn = saved_warn;
}

TEST_F(TcpV4Test, TimeWaitPairsAreReusedOnlyWithTimestamps)
{
	auto *sk = (sock *)kzalloc(sizeof(tcp_sock), GFP_KERNEL);
	auto *tw = (sock *)kzalloc(sizeof(tcp_timewait_sock), GFP_KERNEL);
	int cookie;
	struct Case {
		const char *what;
		long stamp_age;  // seconds; -1: no stamp recorded
		bool with_cookie;
		int reuse;
		u32 snd_nxt;
		int unique;
		u32 write_seq;
	} cases[] = {
		{"no timestamps", -1, false, 1, 100, 0, 0},
		{"timestamps, no cookie", 0, false, 0, 100, 1, 100 + 65537},
		{"cookie without reuse", 5, true, 0, 100, 0, 0},
		{"cookie, reuse, a second old", 1, true, 1, 100, 0, 0},
		{"cookie, reuse, two seconds old", 2, true, 1, 100, 1, 100 + 65537},
		{"sequence wraps to 0", 0, false, 0, 0xfffeffffu, 1, 1},
	};
	int saved_reuse = sysctl_tcp_tw_reuse;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		memset(sk, 0, sizeof(tcp_sock));
		memset(tw, 0, sizeof(tcp_timewait_sock));
		tcp_timewait_sock *tcptw = tcp_twsk(tw);
		tcptw->tw_snd_nxt = c.snd_nxt;
		tcptw->tw_ts_recent = 4242;
		tcptw->tw_ts_recent_stamp = c.stamp_age < 0 ? 0 : (long)get_seconds() - c.stamp_age;
		if (c.stamp_age >= 0 && !tcptw->tw_ts_recent_stamp)
			tcptw->tw_ts_recent_stamp = 1;
		sysctl_tcp_tw_reuse = c.reuse;
		EXPECT_EQ(tcp_twsk_unique(sk, tw, c.with_cookie ? &cookie : nullptr), c.unique);
		EXPECT_EQ(tcp_sk(sk)->write_seq, c.write_seq);
		EXPECT_EQ(__atomic_load_n(&tw->sk_refcnt.counter, __ATOMIC_RELAXED), c.unique);
		if (c.unique) {
			EXPECT_EQ(tcp_sk(sk)->rx_opt.ts_recent, 4242u);
		}
	}
	sysctl_tcp_tw_reuse = saved_reuse;
	kfree(sk);
	kfree(tw);
}

std::string hex16(const char *h)
{
	std::string out;
	char two[3];
	for (int i = 0; i < 16; i++) {
		snprintf(two, sizeof(two), "%02x", (u8)h[i]);
		out += two;
	}
	return out;
}

// The signature is MD5 over the pseudo-header (source, destination, zero, protocol, TCP
// length), the header without options and with its sum zero, the data, then the key. The
// digests were worked out apart from the kernel, over the same bytes.
TEST_F(TcpV4Test, Md5SignatureOfAFixedSegment)
{
	static bool md5_registered;
	if (!md5_registered) {
		ASSERT_EQ(md5_mod_init(), 0);
		md5_registered = true;
	}
	ASSERT_NE(tcp_alloc_md5sig_pool(nullptr), nullptr);
	Seg s;
	s.flags = ACK;
	s.ack_seq = 77;
	s.payload = 12;
	sk_buff *skb = segment(s);
	skb->transport_header = skb->data + 20;
	skb_pull(skb, 20);
	tcphdr *th = tcp_hdr(skb);
	__sum16 sum = th->check;
	struct {
		const char *what, *key;
		bool header_only;
		const char *digest;
	} cases[] = {
		{"segment", "secret", false, "90f8db1b5ace8dfccb6a4fe3f92e9867"},
		{"segment, another key", "secreT", false, "3cc93048572637510ca8005c87423f3e"},
		{"header only", "secret", true, "7796b22798673b047e897a1f01ee9cad"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		tcp_md5sig_key key = {(u8 *)c.key, (u8)strlen(c.key)};
		char hash[16];
		if (c.header_only)
			EXPECT_EQ(tcp_v4_md5_hash_hdr(hash, &key, LOCAL1, PEER, th), 0);
		else
			EXPECT_EQ(tcp_v4_md5_hash_skb(hash, &key, nullptr, nullptr, skb), 0);
		EXPECT_EQ(hex16(hash), c.digest);
		EXPECT_EQ(th->check, sum);  // hashed as zero, left as it was
	}
	kfree_skb(skb);
	tcp_free_md5sig_pool();
}

}  // namespace
