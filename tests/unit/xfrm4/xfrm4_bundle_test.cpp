// IPsec output through IPv4's routes: the bundle the output lookup builds over the route,
// its MTUs kept right when the route's path MTU changes, and the sequence counter that stops
// at its last value.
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

}  // namespace
