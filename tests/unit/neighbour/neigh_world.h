// A neighbour table of the test's own (family 4, 4-byte keys) on a registered test device,
// with a fake clock: the test moves jiffies and fires an entry's state timer as expiry would.
#pragma once

#include <vector>

#include <quorv/timer.h>

#include "../netlink/netlink_world.h"
#include "percpu_host.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);

// Packets handed to one of the output functions below. The list owns them and TearDown frees them,
// so a test must not free what it finds here.
inline std::vector<sk_buff *> transmitted;
// Replayed proxy packets. TearDown does not free these; a test that replays some frees them and
// clears the list itself.
inline std::vector<sk_buff *> redone;
inline int solicits, errors_reported;

inline void test_solicit(neighbour *, sk_buff *) { solicits++; }
inline void test_error_report(neighbour *, sk_buff *skb)
{
	// The packet is consumed here, so a queued packet whose resolution failed must not be touched
	// afterwards.
	errors_reported++;
	kfree_skb(skb);
}
// The four output functions do the same but stay separate, so that comparing n->output with a
// member of test_neigh_ops tells which path the state machine chose.
inline int test_output(sk_buff *skb)
{
	transmitted.push_back(skb);
	return 0;
}
inline int test_connected_output(sk_buff *skb)
{
	transmitted.push_back(skb);
	return 0;
}
inline int test_hh_output(sk_buff *skb)
{
	transmitted.push_back(skb);
	return 0;
}
inline int test_queue_xmit(sk_buff *skb)
{
	transmitted.push_back(skb);
	return 0;
}

inline const neigh_ops test_neigh_ops = {
	.family = 4,  // a family nothing else registers
	.solicit = test_solicit,
	.error_report = test_error_report,
	.output = test_output,
	.connected_output = test_connected_output,
	.hh_output = test_hh_output,
	.queue_xmit = test_queue_xmit,
};

// Mixes the device index into the key's hash, so one key on two devices can land in different
// buckets; a null device counts as index 0.
inline u32 test_hash(const void *key, const net_device *dev)
{
	u32 k;
	memcpy(&k, key, 4);
	return (k * 2654435761u) ^ (u32)(dev ? dev->ifindex : 0);
}

inline int test_constructor(neighbour *n)
{
	n->ops = &test_neigh_ops;
	n->output = test_neigh_ops.output;
	return 0;
}

inline void test_proxy_redo(sk_buff *skb) { redone.push_back(skb); }

inline int test_dev_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline const net_device_ops test_dev_ops = {.ndo_start_xmit = test_dev_xmit};
inline void test_dev_setup(net_device *dev)
{
	dev->netdev_ops = &test_dev_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->addr_len = 6;
	dev->destructor = free_netdev;
}

inline const u8 mac_a[6] = {2, 0, 0, 0, 0, 0xa};
inline const u8 mac_b[6] = {2, 0, 0, 0, 0, 0xb};

class NeighWorld : public NetlinkWorld {
protected:
	void SetUp() override
	{
		// Taken before anything moves the clock; TearDown puts it back so that one test's advances
		// do not leak into the next.
		saved_jiffies = jiffies_64;
		NetlinkWorld::SetUp();
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		// These set up global state and run once per process. An ASSERT that fails returns from
		// SetUp with ready still false.
		if (!ready) {
			init_timers();
			neigh_init();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ready = true;
		}
		net_dev_rx_init();  // per-CPU backlogs and softirq vectors are made afresh per test
		transmitted.clear();
		redone.clear();
		solicits = errors_reported = 0;
		// One device for the whole program: its registration lives as long as the
		// namespace set up once above.
		static net_device *shared;
		if (!shared) {
			shared = alloc_netdev(0, "nt%d", test_dev_setup);
			ASSERT_EQ(register_netdev(shared), 0);
			shared->owner_env = &ve0;
			host_percpu_keep_allocated();
		}
		dev = shared;
		// The device is shared, so a running bit set by an earlier test has to be cleared here.
		dev->state &= ~(1UL << __LINK_STATE_START);

		memset(&tbl, 0, sizeof(tbl));
		tbl.family = 4;
		tbl.key_len = 4;
		// Leaves room for the 4-byte key behind the entry.
		tbl.entry_size = sizeof(neighbour) + 4;
		tbl.hash = test_hash;
		tbl.constructor = test_constructor;
		tbl.proxy_redo = test_proxy_redo;
		tbl.id = "test_cache";
		tbl.parms.tbl = &tbl;
		tbl.parms.base_reachable_time = 30 * HZ;
		tbl.parms.retrans_time = HZ;
		tbl.parms.gc_staletime = 60 * HZ;
		tbl.parms.delay_probe_time = 5 * HZ;
		tbl.parms.queue_len = 3;
		tbl.parms.ucast_probes = 3;
		tbl.parms.app_probes = 0;
		tbl.parms.mcast_probes = 3;
		tbl.parms.anycast_delay = HZ;
		// Multiplied first because 8 / 10 would be 0 in integers; with HZ at 250 this gives 200
		// ticks.
		tbl.parms.proxy_delay = (8 * HZ) / 10;
		tbl.parms.proxy_qlen = 64;
		tbl.parms.locktime = HZ;
		tbl.gc_interval = 30 * HZ;
		tbl.gc_thresh1 = 128;
		tbl.gc_thresh2 = 512;
		tbl.gc_thresh3 = 1024;
		neigh_table_init(&tbl);
	}
	void TearDown() override
	{
		neigh_table_clear(&tbl);
		for (sk_buff *skb : transmitted)
			kfree_skb(skb);
		transmitted.clear();
		jiffies_64 = saved_jiffies;
		NetlinkWorld::TearDown();
	}
	// The caller gets a reference and gives it back with neigh_release.
	neighbour *create(u32 key)
	{
		neighbour *n = neigh_create(&tbl, &key, dev);
		EXPECT_FALSE(IS_ERR(n));
		return n;
	}
	sk_buff *packet(int mark)
	{
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		skb->mark = (u32)mark;
		skb->dev = dev;
		skb_put(skb, 20);
		return skb;
	}
	static void advance(unsigned long ticks) { jiffies_64 = jiffies_64 + ticks; }
	// Moves the clock to the timer's expiry and runs it as the wheel would.
	static void fire_state_timer(neighbour *n)
	{
		if (!timer_pending(&n->timer))
			return;
		// The clock only moves forward: a timer already overdue fires at the present time.
		if (time_before(jiffies, n->timer.expires))
			jiffies_64 = jiffies_64 + (n->timer.expires - jiffies);
		// Removed before its function runs, because the function may arm the timer again and a
		// later removal would cancel that.
		del_timer(&n->timer);
		n->timer.function(n->timer.data);
	}
	// A copy of CPU 0's counters, so call it again after each step.
	neigh_statistics stat() { return *per_cpu_ptr(tbl.stats, 0); }
	neigh_table tbl;
	net_device *dev;
	u64 saved_jiffies;
};
