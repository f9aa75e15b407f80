// The link watch: carrier changes become the operational state and queue activation, urgent
// carrier-up at once, anything else at most once a second.
#include "sched_world.h"

#include "parked_work_host.h"

#include <quorv/workqueue.h>

// The link watch's work item, parked here while it waits out its delay.
extern "C" delayed_work linkwatch_work;

namespace {
class LinkWatchTest : public SchedWorld {
protected:
	void SetUp() override
	{
		SchedWorld::SetUp();
		// A second has passed since the last run.
		rtnl_lock();
		linkwatch_run_queue();
		rtnl_unlock();
		advance(2 * HZ);
	}
	void TearDown() override
	{
		settle();
		SchedWorld::TearDown();
	}
	// Runs whatever waits, as the next run a second later would.
	void settle()
	{
		unsigned long delay;
		if (parked(&delay)) {
			advance(delay);
			host_run_delayed_work(&linkwatch_work);
		}
		rtnl_lock();
		linkwatch_run_queue();
		rtnl_unlock();
	}
	static bool parked(unsigned long *delay = nullptr)
	{
		unsigned long left = 0;
		bool waiting = host_delayed_work_parked(&linkwatch_work, &left);
		if (delay)
			*delay = left;
		return waiting;
	}
	static bool pending(net_device *dev)
	{
		return test_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);
	}
	static bool active(net_device *dev)
	{
		netdev_queue *txq = netdev_get_tx_queue(dev, 0);
		return txq->qdisc != &noop_qdisc && txq->qdisc == txq->qdisc_sleeping;
	}
};

// Losing carrier takes the link down and its queues off; regaining it while the queues are
// off is urgent and handled at once, even within the same second.
TEST_F(LinkWatchTest, CarrierDrivesOperstateAndQueues)
{
	net_device *dev = make(1);
	ASSERT_NE(dev, nullptr);
	open(dev);
	ASSERT_TRUE(active(dev));
	int refs = dev->refcnt.counter;

	netif_carrier_off(dev);
	EXPECT_FALSE(parked());  // the first event of a quiet second runs at once
	EXPECT_FALSE(pending(dev));
	EXPECT_EQ(dev->operstate, IF_OPER_DOWN);
	EXPECT_FALSE(active(dev));
	EXPECT_FALSE(dev_get_flags(dev) & IFF_LOWER_UP);
	EXPECT_EQ(dev->refcnt.counter, refs);

	netif_carrier_off(dev);  // no change, no event
	EXPECT_FALSE(pending(dev));

	netif_carrier_on(dev);
	EXPECT_FALSE(parked());
	EXPECT_FALSE(pending(dev));
	EXPECT_EQ(dev->operstate, IF_OPER_UP);
	EXPECT_TRUE(active(dev));
	EXPECT_TRUE(dev_get_flags(dev) & IFF_RUNNING);
	EXPECT_EQ(dev->refcnt.counter, refs);
	close(dev);
}

// A flapping carrier: after one run, the next non-urgent event waits out the rest of the
// second, and events meanwhile join it instead of running again.
TEST_F(LinkWatchTest, NonUrgentEventsRunAtMostOnceASecond)
{
	net_device *dev = make(1);
	ASSERT_NE(dev, nullptr);
	open(dev);
	netif_carrier_off(dev);
	ASSERT_EQ(dev->operstate, IF_OPER_DOWN);

	close(dev);  // carrier-up on a device that is down is not urgent
	advance(HZ / 4);
	netif_carrier_on(dev);
	unsigned long delay = 0;
	ASSERT_TRUE(parked(&delay));
	EXPECT_EQ(delay, (unsigned long)(HZ - HZ / 4));
	EXPECT_TRUE(pending(dev));
	EXPECT_EQ(dev->operstate, IF_OPER_DOWN);

	netif_carrier_off(dev);
	netif_carrier_on(dev);
	EXPECT_TRUE(parked());

	// A run that comes early (before the second is up) leaves non-urgent events waiting.
	host_run_delayed_work(&linkwatch_work);
	EXPECT_TRUE(pending(dev));
	ASSERT_TRUE(parked(&delay));
	advance(delay);
	host_run_delayed_work(&linkwatch_work);
	EXPECT_FALSE(pending(dev));
	EXPECT_EQ(dev->operstate, IF_OPER_UP);
	EXPECT_FALSE(parked());
}

// Without carrier a device stacked on another reports its lower layer down; a dormant link
// mode keeps a link with carrier dormant.
TEST_F(LinkWatchTest, OperstateFollowsTheLinkAndItsMode)
{
	const struct {
		bool stacked, carrier;
		unsigned char link_mode;
		bool dormant;
		unsigned char operstate;
	} cases[] = {
		{false, false, IF_LINK_MODE_DEFAULT, false, IF_OPER_DOWN},
		{true, false, IF_LINK_MODE_DEFAULT, false, IF_OPER_LOWERLAYERDOWN},
		{false, true, IF_LINK_MODE_DEFAULT, false, IF_OPER_UP},
		{false, true, IF_LINK_MODE_DORMANT, false, IF_OPER_DORMANT},
		{false, true, IF_LINK_MODE_DEFAULT, true, IF_OPER_DORMANT},
	};
	for (const auto &c : cases) {
		net_device *dev = make(1);
		ASSERT_NE(dev, nullptr);
		if (c.stacked)
			dev->iflink = dev->ifindex + 1000;
		dev->link_mode = c.link_mode;
		if (c.dormant)
			set_bit(__LINK_STATE_DORMANT, &dev->state);
		// Always a change: off then, for carrier, on.
		netif_carrier_off(dev);
		if (c.carrier)
			netif_carrier_on(dev);
		settle();
		EXPECT_EQ(dev->operstate, c.operstate) << c.stacked << c.carrier << (int)c.link_mode;
	}
}

// A device not yet registered changes carrier silently; an unregistration waits for no event.
TEST_F(LinkWatchTest, UnregisteredDevicesFireNoEvents)
{
	net_device *dev = alloc_netdev(0, "lw%d", sched_world::queued_setup);
	netif_carrier_off(dev);
	EXPECT_FALSE(netif_carrier_ok(dev));
	EXPECT_FALSE(pending(dev));
	netif_carrier_on(dev);
	EXPECT_FALSE(pending(dev));
	free_netdev(dev);
}
} // namespace
