// The state database through its own calls: the replay window, acquire states and their
// lifetimes, additions that replace acquires, update errors, and the registries a state is
// completed from.
#include <vector>

#include <quorv/errno.h>
#include <quorv/timekeeping.h>

#include "xfrm_state_internal.h"
#include "xfrm_world.h"

// Exercises the state database on a fresh namespace for each test: states are built by hand,
// handed to the core's own calls, and judged by return codes, km.state and the namespace's state
// count. The fixture supplies the IPv4 family glue, and tests that need an acquire to succeed
// register a key manager that counts its calls. A state that is added gives its creation reference
// to the database, while one that is never added is marked dead and put by its test. Time does not
// pass in the lifetime tests; they backdate a state or set its usage, then run its timer handler
// directly.
extern "C" int random32_init(void);

namespace {

class States : public XfrmWorld {
protected:
	// The base must come first, since it builds the memory and the databases. The acquire counter
	// is a global shared by the tests, so it restarts at zero here.
	void SetUp() override
	{
		XfrmWorld::SetUp();
		ASSERT_EQ(xfrm_state_register_afinfo(&test_afinfo4), 0);
		acquires = 0;
	}

	void TearDown() override
	{
		// Does nothing in tests that registered no manager. It also clears the list links, so the
		// next test starts with the manager unregistered.
		drop_key_manager(&accepting_km);
		XfrmWorld::TearDown();
		EXPECT_EQ(xfrm_state_unregister_afinfo(&test_afinfo4), 0);
	}

	xfrm_state *valid_esp(u32 spi, u32 daddr = 0x0a000001, u32 saddr = 0x0a000002)
	{
		xfrm_state *x = xfrm_state_alloc(&ns);
		x->id.daddr = v4(daddr);
		x->id.spi = htonl(spi);
		x->id.proto = 50;
		x->props.saddr = v4(saddr);
		x->props.family = 2;
		x->props.reqid = 1;
		// Set directly, because a lookup hands out only valid states and no transform is set up
		// here.
		x->km.state = XFRM_STATE_VALID;
		return x;
	}

	static flowi flow4(u32 d, u32 s)
	{
		flowi fl{};
		fl.fl4_dst = htonl(d);
		fl.fl4_src = htonl(s);
		fl.proto = 6;
		return fl;
	}

	xfrm_policy *policy_for_find()
	{
		xfrm_policy *pol = xfrm_policy_alloc(&ns, GFP_KERNEL);
		pol->walk.dead = 1;  // never linked: only its namespace is read
		return pol;
	}

	// Runs a state's lifetime timer as the wheel would.
	static void fire(xfrm_state *x)
	{
		// Removing the queued timer first means the expiry runs just once, here and synchronously,
		// so its effect can be checked straight after. A caller whose state may be deleted by the
		// handler needs its own reference.
		del_timer(&x->timer);
		x->timer.function(x->timer.data);
	}
};

TEST_F(States, ReplayWindowIsAtMost32)
{
	struct step {
		u32 seq;
		int check;     // result of the check before advancing
		bool advance;  // advance when the check passed
	};
	struct scenario {
		const char *what;
		u8 window;
		std::vector<step> steps;
	};
	// With 100 as the highest number, 69 is 31 behind and fits a window of 32, while 68 is 32
	// behind and does not; the second 69 fails as a duplicate. With a window of 4 after 10, 7 is 3
	// behind and passes, 6 is 4 behind and fails. Going from 5 to 50 moves 45 places, so no old
	// mark survives and 49 is still acceptable.
	const scenario scenarios[] = {
		{"zero is refused", 64, {{0, -EINVAL, false}, {1, 0, true}, {0, -EINVAL, false}}},
		{"a window above 32 acts as 32",
		 64,
		 {{100, 0, true}, {69, 0, true}, {68, -EINVAL, false}, {69, -EINVAL, false}, {101, 0, true}}},
		{"a small window", 4, {{10, 0, true}, {7, 0, true}, {6, -EINVAL, false}, {7, -EINVAL, false}, {8, 0, true}}},
		{"a jump past the window clears it", 32, {{5, 0, true}, {50, 0, true}, {5, -EINVAL, false}, {49, 0, true}}},
	};
	for (const scenario &s : scenarios) {
		SCOPED_TRACE(s.what);
		xfrm_state *x = valid_esp(1);
		x->props.replay_window = s.window;
		for (const step &st : s.steps) {
			SCOPED_TRACE(st.seq);
			EXPECT_EQ(xfrm_replay_check(x, nullptr, htonl(st.seq)), st.check);
			if (st.check == 0 && st.advance)
				xfrm_replay_advance(x, htonl(st.seq));
		}
		// The state was never added, so nothing else will mark it dead before its last reference
		// goes.
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
}

// The window is checked and advanced with the state unlocked between: a packet in flight may
// be advanced after a later one has moved the window past it.
TEST_F(States, AnAdvanceThatFellOutOfTheWindowMarksNoOtherNumber)
{
	xfrm_state *x = valid_esp(1);
	x->props.replay_window = 32;
	ASSERT_EQ(xfrm_replay_check(x, nullptr, htonl(50)), 0);
	xfrm_replay_advance(x, htonl(50));
	ASSERT_EQ(xfrm_replay_check(x, nullptr, htonl(40)), 0);  // in flight
	ASSERT_EQ(xfrm_replay_check(x, nullptr, htonl(90)), 0);
	xfrm_replay_advance(x, htonl(90));
	xfrm_replay_advance(x, htonl(40));  // now 50 behind
	// Marking 40 would need a shift by 50 in a 32-bit map. Where the processor takes shift counts
	// modulo 32, that becomes 18 and would mark 90 - 18 = 72 as received. 71 and 89 check that
	// other places in the window stay clear too.
	for (u32 seq : {72u, 71u, 89u})
		EXPECT_EQ(xfrm_replay_check(x, nullptr, htonl(seq)), 0) << seq << " was never received";
	EXPECT_EQ(xfrm_replay_check(x, nullptr, htonl(90)), -EINVAL);
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

TEST_F(States, OutputLookupAcquiresOnceAndHonoursSpiClashes)
{
	xfrm_policy *pol = policy_for_find();
	flowi fl = flow4(0x0a000001, 0x0a000002);
	xfrm_address_t d = v4(0x0a000001), s = v4(0x0a000002);
	// The template's addresses stay zero, so the temporary selector fills the acquire's addresses
	// from the lookup's.
	xfrm_tmpl t{};
	t.id.proto = 50;
	t.reqid = 1;
	int err = 0;

	EXPECT_EQ(xfrm_state_find(&d, &s, &fl, &t, pol, &err, 2), nullptr);
	EXPECT_EQ(err, -ESRCH) << "no key manager takes the acquire";
	// The state made for the failed acquire must not remain in the database.
	EXPECT_EQ(ns.xfrm.state_num, 0u);

	xfrm_register_km(&accepting_km);
	xfrm_state *larval = xfrm_state_find(&d, &s, &fl, &t, pol, &err, 2);
	ASSERT_NE(larval, nullptr);
	EXPECT_EQ(larval->km.state, XFRM_STATE_ACQ);
	// The 30 seconds are the sysctl_acq_expires that XfrmWorld sets.
	EXPECT_EQ(larval->lft.hard_add_expires_seconds, 30u);
	EXPECT_EQ(xfrm_state_find(&d, &s, &fl, &t, pol, &err, 2), nullptr);
	EXPECT_EQ(err, -EAGAIN) << "an acquire in progress";
	EXPECT_EQ(acquires, 1);

	// A template naming an SPI that another state holds gets no second state.
	xfrm_state *holder = valid_esp(0x1234, 0x0a000001, 0x0a0000ff);
	// Holder differs from the template in source and request, so it can't serve the flow; only its
	// destination, SPI and protocol clash.
	holder->props.reqid = 9;
	ASSERT_EQ(xfrm_state_add(holder), 0);
	xfrm_tmpl named = t;
	// Request 2 keeps the lookup from meeting the pending acquire of request 1, which would answer
	// -EAGAIN before the SPI is considered.
	named.reqid = 2;
	named.id.spi = htonl(0x1234);
	EXPECT_EQ(xfrm_state_find(&d, &s, &fl, &named, pol, &err, 2), nullptr);
	EXPECT_EQ(err, -EEXIST);

	// The real state replaces the acquire and is what the next lookup finds.
	xfrm_state *real = valid_esp(0x99);
	ASSERT_EQ(xfrm_state_add(real), 0);
	EXPECT_EQ(larval->km.state, XFRM_STATE_DEAD);
	// The reference from the lookup kept the replaced acquire readable for the check above.
	xfrm_state_put(larval);
	xfrm_state *found = xfrm_state_find(&d, &s, &fl, &t, pol, &err, 2);
	EXPECT_EQ(found, real);
	EXPECT_EQ(err, 0);
	if (found)
		xfrm_state_put(found);
	xfrm_state *twin = valid_esp(0x99);
	// Same destination, SPI and protocol as the state already added. The refused twin still
	// belongs to the test, which disposes of it.
	EXPECT_EQ(xfrm_state_add(twin), -EEXIST);
	twin->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(twin);
	xfrm_pol_put(pol);
}

// The wildcard-source chain is searched whenever the exact one offers nothing usable: an
// acquire in progress there does not hide a state that serves the flow.
TEST_F(States, AWildcardSourceStateServesBesideAnAcquireInProgress)
{
	xfrm_policy *pol = policy_for_find();
	flowi fl = flow4(0x0a000001, 0x0a000002);
	xfrm_address_t d = v4(0x0a000001), s = v4(0x0a000002);
	xfrm_tmpl t{};
	t.id.proto = 50;
	t.reqid = 1;
	int err = 0;
	xfrm_register_km(&accepting_km);
	xfrm_state *larval = xfrm_state_find(&d, &s, &fl, &t, pol, &err, 2);
	ASSERT_NE(larval, nullptr);
	ASSERT_EQ(larval->km.state, XFRM_STATE_ACQ);

	// A zero source address is the wildcard, so this state is chained apart from the acquire,
	// whose source is 10.0.0.2.
	xfrm_state *any_source = valid_esp(0x77, 0x0a000001, 0);
	ASSERT_EQ(xfrm_state_add(any_source), 0);
	EXPECT_EQ(larval->km.state, XFRM_STATE_ACQ) << "not the acquire's own state";
	xfrm_state *found = xfrm_state_find(&d, &s, &fl, &t, pol, &err, 2);
	EXPECT_EQ(found, any_source);
	EXPECT_EQ(err, 0);
	if (found)
		xfrm_state_put(found);
	xfrm_state_put(larval);
	xfrm_pol_put(pol);
}

// An addition that names an acquire by its number replaces that acquire, whatever its request;
// a number whose acquire is for another destination falls back to the address match.
TEST_F(States, AnAdditionCarryingAnAcquireNumberRemovesThatAcquire)
{
	xfrm_address_t d = v4(0x0a000001), s = v4(0x0a000002), elsewhere = v4(0x0a0000aa);
	xfrm_state *numbered = xfrm_find_acq(&ns, XFRM_MODE_TRANSPORT, 7, 50, &d, &s, 1, 2);
	xfrm_state *far = xfrm_find_acq(&ns, XFRM_MODE_TRANSPORT, 1, 50, &elsewhere, &s, 1, 2);
	xfrm_state *by_address = xfrm_find_acq(&ns, XFRM_MODE_TRANSPORT, 1, 50, &d, &s, 1, 2);
	ASSERT_TRUE(numbered && far && by_address);
	// Only two of the three acquires get a number here, so by_address can go only through the
	// address match.
	numbered->km.seq = xfrm_get_acqseq();
	far->km.seq = xfrm_get_acqseq();

	xfrm_state *real = valid_esp(0x41);  // request 1: not the numbered acquire's
	real->km.seq = numbered->km.seq;
	ASSERT_EQ(xfrm_state_add(real), 0);
	EXPECT_EQ(numbered->km.state, XFRM_STATE_DEAD);
	// It matches the new state's addresses and request, yet survives: a match by number takes
	// precedence, and one addition removes one acquire.
	EXPECT_EQ(by_address->km.state, XFRM_STATE_ACQ);

	xfrm_state *second = valid_esp(0x42);
	second->km.seq = far->km.seq;
	ASSERT_EQ(xfrm_state_add(second), 0);
	EXPECT_EQ(far->km.state, XFRM_STATE_ACQ) << "an acquire for another destination stays";
	EXPECT_EQ(by_address->km.state, XFRM_STATE_DEAD);
	// The two added states and the acquire for the other destination.
	EXPECT_EQ(ns.xfrm.state_num, 3u);
	for (xfrm_state *x : {numbered, far, by_address})
		xfrm_state_put(x);
}

// Eight states on one chain double the tables; each is found again by SPI and by address.
TEST_F(States, TablesGrowAndEveryStateIsStillFound)
{
	std::vector<xfrm_state *> added;
	for (u32 i = 0; i < 9; i++) {
		xfrm_state *x = valid_esp(0x100 + i);
		// The ninth state shares its addresses with the other eight and differs in protocol, so
		// the address lookup below must tell them apart by protocol.
		x->id.proto = i == 8 ? 51 : 50;
		ASSERT_EQ(xfrm_state_add(x), 0);
		// The tables are resized by a work item; without waiting for it the mask could be read too
		// early.
		flush_work(&ns.xfrm.state_hash_work);
		// The mask is the bucket count less one: eight buckets serve the first seven states, the
		// eighth state brings sixteen, and the ninth leaves them so.
		EXPECT_EQ(ns.xfrm.state_hmask, i < 7 ? 7u : 15u) << "after state " << i + 1;
		added.push_back(x);
	}
	for (xfrm_state *x : added) {
		xfrm_state *found = xfrm_state_lookup(&ns, &x->id.daddr, x->id.spi, x->id.proto, 2);
		EXPECT_EQ(found, x) << ntohl(x->id.spi);
		if (found)
			xfrm_state_put(found);
	}
	xfrm_state *ah = xfrm_state_lookup_byaddr(&ns, &added[8]->id.daddr, &added[8]->props.saddr, 51, 2);
	EXPECT_EQ(ah, added[8]);
	if (ah)
		xfrm_state_put(ah);
}

// Zero in fail_at means no failure, which works because the tests use no SPI of zero.
struct state_walk_probe {
	std::vector<u32> seen;
	u32 fail_at = 0;
};

int record_spi(xfrm_state *x, int, void *data)
{
	auto *w = static_cast<state_walk_probe *>(data);
	u32 spi = ntohl(x->id.spi);
	// The failure is cleared as it is reported and the state is not recorded, so a resumed walk
	// visits the same state again and gets past it.
	if (spi == w->fail_at) {
		w->fail_at = 0;
		return -EAGAIN;
	}
	w->seen.push_back(spi);
	return 0;
}

// A walk that fails parks before the failing state and goes on from it, past a state deleted
// meanwhile; the protocol filter is the flush's.
TEST_F(States, WalkResumesAtTheStateThatFailed)
{
	struct xfrm_state_walk walk;
	state_walk_probe probe;
	xfrm_state_walk_init(&walk, 0);
	// A walk that has met no state at all reports -ENOENT rather than success.
	EXPECT_EQ(xfrm_state_walk(&ns, &walk, record_spi, &probe), -ENOENT);
	xfrm_state_walk_done(&walk);

	std::vector<xfrm_state *> states;
	for (u32 spi = 1; spi <= 4; spi++) {
		states.push_back(valid_esp(spi));
		ASSERT_EQ(xfrm_state_add(states.back()), 0);
	}
	xfrm_state *ah = valid_esp(9);
	ah->id.proto = 51;
	ASSERT_EQ(xfrm_state_add(ah), 0);

	xfrm_state_walk_init(&walk, 50);
	probe.fail_at = 3;
	EXPECT_EQ(xfrm_state_walk(&ns, &walk, record_spi, &probe), -EAGAIN);
	EXPECT_EQ(probe.seen, (std::vector<u32>{4}));  // newest first
	// The walker is parked before SPI 3 with 3, 2 and 1 still to come, so the deleted state must
	// drop out without upsetting its position.
	EXPECT_EQ(xfrm_state_delete(states[1]), 0);   // SPI 2, ahead of the walker
	EXPECT_EQ(xfrm_state_walk(&ns, &walk, record_spi, &probe), 0);
	EXPECT_EQ(probe.seen, (std::vector<u32>{4, 3, 1}));
	EXPECT_EQ(xfrm_state_walk(&ns, &walk, record_spi, &probe), 0) << "a finished walker";
	EXPECT_EQ(probe.seen.size(), 3u);
	xfrm_state_walk_done(&walk);

	probe.seen.clear();
	// The wildcard protocol lets in the AH state with SPI 9, which the walk for protocol 50 left
	// out.
	xfrm_state_walk_init(&walk, IPSEC_PROTO_ANY);
	EXPECT_EQ(xfrm_state_walk(&ns, &walk, record_spi, &probe), 0);
	EXPECT_EQ(probe.seen, (std::vector<u32>{9, 4, 3, 1}));
	xfrm_state_walk_done(&walk);
}

TEST_F(States, LarvalStateExpiresThenGoes)
{
	xfrm_address_t d = v4(0x0a000001), s = v4(0x0a000002);
	xfrm_state *x = xfrm_find_acq(&ns, XFRM_MODE_TRANSPORT, 3, 50, &d, &s, 1, 2);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(x->sel.prefixlen_d, 32);
	long now = get_seconds();
	struct moment {
		long age;
		u8 state;
	};
	// The limit is 30 seconds: at 29 the timer changes nothing, at 30 the acquire is only marked
	// expired, and the next firing deletes it.
	const moment moments[] = {{29, XFRM_STATE_ACQ}, {30, XFRM_STATE_EXPIRED}, {32, XFRM_STATE_DEAD}};
	for (const moment &m : moments) {
		SCOPED_TRACE(m.age);
		// The state is made older instead of the clock being moved.
		x->curlft.add_time = now - m.age;
		fire(x);
		EXPECT_EQ(x->km.state, m.state);
	}
	EXPECT_EQ(ns.xfrm.state_num, 0u);
	xfrm_state_put(x);
}

TEST_F(States, UpdateRefusesWhatItCannotChange)
{
	xfrm_state *lone = valid_esp(7);
	EXPECT_EQ(xfrm_state_update(lone), -ESRCH);
	lone->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(lone);

	xfrm_state *tunnel = valid_esp(7);
	ASSERT_EQ(xfrm_state_add(tunnel), 0);
	// Raising the count by hand makes the state look like one that other states use as their
	// tunnel.
	__atomic_add_fetch(&tunnel->tunnel_users.counter, 1, __ATOMIC_SEQ_CST);
	xfrm_state *upd = valid_esp(7);
	EXPECT_EQ(xfrm_state_update(upd), -EEXIST) << "a state used as a tunnel";
	__atomic_sub_fetch(&tunnel->tunnel_users.counter, 1, __ATOMIC_SEQ_CST);

	upd->lft.hard_byte_limit = 1000;
	// The new limit is copied into the existing state; upd itself is not inserted, so the test can
	// use it again and must release it.
	EXPECT_EQ(xfrm_state_update(upd), 0);
	EXPECT_EQ(tunnel->lft.hard_byte_limit, 1000u);

	tunnel->km.state = XFRM_STATE_ERROR;
	EXPECT_EQ(xfrm_state_update(upd), -EINVAL) << "not valid";
	tunnel->km.state = XFRM_STATE_VALID;
	upd->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(upd);
}

TEST_F(States, ByteLimitsWarnOnceThenExpire)
{
	xfrm_state *x = valid_esp(5);
	x->lft.soft_byte_limit = 100;
	x->lft.hard_byte_limit = 200;
	ASSERT_EQ(xfrm_state_add(x), 0);
	struct use {
		u64 bytes;
		int result;
		u8 dying;
		u8 state;
	};
	// Reaching a limit is enough to trigger it: exactly 100 bytes sets dying while the state still
	// serves, and exactly 200 expires it. At 150 dying simply stays set.
	const use uses[] = {
		{50, 0, 0, XFRM_STATE_VALID},
		{100, 0, 1, XFRM_STATE_VALID},
		{150, 0, 1, XFRM_STATE_VALID},
		{200, -EINVAL, 1, XFRM_STATE_EXPIRED},
	};
	for (const use &u : uses) {
		SCOPED_TRACE(u.bytes);
		x->curlft.bytes = u.bytes;
		EXPECT_EQ(xfrm_state_check_expire(x), u.result);
		EXPECT_EQ(x->km.dying, u.dying);
		EXPECT_EQ(x->km.state, u.state);
	}
	// Firing the timer deletes the expired state and drops the database's reference, so the test
	// needs one of its own to look at it afterwards.
	xfrm_state_hold(x);
	fire(x);
	EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	EXPECT_EQ(xfrm_state_lookup(&ns, &x->id.daddr, x->id.spi, 50, 2), nullptr);
	xfrm_state_put(x);
}

TEST_F(States, FlushSkipsTunnelsAndMatchesProtocols)
{
	xfrm_state *esp = valid_esp(1), *ah = valid_esp(2), *tun = valid_esp(3);
	ah->id.proto = 51;
	ASSERT_EQ(xfrm_state_add(esp), 0);
	ASSERT_EQ(xfrm_state_add(ah), 0);
	ASSERT_EQ(xfrm_state_add(tun), 0);
	__atomic_add_fetch(&tun->tunnel_users.counter, 1, __ATOMIC_SEQ_CST);
	xfrm_audit audit = {0, 0, 0};
	xfrm_state_flush(&ns, 51, &audit);
	// Only the AH state matched protocol 51. The flush of all protocols then removes the plain ESP
	// state and leaves the one in use as a tunnel.
	EXPECT_EQ(ns.xfrm.state_num, 2u);
	xfrm_state_flush(&ns, IPSEC_PROTO_ANY, &audit);
	EXPECT_EQ(ns.xfrm.state_num, 1u);
	// The count returns to zero so that teardown can remove this state as well.
	__atomic_sub_fetch(&tun->tunnel_users.counter, 1, __ATOMIC_SEQ_CST);
}

TEST_F(States, SpiAllocationTakesAFreeValueInRange)
{
	xfrm_state *taken = valid_esp(0x200);
	ASSERT_EQ(xfrm_state_add(taken), 0);
	xfrm_address_t d = v4(0x0a000001), s = v4(0x0a000002);
	xfrm_state *acq = xfrm_find_acq(&ns, XFRM_MODE_TRANSPORT, 1, 50, &d, &s, 1, 2);
	ASSERT_NE(acq, nullptr);
	// The range holds a single value, and another state with the same destination and protocol
	// already has it.
	EXPECT_EQ(xfrm_alloc_spi(acq, 0x200, 0x200), -ENOENT);
	ASSERT_EQ(xfrm_alloc_spi(acq, 0x300, 0x3ff), 0);
	u32 spi = ntohl(acq->id.spi);
	EXPECT_TRUE(spi >= 0x300 && spi <= 0x3ff) << spi;
	// The state already has an SPI, so the call succeeds without looking at the new range.
	EXPECT_EQ(xfrm_alloc_spi(acq, 0x500, 0x500), 0) << "an SPI once given stays";
	EXPECT_EQ(ntohl(acq->id.spi), spi);
	// Allocation must also enter the state in the SPI table, or inbound packets could not find it.
	xfrm_state *found = xfrm_state_lookup(&ns, &d, acq->id.spi, 50, 2);
	EXPECT_EQ(found, acq);
	if (found)
		xfrm_state_put(found);
	xfrm_state_put(acq);

	// A range of every 32-bit value still has values to try (drawn as at boot, by a seeded
	// generator).
	random32_init();
	xfrm_address_t d2 = v4(0x0a000003);
	xfrm_state *wide = xfrm_find_acq(&ns, XFRM_MODE_TRANSPORT, 1, 50, &d2, &s, 1, 2);
	ASSERT_NE(wide, nullptr);
	EXPECT_EQ(xfrm_alloc_spi(wide, 0x400, 0x300), -ENOENT) << "bounds upside down hold nothing";
	EXPECT_EQ(wide->id.spi, 0u);
	// The size of this range, 0xffffffff - 0 + 1, wraps to 0 in 32 bits; a count of tries taken
	// from it would allow none.
	EXPECT_EQ(xfrm_alloc_spi(wide, 0, 0xffffffff), 0);
	// Zero lies within the range but stands for no SPI, so it must not be handed out.
	EXPECT_NE(wide->id.spi, 0u);
	xfrm_state_put(wide);
}

}  // namespace
