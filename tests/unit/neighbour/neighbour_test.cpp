// Neighbour entries of a table of the test's own on a test device: the state machine driven by
// a fake clock, resolution queueing, probe counts, collection, hash growth and proxy delays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "parked_work_host.h"

#include <quorv/dst.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/jiffies.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "neigh_world.h"

namespace {

class NeighTest : public NeighWorld {};

TEST_F(NeighTest, ResolutionQueuesThreeAndFailsAfterTheMulticastRound)
{
	neighbour *n = create(0x0a000002);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(n->nud_state, NUD_NONE);

	std::vector<sk_buff *> sent;
	for (int i = 0; i < 4; i++) {
		sk_buff *skb = packet(i);
		sent.push_back(skb);
		EXPECT_EQ(neigh_event_send(n, skb), 1);
	}
	// The fourth pushed out the oldest.
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 3u);
	EXPECT_EQ(skb_peek(&n->arp_queue), sent[1]);
	EXPECT_EQ(stat().unres_discards, 1u);
	// The multicast round counts on from the unicast probes: 3 + 0 + 3 allows three solicits.
	EXPECT_EQ(n->probes.counter, 3);

	for (int round = 0; round < 10 && n->nud_state == NUD_INCOMPLETE; round++)
		fire_state_timer(n);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_EQ(solicits, 3);
	EXPECT_EQ(errors_reported, 3);  // every queued packet reported undeliverable
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
	EXPECT_EQ(stat().res_failed, 1u);
	EXPECT_FALSE(timer_pending(&n->timer));
	neigh_release(n);
}

TEST_F(NeighTest, TimersNeverFireSoonerThanHalfASecond)
{
	neighbour *n = create(0x0a000003);
	neigh_event_send(n, nullptr);
	EXPECT_EQ(n->timer.expires, jiffies + 1);
	advance(1);
	fire_state_timer(n);
	// retrans_time is 1 s; shorten it: the timer still waits 125 ticks.
	tbl.parms.retrans_time = 10;
	unsigned long now = jiffies;
	advance(250);
	fire_state_timer(n);
	EXPECT_EQ(n->timer.expires, now + 250 + HZ / 2);
	neigh_release(n);
}

TEST_F(NeighTest, WithoutMulticastOrApplicationProbesAPacketIsFreedAtOnce)
{
	tbl.parms.mcast_probes = 0;
	tbl.parms.app_probes = 0;
	neighbour *n = create(0x0a000004);
	EXPECT_EQ(neigh_event_send(n, packet(0)), 1);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
	EXPECT_FALSE(timer_pending(&n->timer));
	neigh_release(n);
}

TEST_F(NeighTest, AReachableEntryAgesThroughDelayIntoProbeAndUnicastProbes)
{
	neighbour *n = create(0x0a000005);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE), 0);
	EXPECT_EQ(n->output, test_neigh_ops.connected_output);
	// Used lately when the confirmation runs out: DELAY, then PROBE.
	advance((unsigned long)n->parms->reachable_time + 1);
	n->used = jiffies;
	fire_state_timer(n);
	EXPECT_EQ(n->nud_state, NUD_DELAY);
	EXPECT_EQ(n->output, test_neigh_ops.output);
	advance((unsigned long)tbl.parms.delay_probe_time + 1);
	int before = solicits;
	fire_state_timer(n);
	EXPECT_EQ(n->nud_state, NUD_PROBE);
	for (int round = 0; round < 10 && n->nud_state == NUD_PROBE; round++)
		fire_state_timer(n);
	// PROBE starts its count at 0 and sends ucast_probes solicitations.
	EXPECT_EQ(solicits - before, 3);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	neigh_release(n);
}

TEST_F(NeighTest, UpdatesFollowTheOverrideRules)
{
	neighbour *n = create(0x0a000006);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE), 0);
	struct {
		const u8 *addr;
		u8 state;
		u32 flags;
		int result;
		u8 state_after;
		const u8 *addr_after;
	} cases[] = {
		// The same address to STALE keeps a REACHABLE entry REACHABLE.
		{mac_a, NUD_STALE, 0, 0, NUD_REACHABLE, mac_a},
		// A different address without override changes nothing.
		{mac_b, NUD_STALE, 0, 0, NUD_REACHABLE, mac_a},
		// Weak override on a connected entry keeps the address and makes it STALE.
		{mac_b, NUD_REACHABLE, NEIGH_UPDATE_F_WEAK_OVERRIDE, 0, NUD_STALE, mac_a},
		// Override takes the new address.
		{mac_b, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE, 0, NUD_STALE, mac_b},
		// Administratively fixed.
		{mac_a, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0, NUD_PERMANENT, mac_a},
		// Without the administrative flag a PERMANENT entry is refused.
		{mac_b, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE, -EPERM, NUD_PERMANENT, mac_a},
	};
	for (auto &c : cases) {
		EXPECT_EQ(neigh_update(n, c.addr, c.state, c.flags), c.result);
		EXPECT_EQ(n->nud_state, c.state_after);
		EXPECT_EQ(memcmp(n->ha, c.addr_after, 6), 0);
	}
	neigh_release(n);
}

TEST_F(NeighTest, ResolvingSendsTheQueueInOrder)
{
	neighbour *n = create(0x0a000007);
	sk_buff *a = packet(1), *b = packet(2);
	neigh_event_send(n, a);
	neigh_event_send(n, b);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE), 0);
	ASSERT_EQ(transmitted.size(), 2u);
	EXPECT_EQ(transmitted[0], a);
	EXPECT_EQ(transmitted[1], b);
	EXPECT_FALSE(timer_pending(&n->timer) && n->nud_state != NUD_REACHABLE);
	neigh_release(n);
}

TEST_F(NeighTest, TheHashGrowsWhenEntriesOutnumberBuckets)
{
	EXPECT_EQ(tbl.hash_mask, 1u);
	neighbour *a = create(0x0a000011), *b = create(0x0a000012);
	EXPECT_EQ(tbl.hash_mask, 1u);
	neighbour *c = create(0x0a000013);
	EXPECT_EQ(tbl.hash_mask, 3u);
	EXPECT_EQ(stat().hash_grows, 1u);
	for (u32 key : {0x0a000011u, 0x0a000012u, 0x0a000013u}) {
		u32 k = key;
		neighbour *found = neigh_lookup(&tbl, &k, dev);
		ASSERT_NE(found, nullptr);
		neigh_release(found);
	}
	// The same key again gives the same entry.
	u32 k = 0x0a000011;
	neighbour *again = neigh_create(&tbl, &k, dev);
	EXPECT_EQ(again, a);
	neigh_release(again);
	neigh_release(a);
	neigh_release(b);
	neigh_release(c);
}

TEST_F(NeighTest, CreationAtTheHardLimitFailsWhenEveryEntryIsInUse)
{
	tbl.gc_thresh2 = 2;
	tbl.gc_thresh3 = 3;
	neighbour *held[3];
	for (u32 i = 0; i < 3; i++)
		held[i] = create(0x0a000020 + i);
	u32 k = 0x0a000030;
	neighbour *n = neigh_create(&tbl, &k, dev);
	ASSERT_TRUE(IS_ERR(n));
	EXPECT_EQ(PTR_ERR(n), -ENOBUFS);
	EXPECT_EQ(stat().forced_gc_runs, 1u);
	// Once one is no longer used, the forced collection makes room.
	neigh_release(held[0]);
	n = neigh_create(&tbl, &k, dev);
	ASSERT_FALSE(IS_ERR(n));
	neigh_release(n);
	neigh_release(held[1]);
	neigh_release(held[2]);
}

TEST_F(NeighTest, FlushingADeviceLeavesHeldEntriesBlackholed)
{
	neighbour *n = create(0x0a000008);
	neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE);
	neigh_ifdown(&tbl, dev);
	EXPECT_TRUE(n->dead);
	EXPECT_EQ(n->output, neigh_blackhole);
	EXPECT_EQ(n->nud_state, NUD_NOARP);
	u32 k = 0x0a000008;
	EXPECT_EQ(neigh_lookup(&tbl, &k, dev), nullptr);
	neigh_release(n);
}

TEST_F(NeighTest, PeriodicCollectionRemovesFailedAndStaleUnusedEntries)
{
	neighbour *failed = create(0x0a000009);
	neighbour *stale = create(0x0a00000a);
	neighbour *fresh = create(0x0a00000b);
	failed->nud_state = NUD_FAILED;
	neigh_update(stale, mac_a, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	neigh_release(failed);
	neigh_release(stale);
	advance((unsigned long)tbl.parms.gc_staletime + 1);
	neigh_update(fresh, mac_b, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	fresh->used = jiffies;
	neigh_release(fresh);
	ASSERT_TRUE(host_delayed_work_parked(&tbl.gc_work, nullptr));
	host_run_delayed_work(&tbl.gc_work);
	EXPECT_EQ(tbl.entries.counter, 1);
	unsigned long delay;
	ASSERT_TRUE(host_delayed_work_parked(&tbl.gc_work, &delay));
	EXPECT_EQ(delay, (unsigned long)tbl.parms.base_reachable_time / 2);
	EXPECT_EQ(stat().periodic_gc_runs, 1u);
}

TEST_F(NeighTest, ProxyEntriesWithoutDeviceAnswerForEveryDevice)
{
	u32 key = 0x0a000050;
	rtnl_lock();
	pneigh_entry *pn = pneigh_lookup(&tbl, &init_net, &key, nullptr, 1);
	rtnl_unlock();
	ASSERT_NE(pn, nullptr);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &key, dev, 0), pn);
	EXPECT_EQ(pneigh_delete(&tbl, &init_net, &key, dev), -ENOENT);
	EXPECT_EQ(pneigh_delete(&tbl, &init_net, &key, nullptr), 0);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &key, dev, 0), nullptr);
}

// A proxy delay of 0 answers at once instead of dividing by it.
TEST_F(NeighTest, ProxiedRequestsWaitUpToTheProxyDelay)
{
	dev->state |= 1UL << __LINK_STATE_START;  // replayed only on a running device
	for (int delay : {0, 1, 200}) {
		neigh_parms p = tbl.parms;
		p.proxy_delay = delay;
		sk_buff *skb = packet(delay);
		pneigh_enqueue(&tbl, &p, skb);
		ASSERT_TRUE(timer_pending(&tbl.proxy_timer));
		unsigned long wait = tbl.proxy_timer.expires - jiffies;
		EXPECT_LE(wait, (unsigned long)(delay ? delay - 1 : 0)) << delay;
		advance(wait);
		del_timer(&tbl.proxy_timer);
		tbl.proxy_timer.function(tbl.proxy_timer.data);
		ASSERT_EQ(redone.size(), 1u) << delay;
		EXPECT_EQ(redone[0], skb);
		kfree_skb(redone[0]);
		redone.clear();
	}
}

TEST(NeighRandReach, StaysWithinHalfToOneAndAHalfTimesTheBase)
{
	EXPECT_EQ(neigh_rand_reach_time(0), 0u);
	for (int i = 0; i < 200; i++) {
		unsigned long t = neigh_rand_reach_time(7500);
		EXPECT_GE(t, 3750u);
		EXPECT_LT(t, 11250u);
	}
}

} // namespace
