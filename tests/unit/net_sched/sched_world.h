// Test devices with one or several transmit queues, registered in the initial namespace on the
// simulated machine, and packets for them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "net_core_world.h"

#include <quorv/device.h>
#include <quorv/idr.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

// Gives each test a freshly built machine, hands out registered devices and unregisters the
// leftovers afterwards. The driver frees every frame and only counts it in sent, so tests judge
// transmission by that counter. A test calls make, then open, then sends what packet_of builds,
// steering it by priority; TearDown puts back the clock that advance moved.
int classes_init(void);

namespace sched_world {
inline int sent;  // frames the driver took

inline int take_xmit(sk_buff *skb, net_device *)
{
	sent++;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

// The packet's priority chooses its queue.
inline u16 queue_by_priority(net_device *dev, sk_buff *skb)
{
	// The remainder keeps the index in range: priority 6 on a four-queue device gives queue 2.
	return (u16)(skb->priority % dev->num_tx_queues);
}

inline const net_device_ops queued_ops = {
	.ndo_start_xmit = take_xmit,
	.ndo_select_queue = queue_by_priority,
};

// The setup callback receives only the device, so make passes the length through here before
// allocating.
inline unsigned long next_tx_queue_len = 10;
inline void queued_setup(net_device *dev)
{
	dev->netdev_ops = &queued_ops;
	dev->type = ARPHRD_ETHER;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->tx_queue_len = next_tx_queue_len;
	dev->destructor = free_netdev;
}

inline sk_buff *packet_of(net_device *dev, unsigned int len, u32 priority = 0)
{
	sk_buff *skb = alloc_skb(len + 16, GFP_KERNEL);
	skb_put(skb, len);
	skb->dev = dev;
	skb->priority = priority;
	skb->network_header = skb->data;
	return skb;
}
} // namespace sched_world

class SchedWorld : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		// A static initializer runs once per process, so later tests do not initialize the timers
		// again.
		static bool timers_ready = (init_timers(), true);
		(void)timers_ready;
		ASSERT_TRUE(net_core_start());
		sched_world::sent = 0;
		sched_world::next_tx_queue_len = 10;
		saved_jiffies = jiffies_64;
	}
	void TearDown() override
	{
		rtnl_lock();
		// Reads every entry, so a test that unregisters a device itself must also take it out of
		// made.
		for (net_device *dev : made)
			if (dev->reg_state == NETREG_REGISTERED)
				unregister_netdevice(dev);
		rtnl_unlock();
		made.clear();
		jiffies_64 = saved_jiffies;
	}
	// A registered device with queues transmit queues.
	net_device *make(unsigned int queues, unsigned long tx_queue_len = 10)
	{
		sched_world::next_tx_queue_len = tx_queue_len;
		net_device *dev = alloc_netdev_mq(0, "sch%d", sched_world::queued_setup, queues);
		EXPECT_NE(dev, nullptr);
		if (!dev)
			return nullptr;
		if (register_netdev(dev)) {
			// Registration failed, so the device is still ours to free and must not enter made.
			free_netdev(dev);
			ADD_FAILURE() << "registration failed";
			return nullptr;
		}
		made.push_back(dev);
		return dev;
	}
	static void open(net_device *dev)
	{
		rtnl_lock();
		EXPECT_EQ(dev_open(dev), 0);
		rtnl_unlock();
	}
	static void close(net_device *dev)
	{
		rtnl_lock();
		dev_close(dev);
		rtnl_unlock();
	}
	// Only moves the counter; this call runs no timers itself.
	static void advance(unsigned long ticks) { jiffies_64 = jiffies_64 + ticks; }
	std::vector<net_device *> made;
	u64 saved_jiffies;
};
