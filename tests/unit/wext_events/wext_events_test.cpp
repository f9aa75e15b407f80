// Wireless events: queued where the driver reports, sent later by the shared workqueue to the
// link listeners of the device's namespace; a namespace that dies first takes its queue along.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inet_world.h"
#include "wifi_world.h"

#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/wireless.h>
#include <quorv/workqueue.h>

namespace {

using bytes = std::vector<unsigned char>;

constexpr unsigned int new_access_point = 0x8b15;
const u8 ap_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Holds the shared workqueue until opened: what is queued behind it waits.
struct Gate {
	completion open;
	work_struct hold;
	static void wait(work_struct *w) { wait_for_completion(&container_of(w, Gate, hold)->open); }
	Gate()
	{
		init_completion(&open);
		INIT_WORK(&hold, wait);
		schedule_work(&hold);
	}
	~Gate()
	{
		complete(&open);
		flush_scheduled_work();
	}
};

class WextEvents : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static bool ready;
		if (!ready) {
			ASSERT_EQ(wireless_nlevent_init(), 0);
			ready = true;
		}
		dev = alloc_netdev(0, "wlan0", wifi_world::setup);
		ASSERT_NE(dev, nullptr);
		ASSERT_EQ(register_netdev(dev), 0);
		listener = user_socket(NETLINK_ROUTE);
		sockaddr_nl link_group = {AF_NETLINK, 0, 0, 1u << (RTNLGRP_LINK - 1)};
		ASSERT_EQ(sys_bind(listener, (sockaddr *)&link_group, sizeof(link_group)), 0);
	}
	void TearDown() override
	{
		sys_close((unsigned int)listener);
		unregister_netdev(dev);
		InetWorld::TearDown();
	}
	void report_access_point()
	{
		iwreq_data w = {};
		w.ap_addr.sa_family = ARPHRD_ETHER;
		memcpy(w.ap_addr.sa_data, ap_mac, 6);
		wireless_send_event(dev, new_access_point, &w, nullptr);
	}
	// The wireless event of the next link message the listener holds; empty when none.
	bytes next_event()
	{
		for (bytes msg = receive(listener); !msg.empty(); msg = receive(listener)) {
			auto *h = (nlmsghdr *)msg.data();
			if (h->nlmsg_type != RTM_NEWLINK)
				continue;
			nlattr *a = nla_find(nlmsg_attrdata(h, sizeof(ifinfomsg)), nlmsg_attrlen(h, sizeof(ifinfomsg)), IFLA_WIRELESS);
			if (a)
				return bytes((u8 *)nla_data(a), (u8 *)nla_data(a) + nla_len(a));
		}
		return {};
	}
	net_device *dev = nullptr;
	int listener = -1;
};

TEST_F(WextEvents, AnEventReachesTheLinkListenersOnceTheWorkqueueRuns)
{
	{
		Gate gate;
		report_access_point();
		EXPECT_TRUE(next_event().empty());  // not sent where the driver reported
	}
	bytes ev = next_event();
	ASSERT_EQ(ev.size(), 20u);
	u16 head[2];
	memcpy(head, ev.data(), 4);
	EXPECT_EQ(head[0], 20);
	EXPECT_EQ(head[1], new_access_point);
	EXPECT_EQ(bytes(ev.begin() + 6, ev.begin() + 12), bytes(ap_mac, ap_mac + 6));
}

TEST_F(WextEvents, EventsQueuedInANamespaceThatDiesAreFreedWithIt)
{
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	ASSERT_FALSE(IS_ERR(ns));
	rtnl_lock();
	ASSERT_EQ(dev_change_net_namespace(dev, ns, nullptr), 0);
	rtnl_unlock();
	sk_buff *queued;
	{
		Gate gate;
		report_access_point();
		queued = skb_peek(ns->wext_nlevents);
		ASSERT_NE(queued, nullptr);
		skb_get(queued);  // kept to see what the namespace's end does with it
		completion done;
		init_completion(&done);
		ns->sysfs_completion = &done;
		put_net(ns);
		wait_for_completion(&done);
		EXPECT_EQ(queued->users.counter, 1);  // the queue's reference dropped
	}
	kfree_skb(queued);
	// Nothing was left for the workqueue to send once it ran.
	EXPECT_EQ(dev_net(dev), &init_net);
	EXPECT_TRUE(next_event().empty());
}

}  // namespace
