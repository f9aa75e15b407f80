// UDP and UDP-Lite logic through the socket calls: port binding with its conflicts and the
// ephemeral search, the lookup's preference for the most specific socket, the receive path's
// checks of length, checksum and UDP-Lite coverage with their counters, reading with
// truncation and the queue ioctls, the send refusals and the options of levels 17 and 136.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inet_world.h"
#include "../../../net/ipv4/route_internal.h"
#include "umh_host.h"

#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ioctl.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/snmp.h>
#include <quorv/sockios.h>
#include <quorv/timer.h>
#include <quorv/file.h>
#include <quorv/inet_sockstat.h>
#include <quorv/mm.h>
#include <quorv/net.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/tcp.h>
#include <quorv/udp.h>
#include <quorv/xfrm.h>

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
const __be32 LOCAL1 = ip(127, 0, 0, 1), LOCAL2 = ip(127, 0, 0, 2), PEER = ip(127, 0, 0, 9);
// Level-1 options (the socket layer's numbering).
constexpr int SO_REUSEADDR_OPT = 2;
constexpr int MSG_DONTWAIT_FLAG = 0x40;

class UdpTest : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		inet_get_local_port_range(&saved_range[0], &saved_range[1]);
	}
	void TearDown() override
	{
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		set_range(saved_range[0], saved_range[1]);
		host_set_capable(true);
		InetWorld::TearDown();
	}
	void set_range(int low, int high)
	{
		write_seqlock(&sysctl_local_ports.lock);
		sysctl_local_ports.range[0] = low;
		sysctl_local_ports.range[1] = high;
		write_sequnlock(&sysctl_local_ports.lock);
	}
	int udp_socket(int protocol = 0, bool reuse = false)
	{
		int fd = (int)sys_socket(AF_INET, SOCK_DGRAM, protocol);
		EXPECT_GE(fd, 0);
		if (fd >= 0)
			fds.push_back(fd);
		if (reuse) {
			int one = 1;
			EXPECT_EQ(sys_setsockopt(fd, 1, SO_REUSEADDR_OPT, (char *)&one, sizeof(one)), 0);
		}
		return fd;
	}
	static sockaddr_in addr(__be32 a, u16 port)
	{
		sockaddr_in sin;
		memset(&sin, 0, sizeof(sin));
		sin.sin_family = AF_INET;
		sin.sin_port = htons(port);
		sin.sin_addr.s_addr = a;
		return sin;
	}
	long bind(int fd, __be32 a, u16 port)
	{
		sockaddr_in sin = addr(a, port);
		return sys_bind(fd, (sockaddr *)&sin, sizeof(sin));
	}
	u16 local_port(int fd)
	{
		sockaddr_in sin;
		int len = sizeof(sin);
		EXPECT_EQ(sys_getsockname(fd, (sockaddr *)&sin, &len), 0);
		return ntohs(sin.sin_port);
	}
	static unsigned long counter(udp_mib **mib, int field) { return snmp_fold_field((void **)mib, field); }
	static unsigned long udp(int field) { return counter(init_net.mib.udp_statistics, field); }
	static unsigned long lite(int field) { return counter(init_net.mib.udplite_statistics, field); }

	// A received datagram as the IP layer hands it on: data at the UDP header. len_field and
	// check override the header's fields; coverage is what the checksum sums (0: all of it).
	struct Wire {
		__be32 saddr = PEER;
		u16 sport = 5000;
		__be32 daddr = LOCAL1;
		u16 dport = 0;
		size_t payload = 100;
		int proto = IPPROTO_UDP;
		int len_field = -1;
		int coverage = 0;
		bool corrupt = false;
		bool no_check = false;
	};
	sk_buff *datagram(const Wire &w)
	{
		unsigned int ulen = (unsigned int)(sizeof(udphdr) + w.payload), len = 20 + ulen;
		sk_buff *skb = alloc_skb(len + 64, GFP_KERNEL);
		skb_reserve(skb, 32);
		u8 *p = skb_put(skb, len);
		memset(p, 0, len);
		auto *iph = (iphdr *)p;
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)len);
		iph->ttl = 64;
		iph->protocol = (u8)w.proto;
		iph->saddr = w.saddr;
		iph->daddr = w.daddr;
		iph->check = ip_fast_csum(iph, 5);
		auto *uh = (udphdr *)(p + 20);
		for (size_t i = 0; i < w.payload; i++)
			p[28 + i] = (u8)(i * 7 + 1);
		uh->source = htons(w.sport);
		uh->dest = htons(w.dport);
		unsigned int field = w.len_field >= 0 ? (unsigned int)w.len_field : (w.proto == IPPROTO_UDPLITE ? (unsigned int)w.coverage : ulen);
		uh->len = htons((u16)field);
		unsigned int sum_len = w.proto == IPPROTO_UDPLITE ? (w.coverage ? (unsigned int)w.coverage : ulen) : (field < ulen ? field : ulen);
		if (!w.no_check) {
			__sum16 c = csum_tcpudp_magic(w.saddr, w.daddr, (unsigned short)(w.proto == IPPROTO_UDPLITE ? ulen : sum_len),
						      (unsigned short)w.proto, csum_partial(uh, (int)(sum_len > ulen ? ulen : sum_len), 0));
			uh->check = c ? c : (__sum16)0xFFFF;
		}
		if (w.corrupt)
			p[28] ^= 0x55;
		skb->network_header = p;
		skb_pull(skb, 20);
		skb->transport_header = skb->data;
		skb->dev = lo;
		skb->protocol = htons(0x0800);
		return skb;
	}
	void deliver(const Wire &w)
	{
		sk_buff *skb = datagram(w);
		local_bh_disable();
		int r = w.proto == IPPROTO_UDPLITE ? udplite_rcv(skb) : udp_rcv(skb);
		local_bh_enable();
		EXPECT_EQ(r, 0);
	}
	// What a non-blocking read returns: the byte count or error, and the message flags.
	long read(int fd, size_t room, unsigned int flags = 0, unsigned int *msg_flags = nullptr,
		  std::vector<u8> *data = nullptr)
	{
		std::vector<u8> buf(room ? room : 1);
		iovec iov = {buf.data(), room};
		msghdr msg;
		memset(&msg, 0, sizeof(msg));
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		long n = sys_recvmsg(fd, &msg, flags | MSG_DONTWAIT_FLAG);
		if (msg_flags)
			*msg_flags = msg.msg_flags;
		if (data && n > 0)
			data->assign(buf.begin(), buf.begin() + (n < (long)room ? n : (long)room));
		return n;
	}
	int inq(int fd)
	{
		int v = -1;
		EXPECT_EQ(sys_ioctl((unsigned int)fd, SIOCINQ, (unsigned long)&v), 0);
		return v;
	}
	std::vector<int> fds;
	int saved_range[2];
};

TEST_F(UdpTest, SecondBindOfAPortConflictsUnlessBothReuseOrAddressesDiffer)
{
	struct Case {
		const char *what;
		__be32 a1;
		bool reuse1;
		__be32 a2;
		bool reuse2;
		long expect;
	} cases[] = {
		{"wildcard twice", 0, false, 0, false, -EADDRINUSE},
		{"both reuse", 0, true, 0, true, 0},
		{"only the first reuses", 0, true, 0, false, -EADDRINUSE},
		{"only the second reuses", LOCAL1, false, LOCAL1, true, -EADDRINUSE},
		{"two specific addresses", LOCAL1, false, LOCAL2, false, 0},
		{"specific then wildcard", LOCAL1, false, 0, false, -EADDRINUSE},
		{"wildcard then specific", 0, false, LOCAL2, false, -EADDRINUSE},
	};
	u16 port = 20000;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		port++;
		int a = udp_socket(0, c.reuse1), b = udp_socket(0, c.reuse2);
		ASSERT_EQ(bind(a, c.a1, port), 0);
		EXPECT_EQ(bind(b, c.a2, port), c.expect);
		// A failed bind leaves the socket free to bind elsewhere.
		if (c.expect) {
			EXPECT_EQ(bind(b, c.a2, (u16)(port + 1000)), 0);
		}
	}
	// UDP and UDP-Lite have separate tables.
	int u = udp_socket(), l = udp_socket(IPPROTO_UDPLITE);
	EXPECT_EQ(bind(u, 0, 21000), 0);
	EXPECT_EQ(bind(l, 0, 21000), 0);
	// A bound socket cannot bind again.
	EXPECT_EQ(bind(u, 0, 21001), -EINVAL);
}

TEST_F(UdpTest, BindRefusesShortAddressesPrivilegedPortsAndForeignAddresses)
{
	int fd = udp_socket();
	sockaddr_in sin = addr(0, 3000);
	EXPECT_EQ(sys_bind(fd, (sockaddr *)&sin, 15), -EINVAL);
	EXPECT_EQ(bind(fd, ip(10, 9, 9, 9), 3000), -EADDRNOTAVAIL);
	host_set_capable(false);
	EXPECT_EQ(bind(fd, 0, 80), -EACCES);
	EXPECT_EQ(bind(fd, 0, 1024), 0);
	host_set_capable(true);
	// Broadcast addresses bind, and the receive address is kept.
	int b = udp_socket();
	EXPECT_EQ(bind(b, htonl(INADDR_BROADCAST), 3001), 0);
}

TEST_F(UdpTest, EphemeralPortsComeFromTheRangeUntilItIsUsedUp)
{
	set_range(40000, 40009);
	std::vector<u16> got;
	for (int i = 0; i < 10; i++) {
		int fd = udp_socket();
		ASSERT_EQ(bind(fd, 0, 0), 0);
		u16 p = local_port(fd);
		EXPECT_GE(p, 40000);
		EXPECT_LE(p, 40009);
		got.push_back(p);
	}
	std::sort(got.begin(), got.end());
	EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
	EXPECT_EQ(bind(udp_socket(), 0, 0), -EADDRINUSE);
	// Wildcard sockets clash with every address.
	EXPECT_EQ(bind(udp_socket(), LOCAL2, 0), -EADDRINUSE);
}

TEST_F(UdpTest, DatagramGoesToTheMostSpecificSocket)
{
	int any = udp_socket(0, true), one = udp_socket(0, true);
	// The later socket heads the chain: a tie would go to it.
	ASSERT_EQ(bind(one, LOCAL1, 7000), 0);
	ASSERT_EQ(bind(any, 0, 7000), 0);
	Wire to1;
	to1.dport = 7000;
	deliver(to1);
	Wire to2 = to1;
	to2.daddr = LOCAL2;
	to2.payload = 30;
	deliver(to2);
	EXPECT_EQ(read(one, 200), 100);
	EXPECT_EQ(read(any, 200), 30);
	EXPECT_EQ(read(one, 200), -EAGAIN);
}

TEST_F(UdpTest, ReceivePathDropsMalformedDatagramsAndCountsThem)
{
	int fd = udp_socket();
	ASSERT_EQ(bind(fd, 0, 7100), 0);
	struct Case {
		const char *what;
		Wire w;
		long read;  // bytes the socket then reads, or the error
		int in_errors, no_ports;
	};
	Wire good;
	good.dport = 7100;
	auto with = [&](auto change) {
		Wire w = good;
		change(w);
		return w;
	};
	Case cases[] = {
		{"whole and good", good, 100, 0, 0},
		{"length beyond the packet", with([](Wire &w) { w.len_field = 200; }), -EAGAIN, 1, 0},
		{"length below the header", with([](Wire &w) { w.len_field = 7; }), -EAGAIN, 1, 0},
		{"shorter length trims", with([](Wire &w) { w.len_field = 58; }), 50, 0, 0},
		{"no checksum", with([](Wire &w) { w.no_check = true; }), 100, 0, 0},
		// Found bad when read: removed, counted, nothing returned.
		{"bad checksum", with([](Wire &w) { w.corrupt = true; }), -EAGAIN, 1, 0},
		{"closed port", with([](Wire &w) { w.dport = 7101; }), -EAGAIN, 0, 1},
		{"closed port, bad checksum", with([](Wire &w) {
			 w.dport = 7101;
			 w.corrupt = true;
		 }),
		 -EAGAIN, 1, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long errors = udp(UDP_MIB_INERRORS), noports = udp(UDP_MIB_NOPORTS),
			      in = udp(UDP_MIB_INDATAGRAMS);
		deliver(c.w);
		EXPECT_EQ(read(fd, 500), c.read);
		EXPECT_EQ(udp(UDP_MIB_INERRORS) - errors, (unsigned long)c.in_errors);
		EXPECT_EQ(udp(UDP_MIB_NOPORTS) - noports, (unsigned long)c.no_ports);
		EXPECT_EQ(udp(UDP_MIB_INDATAGRAMS) - in, c.read > 0 ? 1UL : 0UL);
	}
	// The payload arrives as sent.
	deliver(good);
	std::vector<u8> data;
	ASSERT_EQ(read(fd, 500, 0, nullptr, &data), 100);
	EXPECT_EQ(data[0], 1);
	EXPECT_EQ(data[99], (u8)(99 * 7 + 1));
}

TEST_F(UdpTest, UdpLiteChecksCoverageAgainstThePacketAndTheReceiver)
{
	struct Case {
		const char *what;
		int coverage;
		int recv_cscov;  // -1: not set
		bool no_check;
		long read;
	} cases[] = {
		{"coverage 0 covers all", 0, -1, false, 100},
		{"partial coverage", 20, -1, false, 100},
		{"zero checksum field", 0, -1, true, -EAGAIN},
		{"coverage below the header", 5, -1, false, -EAGAIN},
		{"coverage beyond the packet", 200, -1, false, -EAGAIN},
		{"coverage below the receiver's minimum", 20, 30, false, -EAGAIN},
		{"partial coverage when full is demanded", 20, 0, false, -EAGAIN},
		{"coverage meeting the minimum", 40, 30, false, 100},
	};
	u16 port = 7200;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		int fd = udp_socket(IPPROTO_UDPLITE);
		ASSERT_EQ(bind(fd, 0, ++port), 0);
		if (c.recv_cscov >= 0) {
			ASSERT_EQ(sys_setsockopt(fd, SOL_UDPLITE, UDPLITE_RECV_CSCOV, (char *)&c.recv_cscov, sizeof(int)), 0);
		}
		Wire w;
		w.proto = IPPROTO_UDPLITE;
		w.dport = port;
		w.coverage = c.coverage;
		w.no_check = c.no_check;
		unsigned long errors = lite(UDP_MIB_INERRORS), udp_errors = udp(UDP_MIB_INERRORS);
		deliver(w);
		EXPECT_EQ(read(fd, 500), c.read);
		EXPECT_EQ(lite(UDP_MIB_INERRORS) - errors, c.read < 0 ? 1UL : 0UL);
		EXPECT_EQ(udp(UDP_MIB_INERRORS), udp_errors);
	}
}

TEST_F(UdpTest, ShortReadsTruncateAndTheQueueIoctlMeasuresTheFirstGoodDatagram)
{
	int fd = udp_socket();
	ASSERT_EQ(bind(fd, 0, 7300), 0);
	EXPECT_EQ(inq(fd), 0);
	Wire w;
	w.dport = 7300;
	deliver(w);
	EXPECT_EQ(inq(fd), 100);
	unsigned int flags = 0;
	std::vector<u8> data;
	EXPECT_EQ(read(fd, 10, MSG_PEEK, &flags, &data), 10);
	EXPECT_TRUE(flags & MSG_TRUNC);
	EXPECT_EQ(data.size(), 10u);
	EXPECT_EQ(data[9], (u8)(9 * 7 + 1));
	// With MSG_TRUNC the whole length is returned.
	EXPECT_EQ(read(fd, 10, MSG_TRUNC, &flags), 100);
	EXPECT_EQ(read(fd, 10), -EAGAIN);

	// A bad datagram first is dropped by the measuring, which then sees the good one.
	Wire bad = w;
	bad.corrupt = true;
	deliver(bad);
	w.payload = 40;
	deliver(w);
	unsigned long errors = udp(UDP_MIB_INERRORS);
	EXPECT_EQ(inq(fd), 40);
	EXPECT_EQ(udp(UDP_MIB_INERRORS) - errors, 1UL);
	EXPECT_EQ(read(fd, 100), 40);
}

// A whole read verifies the checksum while it copies, into one segment or, verified first,
// across several; a bad datagram is dropped and counted, and the next read takes the good one.
TEST_F(UdpTest, WholeReadsVerifyWhileCopyingAndSkipABadDatagram)
{
	int fd = udp_socket();
	ASSERT_EQ(bind(fd, 0, 7301), 0);
	Wire w;
	w.dport = 7301;
	w.payload = 300;
	for (bool split : {false, true}) {
		SCOPED_TRACE(split ? "three segments" : "one segment");
		unsigned long errors = udp(UDP_MIB_INERRORS);
		Wire bad = w;
		bad.corrupt = true;
		deliver(bad);
		deliver(w);
		std::vector<u8> buf(400, 0xee);
		iovec iov[3] = {{buf.data(), 400}, {}, {}};
		if (split) {
			iov[0] = {buf.data(), 0};
			iov[1] = {buf.data(), 100};
			iov[2] = {buf.data() + 100, 300};
		}
		auto recv = [&] {
			iovec v[3];
			memcpy(v, iov, sizeof(v));
			msghdr msg;
			memset(&msg, 0, sizeof(msg));
			msg.msg_iov = v;
			msg.msg_iovlen = 3;
			return sys_recvmsg(fd, &msg, MSG_DONTWAIT_FLAG);
		};
		// Without blocking the bad one ends the call; the good one is next.
		EXPECT_EQ(recv(), -EAGAIN);
		EXPECT_EQ(udp(UDP_MIB_INERRORS) - errors, 1UL);
		EXPECT_EQ(recv(), 300);
		for (int i = 0; i < 300; i++)
			ASSERT_EQ(buf[i], (u8)(i * 7 + 1)) << i;
		EXPECT_EQ(read(fd, 400), -EAGAIN);
	}
}

// Every socket that takes a broadcast gets its own copy, whatever port sharing it used; with
// no taker the datagram goes without a trace.
TEST_F(UdpTest, BroadcastsReachEveryMatchingSocket)
{
	int a = udp_socket(0, true), b = udp_socket(0, true), other = udp_socket();
	ASSERT_EQ(bind(a, 0, 7330), 0);
	ASSERT_EQ(bind(b, 0, 7330), 0);
	ASSERT_EQ(bind(other, 0, 7331), 0);
	auto broadcast = [this](u16 dport) {
		Wire w;
		w.saddr = 0;  // a host without an address, as before DHCP
		w.daddr = ip(255, 255, 255, 255);
		w.dport = dport;
		sk_buff *skb = datagram(w);
		local_bh_disable();
		EXPECT_EQ(ip_route_input(skb, w.daddr, w.saddr, 0, lo), 0);
		EXPECT_TRUE(skb_rtable(skb)->rt_flags & RTCF_BROADCAST);
		EXPECT_EQ(udp_rcv(skb), 0);
		local_bh_enable();
	};
	const unsigned long no_ports = udp(UDP_MIB_NOPORTS), in = udp(UDP_MIB_INDATAGRAMS);
	broadcast(7330);
	EXPECT_EQ(read(a, 200), 100);
	EXPECT_EQ(read(b, 200), 100);
	EXPECT_EQ(read(other, 200), -EAGAIN);
	EXPECT_EQ(udp(UDP_MIB_INDATAGRAMS), in + 2);
	broadcast(7332);
	EXPECT_EQ(udp(UDP_MIB_NOPORTS), no_ports);
	EXPECT_EQ(udp(UDP_MIB_INDATAGRAMS), in + 2);
}

// Datagrams take pool pages while queued; reading or dropping them gives back all but the one
// page kept ahead for the next datagram.
TEST_F(UdpTest, ReadDatagramsGiveTheirPoolPagesBack)
{
	int fd = udp_socket();
	ASSERT_EQ(bind(fd, 0, 7320), 0);
	Wire w;
	w.dport = 7320;
	w.payload = 1000;
	const int pages = udp_sockstat_memory_allocated();
	for (int i = 0; i < 12; i++)
		deliver(w);
	EXPECT_GT(udp_sockstat_memory_allocated(), pages + 2);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(read(fd, 2000), 1000);
	EXPECT_LE(udp_sockstat_memory_allocated(), pages + 1);

	// A corrupt datagram thrown away by the queue measure keeps that one page too.
	int other = udp_socket();
	ASSERT_EQ(bind(other, 0, 7321), 0);
	const int before = udp_sockstat_memory_allocated();
	Wire bad = w;
	bad.dport = 7321;
	bad.corrupt = true;
	deliver(bad);
	EXPECT_EQ(inq(other), 0);
	EXPECT_EQ(udp_sockstat_memory_allocated(), before + 1);
}

// Spliced bytes reach the pipe as the socket's send page and the buffer's own fragment page,
// each held once more; no reader may steal them, and releasing gives the references back.
TEST_F(UdpTest, SplicedPagesAreLentToThePipeNeverGiven)
{
	int err = 0;
	socket *so = sockfd_lookup(udp_socket(), &err);
	ASSERT_NE(so, nullptr);
	sock *sk = so->sk;
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	memset(skb_put(skb, 20), 0x5a, 20);
	skb_set_owner_w(skb, sk);
	page *frag = alloc_page(GFP_KERNEL);
	skb_add_rx_frag(skb, 0, frag, 8, 100);
	const int frag_refs = page_count(frag);
	static pipe_inode_info pipe;
	pipe = {};
	pipe.readers = 1;
	lock_sock(sk);
	EXPECT_EQ(skb_splice_bits(skb, 4, &pipe, 1000, 0), 116);
	release_sock(sk);
	ASSERT_EQ(pipe.nrbufs, 2u);
	EXPECT_EQ(pipe.bufs[0].page, sk->sk_sndmsg_page);
	EXPECT_EQ(pipe.bufs[0].len, 16u);
	EXPECT_EQ(pipe.bufs[1].page, frag);
	EXPECT_EQ(pipe.bufs[1].offset, 8u);
	EXPECT_EQ(page_count(frag), frag_refs + 1);
	for (unsigned int i = 0; i < 2; i++) {
		pipe_buffer *buf = &pipe.bufs[i];
		page *pg = buf->page;
		const int refs = page_count(pg);
		ASSERT_EQ(buf->ops, &sock_pipe_buf_ops);
		EXPECT_EQ(buf->ops->steal(&pipe, buf), 1);
		buf->ops->get(&pipe, buf);
		EXPECT_EQ(page_count(pg), refs + 1);
		buf->ops->release(&pipe, buf);
		buf->ops->release(&pipe, buf);
		EXPECT_EQ(page_count(pg), refs - 1);
	}
	EXPECT_EQ(page_count(frag), frag_refs);
	kfree_skb(skb);

	// Chained buffers are read after the head, the offset counting through them; linear
	// bytes go on in the send page while it has room for them or 64 bytes, else a fresh one.
	sk_buff *head = alloc_skb(16, GFP_KERNEL);
	memset(skb_put(head, 10), 0x11, 10);
	sk_buff **link = &skb_shinfo(head)->frag_list;
	for (auto [fill, n] : {std::pair{0x22, 30u}, {0x33, 30u}, {0x44, 60u}}) {
		*link = alloc_skb(n, GFP_KERNEL);
		memset(skb_put(*link, n), fill, n);
		head->len += n;
		head->data_len += n;
		link = &(*link)->next;
	}
	skb_set_owner_w(head, sk);
	page *old = sk->sk_sndmsg_page;
	sk->sk_sndmsg_off = PAGE_SIZE - 75;
	pipe = {};
	pipe.readers = 1;
	lock_sock(sk);
	EXPECT_EQ(skb_splice_bits(head, 45, &pipe, 85, 0), 85);
	release_sock(sk);
	ASSERT_EQ(pipe.nrbufs, 2u);
	EXPECT_EQ(pipe.bufs[0].page, old);
	EXPECT_EQ(pipe.bufs[0].offset, PAGE_SIZE - 75);
	EXPECT_EQ(pipe.bufs[0].len, 25u);
	EXPECT_NE(pipe.bufs[1].page, old);
	EXPECT_EQ(pipe.bufs[1].offset, 0u);
	EXPECT_EQ(pipe.bufs[1].len, 60u);
	EXPECT_EQ(sk->sk_sndmsg_page, pipe.bufs[1].page);
	EXPECT_EQ(sk->sk_sndmsg_off, 60u);
	EXPECT_EQ(page_count(old), 1) << "the socket lets go of the page it leaves";
	for (unsigned int i = 0; i < 2; i++) {
		const u8 *at = (const u8 *)page_address(pipe.bufs[i].page) + pipe.bufs[i].offset;
		EXPECT_EQ(std::count(at, at + pipe.bufs[i].len, i ? 0x44 : 0x33), (long)pipe.bufs[i].len) << i;
		pipe.bufs[i].ops->release(&pipe, &pipe.bufs[i]);
	}
	kfree_skb(head);
	fput(so->file);
}

// A queued datagram is charged to its socket's container until it is read; a container
// without room refuses it.
TEST_F(UdpTest, QueuedDatagramsAreChargedToTheContainerUntilRead)
{
	static bool ub_ready;
	struct ExecUb {
		user_beancounter *saved = current->exec_ub;
		~ExecUb()
		{
			current->exec_ub = saved;
			ub0.ub_parms[UB_DGRAMRCVBUF].barrier = ub0.ub_parms[UB_DGRAMRCVBUF].limit = UB_MAXVALUE;
		}
	} exec;
	if (!ub_ready) {
		task_beancounter bc = current->task_bc;
		ub_init_early();  // the host's beancounter, without limits
		current->task_bc = bc;
		ub_ready = true;
	}
	current->exec_ub = &ub0;
	ubparm &p = ub0.ub_parms[UB_DGRAMRCVBUF];
	int fd = udp_socket();
	ASSERT_EQ(bind(fd, 0, 7310), 0);
	Wire w;
	w.dport = 7310;
	const unsigned long held = p.held;
	deliver(w);
	ASSERT_EQ(inq(fd), 100);
	EXPECT_GT(p.held, held + 100);
	EXPECT_EQ(read(fd, 200), 100);
	EXPECT_EQ(p.held, held);

	// No room: dropped, counted as an error and a failure of the container.
	p.barrier = p.limit = held;
	const unsigned long failcnt = p.failcnt, errors = udp(UDP_MIB_INERRORS);
	deliver(w);
	EXPECT_EQ(inq(fd), 0);
	EXPECT_EQ(p.held, held);
	EXPECT_EQ(p.failcnt, failcnt + 1);
	EXPECT_EQ(udp(UDP_MIB_INERRORS), errors + 1);
}

// What a tap on lo saw: the UDP or UDP-Lite header and payload of each IPv4 datagram sent,
// with a sum left to the device finished as a device would.
std::vector<std::vector<u8>> sent;

int sent_tap(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	const u8 *nh = skb->data;
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		EXPECT_EQ(skb_checksum_help(skb), 0);
	}
	if (skb->protocol == htons(ETH_P_IP) && skb->len > 20 && skb_headlen(skb) >= 20 &&
	    (nh[9] == IPPROTO_UDP || nh[9] == IPPROTO_UDPLITE)) {
		std::vector<u8> d(skb->len - 20);
		if (skb_copy_bits(skb, 20, d.data(), (int)d.size()) == 0)
			sent.push_back(d);
	}
	kfree_skb(skb);
	return 0;
}

// A corked datagram leaves as one, its header and checksum written when the last part is sent:
// UDP summed whole, UDP-Lite over its coverage (the length field then carries the coverage),
// and no sum at all for a UDP socket that asked for none.
TEST_F(UdpTest, CorkedSendsLeaveAsOneDatagramWithTheChecksumOfItsKind)
{
	constexpr int MSG_MORE_FLAG = 0x8000, SO_NO_CHECK_OPT = 11;
	packet_type tap = {};
	tap.type = htons(ETH_P_ALL);
	tap.dev = lo;
	tap.func = sent_tap;
	dev_add_pack(&tap);
	struct Case {
		int proto, send_cscov;
		bool no_check;
		unsigned int len_field, summed;  // the header's length field; the bytes the sum covers
	} cases[] = {
		{IPPROTO_UDP, 0, false, 17, 17},
		{IPPROTO_UDPLITE, 12, false, 12, 12},
		{IPPROTO_UDPLITE, 0, false, 17, 17},
		{IPPROTO_UDP, 0, true, 17, 0},
	};
	u16 port = 7600;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.proto * 100 + c.send_cscov + c.no_check);
		sent.clear();
		int rcv = udp_socket(c.proto), snd = udp_socket(c.proto);
		ASSERT_EQ(bind(rcv, LOCAL1, port), 0);
		if (c.send_cscov) {
			ASSERT_EQ(sys_setsockopt(snd, SOL_UDPLITE, UDPLITE_SEND_CSCOV, (char *)&c.send_cscov, sizeof(int)), 0);
		}
		int one = 1;
		if (c.no_check) {
			ASSERT_EQ(sys_setsockopt(snd, 1, SO_NO_CHECK_OPT, (char *)&one, sizeof(one)), 0);
		}
		sockaddr_in dst = addr(LOCAL1, port++);
		ASSERT_EQ(sys_connect(snd, (sockaddr *)&dst, sizeof(dst)), 0);
		EXPECT_EQ(sys_sendto(snd, (void *)"abc", 3, MSG_MORE_FLAG, nullptr, 0), 3);
		EXPECT_EQ(sys_sendto(snd, (void *)"defg", 4, MSG_MORE_FLAG, nullptr, 0), 4);
		EXPECT_TRUE(sent.empty());
		EXPECT_EQ(sys_sendto(snd, (void *)"hi", 2, 0, nullptr, 0), 2);
		ASSERT_EQ(sent.size(), 1u);
		const std::vector<u8> &d = sent[0];
		ASSERT_EQ(d.size(), 17u);
		EXPECT_EQ((unsigned int)(d[4] << 8 | d[5]), c.len_field);
		if (c.summed) {
			EXPECT_EQ(csum_tcpudp_magic(LOCAL1, LOCAL1, 17, (unsigned short)c.proto,
						    csum_partial(d.data(), (int)c.summed, 0)), 0);
		} else {
			EXPECT_EQ(d[6] << 8 | d[7], 0);
		}
		EXPECT_EQ(read(rcv, 64), 9);
	}
	dev_remove_pack(&tap);
}

TEST_F(UdpTest, SendsAreRefusedBeforeAnyRouteIsSought)
{
	int fd = udp_socket();
	std::vector<u8> big(65536), small(10);
	sockaddr_in to = addr(LOCAL1, 9);
	struct Case {
		const char *what;
		size_t len;
		unsigned int flags;
		sockaddr_in to;
		int tolen;
		long expect;
	} cases[] = {
		{"65536 bytes", 65536, 0, to, sizeof(to), -EMSGSIZE},
		{"out of band", 10, 0x1, to, sizeof(to), -EOPNOTSUPP},
		{"no address, not connected", 10, 0, to, 0, -EDESTADDRREQ},
		{"port 0", 10, 0, addr(LOCAL1, 0), sizeof(to), -EINVAL},
		{"short address", 10, 0, to, 15, -EINVAL},
		{"foreign family", 10, 0, [] {
			 sockaddr_in s = addr(LOCAL1, 9);
			 s.sin_family = 10;
			 return s;
		 }(), sizeof(to), -EAFNOSUPPORT},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		sockaddr_in dst = c.to;
		EXPECT_EQ(sys_sendto(fd, big.data(), c.len, c.flags, c.tolen ? (sockaddr *)&dst : nullptr, c.tolen),
			  c.expect);
	}
}

// An address ioctl naming an interface that does not exist asks for the module of its name
// (the part before the alias) and then finds no device.
TEST_F(UdpTest, AddressIoctlsLoadTheModuleOfAMissingInterface)
{
	int fd = udp_socket();
	ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "eth7:1");
	EXPECT_EQ(sys_ioctl((unsigned int)fd, 0x8915 /* get address */, (unsigned long)&ifr), -ENODEV);
	EXPECT_STREQ(host_last_module_request(), "eth7");
}

// A message of more than eight segments keeps its segment array in the socket's option
// memory, within its limit, and gives it back.
TEST_F(UdpTest, LongSegmentArraysAreOptionMemory)
{
	int rx = udp_socket(), tx = udp_socket();
	ASSERT_EQ(bind(rx, LOCAL1, 7000), 0);
	int err = 0;
	socket *so = sockfd_lookup(tx, &err);
	ASSERT_NE(so, nullptr);
	char bytes[9] = {'s', 'e', 'g', 'm', 'e', 'n', 't', 's', '!'};
	iovec iov[9];
	for (int i = 0; i < 9; i++)
		iov[i] = {&bytes[i], 1};
	sockaddr_in to = addr(LOCAL1, 7000);
	auto send = [&](unsigned int segments) {
		msghdr msg = {};
		msg.msg_name = &to;
		msg.msg_namelen = sizeof(to);
		msg.msg_iov = iov;
		msg.msg_iovlen = segments;
		return sys_sendmsg(tx, &msg, 0);
	};
	const int saved = sysctl_optmem_max;
	sysctl_optmem_max = 9 * (int)sizeof(iovec);  // below what nine segments take
	EXPECT_EQ(send(9), -ENOMEM);
	EXPECT_EQ(send(8), 8) << "eight segments stay on the stack";
	sysctl_optmem_max = saved;
	EXPECT_EQ(send(9), 9);
	EXPECT_EQ(__atomic_load_n(&so->sk->sk_omem_alloc.counter, __ATOMIC_RELAXED), 0);
	fput(so->file);
}

// Binding to a device drops the connected socket's cached route, which may leave through
// another device; an empty name unbinds.
TEST_F(UdpTest, BindingToADeviceDropsTheCachedRoute)
{
	constexpr int SO_BINDTODEVICE_OPT = 25;
	int fd = udp_socket();
	sockaddr_in to = addr(LOCAL1, 9);
	ASSERT_EQ(sys_connect(fd, (sockaddr *)&to, sizeof(to)), 0);
	int err = 0;
	socket *so = sockfd_lookup(fd, &err);
	ASSERT_NE(so, nullptr);
	sock *sk = so->sk;
	ASSERT_NE(sk->sk_dst_cache, nullptr);
	EXPECT_EQ(sys_setsockopt(fd, 1, SO_BINDTODEVICE_OPT, (char *)"nosuch", 7), -ENODEV);
	EXPECT_NE(sk->sk_dst_cache, nullptr) << "a refused binding keeps the route";
	EXPECT_EQ(sys_setsockopt(fd, 1, SO_BINDTODEVICE_OPT, (char *)"lo", 3), 0);
	EXPECT_EQ(sk->__sk_common.skc_bound_dev_if, init_net.loopback_dev->ifindex);
	EXPECT_EQ(sk->sk_dst_cache, nullptr);
	EXPECT_EQ(sys_setsockopt(fd, 1, SO_BINDTODEVICE_OPT, (char *)"", 1), 0);
	EXPECT_EQ(sk->__sk_common.skc_bound_dev_if, 0);
	fput(so->file);
}

TEST_F(UdpTest, OptionsOfTheUdpLevels)
{
	int u = udp_socket(), l = udp_socket(IPPROTO_UDPLITE);
	auto set = [](int fd, int level, int name, int v) {
		return sys_setsockopt(fd, level, name, (char *)&v, sizeof(v));
	};
	auto get = [](int fd, int level, int name, int len = sizeof(int)) {
		int v = 0x5a5a5a5a;
		long r = sys_getsockopt(fd, level, name, (char *)&v, &len);
		return std::make_pair(r, std::make_pair(v, len));
	};
	struct Coverage {
		int given, stored;
	} coverage[] = {{5, 8}, {70000, 65535}, {-1, 8}, {0, 0}, {20, 20}};
	for (const Coverage &c : coverage) {
		SCOPED_TRACE(c.given);
		for (int name : {UDPLITE_SEND_CSCOV, UDPLITE_RECV_CSCOV}) {
			EXPECT_EQ(set(l, SOL_UDPLITE, name, c.given), 0);
			EXPECT_EQ(get(l, SOL_UDPLITE, name).second.first, c.stored);
		}
	}
	EXPECT_EQ(set(u, SOL_UDP, UDPLITE_SEND_CSCOV, 20), -ENOPROTOOPT);
	EXPECT_EQ(set(u, SOL_UDP, UDP_ENCAP, 3), 0);
	EXPECT_EQ(get(u, SOL_UDP, UDP_ENCAP).second.first, 3);
	EXPECT_EQ(set(u, SOL_UDP, UDP_ENCAP, 4), -ENOPROTOOPT);
	EXPECT_EQ(set(u, SOL_UDP, 77, 1), -ENOPROTOOPT);
	int v = 1, len = 3;
	EXPECT_EQ(sys_setsockopt(u, SOL_UDP, UDP_CORK, (char *)&v, len), -EINVAL);
	EXPECT_EQ(set(u, SOL_UDP, UDP_CORK, 1), 0);
	// A short length reads that many bytes of the value.
	auto two = get(u, SOL_UDP, UDP_CORK, 2);
	EXPECT_EQ(two.first, 0);
	EXPECT_EQ(two.second.second, 2);
	EXPECT_EQ(two.second.first, 0x5a5a0001);
	EXPECT_EQ(set(u, SOL_UDP, UDP_CORK, 0), 0);
	EXPECT_EQ(get(u, SOL_UDP, UDP_CORK).second.first, 0);
}

// A stand-in for ESP (an outside module's business): its input counts what reached it and drops.
int esp_reached;
int esp_input(xfrm_state *, sk_buff *)
{
	esp_reached++;
	return -EINVAL;
}
int esp_init_state(xfrm_state *x)
{
	x->props.header_len = 8;
	return 0;
}
int esp_mode_input(xfrm_state *, sk_buff *) { return 0; }
// Static: the state's last reference may go after the test, from the collector's work.
xfrm_type esp_type = [] {
	xfrm_type t{};
	t.description = "test-esp";
	t.proto = IPPROTO_ESP;
	t.init_state = esp_init_state;
	t.input = esp_input;
	return t;
}();
xfrm_mode esp_transport = [] {
	xfrm_mode m{};
	m.input = esp_mode_input;
	m.encap = XFRM_MODE_TRANSPORT;
	return m;
}();

TEST_F(UdpTest, EncapsulatingSocketPassesEspOnAndKeepsIke)
{
	ASSERT_EQ(xfrm_register_type(&esp_type, AF_INET), 0);
	ASSERT_EQ(xfrm_register_mode(&esp_transport, AF_INET), 0);
	// The state an ESP-in-UDP packet from PEER under SPI 0x01020304 finds.
	const u8 spi[] = {1, 2, 3, 4};
	xfrm_state *x = xfrm_state_alloc(&init_net);
	ASSERT_NE(x, nullptr);
	x->id.daddr.a4 = LOCAL1;
	memcpy(&x->id.spi, spi, 4);
	x->id.proto = IPPROTO_ESP;
	x->props.saddr.a4 = PEER;
	x->props.family = AF_INET;
	x->props.mode = XFRM_MODE_TRANSPORT;
	x->sel.family = AF_INET;
	x->lft.soft_byte_limit = x->lft.hard_byte_limit = XFRM_INF;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = XFRM_INF;
	x->encap = (xfrm_encap_tmpl *)kzalloc(sizeof(xfrm_encap_tmpl), GFP_KERNEL);
	x->encap->encap_type = UDP_ENCAP_ESPINUDP;
	ASSERT_EQ(xfrm_init_state(x), 0);
	ASSERT_EQ(xfrm_state_add(x), 0);

	int fd = udp_socket();
	ASSERT_EQ(bind(fd, 0, 4500), 0);
	int type = UDP_ENCAP_ESPINUDP;
	ASSERT_EQ(sys_setsockopt(fd, SOL_UDP, UDP_ENCAP, (char *)&type, sizeof(type)), 0);
	struct Case {
		const char *what;
		std::vector<u8> start;  // the payload's first bytes
		size_t payload;
		long read;  // what the socket then reads
		int reached;
	} cases[] = {
		{"keepalive", {0xFF}, 1, -EAGAIN, 0},
		{"IKE: first word zero", {0, 0, 0, 0}, 40, 40, 0},
		{"eight bytes are no ESP", {1, 2, 3, 4}, 8, 8, 0},
		{"ESP shorter than an IP header", {1, 2, 3, 4}, 12, -EAGAIN, 1},
		{"ESP", {1, 2, 3, 4}, 60, -EAGAIN, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Wire w;
		w.dport = 4500;
		w.sport = 4500;
		w.payload = c.payload;
		w.no_check = true;
		sk_buff *skb = datagram(w);
		memcpy(skb->data + sizeof(udphdr), c.start.data(), c.start.size());
		esp_reached = 0;
		local_bh_disable();
		udp_rcv(skb);
		local_bh_enable();
		EXPECT_EQ(read(fd, 500), c.read);
		EXPECT_EQ(esp_reached, c.reached);
	}
	// The database's reference, the one the allocation gave, goes with the deletion.
	EXPECT_EQ(xfrm_state_delete(x), 0);
	EXPECT_EQ(xfrm_unregister_mode(&esp_transport, AF_INET), 0);
	EXPECT_EQ(xfrm_unregister_type(&esp_type, AF_INET), 0);
}

TEST_F(UdpTest, SocketTypesAndProtocolsOfTheFamily)
{
	EXPECT_EQ(sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_TCP), -EPROTONOSUPPORT);
	EXPECT_EQ(sys_socket(AF_INET, 5, 0), -ESOCKTNOSUPPORT);
	int fd = udp_socket();
	EXPECT_EQ(local_port(fd), 0);
	// Shutting down an unconnected socket reports it and still marks it.
	EXPECT_EQ(sys_shutdown(fd, 0), -ENOTCONN);
	EXPECT_EQ(sys_shutdown(fd, 3), -EINVAL);
}

// The family starts once per program, each test on a new machine: the pages of its start-up
// tables must be in no later machine's free lists, or a test's page lands on a live table.
TEST_F(UdpTest, TheStartUpTablesOutliveEveryTestsMachine)
{
	// As the next test's set-up does (host words are no frames).
	fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
	max_mapnr = 0;
	struct table {
		const char *name;
		const void *start;
		size_t size;
	};
	const table tables[] = {
		{"route cache", rt_hash_table, (rt_hash_mask + 1) * sizeof(rt_hash_bucket)},
		{"TCP established", tcp_hashinfo.ehash, tcp_hashinfo.ehash_size * sizeof(inet_ehash_bucket)},
		{"TCP bind", tcp_hashinfo.bhash, tcp_hashinfo.bhash_size * sizeof(inet_bind_hashbucket)},
	};
	std::vector<page *> taken;
	while (page *pg = alloc_page(GFP_ATOMIC | GFP_NOWARN))
		taken.push_back(pg);
	ASSERT_GT(taken.size(), 2000u);
	for (const table &t : tables)
		for (page *pg : taken) {
			const char *p = (const char *)page_address(pg);
			const char *start = (const char *)t.start;
			ASSERT_FALSE(p < start + t.size && start < p + PAGE_SIZE) << t.name;
		}
	for (page *pg : taken)
		__free_page(pg);
}

}  // namespace
