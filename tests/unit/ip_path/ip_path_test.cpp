// IPv4 through its real steps on a test device: header checks and trimming in ip_rcv,
// delivery to an upper protocol and reassembly of fragments in any order, forwarding's TTL
// and path-MTU refusals, option parsing for sockets and received headers, and fragmentation
// on output of a large datagram, with and without options, from a buffer and from a corked
// socket. Routes are the test's own records whose input and output are the real steps; what
// leaves goes to a neighbour whose output keeps the frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/cpu.h>
#include <quorv/device.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/file.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/inet_sock.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/neighbour.h>
#include <quorv/netfilter.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/percpu.h>
#include <quorv/protocol.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

constexpr __be32 SRC = 0x0100000a;    // 10.0.0.1
constexpr __be32 LOCAL = 0x0200000a;  // 10.0.0.2, this host
constexpr __be32 FAR = 0x0300030a;    // 10.3.0.3, behind the test device
constexpr u8 TEST_PROTO = 253;

std::vector<sk_buff *> sent;       // frames handed to the neighbour
std::vector<sk_buff *> delivered;  // datagrams the test protocol received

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

const net_protocol test_protocol = {.handler = keep_delivered, .netns_ok = 1};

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

unsigned long ip_stat(int field) { return snmp_fold_field((void **)init_net.mib.ip_statistics, field); }

u8 byte_at(int off) { return (u8)(off * 7 + 3); }

proto inet_test_proto = [] {
	proto p{};
	p.obj_size = sizeof(inet_sock);
	strcpy(p.name, "IPTEST");
	return p;
}();

// A received frame: the header then payload bytes [offset, offset + len) of the pattern.
struct frame {
	u8 version = 4, ihl = 5, ttl = 64, protocol = TEST_PROTO;
	u16 id = 1;
	int offset = 0, len = 16;
	bool more = false, df = false;
	__be32 saddr = SRC, daddr = LOCAL;
	std::vector<u8> options;
	int pad = 0;        // bytes beyond the total length (link-layer padding)
	int tot_adjust = 0;  // added to the total length after the checksum is made
	bool bad_sum = false;
};

sk_buff *make(const frame &f)
{
	unsigned int hlen = 20 + (unsigned)f.options.size();
	sk_buff *skb = alloc_skb(64 + hlen + (unsigned)f.len + (unsigned)f.pad, GFP_ATOMIC);
	skb_reserve(skb, 64);
	auto *iph = (iphdr *)skb_put(skb, hlen);
	memset(iph, 0, hlen);
	iph->version = f.version;
	iph->ihl = f.ihl == 5 ? (u8)(hlen / 4) : f.ihl;
	iph->tot_len = htons((u16)(hlen + (unsigned)f.len + (unsigned)f.tot_adjust));
	iph->id = htons(f.id);
	iph->frag_off = htons((u16)((f.offset >> 3) | (f.more ? IP_MF : 0) | (f.df ? IP_DF : 0)));
	iph->ttl = f.ttl;
	iph->protocol = f.protocol;
	iph->saddr = f.saddr;
	iph->daddr = f.daddr;
	if (!f.options.empty())
		memcpy(iph + 1, f.options.data(), f.options.size());
	iph->check = ip_fast_csum(iph, iph->ihl < 5 ? 5 : iph->ihl);
	if (f.bad_sum)
		iph->check ^= 0x0101;
	u8 *p = skb_put(skb, (unsigned)(f.len + f.pad));
	for (int i = 0; i < f.len + f.pad; i++)
		p[i] = byte_at(f.offset + i);
	skb->pkt_type = PACKET_HOST;
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

bool header_sum_ok(const sk_buff *skb) { return ip_fast_csum(ip_hdr(skb), ip_hdr(skb)->ihl) == 0; }

class IpPathTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		static net_device *shared;
		if (!ready) {
			idr_init_cache();
			init_timers();
			skb_init();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_ns_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			inet_initpeers();
			ASSERT_EQ(init_ipv4_mibs(), 0);
			ipfrag_init();
			// The hook lists of the packet filter, empty (its proc files are not needed).
			for (auto &hook : nf_hooks[NFPROTO_IPV4])
				INIT_LIST_HEAD(&hook);
			ASSERT_EQ(inet_add_protocol(&test_protocol, TEST_PROTO), 0);
			shared = alloc_netdev(0, "ipt%d", test_dev_setup);
			ASSERT_EQ(register_netdev(shared), 0);
			shared->owner_env = &ve0;
			ready = true;
		}
		dev = shared;
		dev->mtu = 1500;
		sent.clear();
		delivered.clear();
		memset(&neigh, 0, sizeof(neigh));
		neigh.output = keep_sent;
		local = route(RTN_LOCAL, ip_local_deliver, ip_output, LOCAL);
		far = route(RTN_UNICAST, ip_forward, ip_output, FAR);
	}
	void TearDown() override
	{
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		for (sk_buff *skb : delivered)
			kfree_skb(skb);
		sent.clear();
		delivered.clear();
		delete local;
		delete far;
	}
	rtable *route(u16 type, int (*input)(sk_buff *), int (*output)(sk_buff *), __be32 dst)
	{
		auto *rt = new rtable{};
		rt->u.dst.dev = dev;
		rt->u.dst.input = input;
		rt->u.dst.output = output;
		rt->u.dst.neighbour = &neigh;
		rt->u.dst.metrics[RTAX_MTU - 1] = 1500;
		rt->u.dst.metrics[RTAX_HOPLIMIT - 1] = 64;
		rt->u.dst.__refcnt.counter = 1 << 20;  // the test's own: never freed by a release
		rt->rt_type = type;
		rt->rt_dst = dst;
		rt->rt_gateway = dst;
		rt->rt_src = LOCAL;
		rt->rt_spec_dst = LOCAL;
		return rt;
	}
	// Receives a frame on the test device, already routed by rt.
	int receive(sk_buff *skb, rtable *rt)
	{
		skb_dst_set(skb, dst_clone(&rt->u.dst));
		skb->dev = dev;
		return ip_rcv(skb, dev, &ip_packet_type, dev);
	}
	net_device *dev;
	neighbour neigh;
	rtable *local, *far;
};

TEST_F(IpPathTest, HeaderChecksDropAndCountEachFault)
{
	struct fault_case {
		const char *name;
		frame f;
		int field;  // the counter that must move by one; -1: none
		bool other_host;
	};
	std::vector<fault_case> cases(6);
	cases[0] = {"version 6", {}, IPSTATS_MIB_INHDRERRORS, false};
	cases[0].f.version = 6;
	cases[1] = {"four-word header", {}, IPSTATS_MIB_INHDRERRORS, false};
	cases[1].f.ihl = 4;
	cases[2] = {"bad checksum", {}, IPSTATS_MIB_INHDRERRORS, false};
	cases[2].f.bad_sum = true;
	cases[3] = {"total beyond the frame", {}, IPSTATS_MIB_INTRUNCATEDPKTS, false};
	cases[3].f.tot_adjust = 8;
	cases[4] = {"total below the header", {}, IPSTATS_MIB_INHDRERRORS, false};
	cases[4].f.tot_adjust = -20;
	cases[5] = {"another host's frame", {}, -1, true};

	for (const fault_case &c : cases) {
		unsigned long in = ip_stat(IPSTATS_MIB_INPKTS), hdr = ip_stat(IPSTATS_MIB_INHDRERRORS),
			      trunc = ip_stat(IPSTATS_MIB_INTRUNCATEDPKTS);
		sk_buff *skb = make(c.f);
		if (c.other_host)
			skb->pkt_type = PACKET_OTHERHOST;
		EXPECT_EQ(receive(skb, local), NET_RX_DROP) << c.name;
		EXPECT_TRUE(delivered.empty()) << c.name;
		EXPECT_EQ(ip_stat(IPSTATS_MIB_INPKTS), in + (c.other_host ? 0 : 1)) << c.name;
		EXPECT_EQ(ip_stat(IPSTATS_MIB_INHDRERRORS), hdr + (c.field == IPSTATS_MIB_INHDRERRORS))
			<< c.name;
		EXPECT_EQ(ip_stat(IPSTATS_MIB_INTRUNCATEDPKTS),
			  trunc + (c.field == IPSTATS_MIB_INTRUNCATEDPKTS))
			<< c.name;
	}
}

TEST_F(IpPathTest, PaddingIsTrimmedAndTheDatagramDeliveredPastItsHeader)
{
	unsigned long delivers = ip_stat(IPSTATS_MIB_INDELIVERS);
	frame f;
	f.len = 30;
	f.pad = 16;
	receive(make(f), local);
	ASSERT_EQ(delivered.size(), 1u);
	sk_buff *skb = delivered[0];
	EXPECT_EQ(skb->len, 30u);
	EXPECT_EQ(skb->data, skb->transport_header);
	EXPECT_EQ(skb->data[0], byte_at(0));
	EXPECT_EQ(ip_stat(IPSTATS_MIB_INDELIVERS), delivers + 1);
}

TEST_F(IpPathTest, AProtocolNobodyHandlesCountsAnUnknownProtocol)
{
	unsigned long unknown = ip_stat(IPSTATS_MIB_INUNKNOWNPROTOS);
	frame f;
	f.protocol = 250;
	receive(make(f), local);
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(ip_stat(IPSTATS_MIB_INUNKNOWNPROTOS), unknown + 1);
}

// Three fragments of a 3000-byte payload fed backwards, with a duplicate of the middle one and
// an overlapping copy of the head's tail: one whole datagram arrives, every byte in place.
TEST_F(IpPathTest, FragmentsReassembleInReverseOrderWithDuplicatesAndOverlaps)
{
	unsigned long oks = ip_stat(IPSTATS_MIB_REASMOKS), reqds = ip_stat(IPSTATS_MIB_REASMREQDS);
	struct piece {
		int offset, len;
		bool more;
	};
	const piece pieces[] = {{2000, 1000, false}, {1000, 1000, true}, {1000, 1000, true},
				{800, 400, true}, {0, 1000, true}};
	for (const piece &p : pieces) {
		frame f;
		f.id = 77;
		f.offset = p.offset;
		f.len = p.len;
		f.more = p.more;
		receive(make(f), local);
	}
	ASSERT_EQ(delivered.size(), 1u);
	sk_buff *skb = delivered[0];
	ASSERT_EQ(skb->len, 3000u);
	std::vector<u8> data(3000);
	ASSERT_EQ(skb_copy_bits(skb, 0, data.data(), 3000), 0);
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(data[i], byte_at(i)) << "byte " << i;
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMOKS), oks + 1);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMREQDS), reqds + 5);
	EXPECT_EQ(ip_frag_nqueues(&init_net), 0);
}

// A route with traffic classes counts each received datagram under both: class 7 as carried
// out, class 5 as carried in, in bytes and packets of this CPU's record; a route without
// classes counts nothing.
TEST_F(IpPathTest, RouteClassesCountReceivedDatagrams)
{
	if (!ip_rt_acct)  // the route cache's start-up allocates it; these tests start below it
		ip_rt_acct = (rt_acct *)__alloc_percpu(256 * sizeof(rt_acct), __alignof__(rt_acct));
	ASSERT_NE(ip_rt_acct, nullptr);
	rt_acct *st = per_cpu_ptr(ip_rt_acct, smp_processor_id());
	rt_acct out7 = st[7], in5 = st[5], none0 = st[0];
	local->u.dst.tclassid = 5u << 16 | 7u;
	frame f;
	f.len = 100;
	receive(make(f), local);
	local->u.dst.tclassid = 0;
	receive(make(f), local);
	ASSERT_EQ(delivered.size(), 2u);
	EXPECT_EQ(st[7].o_packets, out7.o_packets + 1);
	EXPECT_EQ(st[7].o_bytes, out7.o_bytes + 120);
	EXPECT_EQ(st[7].i_packets, out7.i_packets);
	EXPECT_EQ(st[5].i_packets, in5.i_packets + 1);
	EXPECT_EQ(st[5].i_bytes, in5.i_bytes + 120);
	EXPECT_EQ(st[5].o_packets, in5.o_packets);
	EXPECT_EQ(st[0].o_packets, none0.o_packets);
	EXPECT_EQ(st[0].i_packets, none0.i_packets);
}

TEST_F(IpPathTest, ForwardingSpendsOneTtlAndRefusesWhatCannotPass)
{
	// TTL 2 leaves with TTL 1 and a header sum that still verifies.
	frame f;
	f.daddr = FAR;
	f.ttl = 2;
	unsigned long fwd = ip_stat(IPSTATS_MIB_OUTFORWDATAGRAMS);
	receive(make(f), far);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(ip_hdr(sent[0])->ttl, 1);
	EXPECT_TRUE(header_sum_ok(sent[0]));
	EXPECT_EQ(ip_stat(IPSTATS_MIB_OUTFORWDATAGRAMS), fwd + 1);

	// TTL 1 goes no further.
	unsigned long hdr = ip_stat(IPSTATS_MIB_INHDRERRORS);
	f.ttl = 1;
	receive(make(f), far);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_INHDRERRORS), hdr + 1);

	// 1500 bytes with DF toward a 1400-byte path: refused; without DF: fragmented.
	far->u.dst.metrics[RTAX_MTU - 1] = 1400;
	unsigned long fails = ip_stat(IPSTATS_MIB_FRAGFAILS);
	f.ttl = 64;
	f.len = 1480;
	f.df = true;
	receive(make(f), far);
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGFAILS), fails + 1);
	f.df = false;
	receive(make(f), far);
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[1]->len, 1396u);  // 1376 data bytes: the largest multiple of 8 that fits
	EXPECT_EQ(sent[2]->len, 20u + 1480 - 1376);
}

TEST_F(IpPathTest, SocketOptionsParseOrAreRefused)
{
	struct option_case {
		const char *name;
		std::vector<u8> bytes;
		int result;
	};
	std::vector<u8> nops(40, 1);
	const option_case cases[] = {
		{"forty no-operations", nops, 0},
		{"a length byte of 1", {7, 1, 0, 0}, -EINVAL},
		{"record route pointer below 4", {7, 7, 3, 0, 0, 0, 0, 0}, -EINVAL},
		{"two record routes", {7, 7, 4, 0, 0, 0, 0, 7, 7, 4, 0, 0, 0, 0, 0, 0}, -EINVAL},
		{"timestamp length below 4", {68, 3, 5, 0}, -EINVAL},
		{"a full timestamp at overflow 15", {68, 4, 5, 0xf0}, -EINVAL},
		{"a full timestamp below overflow 15", {68, 4, 5, 0x10}, 0},
		{"router alert of 2 bytes", {148, 2, 0, 0}, -EINVAL},
		{"router alert", {148, 4, 0, 0}, 0},
		{"source route pointer other than 4", {131, 7, 8, 1, 2, 3, 4, 0}, -EINVAL},
		{"an option past the area", {1, 1, 7, 11, 4, 0, 0, 0}, -EINVAL},
	};
	for (const option_case &c : cases) {
		ip_options *opt = nullptr;
		int ret = ip_options_get(&init_net, &opt, (unsigned char *)c.bytes.data(), (int)c.bytes.size());
		EXPECT_EQ(ret, c.result) << c.name;
		EXPECT_EQ(opt != nullptr, c.result == 0) << c.name;
		kfree(opt);
	}
	ip_options *opt = nullptr;
	EXPECT_EQ(ip_options_get(&init_net, &opt, nops.data(), 44), -EINVAL);
}

// A loose source route of two addresses: the first becomes the first hop, the option keeps
// the second and ends, when built into a header, with the destination.
TEST_F(IpPathTest, ASocketSourceRouteLeadsWithItsFirstHopAndEndsWithTheDestination)
{
	const u8 lsrr[] = {131, 11, 4, 10, 9, 9, 1, 10, 9, 9, 2, 1};
	ip_options *opt = nullptr;
	ASSERT_EQ(ip_options_get(&init_net, &opt, (unsigned char *)lsrr, sizeof(lsrr)), 0);
	EXPECT_EQ(opt->faddr, htonl(0x0a090901));
	EXPECT_EQ(opt->optlen, 12);
	EXPECT_EQ(opt->srr, 20);
	sk_buff *skb = alloc_skb(128, GFP_ATOMIC);
	skb_reserve(skb, 64);
	skb->network_header = skb_put(skb, 32);
	memset(skb->network_header, 0, 32);
	ip_options_build(skb, opt, FAR, far, 0);
	const u8 *o = skb->network_header + 20;
	EXPECT_EQ(o[0], 131);
	EXPECT_EQ(memcmp(o + 3, "\x0a\x09\x09\x02", 4), 0);
	EXPECT_EQ(memcmp(o + 7, &FAR, 4), 0);
	kfree_skb(skb);
	kfree(opt);
}

// Received options with a route attached: record route takes this host's address, a full
// timestamp counts an overflow, and faults point at the offending byte's parse result.
TEST_F(IpPathTest, ReceivedOptionsAreFilledInAndFaultsRefused)
{
	frame f;
	f.options = {7, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 68, 4, 5, 0x20};
	sk_buff *skb = make(f);
	skb->network_header = skb->data;
	skb_dst_set(skb, dst_clone(&local->u.dst));
	memset(IPCB(skb), 0, sizeof(inet_skb_parm));
	ip_options *opt = &IPCB(skb)->opt;
	opt->optlen = 16;
	ASSERT_EQ(ip_options_compile(&init_net, opt, skb), 0);
	const u8 *o = skb->network_header + 20;
	EXPECT_EQ(opt->rr, 20);
	EXPECT_TRUE(opt->rr_needaddr);
	EXPECT_EQ(o[2], 8);
	EXPECT_EQ(memcmp(o + 3, &LOCAL, 4), 0);
	EXPECT_EQ(opt->ts, 32);
	EXPECT_EQ(o[15], 0x30);  // overflow 2 -> 3
	EXPECT_TRUE(opt->is_changed);
	kfree_skb(skb);

	// Through the receive path: a bad option is a header error and nothing is delivered.
	unsigned long hdr = ip_stat(IPSTATS_MIB_INHDRERRORS);
	f.options = {7, 1, 0, 0};
	receive(make(f), local);
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(ip_stat(IPSTATS_MIB_INHDRERRORS), hdr + 1);
}

// A reply to a datagram that travelled a three-hop source route goes back along it: the
// last hop first, the others reversed, ending in this host's own address.
TEST_F(IpPathTest, AReplyEchoesATraversedSourceRouteInReverse)
{
	const __be32 hops[3] = {htonl(0x0a000101), htonl(0x0a000202), htonl(0x0a000303)};
	frame f;
	f.options = {131, 15, 16};
	for (__be32 h : hops)
		f.options.insert(f.options.end(), (const u8 *)&h, (const u8 *)&h + 4);
	f.options.push_back(0);
	sk_buff *skb = make(f);
	skb->network_header = skb->data;
	skb_dst_set(skb, dst_clone(&local->u.dst));
	memset(IPCB(skb), 0, sizeof(inet_skb_parm));
	IPCB(skb)->opt.optlen = 16;
	ASSERT_EQ(ip_options_compile(&init_net, &IPCB(skb)->opt, skb), 0);
	ASSERT_EQ(IPCB(skb)->opt.srr, 20);

	struct {
		ip_options opt;
		u8 data[40];
	} reply;
	ASSERT_EQ(ip_options_echo(&reply.opt, skb), 0);
	EXPECT_EQ(reply.opt.faddr, hops[2]);
	EXPECT_EQ(reply.opt.srr, 20);
	EXPECT_EQ(reply.opt.optlen, 16);
	const u8 *o = reply.data;
	EXPECT_EQ(o[0], 131);
	EXPECT_EQ(o[1], 15);
	EXPECT_EQ(o[2], 4);
	EXPECT_EQ(memcmp(o + 3, &hops[1], 4), 0);
	EXPECT_EQ(memcmp(o + 7, &hops[0], 4), 0);
	EXPECT_EQ(memcmp(o + 11, &LOCAL, 4), 0);
	kfree_skb(skb);
}

struct sent_fragment {
	unsigned int data_len;
	unsigned int offset;
	bool more;
};

std::vector<sent_fragment> fragments_sent()
{
	std::vector<sent_fragment> out;
	for (sk_buff *skb : sent) {
		const iphdr *iph = ip_hdr(skb);
		EXPECT_TRUE(header_sum_ok(skb));
		EXPECT_EQ(ntohs(iph->tot_len), skb->len);
		u16 frag = ntohs(iph->frag_off);
		out.push_back({skb->len - iph->ihl * 4u, (unsigned)(frag & IP_OFFSET), (frag & IP_MF) != 0});
	}
	return out;
}

void expect_fragments(const std::vector<sent_fragment> &got, const std::vector<sent_fragment> &want)
{
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(got[i].data_len, want[i].data_len) << "fragment " << i;
		EXPECT_EQ(got[i].offset, want[i].offset) << "fragment " << i;
		EXPECT_EQ(got[i].more, want[i].more) << "fragment " << i;
	}
}

// A 4000-byte UDP payload (4008 with its header) over a 1500-byte MTU.
TEST_F(IpPathTest, ALargeDatagramLeavesAsFragmentsOf1480_1480_1048)
{
	unsigned long creates = ip_stat(IPSTATS_MIB_FRAGCREATES), oks = ip_stat(IPSTATS_MIB_FRAGOKS);
	frame f;
	f.daddr = FAR;
	f.len = 4008;
	f.protocol = 17;
	sk_buff *skb = make(f);
	skb->network_header = skb->data;
	skb_dst_set(skb, dst_clone(&far->u.dst));
	memset(IPCB(skb), 0, sizeof(inet_skb_parm));
	EXPECT_EQ(ip_local_out(skb), 0);
	expect_fragments(fragments_sent(), {{1480, 0, true}, {1480, 185, true}, {1048, 370, false}});
	std::vector<u8> joined;
	for (sk_buff *s : sent)
		joined.insert(joined.end(), s->data + 20, s->data + s->len);
	ASSERT_EQ(joined.size(), 4008u);
	for (int i = 0; i < 4008; i++)
		ASSERT_EQ(joined[i], byte_at(i)) << "byte " << i;
	EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGCREATES), creates + 3);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGOKS), oks + 1);
}

// 8 bytes of options: record route (not copied) and a copied no-op-padded option; only the
// first fragment keeps record route, and the data size becomes 1472.
TEST_F(IpPathTest, WithOptionsOnlyTheFirstFragmentKeepsThoseNotCopied)
{
	frame f;
	f.daddr = FAR;
	f.len = 4008;
	f.options = {7, 7, 4, 0, 0, 0, 0, 1};
	sk_buff *skb = make(f);
	skb->network_header = skb->data;
	skb_dst_set(skb, dst_clone(&far->u.dst));
	memset(IPCB(skb), 0, sizeof(inet_skb_parm));
	IPCB(skb)->opt.optlen = 8;
	IPCB(skb)->opt.rr = 20;
	EXPECT_EQ(ip_local_out(skb), 0);
	expect_fragments(fragments_sent(), {{1472, 0, true}, {1472, 184, true}, {1064, 368, false}});
	EXPECT_EQ(sent[0]->data[20], 7);
	for (size_t i = 1; i < sent.size(); i++)
		EXPECT_EQ(memcmp(sent[i]->data + 20, "\x01\x01\x01\x01\x01\x01\x01\x01", 8), 0) << i;
}

// The same payload corked on a socket: the queued pieces go out through the fragment-list path,
// and every fragment sent counts as created.
TEST_F(IpPathTest, ACorkedDatagramLeavesInTheSameFragmentsAndCountsEachOne)
{
	sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &inet_test_proto);
	ASSERT_NE(sk, nullptr);
	sock_init_data(nullptr, sk);
	sk->sk_protocol = IPPROTO_UDP;
	inet_sock *inet = inet_sk(sk);
	inet->uc_ttl = -1;
	inet->pmtudisc = 0;
	unsigned long creates = ip_stat(IPSTATS_MIB_FRAGCREATES), oks = ip_stat(IPSTATS_MIB_FRAGOKS),
		      outs = ip_stat(IPSTATS_MIB_OUTPKTS);

	std::vector<u8> payload(4000);
	for (int i = 0; i < 4000; i++)
		payload[i] = byte_at(i + 8);
	ipcm_cookie ipc = {};
	ipc.addr = FAR;
	rtable *rt = far;
	dst_hold(&rt->u.dst);
	ASSERT_EQ(ip_append_data(sk, ip_reply_glue_bits, payload.data(), 4008, 8, &ipc, &rt, 0), 0);
	EXPECT_EQ(rt, nullptr);
	EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 3u);
	EXPECT_EQ(ip_push_pending_frames(sk), 0);
	expect_fragments(fragments_sent(), {{1480, 0, true}, {1480, 185, true}, {1048, 370, false}});
	EXPECT_EQ(ip_hdr(sent[0])->protocol, IPPROTO_UDP);
	EXPECT_EQ(ip_hdr(sent[0])->ttl, 64);
	EXPECT_EQ(ip_hdr(sent[0])->daddr, FAR);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGCREATES), creates + 3);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_FRAGOKS), oks + 1);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_OUTPKTS), outs + 1);
	EXPECT_EQ(memcmp(sent[1]->data + 20, payload.data() + 1472, 1480), 0);
	for (sk_buff *s : sent)
		skb_orphan(s);

	// Beyond 65535 - 20 bytes the datagram is refused.
	rt = far;
	dst_hold(&rt->u.dst);
	EXPECT_EQ(ip_append_data(sk, ip_reply_glue_bits, payload.data(), 65516, 8, &ipc, &rt, 0), -EMSGSIZE);
	ip_flush_pending_frames(sk);
	sk_free(sk);
}

}  // namespace
