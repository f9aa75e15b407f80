// The output lookup through its own calls, on an ordinary route of a test family record:
// no policy, ICMP-flagged lookups, blocking and template-less policies, states still being
// negotiated (dropped at once or reported to the caller), and too many transformations.
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/xfrm_dst.h>

#include "xfrm_world.h"

namespace {

// Reports no cached bundle, so a lookup that gets this far has to resolve the policy's templates
// itself.
dst_entry *no_bundle(flowi *, xfrm_policy *) { return nullptr; }
int tos_zero(flowi *) { return 0; }

dst_ops test_ops4 = [] {
	dst_ops o{};
	o.family = 2;
	return o;
}();

// Ties the policy side to the same dst_ops that the fixture puts on the route, so that lookups on
// that route find this record.
xfrm_policy_afinfo policy_afinfo4 = [] {
	xfrm_policy_afinfo a{};
	a.family = 2;
	a.dst_ops = &test_ops4;
	a.find_bundle = no_bundle;
	a.get_tos = tos_zero;
	return a;
}();

class Lookups : public XfrmWorld {
protected:
	dst_entry route{};

	// The two family records go in after the base setup, and TearDown takes them out after the
	// base teardown in reverse order, so policies and states never outlive the records they rely
	// on.
	void SetUp() override
	{
		XfrmWorld::SetUp();
		ASSERT_EQ(xfrm_state_register_afinfo(&test_afinfo4), 0);
		ASSERT_EQ(xfrm_policy_register_afinfo(&policy_afinfo4), 0);
		route.ops = &test_ops4;
		route.__refcnt.counter = 1;
		acquires = 0;
	}

	void TearDown() override
	{
		drop_key_manager(&accepting_km);
		XfrmWorld::TearDown();
		EXPECT_EQ(xfrm_policy_unregister_afinfo(&policy_afinfo4), 0);
		EXPECT_EQ(xfrm_state_unregister_afinfo(&test_afinfo4), 0);
	}

	static flowi flow(u16 dport)
	{
		flowi fl{};
		fl.fl4_dst = htonl(0x0a000001);
		fl.fl4_src = htonl(0x0a000002);
		fl.proto = 6;
		fl.uli_u.ports.dport = htons(dport);
		return fl;
	}

	// An outbound policy for one port, with n transport-mode ESP templates.
	void add_policy(u16 dport, u8 action, int templates, u8 flags = 0)
	{
		xfrm_policy *p = xfrm_policy_alloc(&ns, GFP_KERNEL);
		p->selector = host_pair(0x0a000001, 0x0a000002);
		p->selector.proto = 6;
		p->selector.dport = htons(dport);
		p->selector.dport_mask = 0xffff;
		p->family = 2;
		p->action = action;
		p->flags = flags;
		p->xfrm_nr = templates;
		for (int i = 0; i < templates; i++) {
			p->xfrm_vec[i].id.proto = 50;
			// Each template gets its own request number, so six templates carry 1 to 6 and no two
			// of them ask for the same state.
			p->xfrm_vec[i].reqid = 1 + i;
			p->xfrm_vec[i].mode = XFRM_MODE_TRANSPORT;
		}
		ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
		// The table holds its own reference after the insertion, so this gives up the one from the
		// allocation.
		xfrm_pol_put(p);
	}

	struct outcome {
		int err;
		bool route_kept;  // the caller's route is still the ordinary one
	};

	// Runs one lookup on the shared route. The count goes back to 1 first, because a refused
	// lookup may have released the route and must not affect the next case. Comparing dst with the
	// route's address afterwards shows whether the caller's pointer was left alone.
	outcome lookup(u16 dport, int flags, bool reporting = false)
	{
		route.__refcnt.counter = 1;
		dst_entry *dst = &route;
		flowi fl = flow(dport);
		int err = reporting ? xfrm_lookup(&ns, &dst, &fl, nullptr, flags) : __xfrm_lookup(&ns, &dst, &fl, nullptr, flags);
		return {err, dst == &route};
	}
};

TEST_F(Lookups, OutcomesByPolicy)
{
	xfrm_register_km(&accepting_km);
	struct lookup_case {
		const char *what;
		u16 port;
		int flags;
		bool reporting;  // through the call that turns a larval drop into EAGAIN
		outcome expected;
	};
	// These cases need an empty policy database, so they run before the first add_policy.
	const lookup_case before[] = {
		{"no policy at all", 80, 0, false, {0, true}},
		{"no policy, ICMP error", 80, XFRM_LOOKUP_ICMP, false, {-ENOENT, false}},
	};
	for (const lookup_case &c : before) {
		outcome o = lookup(c.port, c.flags, c.reporting);
		EXPECT_EQ(o.err, c.expected.err) << c.what;
		EXPECT_EQ(o.route_kept, c.expected.route_kept) << c.what;
	}
	// One port for each policy, so the port in a case selects the policy under test; port 80 stays
	// without one.
	add_policy(22, XFRM_POLICY_BLOCK, 0);
	add_policy(23, XFRM_POLICY_ALLOW, 0);
	add_policy(24, XFRM_POLICY_ALLOW, 1);
	add_policy(25, XFRM_POLICY_ALLOW, 6);
	add_policy(26, XFRM_POLICY_ALLOW, 0, XFRM_POLICY_ICMP);
	// The two port 24 rows differ in the call alone: the plain one returns -EREMOTE and leaves the
	// route in place, the reporting one returns -EAGAIN and takes it away. Ports 23 and 26 differ
	// in the policy's ICMP flag, which decides whether an ICMP-flagged lookup may pass.
	const lookup_case cases[] = {
		{"unmatched flow", 80, 0, false, {0, true}},
		{"blocking policy", 22, 0, false, {-EPERM, false}},
		{"policy without templates", 23, 0, false, {0, true}},
		{"ICMP error, policy without the ICMP flag", 23, XFRM_LOOKUP_ICMP, false, {-ENOENT, false}},
		{"ICMP error, policy with the ICMP flag", 26, XFRM_LOOKUP_ICMP, false, {0, true}},
		{"state being negotiated: larval drop", 24, 0, false, {-EREMOTE, true}},
		{"the same reported to the caller", 24, 0, true, {-EAGAIN, false}},
		{"six templates", 25, 0, false, {-ENOBUFS, false}},
	};
	for (const lookup_case &c : cases) {
		outcome o = lookup(c.port, c.flags, c.reporting);
		EXPECT_EQ(o.err, c.expected.err) << c.what;
		EXPECT_EQ(o.route_kept, c.expected.route_kept) << c.what;
	}
	// Port 24 is looked up twice, but the second lookup meets the state still pending from the
	// first and asks for nothing. The six-template policy is refused before it requests any key,
	// so the count stays at 1.
	EXPECT_EQ(acquires, 1) << "one acquire for the negotiated state";
}

}  // namespace
