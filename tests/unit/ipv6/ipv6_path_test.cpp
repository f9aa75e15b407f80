// IPv6 through its real steps on a test device: header checks and trimming in ipv6_rcv, the
// extension-header walk with its option faults, reassembly of pieces in any order with
// overlaps and bad geometry, fragmentation on output to the route's MTU (and back through
// reassembly), and the header walkers that other layers call. Routes are the test's own
// records whose input and output are the real steps; what leaves goes to a neighbour whose
// output keeps the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "ipv6_world.h"

#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/interrupt.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_corked.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/ndisc.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

constexpr u8 TEST_PROTO = 17;  // delivered to the test
constexpr u8 NOBODY = 253;     // no handler

std::vector<sk_buff *> sent;
std::vector<sk_buff *> delivered;

int keep_sent(sk_buff *skb)
{
	sent.push_back(skb);
	return 0;
}

int keep_delivered(sk_buff *skb)
{
	delivered.push_back(skb);
	return 0;
}

const inet6_protocol test_protocol = {.handler = keep_delivered, .flags = INET6_PROTO_NOPOLICY};

int test_dev_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops test_dev_ops = {.ndo_start_xmit = test_dev_xmit};
void test_dev_setup(net_device *dev)
{
	dev->netdev_ops = &test_dev_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->addr_len = 6;
	dev->destructor = free_netdev;
}

unsigned long stat6(int field) { return snmp_fold_field((void **)init_net.mib.ipv6_statistics, field); }

u8 byte_at(int off) { return (u8)(off * 7 + 3); }

in6_addr addr(u16 first, u16 last)
{
	in6_addr a{};
	a.s6_addr16[0] = htons(first);
	a.s6_addr16[7] = htons(last);
	return a;
}

const in6_addr SRC = addr(0x2001, 1), LOCAL = addr(0x2001, 2), GROUP = addr(0xff02, 1);

// A received packet: the fixed header, the extension headers as given, then payload bytes
// [offset, offset + len) of the pattern.
struct packet {
	u8 version = 6, nexthdr = TEST_PROTO, hop_limit = 64;
	in6_addr saddr = SRC, daddr = LOCAL;
	std::vector<u8> ext;
	int offset = 0, len = 16;
	int pad = 0;                 // bytes beyond the payload length
	int plen_adjust = 0;         // added to the payload length
	bool zero_plen = false;      // payload length 0 (jumbo)
};

sk_buff *make(const packet &p)
{
	unsigned int total = 40 + (unsigned)p.ext.size() + (unsigned)p.len + (unsigned)p.pad;
	sk_buff *skb = alloc_skb(64 + total, GFP_ATOMIC);
	skb_reserve(skb, 64);
	auto *h = (ipv6hdr *)skb_put(skb, 40);
	memset(h, 0, 40);
	h->version = p.version;
	h->nexthdr = p.nexthdr;
	h->hop_limit = p.hop_limit;
	h->saddr = p.saddr;
	h->daddr = p.daddr;
	h->payload_len = p.zero_plen ? 0 : htons((u16)(p.ext.size() + (unsigned)p.len + (unsigned)p.plen_adjust));
	if (!p.ext.empty())
		memcpy(skb_put(skb, (unsigned)p.ext.size()), p.ext.data(), p.ext.size());
	u8 *d = skb_put(skb, (unsigned)(p.len + p.pad));
	for (int i = 0; i < p.len + p.pad; i++)
		d[i] = byte_at(p.offset + i);
	skb->pkt_type = PACKET_HOST;
	skb->protocol = htons(ETH_P_IPV6);
	return skb;
}

// An options header of (opts + pad) bytes rounded to 8, next header nh.
std::vector<u8> opt_header(u8 nh, std::vector<u8> opts)
{
	std::vector<u8> h = {nh, 0};
	h.insert(h.end(), opts.begin(), opts.end());
	while (h.size() % 8)
		h.push_back(0);  // Pad1
	h[1] = (u8)(h.size() / 8 - 1);
	return h;
}

std::vector<u8> frag_header(u8 nh, int offset, bool more, u32 id)
{
	u16 off = htons((u16)(offset | (more ? 1 : 0)));
	u32 nid = htonl(id);
	std::vector<u8> h = {nh, 0, 0, 0, 0, 0, 0, 0};
	memcpy(&h[2], &off, 2);
	memcpy(&h[4], &nid, 4);
	return h;
}

class Ipv6PathTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		static net_device *shared;
		if (!ready) {
			ipv6_world_up();
			// The test keeps the datagrams UDP would have been given.
			inet6_del_protocol(inet6_protos[TEST_PROTO], TEST_PROTO);
			ASSERT_EQ(inet6_add_protocol(&test_protocol, TEST_PROTO), 0);
			shared = alloc_netdev(0, "ip6t%d", test_dev_setup);
			ASSERT_EQ(register_netdev(shared), 0);
			shared->owner_env = &ve0;
			ASSERT_NE(ipv6_add_dev(shared), nullptr);
			host_percpu_keep_allocated();
			ready = true;
		}
		dev = shared;
		features = dev->features;
		sent.clear();
		delivered.clear();
		memset(&neigh, 0, sizeof(neigh));
		neigh.output = keep_sent;
		local = route(ip6_input, ip6_output);
	}
	void TearDown() override
	{
		dev->features = features;
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		for (sk_buff *skb : delivered)
			kfree_skb(skb);
		sent.clear();
		delivered.clear();
		delete local;
	}
	rt6_info *route(int (*input)(sk_buff *), int (*output)(sk_buff *))
	{
		auto *rt = new rt6_info{};
		rt->dst.dev = dev;
		rt->dst.input = input;
		rt->dst.output = output;
		rt->dst.neighbour = &neigh;
		rt->dst.metrics[RTAX_MTU - 1] = 1500;
		rt->dst.metrics[RTAX_HOPLIMIT - 1] = 64;
		rt->dst.__refcnt.counter = 1 << 20;  // the test's own: never freed by a release
		rt->rt6i_idev = __in6_dev_get(dev);
		return rt;
	}
	int receive(sk_buff *skb)
	{
		skb_dst_set(skb, dst_clone(&local->dst));
		skb->dev = dev;
		return ipv6_rcv(skb, dev, nullptr, dev);
	}
	net_device *dev;
	unsigned long features;  // the shared device's, put back after each test
	neighbour neigh;
	rt6_info *local;
};

// A packet for another host through a route whose input is forwarding: it leaves with one hop
// less, or is refused with the counter its fault calls for.
TEST_F(Ipv6PathTest, ForwardingSpendsOneHopAndRefusesWhatCannotPass)
{
	rt6_info *far = route(ip6_forward, ip6_output);
	far->dst.metrics[RTAX_MTU - 1] = 1280;
	net_device other{};
	strcpy(other.name, "other");
	dev_net_set(&other, &init_net);  // errors about its packets are counted in the namespace
	struct fwd_case {
		const char *name;
		int forwarding;
		u8 hop_limit;
		in6_addr saddr;
		int len;
		int field;  // -1: forwarded
		int ret;
	};
	const std::vector<fwd_case> cases = {
		{"forwarding off", 0, 64, SRC, 16, IPSTATS_MIB_INADDRERRORS, -EINVAL},
		{"last hop", 1, 1, SRC, 16, IPSTATS_MIB_INHDRERRORS, -ETIMEDOUT},
		{"link-local source", 1, 64, addr(0xfe80, 1), 16, IPSTATS_MIB_INADDRERRORS, -EINVAL},
		{"multicast source", 1, 64, GROUP, 16, IPSTATS_MIB_INADDRERRORS, -EINVAL},
		{"beyond the path MTU", 1, 64, SRC, 1300, IPSTATS_MIB_INTOOBIGERRORS, -EMSGSIZE},
		{"passes", 1, 2, SRC, 1200, -1, 0},
	};
	for (const fwd_case &c : cases) {
		ipv6_devconf_all.forwarding = c.forwarding;
		unsigned long before = c.field >= 0 ? stat6(c.field) : 0, fwd = stat6(IPSTATS_MIB_OUTFORWDATAGRAMS);
		packet p;
		p.hop_limit = c.hop_limit;
		p.saddr = c.saddr;
		p.daddr = addr(0x2001, 99);
		p.len = c.len;
		sk_buff *skb = make(p);
		skb->network_header = skb->data;
		skb_dst_set(skb, dst_clone(&far->dst));
		skb->dev = &other;  // arrived elsewhere: no redirect
		memset(IP6CB(skb), 0, sizeof(inet6_skb_parm));
		EXPECT_EQ(ip6_forward(skb), c.ret) << c.name;
		if (c.field < 0) {
			ASSERT_EQ(sent.size(), 1u) << c.name;
			EXPECT_EQ(ipv6_hdr(sent[0])->hop_limit, c.hop_limit - 1) << c.name;
			EXPECT_EQ(sent[0]->len, 40u + (unsigned)c.len) << c.name;
			EXPECT_EQ(stat6(IPSTATS_MIB_OUTFORWDATAGRAMS), fwd + 1) << c.name;
		} else {
			EXPECT_TRUE(sent.empty()) << c.name;
			EXPECT_EQ(stat6(c.field), before + 1) << c.name;
		}
	}
	ipv6_devconf_all.forwarding = 0;
	delete far;
}

// On the way through: a packet with the router-alert option whose value a raw socket selected
// goes to that socket instead of onwards; with neighbour proxying on, a neighbour discovery
// message for a proxied address is this host's own, and anything else to a proxied link-local
// address is dropped.
TEST_F(Ipv6PathTest, RouterAlertsAndProxiedDestinationsStopHere)
{
	rt6_info *far = route(ip6_forward, ip6_output);
	net_device other{};
	strcpy(other.name, "other");
	dev_net_set(&other, &init_net);
	far->dst.dev = &other;  // leaves elsewhere: no redirect
	// Made once and kept, like the device: releasing a socket's inode here meets the host heap.
	static socket *raw;
	if (!raw) {
		ASSERT_EQ(sock_create_kern(AF_INET6, SOCK_RAW, 255, &raw), 0);
	}
	ASSERT_EQ(ip6_ra_control(raw->sk, 0x1234), 0);
	const in6_addr proxied = addr(0xfe80, 0x99);
	ASSERT_NE(pneigh_lookup(&nd_tbl, &init_net, &proxied, dev, 1), nullptr);
	ipv6_devconf_all.forwarding = 1;
	ipv6_devconf_all.proxy_ndp = 1;
	struct stop_case {
		const char *name;
		u16 alert;  // 0: no router-alert option
		in6_addr daddr;
		u8 icmp_type;  // 0: not ICMPv6
		bool forwarded;
		int queued;   // packets on the raw socket
		int field;    // counter that grows by one; -1 none
	};
	const std::vector<stop_case> cases = {
		{"an alert the socket selected", 0x1234, addr(0x2001, 99), 0, false, 1, -1},
		{"an alert nobody selected", 0x4321, addr(0x2001, 99), 0, true, 0, -1},
		{"a solicitation for a proxied address", 0, proxied, NDISC_NEIGHBOUR_SOLICITATION, false, 0,
		 IPSTATS_MIB_INDELIVERS},
		{"data for a proxied link-local address", 0, proxied, 0, false, 0, IPSTATS_MIB_INDISCARDS},
	};
	for (const stop_case &c : cases) {
		packet p;
		p.daddr = c.daddr;
		if (c.alert)
			p.nexthdr = 0, p.ext = opt_header(TEST_PROTO, {5, 2, (u8)(c.alert >> 8), (u8)c.alert});
		if (c.icmp_type)
			p.nexthdr = NEXTHDR_ICMP;
		sk_buff *skb = make(p);
		if (c.icmp_type)
			skb->data[40] = c.icmp_type;
		unsigned long before = c.field >= 0 ? stat6(c.field) : 0;
		skb_dst_set(skb, dst_clone(&far->dst));
		skb->dev = dev;
		ipv6_rcv(skb, dev, nullptr, dev);
		EXPECT_EQ(sent.size(), c.forwarded ? 1u : 0u) << c.name;
		EXPECT_EQ((int)skb_queue_len(&raw->sk->sk_receive_queue), c.queued) << c.name;
		if (c.field >= 0) {
			EXPECT_EQ(stat6(c.field), before + 1) << c.name;
		}
		for (sk_buff *s : sent)
			kfree_skb(s);
		sent.clear();
		skb_queue_purge(&raw->sk->sk_receive_queue);
	}
	ipv6_devconf_all.forwarding = 0;
	ipv6_devconf_all.proxy_ndp = 0;
	pneigh_delete(&nd_tbl, &init_net, &proxied, dev);
	ip6_ra_control(raw->sk, -1);
	delete far;
}

TEST_F(Ipv6PathTest, HeaderChecksDropAndCountEachFault)
{
	struct fault_case {
		const char *name;
		packet p;
		int field;
	};
	std::vector<fault_case> cases(3);
	cases[0] = {"version 4", {}, IPSTATS_MIB_INHDRERRORS};
	cases[0].p.version = 4;
	cases[1] = {"payload beyond the frame", {}, IPSTATS_MIB_INTRUNCATEDPKTS};
	cases[1].p.plen_adjust = 8;
	cases[2] = {"loopback destination from outside", {}, IPSTATS_MIB_INHDRERRORS};
	cases[2].p.daddr = addr(0, 1);

	for (const fault_case &c : cases) {
		unsigned long in = stat6(IPSTATS_MIB_INPKTS), hdr = stat6(IPSTATS_MIB_INHDRERRORS),
			      trunc = stat6(IPSTATS_MIB_INTRUNCATEDPKTS);
		EXPECT_EQ(receive(make(c.p)), NET_RX_DROP) << c.name;
		EXPECT_TRUE(delivered.empty()) << c.name;
		EXPECT_EQ(stat6(IPSTATS_MIB_INPKTS), in + 1) << c.name;
		EXPECT_EQ(stat6(IPSTATS_MIB_INHDRERRORS), hdr + (c.field == IPSTATS_MIB_INHDRERRORS)) << c.name;
		EXPECT_EQ(stat6(IPSTATS_MIB_INTRUNCATEDPKTS), trunc + (c.field == IPSTATS_MIB_INTRUNCATEDPKTS))
			<< c.name;
	}
	// Another station's frame is not even counted as received.
	unsigned long in = stat6(IPSTATS_MIB_INPKTS);
	sk_buff *skb = make({});
	skb->pkt_type = PACKET_OTHERHOST;
	EXPECT_EQ(receive(skb), NET_RX_DROP);
	EXPECT_EQ(stat6(IPSTATS_MIB_INPKTS), in);
}

TEST_F(Ipv6PathTest, PaddingIsTrimmedAndAnUnknownNextHeaderCounted)
{
	unsigned long delivers = stat6(IPSTATS_MIB_INDELIVERS);
	packet p;
	p.len = 30;
	p.pad = 16;
	receive(make(p));
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0]->len, 30u);
	EXPECT_EQ(delivered[0]->data, delivered[0]->transport_header);
	EXPECT_EQ(delivered[0]->data[0], byte_at(0));
	EXPECT_EQ(stat6(IPSTATS_MIB_INDELIVERS), delivers + 1);

	unsigned long unknown = stat6(IPSTATS_MIB_INUNKNOWNPROTOS);
	p.nexthdr = NOBODY;
	receive(make(p));
	EXPECT_EQ(delivered.size(), 1u);
	EXPECT_EQ(stat6(IPSTATS_MIB_INUNKNOWNPROTOS), unknown + 1);
}

// Each chain of extension headers either reaches the test protocol with the transport header
// past the chain, or is dropped counting one header or address error.
TEST_F(Ipv6PathTest, ExtensionHeadersAreWalkedOrRefused)
{
	std::vector<u8> jumbo_at_42 = {TEST_PROTO, 0, 0xC2, 4, 0, 1, 0x11, 0x70};  // 70000
	std::vector<u8> jumbo_at_44 = {TEST_PROTO, 0, 1, 0, 0xC2, 4, 0, 1, 0x11, 0x70, 1, 0, 0, 0, 0, 0};
	jumbo_at_44[1] = 1;
	struct ext_case {
		const char *name;
		u8 first;
		std::vector<u8> ext;
		in6_addr daddr;
		int field;  // -1: delivered
		int plen = 16;
		bool zero_plen = false;
	};
	const std::vector<ext_case> cases = {
		{"PadN within the header", NEXTHDR_HOP, opt_header(TEST_PROTO, {1, 4, 0, 0, 0, 0}), LOCAL, -1},
		{"PadN one byte past the header", NEXTHDR_HOP, opt_header(TEST_PROTO, {1, 5, 0, 0, 0, 0}), LOCAL,
		 IPSTATS_MIB_INHDRERRORS},
		{"unknown option to skip", NEXTHDR_HOP, opt_header(TEST_PROTO, {0x3E, 0}), LOCAL, -1},
		{"unknown option 0x80 to a group", NEXTHDR_HOP, opt_header(TEST_PROTO, {0x80, 0}), GROUP,
		 IPSTATS_MIB_INHDRERRORS},
		{"unknown option 0xC0 to a group", NEXTHDR_HOP, opt_header(TEST_PROTO, {0xC0, 0}), GROUP,
		 IPSTATS_MIB_INHDRERRORS},
		{"unknown option 0x40", NEXTHDR_DEST, opt_header(TEST_PROTO, {0x40, 0}), LOCAL,
		 IPSTATS_MIB_INHDRERRORS},
		{"router alert", NEXTHDR_HOP, opt_header(TEST_PROTO, {5, 2, 0, 0}), LOCAL, -1},
		{"router alert of length 3", NEXTHDR_HOP, opt_header(TEST_PROTO, {5, 3, 0, 0, 0}), LOCAL,
		 IPSTATS_MIB_INHDRERRORS},
		{"jumbo option at 44", NEXTHDR_HOP, jumbo_at_44, LOCAL, IPSTATS_MIB_INHDRERRORS, 16, true},
		{"jumbo option with a payload length", NEXTHDR_HOP, jumbo_at_42, LOCAL, IPSTATS_MIB_INHDRERRORS},
		{"routing type 0, segments left 0", NEXTHDR_ROUTING, {TEST_PROTO, 0, 0, 0, 0, 0, 0, 0}, LOCAL, -1},
		{"routing type 0, segments left 1", NEXTHDR_ROUTING,
		 {TEST_PROTO, 2, 0, 1, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
		 LOCAL, IPSTATS_MIB_INHDRERRORS},
		{"routing type 2 not swapped here", NEXTHDR_ROUTING,
		 {TEST_PROTO, 2, 2, 0, 0, 0, 0, 0, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
		 LOCAL, IPSTATS_MIB_INADDRERRORS},
		{"routing header to a group", NEXTHDR_ROUTING, {TEST_PROTO, 0, 0, 0, 0, 0, 0, 0}, GROUP,
		 IPSTATS_MIB_INADDRERRORS},
		{"hop-by-hop then destination options", NEXTHDR_HOP,
		 [] {
			 auto a = opt_header(NEXTHDR_DEST, {});
			 auto b = opt_header(TEST_PROTO, {1, 0});
			 a.insert(a.end(), b.begin(), b.end());
			 return a;
		 }(),
		 LOCAL, -1},
		{"destination options cut short", NEXTHDR_DEST, {TEST_PROTO, 4, 1, 2, 0, 0, 0, 0}, LOCAL,
		 IPSTATS_MIB_INHDRERRORS, 0},
		{"no next header", NEXTHDR_DEST, opt_header(NEXTHDR_NONE, {}), LOCAL, -2},
	};
	for (const ext_case &c : cases) {
		unsigned long hdr = stat6(IPSTATS_MIB_INHDRERRORS), adr = stat6(IPSTATS_MIB_INADDRERRORS);
		packet p;
		p.nexthdr = c.first;
		p.ext = c.ext;
		p.daddr = c.daddr;
		p.len = c.plen;
		p.zero_plen = c.zero_plen;
		receive(make(p));
		if (c.field == -1) {
			ASSERT_EQ(delivered.size(), 1u) << c.name;
			EXPECT_EQ(delivered.back()->len, (unsigned)c.plen) << c.name;
			EXPECT_EQ(delivered.back()->data[0], byte_at(0)) << c.name;
			kfree_skb(delivered.back());
			delivered.clear();
		} else {
			EXPECT_TRUE(delivered.empty()) << c.name;
		}
		EXPECT_EQ(stat6(IPSTATS_MIB_INHDRERRORS), hdr + (c.field == IPSTATS_MIB_INHDRERRORS)) << c.name;
		EXPECT_EQ(stat6(IPSTATS_MIB_INADDRERRORS), adr + (c.field == IPSTATS_MIB_INADDRERRORS)) << c.name;
	}
}

// A jumbo option at offset 42 with length 70000 and payload length 0: the packet is trimmed
// to 70040 bytes and passes.
TEST_F(Ipv6PathTest, AJumbogramIsTrimmedToItsOptionLength)
{
	packet p;
	p.nexthdr = NEXTHDR_HOP;
	p.ext = {TEST_PROTO, 0, 0xC2, 4, 0, 1, 0x11, 0x70};
	p.zero_plen = true;
	p.len = 70000 - 8;
	p.pad = 24;
	receive(make(p));
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0]->len, 70000u - 8);
}

struct piece {
	int offset, len;
	bool more;
};

TEST_F(Ipv6PathTest, PiecesReassembleInAnyOrderWithDuplicatesAndOverlaps)
{
	unsigned long oks = stat6(IPSTATS_MIB_REASMOKS), reqds = stat6(IPSTATS_MIB_REASMREQDS);
	int queues = ip6_frag_nqueues(&init_net), mem = ip6_frag_mem(&init_net);
	const piece pieces[] = {{2000, 1000, false}, {1000, 1000, true}, {1000, 1000, true},
				{800, 400, true}, {0, 1000, true}};
	for (const piece &pc : pieces) {
		packet p;
		p.nexthdr = NEXTHDR_FRAGMENT;
		p.ext = frag_header(TEST_PROTO, pc.offset, pc.more, 77);
		p.offset = pc.offset;
		p.len = pc.len;
		receive(make(p));
	}
	ASSERT_EQ(delivered.size(), 1u);
	sk_buff *skb = delivered[0];
	ASSERT_EQ(skb->len, 3000u);
	std::vector<u8> data(3000);
	ASSERT_EQ(skb_copy_bits(skb, 0, data.data(), 3000), 0);
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(data[i], byte_at(i)) << "byte " << i;
	EXPECT_EQ(ntohs(ipv6_hdr(skb)->payload_len), 3000);
	EXPECT_EQ(ipv6_hdr(skb)->nexthdr, TEST_PROTO);
	EXPECT_EQ(stat6(IPSTATS_MIB_REASMOKS), oks + 1);
	EXPECT_EQ(stat6(IPSTATS_MIB_REASMREQDS), reqds + 5);
	EXPECT_EQ(ip6_frag_nqueues(&init_net), queues);
	EXPECT_EQ(ip6_frag_mem(&init_net), mem);
}

TEST_F(Ipv6PathTest, BadPiecesAreRefused)
{
	struct bad_case {
		const char *name;
		std::vector<piece> pieces;
		int field;
	};
	const std::vector<bad_case> cases = {
		{"a non-last piece not a multiple of 8", {{0, 1001, true}}, IPSTATS_MIB_INHDRERRORS},
		{"a piece ending past 65535", {{65528, 16, true}}, IPSTATS_MIB_INHDRERRORS},
		{"two last pieces with different ends", {{1000, 100, false}, {1000, 200, false}},
		 IPSTATS_MIB_REASMFAILS},
		{"a piece inside its predecessor", {{0, 1000, true}, {8, 16, true}}, IPSTATS_MIB_REASMFAILS},
		{"a piece past a known end", {{1000, 100, false}, {1200, 104, true}}, IPSTATS_MIB_REASMFAILS},
	};
	u32 id = 1000;
	for (const bad_case &c : cases) {
		unsigned long before = stat6(c.field);
		id++;
		for (const piece &pc : c.pieces) {
			packet p;
			p.nexthdr = NEXTHDR_FRAGMENT;
			p.ext = frag_header(TEST_PROTO, pc.offset, pc.more, id);
			p.offset = pc.offset;
			p.len = pc.len;
			receive(make(p));
		}
		EXPECT_TRUE(delivered.empty()) << c.name;
		EXPECT_EQ(stat6(c.field), before + 1) << c.name;
	}
	// Offset 0 and no more pieces: whole at once, without a queue.
	unsigned long oks = stat6(IPSTATS_MIB_REASMOKS);
	int queues = ip6_frag_nqueues(&init_net);
	packet p;
	p.nexthdr = NEXTHDR_FRAGMENT;
	p.ext = frag_header(TEST_PROTO, 0, false, 5);
	receive(make(p));
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0]->len, 16u);
	EXPECT_EQ(stat6(IPSTATS_MIB_REASMOKS), oks + 1);
	EXPECT_EQ(ip6_frag_nqueues(&init_net), queues);
}

// Incomplete datagrams beyond the high mark are evicted down to the low mark.
TEST_F(Ipv6PathTest, ReassemblyMemoryStaysUnderItsHighMark)
{
	unsigned long fails = stat6(IPSTATS_MIB_REASMFAILS);
	for (u32 id = 5000; id < 5400; id++) {
		packet p;
		p.nexthdr = NEXTHDR_FRAGMENT;
		p.ext = frag_header(TEST_PROTO, 0, true, id);
		p.len = 1000;
		receive(make(p));
		ASSERT_LE(ip6_frag_mem(&init_net), init_net.ipv6.frags.high_thresh + 4096);
	}
	EXPECT_GT(stat6(IPSTATS_MIB_REASMFAILS), fails);

	// With no room at all, the next piece evicts every other queue and completes alone.
	netns_frags saved = init_net.ipv6.frags;
	init_net.ipv6.frags.high_thresh = init_net.ipv6.frags.low_thresh = 0;
	for (const piece &pc : {piece{0, 1000, true}, piece{1000, 8, false}}) {
		packet p;
		p.nexthdr = NEXTHDR_FRAGMENT;
		p.ext = frag_header(TEST_PROTO, pc.offset, pc.more, 9999);
		p.offset = pc.offset;
		p.len = pc.len;
		receive(make(p));
		init_net.ipv6.frags.high_thresh = saved.high_thresh;
		init_net.ipv6.frags.low_thresh = saved.low_thresh;
	}
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0]->len, 1008u);
	EXPECT_EQ(ip6_frag_nqueues(&init_net), 0);
	EXPECT_EQ(ip6_frag_mem(&init_net), 0);
}

std::vector<piece> fragments_sent()
{
	std::vector<piece> out;
	for (sk_buff *s : sent) {
		auto *fh = (frag_hdr *)(s->network_header + 40);
		EXPECT_EQ(ipv6_hdr(s)->nexthdr, NEXTHDR_FRAGMENT);
		u16 off = ntohs(fh->frag_off);
		out.push_back({off & ~7, (int)ntohs(ipv6_hdr(s)->payload_len), (off & 1) != 0});
	}
	return out;
}

// 3000 bytes on a 1500-byte route leave in pieces of 1456, 1456 and 112 payload bytes at 0,
// 1448 and 2896 with one identification, and come back whole through reassembly.
TEST_F(Ipv6PathTest, OutputFragmentsToTheRouteMtuAndReassemblesBack)
{
	unsigned long creates = stat6(IPSTATS_MIB_FRAGCREATES), oks = stat6(IPSTATS_MIB_FRAGOKS);
	packet p;
	p.len = 3000;
	sk_buff *skb = make(p);
	skb->network_header = skb->data;
	skb->local_df = 1;
	skb_dst_set(skb, dst_clone(&local->dst));
	EXPECT_EQ(ip6_output(skb), 0);
	std::vector<piece> got = fragments_sent();
	ASSERT_EQ(got.size(), 3u);
	const piece want[] = {{0, 1456, true}, {1448, 1456, true}, {2896, 112, false}};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(got[i].offset, want[i].offset) << i;
		EXPECT_EQ(got[i].len, want[i].len) << i;
		EXPECT_EQ(got[i].more, want[i].more) << i;
		EXPECT_EQ(((frag_hdr *)(sent[i]->network_header + 40))->identification,
			  ((frag_hdr *)(sent[0]->network_header + 40))->identification);
		EXPECT_EQ(((frag_hdr *)(sent[i]->network_header + 40))->nexthdr, TEST_PROTO);
	}
	EXPECT_EQ(stat6(IPSTATS_MIB_FRAGCREATES), creates + 3);
	EXPECT_EQ(stat6(IPSTATS_MIB_FRAGOKS), oks + 1);

	// Back in, last first.
	std::vector<sk_buff *> frames(sent.rbegin(), sent.rend());
	sent.clear();
	for (sk_buff *f : frames) {
		dst_release(skb_dst(f));
		skb_dst_set(f, nullptr);
		skb_push(f, (unsigned)(f->data - f->network_header));
		f->pkt_type = PACKET_HOST;
		receive(f);
	}
	ASSERT_EQ(delivered.size(), 1u);
	ASSERT_EQ(delivered[0]->len, 3000u);
	std::vector<u8> data(3000);
	ASSERT_EQ(skb_copy_bits(delivered[0], 0, data.data(), 3000), 0);
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(data[i], byte_at(i)) << "byte " << i;
}

// A route that asks every packet fragmented (a path reported an MTU below the minimum)
// sends even a small one as a single fragment.
TEST_F(Ipv6PathTest, ARouteThatFragmentsEverythingSendsASmallPacketAsOneFragment)
{
	rt6_info *out = route(ip6_forward, ip6_output);
	out->dst.metrics[RTAX_FEATURES - 1] = RTAX_FEATURE_ALLFRAG;
	packet p;
	p.len = 100;
	sk_buff *skb = make(p);
	skb->network_header = skb->data;
	skb->local_df = 1;
	skb_dst_set(skb, dst_clone(&out->dst));
	EXPECT_EQ(ip6_output(skb), 0);
	std::vector<piece> got = fragments_sent();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].offset, 0);
	EXPECT_EQ(got[0].len, 108);
	EXPECT_FALSE(got[0].more);
	delete out;
}

TEST_F(Ipv6PathTest, APacketThatMayNotBeFragmentedIsRefused)
{
	unsigned long fails = stat6(IPSTATS_MIB_FRAGFAILS);
	packet p;
	p.len = 1600;
	sk_buff *skb = make(p);
	skb->network_header = skb->data;
	skb_dst_set(skb, dst_clone(&local->dst));
	EXPECT_EQ(ip6_output(skb), -EMSGSIZE);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(stat6(IPSTATS_MIB_FRAGFAILS), fails + 1);
}

// A datagram socket of the test protocol; the data appended is the pattern from *from on.
struct test6_sock {
	inet_sock inet;
	ipv6_pinfo inet6;
};
proto test6_prot = {.obj_size = sizeof(test6_sock), .name = "TEST6"};

int copy_pattern(void *from, char *to, int offset, int len, int, sk_buff *)
{
	for (int i = 0; i < len; i++)
		to[i] = (char)byte_at(*(int *)from + offset + i);
	return 0;
}

std::vector<unsigned> queued_lengths(sock *sk)
{
	std::vector<unsigned> lens;
	for (sk_buff *skb = sk->sk_write_queue.next; skb != (sk_buff *)&sk->sk_write_queue; skb = skb->next)
		lens.push_back(skb->len);
	return lens;
}

// Corked datagrams: buffers shaped as the fragments they become, one packet per push, and a
// datagram that would outgrow the header's length refused with what came before kept.
TEST_F(Ipv6PathTest, CorkedDatagramsAreBuiltAsTheirFragments)
{
	sock *sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &test6_prot);
	ASSERT_NE(sk, nullptr);
	sock_init_data(nullptr, sk);
	inet_sk(sk)->pinet6 = &((test6_sock *)sk)->inet6;
	sk->sk_protocol = TEST_PROTO;
	rt6_info *out = route(ip6_forward, ip6_output);
	flowi fl = {};
	fl.proto = TEST_PROTO;
	in6_addr far = addr(0x2001, 99);
	memcpy(fl.nl_u.ip6_u.daddr, &far, 16);
	memcpy(fl.nl_u.ip6_u.saddr, &LOCAL, 16);
	int base = 0;

	// 2000 bytes after an 8-byte transport header on a 1500-byte path.
	ASSERT_EQ(ip6_append_data(sk, copy_pattern, &base, 2008, 8, 64, 0, nullptr, &fl, out, 0), 0);
	EXPECT_EQ(queued_lengths(sk), (std::vector<unsigned>{1488, 600}));
	ASSERT_EQ(ip6_push_pending_frames(sk), 0);
	ASSERT_EQ(sent.size(), 2u);
	const struct {
		unsigned payload;
		u16 offset;
		bool more;
	} want[] = {{1448, 0, true}, {560, 1448, false}};
	for (int i = 0; i < 2; i++) {
		const ipv6hdr *h = ipv6_hdr(sent[i]);
		ASSERT_EQ(h->nexthdr, NEXTHDR_FRAGMENT) << i;
		EXPECT_EQ(h->hop_limit, 64) << i;
		EXPECT_TRUE(ipv6_addr_equal(&h->daddr, &far)) << i;
		const auto *fh = (const frag_hdr *)(h + 1);
		EXPECT_EQ(sent[i]->len - 48, want[i].payload) << i;
		EXPECT_EQ(ntohs(fh->frag_off) & ~7, want[i].offset) << i;
		EXPECT_EQ((ntohs(fh->frag_off) & 1) != 0, want[i].more) << i;
	}
	EXPECT_EQ(inet_sk(sk)->cork.dst, nullptr);
	EXPECT_EQ(ip6_push_pending_frames(sk), 0);  // nothing corked
	for (sk_buff *skb : sent)
		kfree_skb(skb);
	sent.clear();

	// Three appends with more to come, then the push: one packet of all three in order.
	const int parts[] = {108, 200, 300};
	for (int len : parts) {
		ASSERT_EQ(ip6_append_data(sk, copy_pattern, &base, len, 8, 7, 0, nullptr, &fl, out, MSG_MORE), 0);
		base += len - (base ? 0 : 8);
	}
	ASSERT_EQ(ip6_push_pending_frames(sk), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(ntohs(ipv6_hdr(sent[0])->payload_len), 608);
	EXPECT_EQ(ipv6_hdr(sent[0])->hop_limit, 7);  // the first append's
	std::vector<u8> data(600);
	ASSERT_EQ(skb_copy_bits(sent[0], 48, data.data(), 600), 0);
	for (int i = 0; i < 600; i++)
		ASSERT_EQ(data[i], byte_at(i)) << "byte " << i;

	// Past 65535 bytes of payload: refused, the earlier data stays queued until flushed.
	base = 0;
	ASSERT_EQ(ip6_append_data(sk, copy_pattern, &base, 1000, 8, 64, 0, nullptr, &fl, out, MSG_MORE), 0);
	EXPECT_EQ(ip6_append_data(sk, copy_pattern, &base, 65000, 0, 64, 0, nullptr, &fl, out, 0), -EMSGSIZE);
	EXPECT_EQ(queued_lengths(sk), (std::vector<unsigned>{1040}));
	unsigned long discards = stat6(IPSTATS_MIB_OUTDISCARDS);
	ip6_flush_pending_frames(sk);
	EXPECT_TRUE(queued_lengths(sk).empty());
	EXPECT_EQ(stat6(IPSTATS_MIB_OUTDISCARDS), discards);  // the buffers had no route when sent
	EXPECT_EQ(inet_sk(sk)->cork.dst, nullptr);
	sk_free(sk);
	delete out;
}

// A test-protocol datagram socket whose sends go to the pattern.
sock *test6_socket()
{
	sock *sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &test6_prot);
	if (!sk)
		return nullptr;
	sock_init_data(nullptr, sk);
	inet_sk(sk)->pinet6 = &((test6_sock *)sk)->inet6;
	sk->sk_protocol = TEST_PROTO;
	return sk;
}

flowi flow_to(const in6_addr &daddr)
{
	flowi fl = {};
	fl.proto = TEST_PROTO;
	memcpy(fl.nl_u.ip6_u.daddr, &daddr, 16);
	memcpy(fl.nl_u.ip6_u.saddr, &LOCAL, 16);
	return fl;
}

struct sent_piece {
	unsigned payload;  // after the IPv6 header
	u16 offset;
	bool more;
	bool operator==(const sent_piece &) const = default;
};

// What left: each packet's payload length, and its fragment offset and more-flag if it is one.
std::vector<sent_piece> pieces_sent()
{
	std::vector<sent_piece> out;
	for (sk_buff *s : sent) {
		const ipv6hdr *h = ipv6_hdr(s);
		sent_piece p = {ntohs(h->payload_len), 0, false};
		if (h->nexthdr == NEXTHDR_FRAGMENT) {
			u16 off = ntohs(((const frag_hdr *)(h + 1))->frag_off);
			p.offset = (u16)(off & ~7);
			p.more = off & 1;
		}
		out.push_back(p);
	}
	return out;
}

void PrintTo(const sent_piece &p, std::ostream *os) { *os << "{" << p.payload << " " << p.offset << " " << p.more << "}"; }

// The sending socket picks the MTU: one probing the path sends up to the device's MTU past a
// lower path MTU, and one with its own fragment size cuts smaller fragments than the route's.
TEST_F(Ipv6PathTest, TheSocketsProbingAndFragmentSizeChooseTheMtu)
{
	constexpr u8 PROBE = 3, WANT = 1;
	const struct {
		const char *name;
		u8 pmtudisc;
		u32 frag_size, route_mtu;
		int len;  // after the 8-byte transport header
		std::vector<sent_piece> want;
	} cases[] = {
		{"probing past a 1280-byte path", PROBE, 0, 1280, 1400, {{1408, 0, false}}},
		{"a 1280-byte fragment size on a 1500-byte path", WANT, 1280, 1500, 2000,
		 {{1240, 0, true}, {784, 1232, false}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sock *sk = test6_socket();
		ASSERT_NE(sk, nullptr);
		inet6_sk(sk)->pmtudisc = c.pmtudisc & 3;
		inet6_sk(sk)->frag_size = c.frag_size;
		rt6_info *out = route(ip6_forward, ip6_output);
		out->dst.metrics[RTAX_MTU - 1] = c.route_mtu;
		flowi fl = flow_to(addr(0x2001, 99));
		int base = 0;
		ASSERT_EQ(ip6_append_data(sk, copy_pattern, &base, c.len + 8, 8, 64, 0, nullptr, &fl, out, 0), 0);
		EXPECT_EQ(ip6_push_pending_frames(sk), 0);
		EXPECT_EQ(pieces_sent(), c.want);
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		sent.clear();
		sk_free(sk);
		delete out;
	}
}

// On a device that takes pages the appended data goes into page fragments, the socket's partly
// filled page shared by the next buffer; buffers laid out as fragments leave as themselves.
TEST_F(Ipv6PathTest, PagedDatagramsLeaveAsTheBuffersTheyWereBuiltIn)
{
	dev->features |= NETIF_F_SG;
	sock *sk = test6_socket();
	ASSERT_NE(sk, nullptr);
	rt6_info *out = route(ip6_forward, ip6_output);
	flowi fl = flow_to(addr(0x2001, 99));
	// 3000 bytes after the 8-byte transport header in three sends; byte i of the data is
	// byte_at(i).
	const int parts[] = {1000, 1500, 500};
	int base = 0;
	for (int i = 0; i < 3; i++) {
		int len = parts[i] + (i ? 0 : 8);
		ASSERT_EQ(ip6_append_data(sk, copy_pattern, &base, len, i ? 0 : 8, 64, 0, nullptr, &fl, out,
					  i < 2 ? MSG_MORE : 0),
			  0);
		base += parts[i];
	}
	ASSERT_EQ(queued_lengths(sk), (std::vector<unsigned>{1488, 1488, 152}));
	std::vector<sk_buff *> built;
	for (sk_buff *skb = sk->sk_write_queue.next; skb != (sk_buff *)&sk->sk_write_queue; skb = skb->next)
		built.push_back(skb);
	ASSERT_EQ(skb_shinfo(built[0])->nr_frags, 1);
	ASSERT_EQ(skb_shinfo(built[1])->nr_frags, 1);
	EXPECT_EQ(skb_shinfo(built[0])->frags[0].page, skb_shinfo(built[1])->frags[0].page);
	EXPECT_EQ(skb_shinfo(built[0])->frags[0].size, 440u);
	EXPECT_EQ(skb_shinfo(built[1])->frags[0].page_offset, 440u);

	unsigned long creates = stat6(IPSTATS_MIB_FRAGCREATES);
	ASSERT_EQ(ip6_push_pending_frames(sk), 0);
	EXPECT_EQ(pieces_sent(), (std::vector<sent_piece>{{1456, 0, true}, {1456, 1448, true}, {120, 2896, false}}));
	EXPECT_EQ(stat6(IPSTATS_MIB_FRAGCREATES), creates + 3);
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[1], built[1]);
	EXPECT_EQ(sent[2], built[2]);
	for (sk_buff *f : sent) {
		EXPECT_EQ(f->sk, sk);
		u16 offset = ntohs(((const frag_hdr *)(ipv6_hdr(f) + 1))->frag_off) & ~7;
		std::vector<u8> data(f->len - 48);
		ASSERT_EQ(skb_copy_bits(f, 48, data.data(), (int)data.size()), 0);
		for (size_t i = 0; i < data.size(); i++) {
			int at = offset + (int)i - 8;  // within the data after the transport header
			if (at >= 0) {
				ASSERT_EQ(data[i], byte_at(at)) << "fragment at " << offset << ", byte " << i;
			}
		}
	}
	for (sk_buff *skb : sent)
		kfree_skb(skb);
	sent.clear();
	EXPECT_EQ(sk_wmem_alloc_get(sk), 0);
	sk_free(sk);
	delete out;
}

// A UDP datagram larger than the MTU, to a device that fragments UDP itself, is one buffer of
// pages marked with the fragment size and identification, and leaves unfragmented.
TEST_F(Ipv6PathTest, ALargeUdpDatagramGoesWholeToADeviceThatFragmentsIt)
{
	dev->features |= NETIF_F_SG | NETIF_F_UFO;
	sock *sk = test6_socket();
	ASSERT_NE(sk, nullptr);
	ASSERT_EQ(sk->sk_protocol, IPPROTO_UDP);
	rt6_info *out = route(ip6_forward, ip6_output);
	flowi fl = flow_to(addr(0x2001, 99));
	int base = 0;
	ASSERT_EQ(ip6_append_data(sk, copy_pattern, &base, 3008, 8, 64, 0, nullptr, &fl, out, 0), 0);
	ASSERT_EQ(queued_lengths(sk), (std::vector<unsigned>{3048}));
	sk_buff *skb = sk->sk_write_queue.next;
	EXPECT_EQ(skb_headlen(skb), 48u);
	EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
	EXPECT_EQ(skb_shinfo(skb)->gso_type, SKB_GSO_UDP);
	EXPECT_EQ(skb_shinfo(skb)->gso_size, 1448);
	EXPECT_NE(skb_shinfo(skb)->ip6_frag_id, 0u);
	std::vector<u8> data(3000);
	ASSERT_EQ(skb_copy_bits(skb, 48, data.data(), 3000), 0);
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(data[i], byte_at(i)) << "byte " << i;

	ASSERT_EQ(ip6_push_pending_frames(sk), 0);
	EXPECT_EQ(pieces_sent(), (std::vector<sent_piece>{{3008, 0, false}}));
	for (sk_buff *f : sent)
		kfree_skb(f);
	sent.clear();
	sk_free(sk);
	delete out;
}

// A connection socket's segment: its header from the flow and the socket (the route's hop
// limit when the socket has none); too big for the route, it is fragmented only when allowed,
// else refused as too big.
TEST_F(Ipv6PathTest, ConnectionSegmentsGetTheirHeaderOrAreRefusedAsTooBig)
{
	sock *sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &test6_prot);
	ASSERT_NE(sk, nullptr);
	sock_init_data(nullptr, sk);
	ipv6_pinfo *np = inet_sk(sk)->pinet6 = &((test6_sock *)sk)->inet6;
	np->hop_limit = -1;
	np->tclass = 0x12;
	rt6_info *out = route(ip6_forward, ip6_output);
	out->dst.metrics[RTAX_MTU - 1] = 1280;
	flowi fl = {};
	fl.proto = 6;
	fl.nl_u.ip6_u.flowlabel = htonl(0x12345);
	in6_addr far = addr(0x2001, 99);
	memcpy(fl.nl_u.ip6_u.daddr, &far, 16);
	memcpy(fl.nl_u.ip6_u.saddr, &LOCAL, 16);
	const struct {
		int len, fragok, ret;
		size_t frames;
	} cases[] = {{1000, 0, 0, 1}, {1400, 0, -EMSGSIZE, 0}, {1400, 1, 0, 2}};
	for (const auto &c : cases) {
		unsigned long fails = stat6(IPSTATS_MIB_FRAGFAILS);
		sk_buff *skb = alloc_skb(128 + (unsigned)c.len, GFP_ATOMIC);
		skb_reserve(skb, 128);
		memset(skb_put(skb, (unsigned)c.len), 0x5a, (size_t)c.len);
		skb_dst_set(skb, dst_clone(&out->dst));
		EXPECT_EQ(ip6_xmit(sk, skb, &fl, nullptr, c.fragok), c.ret) << c.len << " " << c.fragok;
		ASSERT_EQ(sent.size(), c.frames) << c.len << " " << c.fragok;
		EXPECT_EQ(stat6(IPSTATS_MIB_FRAGFAILS), fails + (c.ret ? 1 : 0));
		if (c.frames == 1) {
			const ipv6hdr *h = ipv6_hdr(sent[0]);
			EXPECT_EQ(ntohl(*(const __be32 *)h), 0x61212345u);
			EXPECT_EQ(ntohs(h->payload_len), c.len);
			EXPECT_EQ(h->nexthdr, 6);
			EXPECT_EQ(h->hop_limit, 64);
			EXPECT_TRUE(ipv6_addr_equal(&h->saddr, &LOCAL));
		}
		for (sk_buff *f : sent)
			kfree_skb(f);
		sent.clear();
	}
	sk_free(sk);
	delete out;
}

// A multicast packet with hop limit 0 to a group joined on its device is for this host's own
// listeners when the socket loops its multicast back, and leaves as it is when it does not.
TEST_F(Ipv6PathTest, HopLimitZeroMulticastStaysHereOnlyWhenLoopedBack)
{
	// The looped-back copy comes in through the receive softirq, made afresh with each machine:
	// IPv6's handler joins the receive lists again.
	ASSERT_EQ(net_dev_rx_init(), 0);
	static packet_type ipv6_pt = {htons(ETH_P_IPV6), nullptr, ipv6_rcv};
	dev_add_pack(&ipv6_pt);
	const in6_addr group = addr(0xff02, 0x1234);
	ASSERT_EQ(ipv6_dev_mc_inc(dev, &group), 0);
	const struct {
		int mc_loop;
		size_t delivered, sent;
		unsigned long discards;
	} cases[] = {{1, 1, 0, 1}, {0, 0, 1, 0}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mc_loop);
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		sent.clear();
		sock *sk = test6_socket();
		ASSERT_NE(sk, nullptr);
		inet6_sk(sk)->mc_loop = c.mc_loop & 1;
		packet p;
		p.daddr = group;
		p.hop_limit = 0;
		sk_buff *skb = make(p);
		skb->network_header = skb->data;
		skb_set_owner_w(skb, sk);
		skb_dst_set(skb, dst_clone(&local->dst));
		unsigned long discards = stat6(IPSTATS_MIB_OUTDISCARDS);
		EXPECT_EQ(ip6_output(skb), 0);
		while (local_softirq_pending())
			do_softirq();
		EXPECT_EQ(delivered.size(), c.delivered);
		ASSERT_EQ(sent.size(), c.sent);
		if (c.sent) {
			EXPECT_EQ(ipv6_hdr(sent[0])->hop_limit, 0);
		}
		EXPECT_EQ(stat6(IPSTATS_MIB_OUTDISCARDS), discards + c.discards);
		for (sk_buff *f : sent)
			kfree_skb(f);
		sent.clear();
		for (sk_buff *f : delivered)
			kfree_skb(f);
		delivered.clear();
		sk_free(sk);
	}
	EXPECT_EQ(ipv6_dev_mc_dec(dev, &group), 0);
	dev_remove_pack(&ipv6_pt);
}

// The header walkers other layers call, over a packet they must not read beyond.
TEST_F(Ipv6PathTest, HeaderWalkersFindTheUpperHeaderAndOptions)
{
	struct skip_case {
		const char *name;
		u8 first;
		std::vector<u8> ext;
		int want_off;
		u8 want_nh;
	};
	auto cat = [](std::vector<u8> a, const std::vector<u8> &b) {
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	const std::vector<skip_case> cases = {
		{"none", TEST_PROTO, {}, 40, TEST_PROTO},
		{"hop-by-hop, destination", NEXTHDR_HOP, cat(opt_header(NEXTHDR_DEST, {}), opt_header(6, {})), 56, 6},
		{"first fragment", NEXTHDR_FRAGMENT, frag_header(6, 0, true, 1), 48, 6},
		{"later fragment", NEXTHDR_FRAGMENT, frag_header(6, 8, true, 1), 40, NEXTHDR_FRAGMENT},
		{"authentication header", NEXTHDR_AUTH, {6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 52, 6},
		{"no next header", NEXTHDR_DEST, opt_header(NEXTHDR_NONE, {}), -1, 0},
		{"header past the packet", NEXTHDR_DEST, {NEXTHDR_DEST, 0, 0, 0, 0, 0, 0, 0}, -1, 0},
	};
	for (const skip_case &c : cases) {
		packet p;
		p.nexthdr = c.first;
		p.ext = c.ext;
		p.len = 0;
		sk_buff *skb = make(p);
		skb->network_header = skb->data;
		u8 nh = c.first;
		int off = ipv6_skip_exthdr(skb, 40, &nh);
		EXPECT_EQ(off, c.want_off) << c.name;
		if (off >= 0) {
			EXPECT_EQ(nh, c.want_nh) << c.name;
		}
		kfree_skb(skb);
	}

	struct tlv_case {
		const char *name;
		std::vector<u8> hdr;
		int type, want;
	};
	const std::vector<tlv_case> tlvs = {
		{"after Pad1 and PadN", {6, 0, 0, 1, 0, 0xC9, 0, 0}, 0xC9, 45},
		{"absent", {6, 0, 1, 4, 0, 0, 0, 0}, 0xC9, -1},
		{"option overrunning the header", {6, 0, 0, 0, 0, 0, 0xC9, 9}, 0xC9, -1},
		{"header longer than the packet", {6, 3, 0xC9, 0, 0, 0, 0, 0}, 0xC9, -1},
	};
	for (const tlv_case &c : tlvs) {
		packet p;
		p.nexthdr = NEXTHDR_DEST;
		p.ext = c.hdr;
		p.len = 0;
		sk_buff *skb = make(p);
		skb->network_header = skb->data;
		EXPECT_EQ(ipv6_find_tlv(skb, 40, c.type), c.want) << c.name;
		kfree_skb(skb);
	}
}

}  // namespace
