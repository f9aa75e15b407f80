// ICMP under IPsec: a message the inbound policy refuses is not taken, and an error the
// outbound policy refuses for ICMP still goes back along the reported flow when a policy for
// that flow admits ICMP errors.
#include "xfrm4_world.h"

#include <quorv/netfilter.h>
#include <quorv/snmp.h>

namespace {

using namespace xfrm4_world;

class Xfrm4Icmp : public Xfrm4World {
protected:
	void TearDown() override
	{
		ipv4_devconf_set(__in_dev_get_rtnl(lo), IPV4_DEVCONF_NOPOLICY, 1);
		Xfrm4World::TearDown();
	}

	static void add_policy(int dir, u8 proto, __be32 daddr, u8 action, u8 flags = 0)
	{
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		p->selector.family = AF_INET;
		p->selector.proto = proto;
		p->selector.daddr.a4 = daddr;
		p->selector.prefixlen_d = daddr ? 32 : 0;
		p->family = AF_INET;
		p->action = action;
		p->flags = flags;
		ASSERT_EQ(xfrm_policy_insert(dir, p, 0), 0);
		xfrm_pol_put(p);
	}

	static unsigned long icmp(int field) { return snmp_fold_field((void **)init_net.mib.icmp_statistics, field); }

	// An echo request with its checksum.
	static std::vector<u8> echo_request()
	{
		std::vector<u8> echo = {8, 0, 0, 0, 0, 1, 0, 1, 'p', 'i', 'n', 'g'};
		const u16 sum = (u16)csum_fold(csum_partial(echo.data(), (int)echo.size(), 0));
		memcpy(&echo[2], &sum, 2);
		return echo;
	}
};

TEST_F(Xfrm4Icmp, AnErrorRefusedForIcmpGoesBackUnderTheReportedFlowsIcmpPolicy)
{
	set_lo_transforms(true);
	add_policy(XFRM_POLICY_OUT, IPPROTO_ICMP, 0, XFRM_POLICY_BLOCK);
	struct Case {
		const char *what;
		bool way_back_policy;
		unsigned long sent;
	} cases[] = {
		{"no policy for the way back", false, 0},
		{"the way back admits ICMP errors", true, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.way_back_policy)
			add_policy(XFRM_POLICY_OUT, IPPROTO_UDP, PEER, XFRM_POLICY_ALLOW, XFRM_POLICY_ICMP);
		const unsigned long before = icmp(ICMP_MIB_OUTMSGS);
		receive(udp_packet(9, {'n', 'o', 'b', 'o', 'd', 'y'}));  // no socket on the port
		EXPECT_EQ(icmp(ICMP_MIB_OUTMSGS) - before, c.sent);
	}
}

TEST_F(Xfrm4Icmp, AMessageTheInboundPolicyRefusesIsNotTaken)
{
	ipv4_devconf_set(__in_dev_get_rtnl(lo), IPV4_DEVCONF_NOPOLICY, 0);
	rt_cache_flush(&init_net, 0);
	const std::vector<u8> echo = echo_request();
	struct Case {
		const char *what;
		bool blocked;
	} cases[] = {{"no policy", false}, {"ICMP blocked inbound", true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.blocked)
			add_policy(XFRM_POLICY_IN, IPPROTO_ICMP, 0, XFRM_POLICY_BLOCK);
		const unsigned long in = icmp(ICMP_MIB_INMSGS), out = icmp(ICMP_MIB_OUTMSGS);
		receive(ip_packet(PEER, HOST, IPPROTO_ICMP, echo));
		// Taken, the request is counted (and so is its reply, looped back through lo).
		if (c.blocked)
			EXPECT_EQ(icmp(ICMP_MIB_INMSGS) - in, 0u);
		else
			EXPECT_GE(icmp(ICMP_MIB_INMSGS) - in, 1u);
		EXPECT_EQ(icmp(ICMP_MIB_OUTMSGS) - out, c.blocked ? 0u : 1u) << "the echo reply";
	}
}

// Address translation hands the inbound check the flow as it was before translation: a
// request to this host that was sent to OTHER meets the policy that blocks ICMP to OTHER.
TEST_F(Xfrm4Icmp, TheInboundCheckSeesTheFlowBeforeAddressTranslation)
{
	ipv4_devconf_set(__in_dev_get_rtnl(lo), IPV4_DEVCONF_NOPOLICY, 0);
	rt_cache_flush(&init_net, 0);
	add_policy(XFRM_POLICY_IN, IPPROTO_ICMP, OTHER, XFRM_POLICY_BLOCK);
	static auto sent_to_other = [](sk_buff *, flowi *fl) { fl->fl4_dst = OTHER; };
	struct Case {
		const char *what;
		void (*decode)(sk_buff *, flowi *);
		bool taken;
	} cases[] = {{"no translation", nullptr, true}, {"translated from OTHER", sent_to_other, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ip_nat_decode_session = c.decode;
		const unsigned long in = icmp(ICMP_MIB_INMSGS);
		receive(ip_packet(PEER, HOST, IPPROTO_ICMP, echo_request()));
		ip_nat_decode_session = nullptr;
		if (c.taken)
			EXPECT_GE(icmp(ICMP_MIB_INMSGS) - in, 1u);
		else
			EXPECT_EQ(icmp(ICMP_MIB_INMSGS) - in, 0u);
	}
}

}  // namespace
