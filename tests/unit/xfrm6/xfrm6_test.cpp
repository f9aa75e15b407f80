// The IPv6 IPsec records as the IPv6 route start-up registers them: flows decoded from packets
// through the core's decoding entry (extension headers walked, fragments without ports, short
// headers giving the addresses only), the IPv6 order of states and templates, and the states
// that the home-address and routing-header handlers apply by address, ICMPv6 errors taken
// under an inbound policy through a state that admits ICMP, and the inbound check without a
// policy refusing what a tunnel-mode state brought.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "xfrm6_world.h"

#include <quorv/byteorder.h>
#include <quorv/icmpv6.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/ve.h>
#include <quorv/workqueue.h>
#include <quorv/xfrm_dst.h>

namespace {

TEST_F(Xfrm6, FlowsDecodedAlongTheHeaderChain)
{
	struct flow_case {
		const char *what;
		u8 nexthdr;
		std::vector<u8> chain;
		int reverse;
		u8 proto;
		u16 sport, dport;  // ports, or ICMPv6 type and code, or MH type in sport
	};
	const std::vector<u8> tcp = {0x04, 0xd2, 0x00, 0x50, 0, 0, 0, 0};
	std::vector<u8> hop_dst_udp = {60, 0, 1, 4, 0, 0, 0, 0};  // hop-by-hop, 8 bytes
	const std::vector<u8> dst16 = {17, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	hop_dst_udp.insert(hop_dst_udp.end(), dst16.begin(), dst16.end());
	hop_dst_udp.insert(hop_dst_udp.end(), {0x30, 0x39, 0x00, 0x35, 0, 8, 0, 0});
	std::vector<u8> rt_frag_tcp = {44, 0, 0, 0, 0, 0, 0, 0};  // routing header, no segments
	rt_frag_tcp.insert(rt_frag_tcp.end(), {6, 0, 0, 0, 0, 0, 0, 1});  // first fragment
	rt_frag_tcp.insert(rt_frag_tcp.end(), tcp.begin(), tcp.end());
	const flow_case cases[] = {
		{"TCP", 6, tcp, 0, 6, 1234, 80},
		{"TCP reversed", 6, tcp, 1, 6, 80, 1234},
		{"UDP after hop-by-hop and destination options", 0, hop_dst_udp, 0, 17, 12345, 53},
		{"TCP behind a fragment header: no ports", 43, rt_frag_tcp, 0, 6, 0, 0},
		{"ICMPv6 echo", 58, {128, 0, 0, 0}, 0, 58, 128, 0},
		{"Mobility Header, binding update", 135, {59, 1, 5, 0, 0, 0, 0, 0}, 0, 135, 5, 0},
		{"ESP", 50, {0, 0, 1, 0, 0, 0, 0, 1}, 0, 50, 0, 0},
		{"options header cut short", 0, {6, 1, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
		{"options header without its length", 0, {6}, 0, 0, 0, 0},
		{"TCP ports cut short", 6, {0x04, 0xd2}, 0, 0, 0, 0},
		{"ICMPv6 without its code", 58, {128}, 0, 0, 0, 0},
		{"Mobility Header without its type", 135, {59, 1}, 0, 0, 0, 0},
		{"nothing after the header", 6, {}, 0, 0, 0, 0},
	};
	for (const flow_case &c : cases) {
		SCOPED_TRACE(c.what);
		sk_buff *skb = packet(c.nexthdr, c.chain);
		flowi fl;
		memset(&fl, 0xAA, sizeof(fl));
		ASSERT_EQ(__xfrm_decode_session(skb, &fl, AF_INET6, c.reverse), 0);
		in6_addr d = addr6(c.reverse ? 2 : 1), s = addr6(c.reverse ? 1 : 2);
		EXPECT_EQ(memcmp(fl.nl_u.ip6_u.daddr, &d, 16), 0);
		EXPECT_EQ(memcmp(fl.nl_u.ip6_u.saddr, &s, 16), 0);
		EXPECT_EQ(fl.proto, c.proto);
		if (c.proto == 58 || c.proto == 135) {
			EXPECT_EQ(fl.uli_u.icmpt.type, c.sport);
			EXPECT_EQ(fl.uli_u.icmpt.code, c.dport);
		} else {
			EXPECT_EQ(ntohs(fl.uli_u.ports.sport), c.sport);
			EXPECT_EQ(ntohs(fl.uli_u.ports.dport), c.dport);
		}
		kfree_skb(skb);
	}
}

TEST_F(Xfrm6, StatesAndTemplatesInIpv6Order)
{
	struct entry {
		u8 mode;
		u8 proto;
	};
	const entry states[] = {
		{XFRM_MODE_TUNNEL, 50},   {XFRM_MODE_TRANSPORT, 51},	      {XFRM_MODE_ROUTEOPTIMIZATION, 43},
		{XFRM_MODE_TRANSPORT, 50}, {XFRM_MODE_BEET, 50},	      {XFRM_MODE_TRANSPORT, 108},
		{XFRM_MODE_IN_TRIGGER, 60},
	};
	const int n = sizeof(states) / sizeof(states[0]);
	std::vector<xfrm_state> x(n);
	xfrm_state *src[n], *dst[n];
	for (int i = 0; i < n; i++) {
		x[i].props.mode = states[i].mode;
		x[i].id.proto = states[i].proto;
		src[i] = &x[i];
	}
	ASSERT_EQ(xfrm_state_sort(dst, src, n, AF_INET6), 0);
	// Transport other than AH (in arrival order), route optimisation and trigger, AH, tunnel, BEET.
	const int state_order[] = {3, 5, 2, 6, 1, 0, 4};
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(dst[i], &x[state_order[i]]) << "position " << i;
		EXPECT_EQ(src[i], nullptr) << "the source keeps nothing";
	}

	const u8 modes[] = {XFRM_MODE_TUNNEL,	  XFRM_MODE_TRANSPORT,	XFRM_MODE_ROUTEOPTIMIZATION,
			    XFRM_MODE_MAX + 2,	  XFRM_MODE_IN_TRIGGER, XFRM_MODE_TRANSPORT};
	const int m = sizeof(modes);
	xfrm_tmpl t[m]{};
	xfrm_tmpl *tsrc[m], *tdst[m];
	for (int i = 0; i < m; i++) {
		t[i].mode = modes[i];
		tsrc[i] = &t[i];
	}
	ASSERT_EQ(xfrm_tmpl_sort(tdst, tsrc, m, AF_INET6), 0);
	const int tmpl_order[] = {1, 5, 2, 4, 0, 3};
	for (int i = 0; i < m; i++)
		EXPECT_EQ(tdst[i], &t[tmpl_order[i]]) << "position " << i;
}

// A transformation that accepts or refuses every packet, as a test sets it.
int type_answer;
int answer_input(xfrm_state *, sk_buff *) { return type_answer; }
const xfrm_type by_address_type = [] {
	xfrm_type t{};
	t.description = "test";
	t.proto = 60;
	t.input = answer_input;
	return t;
}();

class ByAddress : public Xfrm6 {
protected:
	net ns{};
	net_device dev{};

	void SetUp() override
	{
		Xfrm6::SetUp();
		ASSERT_EQ(xfrm_state_init(&ns), 0);
		dev_net_set(&dev, &ns);
		type_answer = 1;
	}

	void TearDown() override
	{
		xfrm_audit info{};
		xfrm_state_flush(&ns, 0, &info);
		flush_work(&ns.xfrm.state_gc_work);
		xfrm_state_fini(&ns);
	}

	static xfrm_address_t a(u8 last)
	{
		xfrm_address_t x{};
		if (last) {
			in6_addr v = addr6(last);
			memcpy(&x, &v, 16);
		}
		return x;
	}

	xfrm_state *add(u8 daddr, u8 saddr, u8 flags, u8 state = XFRM_STATE_VALID)
	{
		xfrm_state *x = xfrm_state_alloc(&ns);
		x->id.daddr = a(daddr);
		x->id.proto = 60;
		x->props.saddr = a(saddr);
		x->props.family = AF_INET6;
		x->props.mode = XFRM_MODE_ROUTEOPTIMIZATION;
		x->props.flags = flags;
		x->lft.hard_byte_limit = x->lft.soft_byte_limit = XFRM_INF;
		x->lft.hard_packet_limit = x->lft.soft_packet_limit = XFRM_INF;
		x->type = &by_address_type;
		x->km.state = state;
		xfrm_state_insert(x);
		return x;
	}
};

TEST_F(ByAddress, StateChosenByAddressesAndWildReceive)
{
	struct by_address_case {
		const char *what;
		u8 daddr, saddr, flags, state;  // the one state present; address 0 is the wildcard
		int answer;			 // what its transformation says
		int result;
	};
	const by_address_case cases[] = {
		{"exact pair", 1, 2, 0, XFRM_STATE_VALID, 1, 1},
		{"exact pair, refused by its transformation", 1, 2, 0, XFRM_STATE_VALID, 0, -1},
		{"exact pair, still being negotiated", 1, 2, 0, XFRM_STATE_ACQ, 1, -1},
		{"any sender, without wild receive", 1, 0, 0, XFRM_STATE_VALID, 1, -1},
		{"any sender, with wild receive", 1, 0, XFRM_STATE_WILDRECV, XFRM_STATE_VALID, 1, 1},
		{"any pair, with wild receive", 0, 0, XFRM_STATE_WILDRECV, XFRM_STATE_VALID, 1, 1},
		{"another destination", 3, 2, XFRM_STATE_WILDRECV, XFRM_STATE_VALID, 1, -1},
	};
	for (const by_address_case &c : cases) {
		SCOPED_TRACE(c.what);
		xfrm_state *x = add(c.daddr, c.saddr, c.flags, c.state);
		type_answer = c.answer;
		sk_buff *skb = packet(59, {}, &dev);
		xfrm_address_t d = a(1), s = a(2);
		EXPECT_EQ(xfrm6_input_addr(skb, &d, &s, 60), c.result);
		if (c.result == 1) {
			ASSERT_NE(skb->sp, nullptr);
			ASSERT_EQ(skb->sp->len, 1);
			EXPECT_EQ(skb->sp->xvec[0], x);
			EXPECT_EQ(x->curlft.packets, 1u);
			EXPECT_EQ(x->curlft.bytes, skb->len);
		}
		kfree_skb(skb);
		xfrm_state_delete(x);
	}
}

TEST_F(ByAddress, FullSecurityPathRefused)
{
	xfrm_state *x = add(1, 2, 0);
	sk_buff *skb = packet(59, {}, &dev);
	xfrm_address_t d = a(1), s = a(2);
	for (int i = 0; i < XFRM_MAX_DEPTH - 1; i++)
		ASSERT_EQ(xfrm6_input_addr(skb, &d, &s, 60), 1) << "state " << i;
	EXPECT_EQ(xfrm6_input_addr(skb, &d, &s, 60), -1);
	EXPECT_EQ(skb->sp->len, XFRM_MAX_DEPTH - 1);
	kfree_skb(skb);
	xfrm_state_delete(x);
}

}  // namespace

namespace {

int rejects;
int count_reject(xfrm_state *, sk_buff *, flowi *)
{
	rejects++;
	return 0;
}
xfrm_type reject_counter = {.description = "reject counter", .owner = nullptr, .proto = IPPROTO_ESP, .flags = 0,
			    .init_state = nullptr, .destructor = nullptr, .input = nullptr, .output = nullptr,
			    .reject = count_reject, .hdr_offset = nullptr, .get_mtu = nullptr};

// ICMPv6 under an inbound policy that refuses ICMPv6: an error is still taken when the state it
// came through admits ICMP and the packet it reports on is one the policy lets this host send.
class IcmpUnderIpsec : public Xfrm6 {
protected:
	net_device dev{};

	void SetUp() override
	{
		Xfrm6::SetUp();
		dev_net_set(&dev, &init_net);
	}

	void TearDown() override
	{
		xfrm_audit info{};
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, &info);
		flush_work(&init_net.xfrm.state_gc_work);
	}

	static void block_inbound(u8 proto)
	{
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		p->selector.family = AF_INET6;
		p->selector.proto = proto;
		p->family = AF_INET6;
		p->action = XFRM_POLICY_BLOCK;
		ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, p, 0), 0);
		xfrm_pol_put(p);
	}

	static unsigned long in_msgs()
	{
		return snmp_fold_field((void **)init_net.mib.icmpv6_statistics, ICMP6_MIB_INMSGS);
	}

	// Destination unreachable about a packet of an experimental protocol this host sent to the
	// peer, as it leaves IPv6 input (data at the ICMPv6 header), received through a
	// transport-mode state.
	static constexpr u8 EXPERIMENTAL = 253;

	sk_buff *unreachable(u8 state_flags, xfrm_state **xp, u8 mode = XFRM_MODE_TRANSPORT)
	{
		std::vector<u8> msg = {1, 3, 0, 0, 0, 0, 0, 0};
		std::vector<u8> inner(48, 0);
		inner[0] = 0x60;
		inner[5] = 8;  // payload length
		inner[6] = EXPERIMENTAL;
		inner[7] = 64;
		in6_addr us = addr6(1), peer = addr6(2);
		memcpy(&inner[8], &us, 16);
		memcpy(&inner[24], &peer, 16);
		msg.insert(msg.end(), inner.begin(), inner.end());
		sk_buff *skb = packet(58, msg, &dev);
		skb_pull(skb, 40);
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		xfrm_state *x = xfrm_state_alloc(&init_net);
		x->props.family = AF_INET6;
		x->props.mode = mode;
		x->type = &reject_counter;
		x->props.flags = state_flags;
		xfrm_state_hold(x);
		skb->sp = secpath_dup(nullptr);
		skb->sp->xvec[skb->sp->len++] = x;
		*xp = x;
		return skb;
	}
};

TEST_F(IcmpUnderIpsec, AnErrorIsTakenThroughAStateThatAdmitsIcmp)
{
	block_inbound(NEXTHDR_ICMP);
	struct Case {
		const char *what;
		u8 state_flags;
		bool block_reported_flow;
		unsigned long taken;
	} cases[] = {
		{"the state does not admit ICMP", 0, false, 0},
		{"the state admits ICMP", XFRM_STATE_ICMP, false, 1},
		{"the reported packet's own flow is refused", XFRM_STATE_ICMP, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.block_reported_flow)
			block_inbound(EXPERIMENTAL);
		xfrm_state *x;
		sk_buff *skb = unreachable(c.state_flags, &x);
		const unsigned long before = in_msgs();
		EXPECT_EQ(icmpv6_rcv(skb), 0);
		EXPECT_EQ(in_msgs() - before, c.taken);
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
}

// With no inbound policy a packet is taken unless a state of its security path tunnelled it;
// that state's type hears of the refusal.
TEST_F(IcmpUnderIpsec, WithoutAPolicyOnlyTransportStatesPass)
{
	struct Case {
		const char *what;
		u8 mode;
		unsigned long taken;
		int rejected;
	} cases[] = {
		{"transport mode", XFRM_MODE_TRANSPORT, 1, 0},
		{"tunnel mode", XFRM_MODE_TUNNEL, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		xfrm_state *x;
		sk_buff *skb = unreachable(0, &x, c.mode);
		const unsigned long before = in_msgs();
		rejects = 0;
		EXPECT_EQ(icmpv6_rcv(skb), 0);
		EXPECT_EQ(in_msgs() - before, c.taken);
		EXPECT_EQ(rejects, c.rejected);
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
}

}  // namespace
