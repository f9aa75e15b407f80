// Rate estimators driven by their interval's timer, and statistics dumps into netlink messages
// that fit or run out of room.
#include "sched_world.h"

#include <cstring>

#include <quorv/errno.h>
#include <quorv/gen_stats.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>

namespace {

// An estimator's configuration attribute.
struct est_opt {
	nlattr hdr;
	tc_estimator est;
	char pad[2];
};

est_opt opt_of(int interval, int ewma_log, int payload = 2)
{
	est_opt o{};
	o.hdr.nla_len = (u16)(NLA_HDRLEN + payload);
	o.est.interval = (signed char)interval;
	o.est.ewma_log = (unsigned char)ewma_log;
	return o;
}

class GenStats : public SchedWorld {
protected:
	gnet_stats_basic_packed bstats{};
	gnet_stats_rate_est rate{};
	spinlock_t lock{};

	void TearDown() override
	{
		gen_kill_estimator(&bstats, &rate);
		SchedWorld::TearDown();
	}
	int add(int interval, int ewma_log, int payload = 2)
	{
		est_opt o = opt_of(interval, ewma_log, payload);
		return gen_new_estimator(&bstats, &rate, &lock, &o.hdr);
	}
	void count(u64 bytes, u32 packets)
	{
		bstats.bytes += bytes;
		bstats.packets += packets;
	}
	// The interval's timer fires: taken off the wheel, then run.
	static void tick(int interval)
	{
		timer_list *t = &elist[interval + 2].timer;
		del_timer(t);
		t->function(t->data);
	}
	bool active()
	{
		rtnl_lock();
		bool on = gen_estimator_active(&bstats, &rate);
		rtnl_unlock();
		return on;
	}
};

TEST_F(GenStats, EstimatorConfigurationsOutOfRangeAreRefused)
{
	const struct {
		int interval, ewma_log, payload, expect;
	} cases[] = {
		{-2, 0, 2, 0}, {3, 0, 2, 0}, {4, 0, 2, -EINVAL}, {-3, 0, 2, -EINVAL}, {0, 0, 1, -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "interval " << c.interval << " payload " << c.payload);
		EXPECT_EQ(add(c.interval, c.ewma_log, c.payload), c.expect);
		EXPECT_EQ(active(), c.expect == 0);
		gen_kill_estimator(&bstats, &rate);
	}
}

// With ewma_log 0 the estimate is the last period's rate: 1000 bytes and 10 packets in a
// quarter second are 4000 bytes and 40 packets a second.
TEST_F(GenStats, TheShortestIntervalWithoutSmoothingJumpsToTheLastRate)
{
	count(500, 5);  // counted before the estimator: not part of its first period
	ASSERT_EQ(add(-2, 0), 0);
	EXPECT_TRUE(timer_pending(&elist[0].timer));
	count(1000, 10);
	tick(-2);
	EXPECT_EQ(rate.bps, 4000u);
	EXPECT_EQ(rate.pps, 40u);
	tick(-2);
	EXPECT_EQ(rate.bps, 0u);
	EXPECT_EQ(rate.pps, 0u);
	EXPECT_TRUE(timer_pending(&elist[0].timer));
}

// One second between runs at interval 0; ewma_log 2 moves a quarter of the way each time.
TEST_F(GenStats, ReplacingKeepsTheEstimateAsTheStartingAverage)
{
	ASSERT_EQ(add(0, 0), 0);
	count(4000, 40);
	tick(0);
	ASSERT_EQ(rate.bps, 4000u);
	est_opt o = opt_of(0, 2);
	ASSERT_EQ(gen_replace_estimator(&bstats, &rate, &lock, &o.hdr), 0);
	tick(0);  // nothing counted: three quarters of the old average remain
	EXPECT_EQ(rate.bps, 3000u);
	EXPECT_EQ(rate.pps, 30u);
}

TEST_F(GenStats, AKilledEstimatorNoLongerTouchesTheCounters)
{
	ASSERT_EQ(add(1, 0), 0);
	count(2000, 2);
	tick(1);
	u32 before = rate.bps;
	gen_kill_estimator(&bstats, &rate);
	EXPECT_FALSE(active());
	count(9000, 9);
	tick(1);
	EXPECT_EQ(rate.bps, before);
	EXPECT_FALSE(timer_pending(&elist[3].timer));
}

// Dumps: the attributes found in a message, type by type.
std::vector<int> attr_types(const nlattr *first, int len)
{
	std::vector<int> types;
	const nlattr *a;
	int rem;
	nla_for_each_attr(a, (nlattr *)first, len, rem)
		types.push_back(nla_type(a));
	return types;
}

TEST_F(GenStats, ANestedDumpHoldsEachRecordAndClosesTheAttribute)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	gnet_dump d;
	gnet_stats_basic_packed b{1234, 5};
	gnet_stats_rate_est r{100, 2};
	gnet_stats_queue q{1, 2, 3, 4, 5};
	u32 app = 0xabcd;
	ASSERT_EQ(gnet_stats_start_copy(skb, 7, &lock, &d), 0);
	EXPECT_TRUE(spin_is_locked(&lock));
	ASSERT_EQ(gnet_stats_copy_basic(&d, &b), 0);
	ASSERT_EQ(gnet_stats_copy_rate_est(&d, &r), 0);
	ASSERT_EQ(gnet_stats_copy_queue(&d, &q), 0);
	ASSERT_EQ(gnet_stats_copy_app(&d, &app, sizeof(app)), 0);
	ASSERT_EQ(gnet_stats_finish_copy(&d), 0);
	EXPECT_FALSE(spin_is_locked(&lock));

	auto *outer = (nlattr *)skb->data;
	EXPECT_EQ(nla_type(outer), 7);
	EXPECT_EQ((int)outer->nla_len, (int)skb->len);
	EXPECT_EQ(attr_types((nlattr *)nla_data(outer), nla_len(outer)),
		  (std::vector<int>{TCA_STATS_BASIC, TCA_STATS_RATE_EST, TCA_STATS_QUEUE, TCA_STATS_APP}));
	auto *basic = (nlattr *)nla_data(outer);
	EXPECT_EQ(nla_len(basic), 12);
	EXPECT_EQ(memcmp(nla_data(basic), &b, 12), 0);
	kfree_skb(skb);
}

TEST_F(GenStats, WithoutANestedTypeOnlyTheFlatRecordAndApplicationDataAreWritten)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	gnet_dump d;
	gnet_stats_basic_packed b{1234, 5};
	gnet_stats_queue q{1, 2, 3, 4, 5};
	u32 app = 0xabcd;
	ASSERT_EQ(gnet_stats_start_copy_compat(skb, 0, 3, 4, &lock, &d), 0);
	ASSERT_EQ(gnet_stats_copy_basic(&d, &b), 0);
	ASSERT_EQ(gnet_stats_copy_queue(&d, &q), 0);
	ASSERT_EQ(gnet_stats_copy_app(&d, &app, sizeof(app)), 0);
	ASSERT_EQ(gnet_stats_finish_copy(&d), 0);

	EXPECT_EQ(attr_types((nlattr *)skb->data, (int)skb->len), (std::vector<int>{3, 4}));
	auto *flat = (tc_stats *)nla_data((nlattr *)skb->data);
	EXPECT_EQ(nla_len((nlattr *)skb->data), 36);
	EXPECT_EQ(flat->bytes, 1234u);
	EXPECT_EQ(flat->packets, 5u);
	EXPECT_EQ(flat->qlen, 1u);
	EXPECT_EQ(flat->backlog, 2u);
	EXPECT_EQ(flat->drops, 3u);
	EXPECT_EQ(flat->overlimits, 5u);
	kfree_skb(skb);
}

TEST_F(GenStats, AMessageFullAfterTheBasicCountersFailsWithTheLockReleased)
{
	// Room for the open attribute and the basic record only.
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_put(skb, (unsigned int)skb_tailroom(skb) - (NLA_HDRLEN + NLA_HDRLEN + 12));
	gnet_dump d;
	gnet_stats_basic_packed b{1, 1};
	gnet_stats_queue q{};
	ASSERT_EQ(gnet_stats_start_copy(skb, 7, &lock, &d), 0);
	ASSERT_EQ(gnet_stats_copy_basic(&d, &b), 0);
	EXPECT_EQ(gnet_stats_copy_queue(&d, &q), -1);
	EXPECT_FALSE(spin_is_locked(&lock));
	kfree_skb(skb);
}

}  // namespace
