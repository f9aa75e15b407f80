// End-point moves on the host namespace's databases: the move lists refused before any lookup,
// a tunnel policy and its state moved to new addresses, a state replaced in place when only its
// source moves, transport templates counted but kept, and a move naming no template undone.
#include <quorv/errno.h>
#include <quorv/workqueue.h>

#include "xfrm_world.h"

namespace {

int init_ok(xfrm_state *) { return 0; }

// Counts the calls to the manager's migrate hook. It is file-wide because the hook gets no context
// argument, and SetUp clears it for each test.
int migrations;
int count_migrate(xfrm_selector *, u8, u8, struct xfrm_migrate *, int, xfrm_kmaddress *)
{
	migrations++;
	return 0;
}

// Works in init_net and not in the base class's namespace, because xfrm_migrate takes no namespace
// argument. The fixture therefore sets up and takes down the state and policy databases of
// init_net itself.
class Migration : public XfrmWorld {
protected:
	xfrm_type esp = {.description = "esp", .owner = nullptr, .proto = 50, .flags = 0, .init_state = init_ok};
	xfrm_mode transport{}, tunnel{};
	xfrm_mgr km{};
	xfrm_selector sel = host_pair(0x0a000001, 0x0a000002);

	// The modes and the type are registered under family 2, so that family's record has to be in
	// place before them.
	void SetUp() override
	{
		XfrmWorld::SetUp();
		ASSERT_EQ(xfrm_state_init(&init_net), 0);
		ASSERT_EQ(xfrm_policy_net_init(&init_net), 0);
		ASSERT_EQ(xfrm_state_register_afinfo(&test_afinfo4), 0);
		transport.encap = XFRM_MODE_TRANSPORT;
		tunnel.encap = XFRM_MODE_TUNNEL;
		tunnel.flags = XFRM_MODE_FLAG_TUNNEL;
		ASSERT_EQ(xfrm_register_mode(&transport, 2), 0);
		ASSERT_EQ(xfrm_register_mode(&tunnel, 2), 0);
		ASSERT_EQ(xfrm_register_type(&esp, 2), 0);
		km.id = "moves";
		km.migrate = count_migrate;
		ASSERT_EQ(xfrm_register_km(&km), 0);
		migrations = 0;
	}

	void TearDown() override
	{
		xfrm_audit audit{};
		// Protocol 0 selects states of all protocols. States and policies go first, while the
		// type, the modes and the family record they use are still registered.
		xfrm_state_flush(&init_net, 0, &audit);
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, &audit);
		// Flushed states are destroyed by this work item, so wait for it before the type and modes
		// they point to are unregistered.
		flush_work(&init_net.xfrm.state_gc_work);
		drop_key_manager(&km);
		EXPECT_EQ(xfrm_unregister_type(&esp, 2), 0);
		EXPECT_EQ(xfrm_unregister_mode(&tunnel, 2), 0);
		EXPECT_EQ(xfrm_unregister_mode(&transport, 2), 0);
		EXPECT_EQ(xfrm_state_unregister_afinfo(&test_afinfo4), 0);
		xfrm_policy_net_fini(&init_net);
		xfrm_state_fini(&init_net);
		XfrmWorld::TearDown();
	}

	// An outbound policy for the selector with one ESP template between the given end points.
	xfrm_policy *policy(u8 mode, u32 d, u32 s)
	{
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		p->selector = sel;
		p->family = 2;
		p->xfrm_nr = 1;
		p->xfrm_vec[0].id.proto = 50;
		p->xfrm_vec[0].id.daddr = v4(d);
		p->xfrm_vec[0].saddr = v4(s);
		p->xfrm_vec[0].mode = mode;
		// The same request number as in state(), so the template and the state belong together and
		// a move for request 7 names both.
		p->xfrm_vec[0].reqid = 7;
		EXPECT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
		// The returned pointer is borrowed: the table's reference keeps the policy alive, so a
		// test may read it for as long as it stays linked.
		xfrm_pol_put(p);
		return p;
	}

	// A valid ESP state in the host namespace's database.
	xfrm_state *state(u8 mode, u32 d, u32 s, u32 spi)
	{
		xfrm_state *x = xfrm_state_alloc(&init_net);
		x->id.daddr = v4(d);
		x->id.spi = htonl(spi);
		x->id.proto = 50;
		x->props.saddr = v4(s);
		x->props.family = 2;
		x->props.reqid = 7;
		x->props.mode = mode;
		x->sel = sel;
		// Completion comes before insertion: it finds the type and mode and makes the state valid,
		// and the database then receives a finished state. After a migration the tests compare the
		// returned pointer but never read through it, since the state may be gone.
		EXPECT_EQ(xfrm_init_state(x), 0);
		EXPECT_EQ(xfrm_state_add(x), 0);
		return x;
	}

	// Builds a move with reqid left at 0, which matches any request. A test that wants one request
	// sets the field afterwards.
	static struct xfrm_migrate move(u8 mode, u32 od, u32 os, u32 nd, u32 ns_)
	{
		struct xfrm_migrate m{};
		m.old_daddr = v4(od);
		m.old_saddr = v4(os);
		m.new_daddr = v4(nd);
		m.new_saddr = v4(ns_);
		m.proto = 50;
		m.mode = mode;
		m.old_family = m.new_family = 2;
		return m;
	}

	// Finds a state by destination and SPI, or returns null. The reference from the lookup is
	// given back at once, so callers release nothing and may use the result only while the state
	// stays in the database.
	xfrm_state *by_spi(u32 d, u32 spi)
	{
		xfrm_address_t a = v4(d);
		xfrm_state *x = xfrm_state_lookup(&init_net, &a, htonl(spi), 50, 2);
		if (x)
			xfrm_state_put(x);
		return x;
	}
};

TEST_F(Migration, BadMoveListsRefusedFirst)
{
	struct xfrm_migrate good = move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc0000003, 0xc0000002);
	struct xfrm_migrate seven[7];
	// Request numbers 1 to 7 make the moves distinct, so the list of seven can fail for its length
	// and not for a duplicate. Its first six entries form a list that passes all the checks.
	for (int i = 0; i < 7; i++) {
		seven[i] = good;
		seven[i].reqid = i + 1;
	}
	struct xfrm_migrate unchanged = move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc0000001, 0xc0000002);
	struct xfrm_migrate wildcard = move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0, 0xc0000002);
	struct xfrm_migrate twice[2] = {good, good};
	struct refusal {
		const char *what;
		struct xfrm_migrate *m;
		int n;
		int result;
	};
	// No policy exists in this test, so a list that reached the policy lookup would return
	// -ENOENT. The -EINVAL rows thus prove that the list is checked first, and the last row shows
	// that six moves are still accepted.
	const refusal cases[] = {
		{"no move", &good, 0, -EINVAL},
		{"seven moves", seven, 7, -EINVAL},
		{"a move changing nothing", &unchanged, 1, -EINVAL},
		{"a move to the wildcard", &wildcard, 1, -EINVAL},
		{"the same move twice", twice, 2, -EINVAL},
		{"six distinct moves, no policy", seven, 6, -ENOENT},
	};
	for (const refusal &c : cases)
		EXPECT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, c.m, c.n, nullptr), c.result) << c.what;
	// A refused migration must not be announced to the key managers.
	EXPECT_EQ(migrations, 0);
}

TEST_F(Migration, TunnelMovedToNewEndPoints)
{
	xfrm_policy *p = policy(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002);
	xfrm_state *old = state(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0x100);
	// Both end points change: the destination from ...01 to ...09 and the source from ...02 to
	// ...08.
	struct xfrm_migrate m = move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc0000009, 0xc0000008);
	ASSERT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, &m, 1, nullptr), 0);
	// The template is rewritten inside the existing policy, so the pointer from before the move
	// shows the new addresses.
	EXPECT_EQ(p->xfrm_vec[0].id.daddr.a4, v4(0xc0000009).a4);
	EXPECT_EQ(p->xfrm_vec[0].saddr.a4, v4(0xc0000008).a4);
	EXPECT_EQ(by_spi(0xc0000001, 0x100), nullptr) << "the old state is gone";
	xfrm_state *moved = by_spi(0xc0000009, 0x100);
	ASSERT_NE(moved, nullptr) << "the copy keeps its SPI under the new destination";
	EXPECT_NE(moved, old);
	EXPECT_EQ(moved->props.saddr.a4, v4(0xc0000008).a4);
	EXPECT_EQ(moved->km.state, XFRM_STATE_VALID);
	EXPECT_EQ(migrations, 1);
}

TEST_F(Migration, SameDestinationReplacedInPlace)
{
	policy(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002);
	xfrm_state *old = state(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0x200);
	// Source ...02 becomes ...05 and the destination stays. The old state and its copy then share
	// destination, SPI and protocol, which is the whole lookup key, so the query that used to give
	// the old state must now give the copy.
	struct xfrm_migrate m = move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc0000001, 0xc0000005);
	ASSERT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, &m, 1, nullptr), 0);
	xfrm_state *now = by_spi(0xc0000001, 0x200);
	ASSERT_NE(now, nullptr);
	EXPECT_NE(now, old);
	EXPECT_EQ(now->props.saddr.a4, v4(0xc0000005).a4);
}

TEST_F(Migration, TransportTemplateCountedButKept)
{
	// A transport template has no end points of its own, here 0 and 0. It matches by mode,
	// protocol and request, which is enough for the migration to succeed and be announced, but no
	// address is written into it. No state is needed for that either.
	xfrm_policy *p = policy(XFRM_MODE_TRANSPORT, 0, 0);
	struct xfrm_migrate m = move(XFRM_MODE_TRANSPORT, 0x0a000001, 0x0a000002, 0x0a000003, 0x0a000002);
	ASSERT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, &m, 1, nullptr), 0);
	EXPECT_EQ(p->xfrm_vec[0].id.daddr.a4, 0u);
	EXPECT_EQ(migrations, 1);
}

TEST_F(Migration, MoveNamingNoTemplateUndone)
{
	xfrm_policy *p = policy(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002);
	xfrm_state *old = state(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0x300);
	// The state matches the move; the template's end points do not.
	p->xfrm_vec[0].id.daddr = v4(0xc0000077);
	struct xfrm_migrate m = move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc0000009, 0xc0000008);
	// The state is copied before the templates are examined, so the mismatch comes to light when a
	// copy already exists. The failure has to remove that copy and leave the old state in the
	// database.
	EXPECT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, &m, 1, nullptr), -ENODATA);
	EXPECT_EQ(by_spi(0xc0000001, 0x300), old) << "the old state stays";
	EXPECT_EQ(by_spi(0xc0000009, 0x300), nullptr) << "the copy is gone";
	EXPECT_EQ(migrations, 0);
}

TEST_F(Migration, StateNamedByTwoMovesCopiedOnce)
{
	xfrm_policy *p = policy(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002);
	state(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0x400);
	// Distinct moves (any request, then request 7) that both name the one state.
	struct xfrm_migrate m[2] = {move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc0000009, 0xc0000008),
				    move(XFRM_MODE_TUNNEL, 0xc0000001, 0xc0000002, 0xc000000a, 0xc0000008)};
	// The state has request 7, so it matches the first move through the wildcard 0 and this one
	// exactly.
	m[1].reqid = 7;
	// And a copy of the first whose IPv4 addresses differ only in bytes IPv4 does not use.
	struct xfrm_migrate same[2] = {m[0], m[0]};
	// Byte 12 lies beyond the four bytes of an IPv4 address. The duplicate check has to compare by
	// family, or this pair would pass as two different moves.
	same[1].old_daddr.bytes[12] = 0x99;
	EXPECT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, same, 2, nullptr), -EINVAL);
	ASSERT_EQ(xfrm_migrate(&sel, XFRM_POLICY_OUT, XFRM_POLICY_TYPE_MAIN, m, 2, nullptr), 0);
	xfrmk_sadinfo si;
	xfrm_sad_getinfo(&si);
	// The first move takes the state to ...09. Had the second copied it as well, to ...0a, the
	// count would be 2.
	EXPECT_EQ(si.sadcnt, 1u) << "one state, moved once";
	EXPECT_NE(by_spi(0xc0000009, 0x400), nullptr);
	EXPECT_EQ(p->xfrm_vec[0].id.daddr.a4, v4(0xc0000009).a4);
}

}  // namespace
