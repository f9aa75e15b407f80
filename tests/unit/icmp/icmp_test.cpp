// ICMP and raw IPv4 sockets: the per-destination token bucket (a burst of six, then one a
// second), local delivery to raw sockets through the ICMP type filter, ICMP errors queued as
// error reports with their record layout, and the IP-level options with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netlink_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/icmp.h>
#include <quorv/inet_sock.h>
#include <quorv/inet_sockstat.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/raw.h>
#include <quorv/route.h>
#include <quorv/sched.h>
#include <quorv/snmp.h>
#include <quorv/idr.h>
#include <quorv/ve.h>
#include <quorv/scm.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

// Checks the ICMP and raw-socket code by calling its entry points directly, with hand-built
// buffers, sockets and routes in place of real traffic. RawTest supplies the parts: raw_socket
// makes a hashed socket, datagram builds a received packet, and port_unreachable wraps an embedded
// packet in one. A test delivers such a buffer, then looks at the receive queue, the error queue
// or the counters it should have changed. The clock in jiffies_64, the init_net namespace and its
// counters are global and outlive a test, so tests set the values they depend on or compare before
// and after.
constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

TEST(IcmpRateLimit, ABurstOfSixThenOneASecond)
{
	dst_entry dst{};
	// The destination is zeroed, so its last use reads as time 0. Starting the clock at 1000
	// seconds makes it look long idle, which is what gives it a full burst at once.
	jiffies_64 = 1000 * HZ;
	const int timeout = HZ;
	int sent = 0;
	for (int i = 0; i < 20; i++)
		sent += xrlim_allow(&dst, timeout);
	EXPECT_EQ(sent, 6);
	// Less than a second later still nothing; a second after the burst, one more.
	jiffies_64 = jiffies_64 + HZ - 1;
	// This refused call must not throw away the time gathered so far: the next check moves the
	// clock by a single jiffy and expects HZ - 1 + 1 to make one whole token.
	EXPECT_FALSE(xrlim_allow(&dst, timeout));
	jiffies_64 = jiffies_64 + 1;
	EXPECT_TRUE(xrlim_allow(&dst, timeout));
	EXPECT_FALSE(xrlim_allow(&dst, timeout));
	// A long silence refills to the burst and no further.
	jiffies_64 = jiffies_64 + 3600 * HZ;
	// An hour would be worth 3600 tokens at one a second, yet 6 of the 20 calls may pass, because
	// the stored credit is capped.
	sent = 0;
	for (int i = 0; i < 20; i++)
		sent += xrlim_allow(&dst, timeout);
	EXPECT_EQ(sent, 6);
}

TEST(IcmpErrors, UnreachableCodesMapToErrnoAndHardness)
{
	// The code is used directly as the index into icmp_err_convert, so a row moved in that table
	// shows up here as a wrong errno or a wrong fatal flag.
	struct {
		int code, err;
		bool fatal;
	} cases[] = {{0, ENETUNREACH, false}, {1, EHOSTUNREACH, false}, {2, ENOPROTOOPT, true},
		     {3, ECONNREFUSED, true},  {4, EMSGSIZE, false},     {5, EOPNOTSUPP, false},
		     {7, EHOSTDOWN, true},     {8, ENONET, true},        {11, ENETUNREACH, false},
		     {15, EHOSTUNREACH, true}};
	for (auto &c : cases) {
		EXPECT_EQ(icmp_err_convert[c.code].errno_, c.err) << c.code;
		EXPECT_EQ((bool)icmp_err_convert[c.code].fatal, c.fatal) << c.code;
	}
}

// Fixture that owns the sockets and the one device the packets arrive on. Tests make sockets
// through raw_socket and leave their release to TearDown, but free the buffers they build or
// dequeue themselves.
class RawTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		// SetUp runs before each test, while the counters belong to init_net and are wanted once
		// per process. The flag is set after the assertion, so a failed setup is tried again by
		// the next test.
		static bool ready;
		if (!ready) {
			ASSERT_EQ(init_ipv4_mibs(), 0);
			ready = true;
		}
		// The member has no initialiser, so it is cleared before the two fields the tests rely on
		// are filled in.
		memset(&dev, 0, sizeof(dev));
		dev.nd_net = &init_net;
		dev.ifindex = 1;
	}
	void TearDown() override
	{
		// The order matters: unhashing first means delivery can no longer find the socket, the
		// purges then free buffers still charged to it, and the reference is dropped last. Purging
		// both queues lets a test end with undelivered packets or reports.
		for (sock *sk : socks) {
			raw_unhash_sk(sk);
			skb_queue_purge(&sk->sk_receive_queue);
			skb_queue_purge(&sk->sk_error_queue);
			sock_put(sk);
		}
		NetlinkWorld::TearDown();
	}
	// A raw socket of protocol, hashed as the family's creation does.
	sock *raw_socket(int protocol, __be32 bound = 0)
	{
		sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &raw_prot);
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		sk->sk_type = SOCK_RAW;
		sk->sk_protocol = (unsigned char)protocol;
		// The protocol number and the addresses go in before raw_hash_sk, since from then on a
		// lookup can find the socket and match on them.
		inet_sock *inet = inet_sk(sk);
		inet->num = (u16)protocol;
		// -1 means no TTL of its own: the option then reads back as the default, 64 in the integer
		// option test.
		inet->uc_ttl = -1;
		inet->mc_ttl = 1;
		inet->mc_loop = 1;
		inet->mc_all = 1;
		// A bound address of 0 accepts datagrams to any local address; any other value limits the
		// socket to that one.
		inet->rcv_saddr = inet->saddr = bound;
		raw_prot.init(sk);
		raw_hash_sk(sk);
		socks.push_back(sk);
		return sk;
	}
	// A received datagram as local delivery hands it on: data at the transport header.
	sk_buff *datagram(u8 protocol, __be32 saddr, __be32 daddr, const std::vector<u8> &payload)
	{
		sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		// 16 bytes of headroom and the 20-byte IP header leave 220 of the 256 bytes for payload.
		// The longest one here, from port_unreachable, has 8 + 20 + 12 = 40. A larger payload
		// needs a larger allocation, as skb_put does not grow the buffer.
		skb_reserve(skb, 16);
		auto *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->ttl = 64;
		iph->protocol = protocol;
		iph->saddr = saddr;
		iph->daddr = daddr;
		iph->tot_len = htons((u16)(sizeof(iphdr) + payload.size()));
		memcpy(skb_put(skb, (unsigned int)payload.size()), payload.data(), payload.size());
		skb->network_header = (unsigned char *)iph;
		// Pulling moves only the data pointer. The IP header stays in the headroom, still reached
		// by network_header, so raw delivery can expose it again to the reader.
		skb_pull(skb, sizeof(iphdr));
		skb->transport_header = skb->data;
		skb->dev = &dev;
		return skb;
	}
	// A port unreachable from 10.0.0.2 about a UDP datagram 10.0.0.1:1000 -> 10.0.0.2:53, as
	// ICMP hands it to the raw sockets: data at the embedded IP header.
	sk_buff *port_unreachable()
	{
		// Eight bytes of ICMP header, with the checksum left 0; the tests hand this buffer to the
		// raw error path, not to icmp_rcv.
		std::vector<u8> msg = {ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0, 0, 0, 0, 0, 0};
		iphdr inner = {};
		inner.version = 4;
		inner.ihl = 5;
		inner.protocol = IPPROTO_UDP;
		inner.saddr = ip(10, 0, 0, 1);
		inner.daddr = ip(10, 0, 0, 2);
		const u8 *p = (const u8 *)&inner;
		msg.insert(msg.end(), p, p + sizeof(inner));
		// The UDP header in network order: 0x03e8 is port 1000, then port 53, length 12 (8 of
		// header and 4 of data) and checksum 0, followed by the data itself.
		msg.insert(msg.end(), {0x03, 0xe8, 0, 53, 0, 12, 0, 0, 'a', 'b', 'c', 'd'});
		sk_buff *skb = datagram(IPPROTO_ICMP, ip(10, 0, 0, 2), ip(10, 0, 0, 1), msg);
		// The data pointer now stands at the embedded IP header, while transport_header still
		// points at the ICMP header, where the type and code are found.
		skb_pull(skb, sizeof(icmphdr));
		return skb;
	}
	net_device dev;
	// The sockets raw_socket made, held here so that TearDown releases them even when an assertion
	// ends the test early.
	std::vector<sock *> socks;
};

// Type, code, a zero checksum, identifier 1 and sequence 1, then four data bytes: 12 in all. Raw
// delivery does not mind the zero checksum.
const std::vector<u8> echo_request = {ICMP_ECHO, 0, 0, 0, 0, 1, 0, 1, 'p', 'i', 'n', 'g'};

TEST_F(RawTest, TheTypeFilterHidesMarkedTypesButTheMatchStillCounts)
{
	sock *all = raw_socket(IPPROTO_ICMP);
	sock *no_requests = raw_socket(IPPROTO_ICMP);
	// Bit n of the mask hides type n, so this one is 1 << 8 = 0x100.
	u32 mask = 1u << ICMP_ECHO;
	ASSERT_EQ(raw_prot.setsockopt(no_requests, SOL_RAW, ICMP_FILTER, (char *)&mask, sizeof(mask)), 0);

	// Type 40 has no bit in a 32-bit mask and must pass. It is a telling choice: 40 modulo 32 is
	// 8, so a shift that wrapped round would take it for an echo request and hide it.
	struct {
		u8 type;
		bool filtered_sees;
	} cases[] = {{ICMP_ECHO, false}, {ICMP_ECHOREPLY, true}, {40, true}};
	for (auto &c : cases) {
		std::vector<u8> msg = echo_request;
		msg[0] = c.type;
		sk_buff *skb = datagram(IPPROTO_ICMP, ip(127, 0, 0, 1), ip(127, 0, 0, 1), msg);
		EXPECT_EQ(raw_local_deliver(skb, IPPROTO_ICMP), 1) << (int)c.type;
		// The sockets were given their own copies, so the original can go before the queues are
		// read.
		kfree_skb(skb);
		sk_buff *got = skb_dequeue(&all->sk_receive_queue);
		ASSERT_NE(got, nullptr);
		// The reader gets the IP header too.
		EXPECT_EQ(got->data, got->network_header);
		EXPECT_EQ(got->len, sizeof(iphdr) + msg.size());
		kfree_skb(got);
		got = skb_dequeue(&no_requests->sk_receive_queue);
		EXPECT_EQ(got != nullptr, c.filtered_sees) << (int)c.type;
		// For the filtered type this passes null, which kfree_skb accepts.
		kfree_skb(got);
	}
}

TEST_F(RawTest, EverySocketOfTheProtocolGetsACopyUnlessBoundElsewhere)
{
	sock *a = raw_socket(IPPROTO_UDP);
	sock *b = raw_socket(IPPROTO_UDP);
	sock *other = raw_socket(IPPROTO_UDP, ip(10, 0, 0, 1));
	sock *icmp = raw_socket(IPPROTO_ICMP);
	sk_buff *skb = datagram(IPPROTO_UDP, ip(10, 0, 0, 9), ip(10, 0, 0, 2), {0, 7, 0, 9, 0, 8, 0, 0});
	EXPECT_EQ(raw_local_deliver(skb, IPPROTO_UDP), 1);
	EXPECT_EQ(skb_queue_len(&a->sk_receive_queue), 1u);
	EXPECT_EQ(skb_queue_len(&b->sk_receive_queue), 1u);
	EXPECT_EQ(skb_queue_len(&other->sk_receive_queue), 0u);
	EXPECT_EQ(skb_queue_len(&icmp->sk_receive_queue), 0u);
	kfree_skb(skb);
	// Nobody listens for protocol 6.
	skb = datagram(IPPROTO_TCP, ip(10, 0, 0, 9), ip(10, 0, 0, 2), {0, 0, 0, 0});
	// 0 tells the caller that no raw socket matched; the buffer is still the caller's to free.
	EXPECT_EQ(raw_local_deliver(skb, IPPROTO_TCP), 0);
	kfree_skb(skb);
}

TEST_F(RawTest, AnIcmpErrorBecomesAnErrorReportWithTheOffenderAndThePayload)
{
	sock *sk = raw_socket(IPPROTO_UDP);
	int on = 1;
	ASSERT_EQ(ip_setsockopt(sk, SOL_IP, IP_RECVERR, (char *)&on, sizeof(on)), 0);
	sock *quiet = raw_socket(IPPROTO_UDP);  // neither connected nor asking: no report

	sk_buff *skb = port_unreachable();
	raw_icmp_error(skb, IPPROTO_UDP, 0);
	kfree_skb(skb);
	EXPECT_EQ(sk->sk_err, ECONNREFUSED);
	EXPECT_EQ(quiet->sk_err, 0);
	EXPECT_EQ(skb_queue_len(&quiet->sk_error_queue), 0u);

	unsigned char data[64];
	iovec iov = {data, sizeof(data)};
	sockaddr_in name = {};
	unsigned char control[128];
	msghdr msg = {};
	msg.msg_name = &name;
	msg.msg_namelen = sizeof(name);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control;
	msg.msg_controllen = sizeof(control);
	// The payload is the datagram from its transport header on.
	ASSERT_EQ(ip_recv_error(sk, &msg, sizeof(data)), 12);
	// Bytes 2 and 3 hold the destination port in network order, so 53 sits in the second of them;
	// the data follows the 8-byte UDP header.
	EXPECT_EQ(data[3], 53);
	EXPECT_EQ(memcmp(data + 8, "abcd", 4), 0);
	EXPECT_TRUE(msg.msg_flags & MSG_ERRQUEUE);
	EXPECT_EQ(name.sin_family, AF_INET);
	// The name is the destination of the datagram that failed, taken from the embedded header. The
	// offender checked further down is the sender of the ICMP message; here the two addresses
	// happen to be equal.
	EXPECT_EQ(name.sin_addr.s_addr, ip(10, 0, 0, 2));

	auto *cm = (cmsghdr *)control;
	// 32 is the 16-byte error record plus a 16-byte sockaddr_in for the offender, which is why the
	// offender is read at rec + 16.
	ASSERT_EQ(cm->cmsg_len, sizeof(cmsghdr) + 32);
	EXPECT_EQ(cm->cmsg_level, SOL_IP);
	EXPECT_EQ(cm->cmsg_type, IP_RECVERR);
	// The record: errno, origin, type, code, pad, info, data; then the ICMP sender.
	const unsigned char *rec = (const unsigned char *)(cm + 1);
	u32 err;
	memcpy(&err, rec, 4);
	EXPECT_EQ(err, (u32)ECONNREFUSED);
	EXPECT_EQ(rec[4], SO_EE_ORIGIN_ICMP);
	EXPECT_EQ(rec[5], ICMP_DEST_UNREACH);
	EXPECT_EQ(rec[6], ICMP_PORT_UNREACH);
	sockaddr_in offender;
	memcpy(&offender, rec + 16, sizeof(offender));
	EXPECT_EQ(offender.sin_family, AF_INET);
	EXPECT_EQ(offender.sin_addr.s_addr, ip(10, 0, 0, 2));
	EXPECT_EQ(sk->sk_err, 0);  // the queue is empty again
	// Reading an empty error queue returns at once with -EAGAIN and does not wait.
	EXPECT_EQ(ip_recv_error(sk, &msg, sizeof(data)), -EAGAIN);
}

TEST_F(RawTest, ALocalErrorCarriesTheDestinationPortAndInfoButNoPayload)
{
	sock *sk = raw_socket(IPPROTO_UDP);
	ip_local_error(sk, EMSGSIZE, ip(10, 0, 0, 7), htons(99), 1500);  // off: nothing queued
	EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 0u);
	inet_sk(sk)->recverr = 1;
	ip_local_error(sk, EMSGSIZE, ip(10, 0, 0, 7), htons(99), 1500);
	// A second report with a different errno, so that the check of sk_err after the first read can
	// tell which one it reflects.
	ip_local_error(sk, EHOSTUNREACH, ip(10, 0, 0, 8), htons(98), 0);

	unsigned char data[8];
	iovec iov = {data, sizeof(data)};
	sockaddr_in name = {};
	// Laid out as the control data is written, header and then record, so the fields can be read
	// by name.
	struct {
		cmsghdr h;
		ip_err_record rec;
	} control = {};
	msghdr msg = {};
	msg.msg_name = &name;
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = &control;
	msg.msg_controllen = sizeof(control);
	// 0 is success here: a local report has no packet behind it, so there are no payload bytes to
	// return.
	EXPECT_EQ(ip_recv_error(sk, &msg, sizeof(data)), 0);
	EXPECT_EQ(name.sin_addr.s_addr, ip(10, 0, 0, 7));
	EXPECT_EQ(name.sin_port, htons(99));
	EXPECT_EQ(control.rec.ee.ee_errno, (u32)EMSGSIZE);
	EXPECT_EQ(control.rec.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	EXPECT_EQ(control.rec.ee.ee_info, 1500u);
	// Family 0 marks the offender as absent, since no other host sent this error.
	EXPECT_EQ(control.rec.offender.sin_family, 0);
	// The pending error follows the next report.
	EXPECT_EQ(sk->sk_err, EHOSTUNREACH);
	// Switching reports off empties the queue.
	int off = 0;
	ASSERT_EQ(ip_setsockopt(sk, SOL_IP, IP_RECVERR, (char *)&off, sizeof(off)), 0);
	EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 0u);
}

// The socket-level keep-alive option starts TCP's timer only on TCP's own sockets: a connected
// raw socket of protocol 6 is no TCP connection and has no such timer.
TEST_F(RawTest, KeepAliveOnARawSocketOfTcpsNumberArmsNothing)
{
	constexpr int SO_KEEPALIVE_OPT = 9;
	sock *sk = raw_socket(IPPROTO_TCP);
	sk->sk_state = TCP_ESTABLISHED;  // as connect leaves a raw socket
	socket bsd = {};
	bsd.sk = sk;
	int on = 1;
	EXPECT_EQ(sock_setsockopt(&bsd, SOL_SOCKET, SO_KEEPALIVE_OPT, (char *)&on, sizeof(on)), 0);
	// The option itself is still recorded on the socket; it is only the timer that must stay idle.
	EXPECT_TRUE(sock_flag(sk, SOCK_KEEPOPEN));
	EXPECT_FALSE(timer_pending(&sk->sk_timer));
	// The checks above do not stop the test when they fail, so this keeps an armed timer from
	// outliving the socket that TearDown releases.
	del_timer(&sk->sk_timer);
	sk->sk_state = TCP_CLOSE;
}

TEST_F(RawTest, IntegerOptionsTakeTheirRangesAndReadBack)
{
	sock *sk = raw_socket(IPPROTO_ICMP);
	auto set = [&](int name, int val) { return ip_setsockopt(sk, SOL_IP, name, (char *)&val, sizeof(val)); };
	auto get = [&](int name, int *val) {
		int len = sizeof(*val);
		return ip_getsockopt(sk, SOL_IP, name, (char *)val, &len);
	};
	// The rows run in order on one socket, so a refused value must read back as what an earlier
	// row left: TTL 256 fails and 255 remains. Flags are normalised, so IP_HDRINCL set to 5 reads
	// 1. IP_MULTICAST_ALL refuses 2 and keeps the 1 given by raw_socket.
	struct {
		int name, val, err, readback;
	} cases[] = {
		{IP_TTL, 0, 0, 0},         {IP_TTL, 255, 0, 255},          {IP_TTL, 256, -EINVAL, 255},
		{IP_TTL, -2, -EINVAL, 255}, {IP_TTL, -1, 0, 64},            {IP_MTU_DISCOVER, 3, 0, 3},
		{IP_MTU_DISCOVER, 4, -EINVAL, 3}, {IP_HDRINCL, 5, 0, 1},   {IP_MULTICAST_TTL, -1, 0, 1},
		{IP_MULTICAST_TTL, 256, -EINVAL, 1}, {IP_MULTICAST_ALL, 2, -EINVAL, 1},
		{IP_RECVTTL, 7, 0, 1},
	};
	for (auto &c : cases) {
		EXPECT_EQ(set(c.name, c.val), c.err) << c.name << " " << c.val;
		// No row expects -99, so a read that reports success without storing a value is caught.
		int v = -99;
		EXPECT_EQ(get(c.name, &v), 0) << c.name;
		EXPECT_EQ(v, c.readback) << c.name << " " << c.val;
	}
	// A 4-byte membership record is too short; only a raw IGMP socket routes multicast.
	EXPECT_EQ(set(IP_ADD_MEMBERSHIP, 0), -EINVAL);
	EXPECT_EQ(set(MRT_BASE, 0), -EOPNOTSUPP);
	EXPECT_EQ(set(IP_TTL, 1), 0);
	EXPECT_EQ(ip_setsockopt(sk, SOL_IP, IP_TTL, (char *)nullptr, 0), -EINVAL);
}

TEST_F(RawTest, AShortReadGetsOneByteWhenTheValueFits)
{
	sock *sk = raw_socket(IPPROTO_ICMP);
	unsigned char tos = 0x10;
	ASSERT_EQ(ip_setsockopt(sk, SOL_IP, IP_TOS, (char *)&tos, 1), 0);
	// The filler shows how far the read wrote: with a length of 1 the first byte changes and the
	// second must keep 0xee.
	unsigned char buf[4] = {0xee, 0xee, 0xee, 0xee};
	int len = 1;
	ASSERT_EQ(ip_getsockopt(sk, SOL_IP, IP_TOS, (char *)buf, &len), 0);
	EXPECT_EQ(len, 1);
	EXPECT_EQ(buf[0], 0x10);
	EXPECT_EQ(buf[1], 0xee);
	int bad = -1;
	// A negative length is refused before it can be used as a size.
	len = bad;
	EXPECT_EQ(ip_getsockopt(sk, SOL_IP, IP_TOS, (char *)buf, &len), -EINVAL);
}

TEST_F(RawTest, TheIcmpFilterIsOnlyForIcmpSocketsAndLevel255)
{
	sock *icmp = raw_socket(IPPROTO_ICMP);
	sock *udp = raw_socket(IPPROTO_UDP);
	u32 mask = 0x100;
	EXPECT_EQ(raw_prot.setsockopt(icmp, SOL_RAW, ICMP_FILTER, (char *)&mask, sizeof(mask)), 0);
	EXPECT_EQ(raw_prot.setsockopt(udp, SOL_RAW, ICMP_FILTER, (char *)&mask, sizeof(mask)), -EOPNOTSUPP);
	EXPECT_EQ(raw_prot.setsockopt(icmp, SOL_RAW, 2, (char *)&mask, sizeof(mask)), -ENOPROTOOPT);
	u32 back = 0;
	// The length goes in as room for 64 bytes and comes back as the 4 the filter occupies.
	int len = 64;
	EXPECT_EQ(raw_prot.getsockopt(icmp, SOL_RAW, ICMP_FILTER, (char *)&back, &len), 0);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(back, 0x100u);
	// Other levels are IP's.
	int ttl = 9;
	EXPECT_EQ(raw_prot.setsockopt(icmp, SOL_IP, IP_TTL, (char *)&ttl, sizeof(ttl)), 0);
	EXPECT_EQ(inet_sk(icmp)->uc_ttl, 9);
}

TEST_F(RawTest, RouterAlertRegistrationIsOncePerSocket)
{
	sock *sk = raw_socket(IPPROTO_UDP);
	EXPECT_EQ(ip_ra_control(sk, 1, nullptr), 0);
	// The refused second registration leaves the first in place, as the successful removal on the
	// next line shows. That removal also matters for cleanup: the socket must be off the list
	// before TearDown releases it.
	EXPECT_EQ(ip_ra_control(sk, 1, nullptr), -EADDRINUSE);
	EXPECT_EQ(ip_ra_control(sk, 0, nullptr), 0);
	EXPECT_EQ(ip_ra_control(sk, 0, nullptr), -ENOBUFS);
	sock *rawall = raw_socket(IPPROTO_RAW);
	EXPECT_EQ(ip_ra_control(rawall, 1, nullptr), -EINVAL);
}

// Adds up the per-processor parts of one counter. The total keeps growing across tests, so compare
// it with an earlier reading and not with a fixed number.
unsigned long icmp_stat(int field) { return snmp_fold_field((void **)init_net.mib.icmp_statistics, field); }
unsigned long icmp_in_type(int type) { return snmp_fold_field((void **)init_net.mib.icmpmsg_statistics, type); }

TEST_F(RawTest, ReceivedMessagesAreCountedByTypeAndBadOnesAsErrors)
{
	init_net.ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	// The checksum bytes are cleared first because the sum covers them too. The result is already
	// in network order and is copied in unchanged.
	auto with_sum = [](std::vector<u8> m) {
		m[2] = m[3] = 0;
		__sum16 sum = ip_compute_csum(m.data(), (int)m.size());
		memcpy(&m[2], &sum, 2);
		return m;
	};
	std::vector<u8> reply = with_sum({ICMP_ECHOREPLY, 0, 0, 0, 0, 1, 0, 1, 'x', 'y'});
	std::vector<u8> bad_sum = reply;
	// Flips one bit of the last data byte, 'y', after the sum was made, so the header stays valid
	// and the checksum alone is wrong.
	bad_sum[9] ^= 1;
	// A message can move both its type counter and the error counter: type 40 is counted as
	// received and then as an error. One that fails on checksum or length is never counted by
	// type. The short message carries a correct checksum over its 4 bytes, so its length is the
	// one thing wrong.
	struct {
		const char *what;
		std::vector<u8> msg;
		unsigned int rt_flags;
		int type;  // whose in-counter moves, or -1
		unsigned long errors;
	} cases[] = {
		{"echo reply", reply, 0, ICMP_ECHOREPLY, 0},
		{"bad checksum", bad_sum, 0, -1, 1},
		{"unknown type", with_sum({40, 0, 0, 0, 0, 0, 0, 0}), 0, 40, 1},
		{"short header", with_sum({ICMP_ECHOREPLY, 0, 0, 0}), 0, -1, 1},
		{"echo request to a broadcast", with_sum({ICMP_ECHO, 0, 0, 0, 0, 1, 0, 1}), RTCF_BROADCAST, ICMP_ECHO, 1},
		{"redirect to a broadcast", with_sum({ICMP_REDIRECT, 1, 0, 0, 0, 0, 0, 0}), RTCF_BROADCAST, ICMP_REDIRECT, 1},
		// This fixture's namespace has no control socket: the request is counted, nothing is sent.
		{"echo request", with_sum({ICMP_ECHO, 0, 0, 0, 0, 1, 0, 1}), 0, ICMP_ECHO, 0},
	};
	for (auto &c : cases) {
		rtable rt{};
		rt.u.dst.dev = &dev;
		// This single reference passes to the buffer with skb_dst_set. icmp_rcv consumes the
		// buffer on good and bad messages alike, so the loop must not free it, and the count has
		// to come back to 0 before rt leaves scope.
		rt.u.dst.__refcnt.counter = 1;
		rt.rt_flags = c.rt_flags;
		// The counters carry over from the previous row, so each row measures its own change. The
		// message total rises by one even for a message that is then refused.
		unsigned long msgs = icmp_stat(ICMP_MIB_INMSGS), errors = icmp_stat(ICMP_MIB_INERRORS);
		unsigned long typed = c.type >= 0 ? icmp_in_type(c.type) : 0;
		sk_buff *skb = datagram(IPPROTO_ICMP, ip(127, 0, 0, 1), ip(127, 0, 0, 1), c.msg);
		skb_dst_set(skb, &rt.u.dst);
		EXPECT_EQ(icmp_rcv(skb), 0) << c.what;
		EXPECT_EQ(icmp_stat(ICMP_MIB_INMSGS), msgs + 1) << c.what;
		EXPECT_EQ(icmp_stat(ICMP_MIB_INERRORS), errors + c.errors) << c.what;
		if (c.type >= 0) {
			EXPECT_EQ(icmp_in_type(c.type), typed + 1) << c.what;
		}
		EXPECT_EQ(rt.u.dst.__refcnt.counter, 0) << c.what;  // the buffer went, with its route
	}
}

TEST(IpCmsgSend, PacketInfoMustBeWholeAndOtherLevelsAreSkipped)
{
	struct {
		cmsghdr h;
		in_pktinfo info;
	} good = {{sizeof(good), SOL_IP, IP_PKTINFO}, {3, {ip(10, 0, 0, 5)}, {0}}};
	ipcm_cookie ipc = {};
	msghdr msg = {};
	msg.msg_control = &good;
	msg.msg_controllen = sizeof(good);
	EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), 0);
	EXPECT_EQ(ipc.oif, 3);
	EXPECT_EQ(ipc.addr, ip(10, 0, 0, 5));

	struct {
		cmsghdr h;
		unsigned char data[8];
	} shortinfo = {{sizeof(shortinfo), SOL_IP, IP_PKTINFO}, {}};
	msg.msg_control = &shortinfo;
	msg.msg_controllen = sizeof(shortinfo);
	EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), -EINVAL);

	// The same short record passes at another level, because it is skipped without its contents
	// being judged.
	shortinfo.h.cmsg_level = SOL_SOCKET;
	EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), 0);
	shortinfo.h.cmsg_level = SOL_IP;
	shortinfo.h.cmsg_type = 99;
	EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), -EINVAL);
	shortinfo.h.cmsg_len = sizeof(shortinfo) + 4;  // past the buffer
	EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), -EINVAL);
}

}  // namespace
