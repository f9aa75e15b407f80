// IPsec output through IPv4's routes: the bundle the output lookup builds over the route,
// its MTUs kept right when the route's path MTU changes, its collection and replacement, and
// the sequence counter that stops at its last value.
#include "xfrm4_world.h"

namespace {

using namespace xfrm4_world;

class Xfrm4Bundle : public Xfrm4World {
protected:
	void SetUp() override
	{
		Xfrm4World::SetUp();
		set_lo_transforms(true);
	}
};

TEST_F(Xfrm4Bundle, PathMtuChangeReachesEveryEntry)
{
	add_state(OTHER, HOST, 0x401, 1);
	add_state(OTHER, HOST, 0x402, 2);
	add_policy(OTHER, {1, 2});
	dst_entry *bundle = output_route(OTHER);
	ASSERT_NE(bundle, nullptr);
	ASSERT_NE(bundle->xfrm, nullptr);
	ASSERT_NE(bundle->child, nullptr);
	ASSERT_NE(bundle->child->xfrm, nullptr);
	dst_entry *route = bundle->path;
	ASSERT_EQ(bundle->child->child, route);
	const u32 hdr = sizeof(test_hdr);
	const u32 before = mtu_of(route);
	EXPECT_EQ(mtu_of(bundle), before - 2 * hdr);
	EXPECT_EQ(mtu_of(bundle->child), before - hdr);

	// A smaller path MTU learnt for the route.
	route->ops->update_pmtu(route, 1400);
	ASSERT_EQ(mtu_of(route), 1400u);
	dst_entry *again = output_route(OTHER);
	EXPECT_EQ(again, bundle) << "the bundle still serves the flow";
	EXPECT_EQ(mtu_of(bundle), 1400 - 2 * hdr);
	EXPECT_EQ(mtu_of(bundle->child), 1400 - hdr);
	dst_release(again);
	dst_release(bundle);
}

TEST_F(Xfrm4Bundle, SequenceCounterStopsAtItsLastValue)
{
	xfrm_state *x = add_state(OTHER, HOST, 0x501, 1);
	add_policy(OTHER, {1});
	spin_lock_bh(&x->lock);
	x->replay.oseq = 0xFFFFFFFE;
	spin_unlock_bh(&x->lock);
	dst_entry *bundle = output_route(OTHER);
	ASSERT_NE(bundle, nullptr);
	ASSERT_EQ(bundle->xfrm, x);
	const std::vector<u8> data = {'o', 'u', 't'};
	struct send_case {
		const char *what;
		int result;
	} cases[] = {
		{"the last sequence number", 0},
		{"past it", -EOVERFLOW},
		{"past it again", -EOVERFLOW},
	};
	for (const send_case &c : cases) {
		SCOPED_TRACE(c.what);
		sk_buff *skb = ip_packet(HOST, OTHER, INNER, data);
		skb_dst_set(skb, dst_clone(bundle));
		EXPECT_EQ(dst_output(skb), c.result);
		EXPECT_EQ(x->replay.oseq, 0xFFFFFFFFu);
	}
	EXPECT_EQ(sequences_sent, std::vector<u32>{0xFFFFFFFF});
	// lo brought the one packet back to this host through the same state.
	ASSERT_EQ(arrived.size(), 1u);
	EXPECT_EQ(arrived[0].payload, data);
	dst_release(bundle);
}

const __be32 THIRD = ip(127, 0, 0, 3);

int bundle_entries(const dst_entry *bundle)
{
	return __atomic_load_n(&bundle->ops->entries.counter, __ATOMIC_SEQ_CST);
}

// Past the family's threshold a new bundle first frees the cached ones nobody holds.
TEST_F(Xfrm4Bundle, NewBundlePastTheThresholdFreesUnusedOnes)
{
	add_state(OTHER, HOST, 0x601, 1);
	add_state(OTHER, HOST, 0x602, 2);
	add_state(PEER, HOST, 0x603, 3);
	add_state(THIRD, HOST, 0x604, 4);
	add_policy(OTHER, {1, 2});
	add_policy(PEER, {3});
	add_policy(THIRD, {4});
	dst_entry *held = output_route(OTHER);
	ASSERT_NE(held, nullptr);
	ASSERT_NE(held->xfrm, nullptr);
	dst_ops *ops = held->ops;
	const u32 thresh = ops->gc_thresh;
	// Two entries or more, so collecting never leaves more than twice the threshold.
	const int built = bundle_entries(held);
	ops->gc_thresh = (u32)built - 1;
	dst_entry *other = output_route(PEER);
	ops->gc_thresh = thresh;
	ASSERT_NE(other, nullptr);
	ASSERT_NE(other->xfrm, nullptr);
	EXPECT_EQ(bundle_entries(other), built + 1) << "a bundle still held is kept";

	dst_release(held);
	ops->gc_thresh = (u32)built;
	dst_entry *third = output_route(THIRD);
	ops->gc_thresh = thresh;
	ASSERT_NE(third, nullptr);
	ASSERT_NE(third->xfrm, nullptr);
	EXPECT_EQ(bundle_entries(third), built) << "the released bundle's two entries were freed";
	dst_release(third);
	dst_release(other);
}

// A bundle whose state died fails its check and is not handed out again; the next lookup
// builds a new one over the state that replaced it.
TEST_F(Xfrm4Bundle, ABundleOverADeadStateIsReplaced)
{
	xfrm_state *old_state = add_state(OTHER, HOST, 0x701, 1);
	add_policy(OTHER, {1});
	dst_entry *old = output_route(OTHER);
	ASSERT_NE(old, nullptr);
	ASSERT_EQ(old->xfrm, old_state);
	EXPECT_EQ(old->ops->check(old, 0), old);
	ASSERT_EQ(xfrm_state_delete(old_state), 0);
	EXPECT_EQ(old->ops->check(old, 0), nullptr);
	xfrm_state *new_state = add_state(OTHER, HOST, 0x702, 1);
	dst_entry *fresh = output_route(OTHER);
	ASSERT_NE(fresh, nullptr);
	EXPECT_NE(fresh, old);
	EXPECT_EQ(fresh->xfrm, new_state);
	dst_release(fresh);
	dst_release(old);
}

// A device going down takes the bundles that went stale with it off their policies.
TEST_F(Xfrm4Bundle, DeviceDownFreesStaleBundles)
{
	add_state(OTHER, HOST, 0x801, 1);
	add_policy(OTHER, {1});
	dst_entry *bundle = output_route(OTHER);
	ASSERT_NE(bundle, nullptr);
	ASSERT_NE(bundle->xfrm, nullptr);
	dst_ops *ops = bundle->ops;
	const int built = bundle_entries(bundle);
	dst_release(bundle);
	ASSERT_EQ(dev_change_flags(lo, lo->flags & ~IFF_UP), 0);
	const int after = __atomic_load_n(&ops->entries.counter, __ATOMIC_SEQ_CST);
	ASSERT_EQ(dev_change_flags(lo, lo->flags | IFF_UP), 0);
	EXPECT_EQ(after, built - 1);
}

}  // namespace
