// The policy database through its own calls: chain order and replacement, index numbers,
// table growth, walks that resume, flushes that spare socket policies, and lifetimes.
#include <vector>

#include <quorv/errno.h>
#include <quorv/sock.h>
#include <quorv/timekeeping.h>

#include "xfrm_world.h"

namespace {

// File-wide because the manager's callbacks get no context argument; the lifetime test empties it
// before use.
struct expiry_log {
	std::vector<std::pair<int, int>> events;  // (direction, hard)
} km_log;

int no_acquire(xfrm_state *, xfrm_tmpl *, xfrm_policy *, int) { return -EINVAL; }
// Records policy expiries and ignores other events. The event's data is 0 for a soft limit and 1
// for a hard one.
int log_policy_event(xfrm_policy *, int dir, km_event *c)
{
	if (c->event == XFRM_MSG_POLEXPIRE)
		km_log.events.push_back({dir, static_cast<int>(c->data)});
	return 0;
}

// Registered by the lifetime test alone, though the fixture's TearDown drops it after every test.
xfrm_mgr logging_km = {
	.list = {},
	.id = "test",
	.notify = nullptr,
	.acquire = no_acquire,
	.compile_policy = no_compile,
	.new_mapping = nullptr,
	.notify_policy = log_policy_event,
	.report = nullptr,
	.migrate = nullptr,
};

class Policies : public XfrmWorld {
protected:
	// Returns an unlinked policy that carries the caller's reference. Pass it to insert() to give
	// that reference up, or to xfrm_policy_insert directly when the test goes on using the
	// pointer.
	xfrm_policy *make(const xfrm_selector &sel, u32 priority, u8 type = XFRM_POLICY_TYPE_MAIN)
	{
		xfrm_policy *p = xfrm_policy_alloc(&ns, GFP_KERNEL);
		p->selector = sel;
		p->family = sel.family;
		p->priority = priority;
		p->type = type;
		return p;
	}

	// Inserts and drops the caller's reference: the table's is the one left.
	int insert(int dir, xfrm_policy *p, int excl = 0)
	{
		int err = xfrm_policy_insert(dir, p, excl);
		if (err) {
			// A refused policy was never linked, so no unlinking has marked it dead. Its
			// destruction expects the mark, and the put below drops the last reference.
			p->walk.dead = 1;
		}
		xfrm_pol_put(p);
		return err;
	}

	// Lists the priorities in chain order, which is the order in which a lookup tries the
	// policies.
	std::vector<u32> chain_priorities(hlist_head *chain)
	{
		std::vector<u32> out;
		for (hlist_node *n = chain->first; n; n = n->next)
			out.push_back(container_of(n, xfrm_policy, bydst)->priority);
		return out;
	}

	std::vector<__be16> chain_ports(hlist_head *chain)
	{
		std::vector<__be16> out;
		for (hlist_node *n = chain->first; n; n = n->next)
			out.push_back(container_of(n, xfrm_policy, bydst)->selector.dport);
		return out;
	}

	// A 24-bit destination prefix is not a full host address, so these policies go to the
	// direction's inexact chain and not to a hash bucket. The port keeps their selectors apart.
	static xfrm_selector subnet_port(u16 port)
	{
		xfrm_selector sel = host_pair(0x0a000000, 0x0a000100);
		sel.prefixlen_d = 24;
		sel.dport = htons(port);
		sel.dport_mask = 0xffff;
		return sel;
	}

	void TearDown() override
	{
		drop_key_manager(&logging_km);
		XfrmWorld::TearDown();
	}
};

TEST_F(Policies, ChainOrderFollowsPriorityThenInsertion)
{
	struct step {
		u16 port;
		u32 priority;
	};
	// Equal priorities keep insertion order; a lower value goes ahead of all higher ones.
	const step steps[] = {{1, 10}, {2, 5}, {3, 10}, {4, 1}, {5, 5}};
	// Port 2 goes ahead of port 1, port 3 behind it, port 4 to the front, and port 5 behind port 2
	// but ahead of port 1. That gives 4, 2, 5, 1, 3.
	for (const step &s : steps)
		ASSERT_EQ(insert(XFRM_POLICY_OUT, make(subnet_port(s.port), s.priority)), 0);
	hlist_head *inexact = &ns.xfrm.policy_inexact[XFRM_POLICY_OUT];
	EXPECT_EQ(chain_priorities(inexact), (std::vector<u32>{1, 5, 5, 10, 10}));
	EXPECT_EQ(chain_ports(inexact), (std::vector<__be16>{htons(4), htons(2), htons(5), htons(1), htons(3)}));
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_OUT], 5u);
}

TEST_F(Policies, SameSelectorReplacesKeepingIndexUnlessExclusive)
{
	struct replacement {
		const char *what;
		u32 first_priority, second_priority;
	};
	const replacement cases[] = {
		{"same priority", 7, 7},
		{"new one preferred", 7, 3},
		{"new one less preferred", 3, 7},
	};
	for (const replacement &c : cases) {
		SCOPED_TRACE(c.what);
		xfrm_selector sel = host_pair(0x0a000001, 0x0a000002);
		ASSERT_EQ(insert(XFRM_POLICY_IN, make(sel, c.first_priority)), 0);
		// Another protocol makes this a different selector, so it must survive the replacement.
		// Its priority 5 lies between 3 and 7, so in the last two cases the new policy belongs on
		// the other side of it from the old one.
		xfrm_policy *other = make(host_pair(0x0a000001, 0x0a000002), 5);
		other->selector.proto = 6;
		ASSERT_EQ(insert(XFRM_POLICY_IN, other), 0);
		int err;
		xfrm_policy *first = xfrm_policy_bysel_ctx(&ns, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_IN, &sel, nullptr, 0, &err);
		ASSERT_NE(first, nullptr);
		// Keep the number and not the policy, since the replacement below unlinks the policy.
		u32 index = first->index;
		xfrm_pol_put(first);

		// The exclusive attempt comes first and must change nothing; the same insertion without
		// the flag then replaces the policy.
		EXPECT_EQ(insert(XFRM_POLICY_IN, make(sel, c.second_priority), 1), -EEXIST);
		ASSERT_EQ(insert(XFRM_POLICY_IN, make(sel, c.second_priority)), 0);
		EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_IN], 2u);
		xfrm_policy *now = xfrm_policy_bysel_ctx(&ns, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_IN, &sel, nullptr, 0, &err);
		ASSERT_NE(now, nullptr);
		// The replacement inherits the index, so a number handed out earlier still names the
		// policy for this selector.
		EXPECT_EQ(now->index, index);
		EXPECT_EQ(now->priority, c.second_priority);
		xfrm_pol_put(now);

		// A sub-policy of the same selector is another policy.
		EXPECT_EQ(insert(XFRM_POLICY_IN, make(sel, 1, XFRM_POLICY_TYPE_SUB), 1), 0);
		EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_IN], 3u);
		xfrm_audit audit = {0, 0, 0};
		// A flush covers one type, so both are needed to start the next case with an empty table.
		xfrm_policy_flush(&ns, XFRM_POLICY_TYPE_MAIN, &audit);
		xfrm_policy_flush(&ns, XFRM_POLICY_TYPE_SUB, &audit);
		xfrm_policy_gc_flush();
		EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_IN], 0u);
	}
}

TEST_F(Policies, IndexCarriesTheDirectionAndIsNeverZero)
{
	for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
		for (u16 port = 1; port <= 3; port++) {
			xfrm_policy *p = make(subnet_port(port), 0);
			ASSERT_EQ(xfrm_policy_insert(dir, p, 0), 0);
			// The low three bits hold the direction. In direction 0 they are all zero, so the
			// remaining bits must be nonzero for the index to differ from 0.
			EXPECT_EQ(p->index & 7, static_cast<u32>(dir));
			EXPECT_NE(p->index, 0u);
			int err;
			for (int other = 0; other < XFRM_POLICY_MAX; other++) {
				// The same index is tried in every direction and may be found in its own alone. A
				// successful lookup returns a reference that has to be put.
				xfrm_policy *found = xfrm_policy_byid(&ns, XFRM_POLICY_TYPE_MAIN, other, p->index, 0, &err);
				if (other == dir) {
					EXPECT_EQ(found, p);
					EXPECT_EQ(err, 0);
					xfrm_pol_put(found);
				} else {
					EXPECT_EQ(found, nullptr);
					EXPECT_EQ(err, -ENOENT);
				}
			}
			xfrm_pol_put(p);
		}
	}
	// Deleting by index takes the policy out of its direction.
	xfrm_policy *any = container_of(ns.xfrm.policy_inexact[XFRM_POLICY_FWD].first, xfrm_policy, bydst);
	int err;
	// The 1 asks for deletion: the policy is unlinked and returned with a reference for the
	// caller.
	xfrm_policy *gone = xfrm_policy_byid(&ns, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_FWD, any->index, 1, &err);
	ASSERT_EQ(gone, any);
	xfrm_pol_put(gone);
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_FWD], 2u);
	EXPECT_EQ(xfrm_policy_delete(gone, XFRM_POLICY_FWD), -ENOENT);
}

TEST_F(Policies, EighthPolicyGrowsTheTableKeepingChainOrder)
{
	// One address pair, eight ports: one chain, whatever the bucket count.
	const u32 priorities[] = {4, 2, 9, 2, 7, 1, 4, 3};
	xfrm_selector sel = host_pair(0x0a000001, 0x0a000002);
	for (unsigned int i = 0; i < 8; i++) {
		// A new port is enough to make a new policy; with an unchanged selector each insertion
		// would replace the one before.
		sel.dport = htons(100 + i);
		ASSERT_EQ(insert(XFRM_POLICY_OUT, make(sel, priorities[i])), 0);
		// Growth happens in a work item, so wait for it before reading the mask. The table starts
		// with 8 buckets, mask 7, and grows once the count exceeds the mask: 7 policies leave it
		// alone, the eighth takes it to 16 buckets, mask 15.
		flush_work(&ns.xfrm.policy_hash_work);
		EXPECT_EQ(ns.xfrm.policy_bydst[XFRM_POLICY_OUT].hmask, i < 7 ? 7u : 15u) << "after policy " << i + 1;
	}
	// The destination tables grow separately for each direction, so the inbound one keeps its
	// size. The index table serves all directions and has grown with the total of 8.
	EXPECT_EQ(ns.xfrm.policy_bydst[XFRM_POLICY_IN].hmask, 7u);
	EXPECT_EQ(ns.xfrm.policy_idx_hmask, 15u);
	// Fetched after the growth, because the growth replaces the bucket array and a chain head
	// taken earlier would be stale.
	hlist_head *chain = policy_hash_bysel(&ns, &sel, 2, XFRM_POLICY_OUT);
	// Moving the chain to the new table must keep its order, also among equals. The two 2s came
	// with ports 101 and 103, and 101 has to stay ahead, at position 1 behind the single 1.
	EXPECT_EQ(chain_priorities(chain), (std::vector<u32>{1, 2, 2, 3, 4, 4, 7, 9}));
	EXPECT_EQ(chain_ports(chain)[1], htons(101));  // the first of the two 2s
	// Every policy is still found by its index after the index table grew.
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *p = container_of(n, xfrm_policy, bydst);
		int err;
		xfrm_policy *found = xfrm_policy_byid(&ns, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, p->index, 0, &err);
		EXPECT_EQ(found, p);
		if (found)
			xfrm_pol_put(found);
	}
}

// Ports seen by a walk, and the port at which the callback fails once; 0 stands for no failure, as
// the ports used start at 1.
struct walk_probe {
	std::vector<u16> seen;
	u16 fail_at = 0;
};

// The failure comes before the port is recorded and clears itself, so a resumed walk records that
// port exactly once.
int record_port(xfrm_policy *p, int, int, void *data)
{
	auto *w = static_cast<walk_probe *>(data);
	u16 port = ntohs(p->selector.dport);
	if (port == w->fail_at) {
		w->fail_at = 0;
		return -EAGAIN;
	}
	w->seen.push_back(port);
	return 0;
}

TEST_F(Policies, WalkResumesAtThePolicyThatFailed)
{
	struct xfrm_policy_walk walk;
	walk_probe probe;
	EXPECT_EQ(xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_ANY), 0);
	EXPECT_EQ(xfrm_policy_walk(&ns, &walk, record_port, &probe), -ENOENT);
	xfrm_policy_walk_done(&walk);

	for (u16 port = 1; port <= 4; port++)
		ASSERT_EQ(insert(XFRM_POLICY_OUT, make(subnet_port(port), port)), 0);
	// A sub-policy that a walk over the main type has to skip: port 9 never shows up in the lists
	// below.
	ASSERT_EQ(insert(XFRM_POLICY_OUT, make(subnet_port(9), 9, XFRM_POLICY_TYPE_SUB)), 0);

	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_MAIN);
	// The first call records 4 and 3 and stops at 2. The walker keeps its place there, so the
	// second call starts with 2 itself and then reaches 1.
	probe.fail_at = 2;
	EXPECT_EQ(xfrm_policy_walk(&ns, &walk, record_port, &probe), -EAGAIN);
	EXPECT_EQ(probe.seen, (std::vector<u16>{4, 3}));  // newest first
	EXPECT_EQ(xfrm_policy_walk(&ns, &walk, record_port, &probe), 0);
	EXPECT_EQ(probe.seen, (std::vector<u16>{4, 3, 2, 1}));
	EXPECT_EQ(xfrm_policy_walk(&ns, &walk, record_port, &probe), 0) << "a finished walker";
	EXPECT_EQ(probe.seen.size(), 4u);
	xfrm_policy_walk_done(&walk);

	xfrm_policy_walk_init(&walk, 7);
	EXPECT_EQ(xfrm_policy_walk(&ns, &walk, record_port, &probe), -EINVAL);
}

TEST_F(Policies, FlushSparesSocketPolicies)
{
	sock sk{};
	xfrm_policy *sp = make(subnet_port(80), 0);
	ASSERT_EQ(xfrm_sk_policy_insert(&sk, 1, sp), 0);
	xfrm_pol_put(sp);  // the compile reference
	// Socket policies are numbered in directions after the three ordinary ones: slot 1 becomes 3 +
	// 1 = 4, which is also the counter read below.
	EXPECT_EQ(sp->index & 7, 4u);
	EXPECT_EQ(xfrm_sk_policy_insert(&sk, 0, make(subnet_port(81), 0, XFRM_POLICY_TYPE_SUB)), -EINVAL);
	// The same selector as the socket's policy, so the flush tells the two apart by direction
	// alone.
	ASSERT_EQ(insert(XFRM_POLICY_OUT, make(subnet_port(80), 0)), 0);

	xfrm_audit audit = {0, 0, 0};
	xfrm_policy_flush(&ns, XFRM_POLICY_TYPE_MAIN, &audit);
	xfrm_policy_gc_flush();
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_OUT], 0u);
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_MAX + 1], 1u);
	EXPECT_EQ(sk.sk_policy[1], sp);

	// A clone gets its own copy with the same index; releasing both sockets empties the slots.
	sock clone{};
	// A copied socket starts out sharing the original's pointer; the clone call replaces it with a
	// copy of its own.
	clone.sk_policy[1] = sk.sk_policy[1];
	ASSERT_EQ(__xfrm_sk_clone_policy(&clone), 0);
	ASSERT_NE(clone.sk_policy[1], sp);
	EXPECT_EQ(static_cast<xfrm_policy *>(clone.sk_policy[1])->index, sp->index);
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_MAX + 1], 2u);
	xfrm_sk_free_policy(&clone);
	xfrm_sk_free_policy(&sk);
	xfrm_policy_gc_flush();
	EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_MAX + 1], 0u);
}

TEST_F(Policies, SoftLimitWarnsUntilTheHardLimitDeletes)
{
	km_log = {};
	xfrm_register_km(&logging_km);
	// Inserted without the helper in order to keep a reference: the policy is still read after the
	// hard limit has unlinked it.
	xfrm_policy *p = make(subnet_port(22), 0);
	p->lft.soft_add_expires_seconds = 10;
	p->lft.hard_add_expires_seconds = 100;
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
	// Ages are produced by moving add_time back from this one reading, so the test never waits for
	// the clock.
	long now = get_seconds();
	struct moment {
		long age;
		std::vector<std::pair<int, int>> events;
		bool linked;
	};
	// The log is never cleared between rows, so each row lists all events so far. Age 5 is under
	// both limits, 10 reaches the soft one, 40 warns again, and 100 reaches the hard one and
	// unlinks the policy.
	const moment moments[] = {
		{5, {}, true},
		{10, {{XFRM_POLICY_OUT, 0}}, true},
		{40, {{XFRM_POLICY_OUT, 0}, {XFRM_POLICY_OUT, 0}}, true},
		{100, {{XFRM_POLICY_OUT, 0}, {XFRM_POLICY_OUT, 0}, {XFRM_POLICY_OUT, 1}}, false},
	};
	for (const moment &m : moments) {
		SCOPED_TRACE(m.age);
		p->curlft.add_time = now - m.age;
		// The handler drops the reference that belongs to an armed timer. Cancelling a pending
		// timer leaves that reference for the direct call below; without a pending timer there is
		// none to drop, so one is taken.
		if (timer_pending(&p->timer))
			del_timer(&p->timer);
		else
			xfrm_pol_hold(p);  // the reference the handler drops
		p->timer.function(p->timer.data);
		EXPECT_EQ(km_log.events, m.events);
		EXPECT_EQ(ns.xfrm.policy_count[XFRM_POLICY_OUT], m.linked ? 1u : 0u);
	}
	xfrm_pol_put(p);
}

}  // namespace
