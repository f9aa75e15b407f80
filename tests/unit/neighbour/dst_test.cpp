// Destination entries of a test family: the collector's backing-off interval, allocation
// refused by the family's collector, and dead entries leaving a device that goes down or away.
#include <gtest/gtest.h>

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
#include <quorv/slab.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "neigh_world.h"

namespace {

int gc_answer, gc_calls, destroyed;
int test_gc(dst_ops *)
{
	gc_calls++;
	return gc_answer;
}
void test_destroy(dst_entry *) { destroyed++; }

class DstTest : public NeighWorld {
protected:
	void SetUp() override
	{
		NeighWorld::SetUp();
		gc_answer = gc_calls = destroyed = 0;
		ops = dst_ops{};
		ops.family = 99;
		ops.gc_thresh = 4;
		ops.gc = test_gc;
		ops.destroy = test_destroy;
		ops.kmem_cachep = kmem_cache_create("test_dst", sizeof(dst_entry), 0, 0, nullptr);
	}
	void TearDown() override
	{
		// Whatever the test left dead is collected before its family goes.
		dst_gc_task(nullptr);
		if (host_delayed_work_parked(&dst_gc_work, nullptr))
			cancel_delayed_work(&dst_gc_work);
		EXPECT_EQ(dst_busy_list, nullptr);
		EXPECT_EQ(ops.entries.counter, 0);
		kmem_cache_destroy(ops.kmem_cachep);
		NeighWorld::TearDown();
	}
	dst_entry *route(net_device *on)
	{
		dst_entry *dst = (dst_entry *)dst_alloc(&ops);
		EXPECT_NE(dst, nullptr);
		dst->dev = on;
		dev_hold(on);
		return dst;
	}
	unsigned long parked_delay()
	{
		unsigned long delay = 0;
		EXPECT_TRUE(host_delayed_work_parked(&dst_gc_work, &delay));
		return delay;
	}
	dst_ops ops;
};

TEST_F(DstTest, ANewEntryStartsUnreferencedAndDiscards)
{
	dst_entry *dst = route(dev);
	EXPECT_EQ(dst->__refcnt.counter, 0);
	EXPECT_EQ(dst->path, dst);
	EXPECT_EQ(dst->ops, &ops);
	EXPECT_EQ(dst->output, dst_discard);
	EXPECT_EQ(ops.entries.counter, 1);
	dst_release(nullptr);  // nothing to do
	dst_free(dst);  // unreferenced: destroyed at once
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(ops.entries.counter, 0);
}

TEST_F(DstTest, TheFamilyCollectorCanRefuseAllocationAboveItsThreshold)
{
	std::vector<dst_entry *> made;
	for (int i = 0; i < 5; i++)
		made.push_back(route(dev));
	EXPECT_EQ(gc_calls, 0);  // at the threshold the collector is not asked
	gc_answer = 1;
	EXPECT_EQ(dst_alloc(&ops), nullptr);
	EXPECT_EQ(gc_calls, 1);
	gc_answer = 0;
	dst_entry *more = (dst_entry *)dst_alloc(&ops);
	ASSERT_NE(more, nullptr);
	made.push_back(more);
	for (dst_entry *d : made)
		dst_free(d);
}

// A referenced dead entry makes the collector back off: 100 ms, 0.6 s, 1.6 s, 3.1 s, then
// 5.1 s rounded to a whole second; its release lets the next run free it and go idle.
TEST_F(DstTest, TheCollectorBacksOffWhileEntriesStayReferenced)
{
	dst_entry *dst = route(dev);
	dst_hold(dst);
	__dst_free(dst);
	EXPECT_EQ(dst->obsolete, 2);
	EXPECT_EQ(dst_garbage.timer_expires, (unsigned long)DST_GC_MIN);
	EXPECT_EQ(parked_delay(), (unsigned long)DST_GC_MIN);

	for (unsigned long expect : {150ul, 400ul, 775ul}) {
		host_run_delayed_work(&dst_gc_work);
		EXPECT_EQ(dst_garbage.timer_expires, expect);
		EXPECT_EQ(parked_delay(), expect);
	}
	host_run_delayed_work(&dst_gc_work);
	EXPECT_EQ(dst_garbage.timer_expires, 1275ul);
	unsigned long delay = parked_delay();
	EXPECT_EQ((jiffies + delay) % HZ, 0u);
	EXPECT_LE(delay > 1275 ? delay - 1275 : 1275 - delay, (unsigned long)HZ);
	EXPECT_EQ(destroyed, 0);

	dst_release(dst);
	host_run_delayed_work(&dst_gc_work);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(dst_busy_list, nullptr);
	EXPECT_EQ(dst_garbage.timer_inc, (unsigned long)DST_GC_MAX);
	EXPECT_FALSE(host_delayed_work_parked(&dst_gc_work, nullptr));
}

TEST_F(DstTest, DeadEntriesLeaveADeviceThatGoesDownOrAway)
{
	net_device *gone = alloc_netdev(0, "dt%d", test_dev_setup);
	ASSERT_EQ(register_netdev(gone), 0);
	rtnl_lock();
	ASSERT_EQ(dev_open(gone), 0);
	rtnl_unlock();

	u32 key = 0x0a000099;
	neighbour *n = neigh_create(&tbl, &key, gone);
	ASSERT_FALSE(IS_ERR(n));
	dst_entry *dst = route(gone);
	dst->output = test_output;  // a live route on an up device
	dst->neighbour = n;         // the route's reference
	dst_hold(dst);
	__dst_free(dst);
	EXPECT_EQ(dst->output, test_output);  // still up: dead but not yet discarding

	rtnl_lock();
	dev_close(gone);
	rtnl_unlock();
	EXPECT_EQ(dst->output, dst_discard);
	EXPECT_EQ(dst->dev, gone);

	// The table lets go of the entry on unregistration; the route still holds it.
	neigh_ifdown(&tbl, gone);
	int lo_refs = init_net.loopback_dev->refcnt.counter;
	unregister_netdev(gone);  // returns once the device's references are gone
	EXPECT_EQ(dst->dev, init_net.loopback_dev);
	EXPECT_EQ(n->dev, init_net.loopback_dev);
	EXPECT_EQ(init_net.loopback_dev->refcnt.counter, lo_refs + 2);
	dst_release(dst);
}

} // namespace
