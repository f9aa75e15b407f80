// UDP and UDP-Lite of family 10 through the socket calls, with the IPv6 stack started on the
// loopback device: the receive path's length, checksum and coverage rules with their counters,
// the lookup's preference for the most specific socket, multicast fan-out, binds beside IPv4,
// and what sending puts on the wire (caught by a tap on lo): corked datagrams and the checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/snmp.h>
#include <quorv/raw6.h>
#include <quorv/sched.h>
#include <quorv/udp6.h>
#include <quorv/ve.h>

namespace {

constexpr int MSG_DONTWAIT_FLAG = 0x40;
constexpr int MSG_MORE_FLAG = 0x8000;
constexpr int SO_REUSEADDR_OPT = 2;

in6_addr a6(u16 w0, u16 w7)
{
	in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[7] = htons(w7);
	return a;
}
const in6_addr LOOP = a6(0, 1), OTHER = a6(0x2001, 5), PEER = a6(0x2001, 9), GROUP = a6(0xff02, 1);

// What the tap on lo saw: the UDP header and payload of each IPv6 UDP packet (lo takes
// data in pages, so the payload may lie beyond the linear part).
std::vector<std::vector<u8>> wire;

int tap_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	const u8 *nh = skb->data;
	if (skb->protocol == htons(ETH_P_IPV6) && skb->len > 40 && skb_headlen(skb) > 6 && nh[6] == IPPROTO_UDP) {
		std::vector<u8> d(skb->len - 40);
		if (skb_copy_bits(skb, 40, d.data(), (int)d.size()) == 0)
			wire.push_back(d);
	}
	kfree_skb(skb);
	return 0;
}
packet_type tap = {};

class Udp6Test : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static bool ready;
		if (!ready) {
			for (auto &hook : nf_hooks[NFPROTO_IPV6])
				INIT_LIST_HEAD(&hook);
			ASSERT_EQ(inet6_init(), 0);
			rtnl_lock();
			dev_change_flags(lo, lo->flags & ~IFF_UP);
			ASSERT_EQ(dev_change_flags(lo, lo->flags | IFF_UP), 0);
			rtnl_unlock();
			startup.save();
			ready = true;
		}
		tap.type = htons(ETH_P_ALL);
		tap.dev = lo;
		tap.func = tap_rcv;
		dev_add_pack(&tap);
		wire.clear();
	}
	void TearDown() override
	{
		dev_remove_pack(&tap);
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		InetWorld::TearDown();
	}
	int sock6(int protocol = 0, bool reuse = false)
	{
		int fd = (int)sys_socket(AF_INET6, SOCK_DGRAM, protocol);
		EXPECT_GE(fd, 0);
		fds.push_back(fd);
		if (reuse) {
			int one = 1;
			EXPECT_EQ(sys_setsockopt(fd, 1, SO_REUSEADDR_OPT, (char *)&one, sizeof(one)), 0);
		}
		return fd;
	}
	static sockaddr_in6 addr6(const in6_addr &a, u16 port)
	{
		sockaddr_in6 sin6 = {};
		sin6.sin6_family = AF_INET6;
		sin6.sin6_port = htons(port);
		sin6.sin6_addr = a;
		return sin6;
	}
	long bind6(int fd, const in6_addr &a, u16 port)
	{
		sockaddr_in6 sin6 = addr6(a, port);
		return sys_bind(fd, (sockaddr *)&sin6, sizeof(sin6));
	}
	static unsigned long udp6(int field) { return snmp_fold_field((void **)init_net.mib.udp_stats_in6, field); }
	static unsigned long lite6(int field) { return snmp_fold_field((void **)init_net.mib.udplite_stats_in6, field); }

	// A received datagram as the IPv6 layer hands it on: data at the UDP header.
	struct Wire {
		in6_addr saddr = PEER;
		u16 sport = 5000;
		in6_addr daddr = LOOP;
		u16 dport = 0;
		size_t payload = 100;
		int proto = IPPROTO_UDP;
		int len_field = -1;  // default: the datagram's length (UDP-Lite: the coverage)
		int coverage = 0;    // UDP-Lite: bytes covered, 0 for all
		bool zero_check = false;
		bool corrupt = false;
	};
	sk_buff *datagram(const Wire &w)
	{
		unsigned int ulen = (unsigned int)(sizeof(udphdr) + w.payload);
		sk_buff *skb = alloc_skb(40 + ulen + 64, GFP_KERNEL);
		skb_reserve(skb, 32);
		u8 *p = skb_put(skb, 40 + ulen);
		memset(p, 0, 40 + ulen);
		auto *h = (ipv6hdr *)p;
		h->version = 6;
		h->nexthdr = (u8)w.proto;
		h->hop_limit = 64;
		h->payload_len = htons((u16)ulen);
		h->saddr = w.saddr;
		h->daddr = w.daddr;
		auto *uh = (udphdr *)(p + 40);
		for (size_t i = 0; i < w.payload; i++)
			p[48 + i] = (u8)(i * 7 + 1);
		uh->source = htons(w.sport);
		uh->dest = htons(w.dport);
		bool lite = w.proto == IPPROTO_UDPLITE;
		unsigned int field = w.len_field >= 0 ? (unsigned int)w.len_field : (lite ? (unsigned int)w.coverage : ulen);
		uh->len = htons((u16)field);
		// UDP sums what its length field says; UDP-Lite the covered bytes of the whole.
		unsigned int covered = lite ? (w.coverage ? (unsigned int)w.coverage : ulen) : (field && field < ulen ? field : ulen);
		if (!w.zero_check) {
			__sum16 c = csum_ipv6_magic(&w.saddr, &w.daddr, lite ? ulen : covered, (unsigned short)w.proto,
						    csum_partial(uh, (int)(covered > ulen ? ulen : covered), 0));
			uh->check = c ? c : (__sum16)0xFFFF;
		}
		if (w.corrupt)
			p[48] ^= 0x55;
		skb->network_header = p;
		skb_pull(skb, 40);
		skb->transport_header = skb->data;
		skb->dev = lo;
		skb->protocol = htons(ETH_P_IPV6);
		IP6CB(skb)->iif = lo->ifindex;
		return skb;
	}
	void deliver(const Wire &w)
	{
		sk_buff *skb = datagram(w);
		local_bh_disable();
		int r = w.proto == IPPROTO_UDPLITE ? udplitev6_rcv(skb) : udpv6_rcv(skb);
		local_bh_enable();
		EXPECT_EQ(r, 0);
	}
	long read(int fd, size_t room = 2000, sockaddr_in6 *from = nullptr)
	{
		std::vector<u8> buf(room);
		iovec iov = {buf.data(), room};
		msghdr msg = {};
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_name = from;
		msg.msg_namelen = from ? sizeof(*from) : 0;
		return sys_recvmsg(fd, &msg, MSG_DONTWAIT_FLAG);
	}
	u16 local_port(int fd)
	{
		sockaddr_in6 sin6;
		int len = sizeof(sin6);
		EXPECT_EQ(sys_getsockname(fd, (sockaddr *)&sin6, &len), 0);
		return ntohs(sin6.sin6_port);
	}
	std::vector<int> fds;
};

TEST_F(Udp6Test, ReceivePathChecksLengthChecksumAndCoverage)
{
	int udp = sock6(), lite = sock6(IPPROTO_UDPLITE);
	ASSERT_EQ(bind6(udp, {}, 7200), 0);
	ASSERT_EQ(bind6(lite, {}, 7200), 0);
	int need = 20;
	ASSERT_EQ(sys_setsockopt(lite, SOL_UDPLITE, UDPLITE_RECV_CSCOV, (char *)&need, sizeof(need)), 0);
	Wire good;
	good.dport = 7200;
	auto with = [&](auto change) {
		Wire w = good;
		change(w);
		return w;
	};
	struct Case {
		const char *what;
		Wire w;
		long read;  // what the socket then reads
		int in_errors;
	} cases[] = {
		{"whole and good", good, 100, 0},
		{"length 0 is a jumbo datagram's", with([](Wire &w) { w.len_field = 0; }), 100, 0},
		{"length 7 is short", with([](Wire &w) { w.len_field = 7; }), -EAGAIN, 1},
		{"length beyond the packet", with([](Wire &w) { w.len_field = 200; }), -EAGAIN, 1},
		{"a shorter length trims", with([](Wire &w) { w.len_field = 58; }), 50, 0},
		{"checksum 0 is refused", with([](Wire &w) { w.zero_check = true; }), -EAGAIN, 1},
		{"a bad checksum is found on reading", with([](Wire &w) { w.corrupt = true; }), -EAGAIN, 1},
		{"UDP-Lite covering 20 of a socket needing 20", with([](Wire &w) { w.proto = IPPROTO_UDPLITE; w.coverage = 20; }), 100, 0},
		{"UDP-Lite covering 8 of a socket needing 20", with([](Wire &w) { w.proto = IPPROTO_UDPLITE; w.coverage = 8; }), -EAGAIN, 1},
		{"UDP-Lite covering all", with([](Wire &w) { w.proto = IPPROTO_UDPLITE; }), 100, 0},
		{"UDP-Lite coverage beyond the packet", with([](Wire &w) { w.proto = IPPROTO_UDPLITE; w.len_field = 200; }), -EAGAIN, 1},
		{"UDP-Lite coverage below the header", with([](Wire &w) { w.proto = IPPROTO_UDPLITE; w.len_field = 4; }), -EAGAIN, 1},
		{"UDP-Lite checksum 0", with([](Wire &w) { w.proto = IPPROTO_UDPLITE; w.zero_check = true; }), -EAGAIN, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		bool is_lite = c.w.proto == IPPROTO_UDPLITE;
		unsigned long errors = is_lite ? lite6(UDP_MIB_INERRORS) : udp6(UDP_MIB_INERRORS);
		deliver(c.w);
		EXPECT_EQ(read(is_lite ? lite : udp), c.read);
		EXPECT_EQ((is_lite ? lite6(UDP_MIB_INERRORS) : udp6(UDP_MIB_INERRORS)) - errors, (unsigned long)c.in_errors);
	}
}

TEST_F(Udp6Test, DatagramGoesToTheMostSpecificSocketAndNoneGivesAnError)
{
	int any = sock6(0, true), one = sock6(0, true);
	ASSERT_EQ(bind6(one, LOOP, 53), 0);
	ASSERT_EQ(bind6(any, {}, 53), 0);
	Wire w;
	w.dport = 53;
	deliver(w);
	w.daddr = OTHER;
	w.payload = 30;
	deliver(w);
	sockaddr_in6 from = {};
	EXPECT_EQ(read(one, 2000, &from), 100);
	EXPECT_TRUE(ipv6_addr_equal(&from.sin6_addr, &PEER));
	EXPECT_EQ(ntohs(from.sin6_port), 5000);
	EXPECT_EQ(read(any), 30);
	EXPECT_EQ(read(one), -EAGAIN);
	EXPECT_EQ(read(any), -EAGAIN);

	unsigned long no_ports = udp6(UDP_MIB_NOPORTS);
	w.dport = 54;
	deliver(w);
	EXPECT_EQ(udp6(UDP_MIB_NOPORTS) - no_ports, 1u);
}

TEST_F(Udp6Test, MulticastReachesEveryMatchingSocketOrNoneQuietly)
{
	int s[3];
	for (int &fd : s) {
		fd = sock6(0, true);
		ASSERT_EQ(bind6(fd, {}, 7300), 0);
	}
	// Another port, and a socket connected elsewhere, do not match.
	int other_port = sock6(0, true), connected = sock6(0, true);
	ASSERT_EQ(bind6(other_port, {}, 7301), 0);
	ASSERT_EQ(bind6(connected, {}, 7300), 0);
	sockaddr_in6 elsewhere = addr6(LOOP, 9999);
	ASSERT_EQ(sys_connect(connected, (sockaddr *)&elsewhere, sizeof(elsewhere)), 0);
	Wire w;
	w.daddr = GROUP;
	w.dport = 7300;
	deliver(w);
	for (int fd : s)
		EXPECT_EQ(read(fd), 100);
	EXPECT_EQ(read(other_port), -EAGAIN);
	EXPECT_EQ(read(connected), -EAGAIN);

	unsigned long no_ports = udp6(UDP_MIB_NOPORTS), errors = udp6(UDP_MIB_INERRORS);
	w.dport = 7399;
	deliver(w);
	EXPECT_EQ(udp6(UDP_MIB_NOPORTS), no_ports);
	EXPECT_EQ(udp6(UDP_MIB_INERRORS), errors);
}

TEST_F(Udp6Test, OnlyAnIpv6OnlyWildcardLeavesTheIpv4PortFree)
{
	for (int v6only = 0; v6only <= 1; v6only++) {
		SCOPED_TRACE(v6only);
		u16 port = (u16)(7400 + v6only);
		int v4 = (int)sys_socket(AF_INET, SOCK_DGRAM, 0);
		fds.push_back(v4);
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_port = htons(port);
		ASSERT_EQ(sys_bind(v4, (sockaddr *)&sin, sizeof(sin)), 0);
		int fd = sock6();
		ASSERT_EQ(sys_setsockopt(fd, SOL_IPV6, IPV6_V6ONLY, (char *)&v6only, sizeof(v6only)), 0);
		EXPECT_EQ(bind6(fd, {}, port), v6only ? 0 : -EADDRINUSE);
	}
}

// The corked datagram on the wire: one header for three sends, its length their sum plus 8,
// and a checksum that verifies (a computed 0 is sent as all ones).
TEST_F(Udp6Test, CorkedSendsLeaveAsOneDatagramWithAGoodChecksum)
{
	int rcv = sock6(), snd = sock6();
	ASSERT_EQ(bind6(rcv, LOOP, 7500), 0);
	ASSERT_EQ(bind6(snd, LOOP, 7501), 0);
	sockaddr_in6 dst = addr6(LOOP, 7500);
	ASSERT_EQ(sys_connect(snd, (sockaddr *)&dst, sizeof(dst)), 0);
	EXPECT_EQ(sys_sendto(snd, (void *)"abc", 3, MSG_MORE_FLAG, nullptr, 0), 3);
	EXPECT_EQ(sys_sendto(snd, (void *)"defg", 4, MSG_MORE_FLAG, nullptr, 0), 4);
	EXPECT_TRUE(wire.empty());
	EXPECT_EQ(sys_sendto(snd, (void *)"hi", 2, 0, nullptr, 0), 2);
	ASSERT_EQ(wire.size(), 1u);
	const std::vector<u8> &d = wire[0];
	ASSERT_EQ(d.size(), 17u);
	EXPECT_EQ(d[4] << 8 | d[5], 17);
	EXPECT_EQ(csum_ipv6_magic(&LOOP, &LOOP, 17, IPPROTO_UDP, csum_partial(d.data(), 17, 0)), 0);
	EXPECT_EQ(read(rcv), 9);

	// Two payload bytes chosen so the sum comes out 0: 0xFFFF goes on the wire.
	wire.clear();
	u8 payload[2] = {0, 0};
	udphdr h = {htons(7501), htons(7500), htons(10), 0};
	__wsum rest = csum_partial(&h, sizeof(h), 0);
	u16 sum = (u16)~csum_ipv6_magic(&LOOP, &LOOP, 10, IPPROTO_UDP, rest);  // the sum of all else
	u16 word = (u16)~sum;
	memcpy(payload, &word, 2);
	EXPECT_EQ(sys_sendto(snd, payload, 2, 0, nullptr, 0), 2);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0][6], 0xFF);
	EXPECT_EQ(wire[0][7], 0xFF);
	EXPECT_EQ(read(rcv), 2);
}

// The port-unreachable error comes back over lo and becomes the connected socket's error.
TEST_F(Udp6Test, ClosedPortRefusesAConnectedSender)
{
	int fd = sock6();
	sockaddr_in6 dst = addr6(LOOP, 7700);
	ASSERT_EQ(sys_connect(fd, (sockaddr *)&dst, sizeof(dst)), 0);
	EXPECT_EQ(sys_sendto(fd, (void *)"x", 1, 0, nullptr, 0), 1);
	EXPECT_EQ(read(fd), -ECONNREFUSED);
}

TEST_F(Udp6Test, SendRefusals)
{
	int fd = sock6(), v6only = sock6();
	int on = 1;
	ASSERT_EQ(sys_setsockopt(v6only, SOL_IPV6, IPV6_V6ONLY, (char *)&on, sizeof(on)), 0);
	sockaddr_in6 port0 = addr6(LOOP, 0), mapped = addr6({}, 7600);
	ipv6_addr_set_v4mapped(htonl(0x7f000001), &mapped.sin6_addr);
	sockaddr_in6 fam = addr6(LOOP, 7600);
	fam.sin6_family = 99;
	EXPECT_EQ(sys_sendto(fd, (void *)"x", 1, 0, nullptr, 0), -EDESTADDRREQ);
	EXPECT_EQ(sys_sendto(fd, (void *)"x", 1, 0, (sockaddr *)&port0, sizeof(port0)), -EINVAL);
	EXPECT_EQ(sys_sendto(fd, (void *)"x", 1, 0, (sockaddr *)&fam, sizeof(fam)), -EINVAL);
	EXPECT_EQ(sys_sendto(fd, (void *)"x", 1, 0, (sockaddr *)&port0, 20), -EINVAL);
	EXPECT_EQ(sys_sendto(v6only, (void *)"x", 1, 0, (sockaddr *)&mapped, sizeof(mapped)), -ENETUNREACH);
}

// Inside a container the family refuses UDP-Lite before making anything; UDP passes the filter.
TEST_F(Udp6Test, ContainersHaveNoUdpLite)
{
	ve_struct container{};
	ve_struct *saved = set_exec_env(&container);
	long lite = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDPLITE);
	set_exec_env(saved);
	EXPECT_EQ(lite, -EAFNOSUPPORT);
	int udp = sock6();
	EXPECT_GE(udp, 0);
}

// Raw sockets of one next header, each handed the packets it matches: by bound and connected
// address, by the ICMPv6 type filter, and only with a checksum that verifies when it keeps one.
TEST_F(Udp6Test, RawSocketsTakeTheirMatchingCopies)
{
	constexpr int PROTO = 253;
	auto raw = [&](int proto) {
		int fd = (int)sys_socket(AF_INET6, SOCK_RAW, proto);
		EXPECT_GE(fd, 0);
		fds.push_back(fd);
		return fd;
	};
	int any = raw(PROTO), bound_loop = raw(PROTO), bound_other = raw(PROTO), connected = raw(PROTO), summing = raw(PROTO);
	sockaddr_in6 a = addr6(LOOP, 0);
	ASSERT_EQ(sys_bind(bound_loop, (sockaddr *)&a, sizeof(a)), 0);
	sockaddr_in6 group = addr6(a6(0xff05, 7), 0);
	ASSERT_EQ(sys_bind(bound_other, (sockaddr *)&group, sizeof(group)), 0);
	sockaddr_in6 peer = addr6(LOOP, 0);
	ASSERT_EQ(sys_connect(connected, (sockaddr *)&peer, sizeof(peer)), 0);
	int off = 0;
	ASSERT_EQ(sys_setsockopt(summing, SOL_RAW, IPV6_CHECKSUM, (char *)&off, sizeof(off)), 0);

	// A packet from PEER to ::1 whose first two bytes hold no valid sum.
	auto deliver_raw = [&](u8 nexthdr, std::vector<u8> body) {
		Wire w;
		sk_buff *skb = datagram(w);
		skb_trim(skb, 0);
		memcpy(skb_put(skb, (unsigned)body.size()), body.data(), body.size());
		((ipv6hdr *)skb->network_header)->nexthdr = nexthdr;
		local_bh_disable();
		int matched = raw6_local_deliver(skb, nexthdr);
		local_bh_enable();
		kfree_skb(skb);
		return matched;
	};
	EXPECT_EQ(deliver_raw(PROTO, {0xde, 0xad, 1, 2, 3, 4}), 1);
	EXPECT_EQ(read(any), 6);
	EXPECT_EQ(read(bound_loop), 6);
	EXPECT_EQ(read(bound_other), -EAGAIN);  // bound to another (group) address
	EXPECT_EQ(read(connected), -EAGAIN);    // connected to ::1, not to the sender
	EXPECT_EQ(read(summing), -EAGAIN);      // its checksum at 0 does not verify
	EXPECT_EQ(deliver_raw(PROTO + 1, {1, 2}), 0);

	// ICMPv6: the filter keeps echo requests away and lets replies through.
	int icmp = raw(NEXTHDR_ICMP);
	u32 filter[8] = {};
	filter[128 >> 5] = 1u << (128 & 31);
	ASSERT_EQ(sys_setsockopt(icmp, SOL_ICMPV6, ICMPV6_FILTER, (char *)filter, sizeof(filter)), 0);
	int zero = -1;
	EXPECT_EQ(sys_setsockopt(icmp, SOL_IPV6, IPV6_CHECKSUM, (char *)&zero, sizeof(zero)), -EINVAL);
	ASSERT_EQ(sys_setsockopt(icmp, SOL_RAW, IPV6_CHECKSUM, (char *)&zero, sizeof(zero)), 0);
	EXPECT_EQ(deliver_raw(NEXTHDR_ICMP, {128, 0, 0, 0, 0, 0, 0, 0}), 1);
	EXPECT_EQ(read(icmp), -EAGAIN);
	EXPECT_EQ(deliver_raw(NEXTHDR_ICMP, {129, 0, 0, 0, 0, 0, 0, 0}), 1);
	EXPECT_EQ(read(icmp), 8);
}

}  // namespace
