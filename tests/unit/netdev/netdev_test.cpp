// Network devices: names and indexes in a namespace, registration with its checks and events,
// the final release that waits for references, the flag and MTU changes, the interface ioctls,
// and frames sent on the loopback device coming back through the backlog.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/bottom_half.h>
#include <quorv/device.h>
#include <quorv/byteorder.h>
#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/idr.h>
#include <quorv/interrupt.h>
#include <asm/hardirq.h>
#include <quorv/if.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock_sysctl.h>
#include <quorv/ve.h>

namespace {

std::vector<std::string> events;  // "event name" as the chain saw them
int object_to = 0;                // event the recording block refuses
int open_result = 0;
int uninit_calls, destructor_calls, open_calls, mtu_calls;

int record_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	events.push_back(std::to_string(event) + " " + dev->name);
	return (int)event == object_to ? notifier_from_errno(-EBUSY) : NOTIFY_DONE;
}
notifier_block recorder = {record_event, nullptr, 0};

int test_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
void test_uninit(net_device *) { uninit_calls++; }
int test_open(net_device *)
{
	open_calls++;
	return open_result;
}
int test_change_mtu(net_device *dev, int mtu)
{
	mtu_calls++;
	dev->mtu = mtu;
	return 0;
}
void test_destructor(net_device *dev)
{
	destructor_calls++;
	free_netdev(dev);
}

const net_device_ops test_ops = {
	.ndo_uninit = test_uninit,
	.ndo_open = test_open,
	.ndo_start_xmit = test_xmit,
	.ndo_change_mtu = test_change_mtu,
};

void test_setup(net_device *dev)
{
	dev->netdev_ops = &test_ops;
	dev->type = ARPHRD_ETHER;
	dev->mtu = 1500;
	dev->destructor = test_destructor;
}

std::vector<sk_buff *> received;
std::vector<int> received_types;
int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	received_types.push_back(skb->pkt_type);
	received.push_back(skb);
	return NET_RX_SUCCESS;
}

class NetdevTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_exec = &ve0;
		static bool ready;
		if (!ready) {
			idr_init_cache();
			skb_init();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_ns_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ready = true;
		}
		net_dev_rx_init();  // the host's softirq vectors are cleared before each test
		events.clear();
		object_to = 0;
		open_result = 0;
		uninit_calls = destructor_calls = open_calls = mtu_calls = 0;
		received.clear();
		received_types.clear();
	}
	void TearDown() override
	{
		for (sk_buff *skb : received)
			kfree_skb(skb);
		received.clear();
		rtnl_lock();
		for (net_device *dev : made)
			if (dev->reg_state == NETREG_REGISTERED)
				unregister_netdevice(dev);
		rtnl_unlock();
		made.clear();
	}
	// A registered device of the test kind; null when registration failed with *err.
	net_device *make(const char *name, int *err = nullptr, unsigned long features = 0)
	{
		net_device *dev = alloc_netdev(0, name, test_setup);
		dev->features = features;
		int ret = register_netdev(dev);
		if (err)
			*err = ret;
		if (ret) {
			free_netdev(dev);
			return nullptr;
		}
		made.push_back(dev);
		return dev;
	}
	std::vector<net_device *> made;
};

TEST_F(NetdevTest, EveryNamespaceStartsWithItsLoopbackAtIndexOne)
{
	net_device *lo = __dev_get_by_name(&init_net, "lo");
	ASSERT_NE(lo, nullptr);
	EXPECT_EQ(lo, init_net.loopback_dev);
	EXPECT_EQ(lo->ifindex, 1);
	EXPECT_EQ(lo->iflink, 1);
	EXPECT_EQ(lo->mtu, 16436u);
	EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
	EXPECT_EQ(__dev_get_by_index(&init_net, 1), lo);
	EXPECT_EQ(lo->reg_state, NETREG_REGISTERED);
	// Scatter-gather with a checksum feature turns software segmentation on.
	EXPECT_TRUE(lo->features & NETIF_F_GSO);
}

TEST_F(NetdevTest, NamesAreValidatedAndPatternsTakeTheLowestFreeUnit)
{
	struct {
		const char *name;
		int valid;
	} names[] = {
		{"", 0}, {".", 0}, {"..", 0}, {"a/b", 0}, {"a b", 0}, {"a\tb", 0},
		{"0123456789abcdef", 0}, {"0123456789abcde", 1}, {"...", 1}, {"eth0", 1},
	};
	for (auto &c : names)
		EXPECT_EQ(dev_valid_name(c.name), c.valid) << '"' << c.name << '"';

	ASSERT_NE(make("eth0"), nullptr);
	ASSERT_NE(make("eth2"), nullptr);
	ASSERT_NE(make("eth02"), nullptr);  // prints back as eth2: does not hold unit 2
	char buf[IFNAMSIZ];
	struct {
		const char *pattern;
		int result;
		const char *name;
	} patterns[] = {
		{"eth%d", 1, "eth1"}, {"lo%d", 0, "lo0"}, {"eth%s", -EINVAL, nullptr},
		{"e%d%d", -EINVAL, nullptr}, {"eth2", -ENFILE, nullptr}, {"new", 0, "new"},
	};
	for (auto &c : patterns) {
		EXPECT_EQ(__dev_alloc_name(&init_net, c.pattern, buf), c.result) << c.pattern;
		if (c.name) {
			EXPECT_STREQ(buf, c.name);
		}
	}
	// register_netdev expands the pattern itself.
	net_device *dev = make("eth%d");
	ASSERT_NE(dev, nullptr);
	EXPECT_STREQ(dev->name, "eth1");
}

TEST_F(NetdevTest, RegistrationRefusesBadNamesDuplicatesAndContainerDevices)
{
	int err;
	ASSERT_NE(make("dup"), nullptr);
	EXPECT_EQ(make("dup", &err), nullptr);
	EXPECT_EQ(err, -EEXIST);
	EXPECT_EQ(uninit_calls, 1);
	EXPECT_EQ(make("a b", &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(uninit_calls, 2);

	// A container may register only the kinds marked for it, before anything is set up.
	ve_struct container{};
	current->ve_task_exec = &container;
	EXPECT_EQ(make("plain", &err), nullptr);
	current->ve_task_exec = &ve0;
	EXPECT_EQ(err, -EPERM);
	EXPECT_EQ(uninit_calls, 2);
	net_device *host = make("host", &err);
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->owner_env, &ve0);
}

TEST_F(NetdevTest, FeaturesWithoutWhatTheyNeedAreDropped)
{
	struct {
		unsigned long in, out;
	} cases[] = {
		{NETIF_F_SG, 0},
		{NETIF_F_SG | NETIF_F_TSO, 0},
		{NETIF_F_TSO | NETIF_F_HW_CSUM, NETIF_F_HW_CSUM},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_UFO, NETIF_F_SG | NETIF_F_IP_CSUM},
		{NETIF_F_HW_CSUM | NETIF_F_UFO, NETIF_F_HW_CSUM},
		{NETIF_F_SG | NETIF_F_NO_CSUM | NETIF_F_UFO | NETIF_F_TSO,
		 NETIF_F_SG | NETIF_F_NO_CSUM | NETIF_F_UFO | NETIF_F_TSO},
	};
	for (auto &c : cases)
		EXPECT_EQ(netdev_fix_features(c.in, nullptr), c.out) << std::hex << c.in;

	net_device *dev = make("mixed", nullptr, NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_IP_CSUM);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->features, (unsigned long)(NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_GSO));
}

TEST_F(NetdevTest, IndexesWrapToTheLowestFreeAfterTheLargest)
{
	int saved = init_net.ifindex;
	init_net.ifindex = INT_MAX - 1;
	net_device *last = make("last");
	net_device *wrapped = make("wrapped");
	ASSERT_NE(last, nullptr);
	ASSERT_NE(wrapped, nullptr);
	EXPECT_EQ(last->ifindex, INT_MAX);
	EXPECT_EQ(wrapped->ifindex, 2);  // 1 is lo's
	init_net.ifindex = saved;
}

TEST_F(NetdevTest, EventsAnnounceDevicesAndAnObjectionUndoesTheRegistration)
{
	net_device *up = make("early");
	ASSERT_NE(up, nullptr);
	rtnl_lock();
	ASSERT_EQ(dev_open(up), 0);
	rtnl_unlock();
	// A late block hears of every existing device, and of those that are up.
	ASSERT_EQ(register_netdevice_notifier(&recorder), 0);
	EXPECT_EQ(events, (std::vector<std::string>{"5 lo", "5 early", "1 early"}));
	events.clear();

	object_to = NETDEV_REGISTER;
	int err;
	EXPECT_EQ(make("refused", &err), nullptr);
	EXPECT_EQ(err, -EBUSY);
	EXPECT_EQ(__dev_get_by_name(&init_net, "refused"), nullptr);
	EXPECT_EQ(events, (std::vector<std::string>{"5 refused", "6 refused"}));
	object_to = 0;
	events.clear();

	rtnl_lock();
	unregister_netdevice(up);
	rtnl_unlock();
	made.clear();
	EXPECT_EQ(events, (std::vector<std::string>{"9 early", "2 early", "6 early"}));
	EXPECT_EQ(destructor_calls, 1);
	unregister_netdevice_notifier(&recorder);
}

TEST_F(NetdevTest, TheFinalReleaseWaitsForTheLastReference)
{
	net_device *dev = make("held");
	ASSERT_NE(dev, nullptr);
	made.clear();
	dev_hold(dev);
	host_hold_timeouts(true);
	fake_task *t = fake_task_start("release", [dev] {
		current->ve_task_exec = &ve0;
		rtnl_lock();
		unregister_netdevice(dev);
		EXPECT_EQ(dev->reg_state, NETREG_UNREGISTERING);
		rtnl_unlock();
	});
	task_struct *releaser = fake_task_struct(t);
	fake_task_wait_asleep(releaser, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(__dev_get_by_name(&init_net, "held"), nullptr);
	EXPECT_EQ(dev->reg_state, NETREG_UNREGISTERED);
	fake_task_time_out(releaser);
	fake_task_wait_asleep(releaser, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(destructor_calls, 0);  // still held after another period
	dev_put(dev);
	fake_task_time_out(releaser);
	fake_task_join(t);
	EXPECT_EQ(destructor_calls, 1);
}

TEST_F(NetdevTest, FlagChangesOpenCloseAndCountPromiscuityOnce)
{
	net_device *dev = make("flags", nullptr);
	ASSERT_NE(dev, nullptr);
	rtnl_lock();
	open_result = -EIO;
	EXPECT_EQ(dev_change_flags(dev, IFF_UP), -EIO);
	EXPECT_FALSE(dev->flags & IFF_UP);
	EXPECT_FALSE(netif_running(dev));

	open_result = 0;
	EXPECT_EQ(dev_change_flags(dev, IFF_UP | IFF_PROMISC), 0);
	EXPECT_EQ(dev_change_flags(dev, IFF_UP | IFF_PROMISC), 0);
	EXPECT_EQ(dev->promiscuity, 1u);
	EXPECT_EQ(dev_get_flags(dev) & (IFF_UP | IFF_PROMISC | IFF_RUNNING | IFF_LOWER_UP),
		  (unsigned)(IFF_UP | IFF_PROMISC | IFF_RUNNING | IFF_LOWER_UP));
	// Volatile flags are the driver's: a user word cannot set loopback.
	EXPECT_EQ(dev_change_flags(dev, IFF_UP | IFF_LOOPBACK), 0);
	EXPECT_EQ(dev->promiscuity, 0u);
	EXPECT_FALSE(dev->flags & IFF_LOOPBACK);

	EXPECT_EQ(dev_set_mtu(dev, 1500), 0);
	EXPECT_EQ(mtu_calls, 0);
	EXPECT_EQ(dev_set_mtu(dev, -1), -EINVAL);
	EXPECT_EQ(dev_set_mtu(dev, 9000), 0);
	EXPECT_EQ(dev->mtu, 9000u);
	EXPECT_EQ(dev_change_flags(dev, 0), 0);
	EXPECT_FALSE(netif_running(dev));
	rtnl_unlock();
}

TEST_F(NetdevTest, InterfaceIoctlsReadAndChangeTheNamedDevice)
{
	net_device *dev = make("ioc", nullptr);
	ASSERT_NE(dev, nullptr);
	auto req = [](const char *name) {
		ifreq ifr{};
		strcpy(ifr.ifr_name, name);
		return ifr;
	};
	ifreq ifr = req("lo");
	ASSERT_EQ(dev_ioctl(&init_net, 0x8933, &ifr), 0);  // index
	EXPECT_EQ(ifr.ifru_ivalue, 1);
	ifr = req("ioc:1");
	ASSERT_EQ(dev_ioctl(&init_net, 0x8921, &ifr), 0);  // MTU, through an alias name
	EXPECT_EQ(ifr.ifru_mtu, 1500);
	EXPECT_STREQ(ifr.ifr_name, "ioc:1");
	ifr = req("none");
	EXPECT_EQ(dev_ioctl(&init_net, 0x8913, &ifr), -ENODEV);
	ifr = {};
	ifr.ifru_ivalue = dev->ifindex;
	ASSERT_EQ(dev_ioctl(&init_net, 0x8910, &ifr), 0);  // name by index
	EXPECT_STREQ(ifr.ifr_name, "ioc");

	ifr = req("ioc");
	ifr.ifru_flags = IFF_UP;
	ASSERT_EQ(dev_ioctl(&init_net, 0x8914, &ifr), 0);
	EXPECT_EQ(open_calls, 1);
	ifr = req("ioc");
	ASSERT_EQ(dev_ioctl(&init_net, 0x8913, &ifr), 0);
	EXPECT_TRUE(ifr.ifru_flags & IFF_UP);

	struct {
		unsigned int cmd;
		bool granted;
		int result;
	} denied[] = {
		{0x8914, false, -EPERM}, {0x8923, false, -EPERM}, {0x8911, true, -EINVAL},
		{0x1234, true, -EINVAL}, {0x8943, true, 0},
	};
	for (auto &c : denied) {
		host_set_capable(c.granted);
		ifr = req("ioc");
		EXPECT_EQ(dev_ioctl(&init_net, c.cmd, &ifr), c.result) << std::hex << c.cmd;
	}
	host_set_capable(true);
	ifr = req("ioc");
	ifr.ifru_ivalue = -1;
	EXPECT_EQ(dev_ioctl(&init_net, 0x8943, &ifr), -EINVAL);  // queue length
}

TEST_F(NetdevTest, DevicesMoveBetweenNamespacesAndComeBackWhenTheirsDies)
{
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	ASSERT_FALSE(IS_ERR(ns));
	ASSERT_NE(ns->loopback_dev, nullptr);
	EXPECT_EQ(ns->loopback_dev->ifindex, 1);  // its own numbering
	EXPECT_STREQ(ns->loopback_dev->name, "lo");

	net_device *eth = make("eth0");
	net_device *other = make("eth5");
	ASSERT_NE(eth, nullptr);
	ASSERT_NE(other, nullptr);
	rtnl_lock();
	EXPECT_EQ(dev_change_net_namespace(init_net.loopback_dev, ns, nullptr), -EINVAL);
	ASSERT_EQ(dev_change_net_namespace(eth, ns, nullptr), 0);
	EXPECT_EQ(__dev_get_by_name(&init_net, "eth0"), nullptr);
	EXPECT_EQ(__dev_get_by_name(ns, "eth0"), eth);
	EXPECT_EQ(__dev_get_by_index(ns, eth->ifindex), eth);
	// A taken name needs a pattern; the device stays where it was without one.
	rtnl_unlock();
	net_device *again = make("eth0");
	ASSERT_NE(again, nullptr);
	rtnl_lock();
	EXPECT_EQ(dev_change_net_namespace(eth, &init_net, nullptr), -EEXIST);
	EXPECT_EQ(dev_net(eth), ns);
	ASSERT_EQ(dev_change_net_namespace(other, ns, nullptr), 0);
	ASSERT_EQ(dev_change_name(other, "eth0"), -EEXIST);
	// One that finds both its name and its fallback taken cannot go back at all.
	rtnl_unlock();
	net_device *stuck = make("stuck");
	ASSERT_NE(stuck, nullptr);
	made.pop_back();
	rtnl_lock();
	ASSERT_EQ(dev_change_net_namespace(stuck, ns, nullptr), 0);
	rtnl_unlock();
	ASSERT_NE(make("stuck"), nullptr);
	ASSERT_NE(make(("dev" + std::to_string(stuck->ifindex)).c_str()), nullptr);

	// The dying namespace hands both back, under "dev" and their index there.
	int eth_index = eth->ifindex, other_index = other->ifindex;
	completion done;
	init_completion(&done);
	ns->sysfs_completion = &done;
	put_net(ns);
	wait_for_completion(&done);
	EXPECT_EQ(dev_net(eth), &init_net);
	EXPECT_EQ(dev_net(other), &init_net);
	EXPECT_EQ(__dev_get_by_name(&init_net, ("dev" + std::to_string(eth_index)).c_str()), eth);
	EXPECT_EQ(__dev_get_by_name(&init_net, "eth5"), other);  // its own name was free
	(void)other_index;
	EXPECT_EQ(destructor_calls, 1);  // the stuck one was unregistered
}

TEST_F(NetdevTest, RenamingNeedsTheDeviceDownAndAFreeName)
{
	net_device *dev = make("old");
	ASSERT_NE(make("taken"), nullptr);
	ASSERT_NE(dev, nullptr);
	rtnl_lock();
	EXPECT_EQ(dev_change_name(dev, "taken"), -EEXIST);
	EXPECT_EQ(dev_change_name(dev, "a/b"), -EINVAL);
	EXPECT_EQ(dev_change_name(dev, "new%d"), 0);
	EXPECT_STREQ(dev->name, "new0");
	EXPECT_EQ(__dev_get_by_name(&init_net, "new0"), dev);
	EXPECT_EQ(__dev_get_by_name(&init_net, "old"), nullptr);
	ASSERT_EQ(dev_open(dev), 0);
	EXPECT_EQ(dev_change_name(dev, "busy"), -EBUSY);
	// A listener that objects gets the old name back.
	rtnl_unlock();
	ASSERT_EQ(register_netdevice_notifier(&recorder), 0);
	rtnl_lock();
	dev_close(dev);
	object_to = NETDEV_CHANGENAME;
	EXPECT_EQ(dev_change_name(dev, "refused"), -EBUSY);
	EXPECT_STREQ(dev->name, "new0");
	EXPECT_EQ(__dev_get_by_name(&init_net, "new0"), dev);
	object_to = 0;
	rtnl_unlock();
	unregister_netdevice_notifier(&recorder);
}

// An Ethernet frame of the given protocol for lo.
sk_buff *frame(unsigned short proto, unsigned int payload)
{
	sk_buff *skb = alloc_skb(ETH_HLEN + payload, GFP_KERNEL);
	ethhdr *eth = (ethhdr *)skb_put(skb, ETH_HLEN + payload);
	memset(eth, 0, ETH_HLEN + payload);
	eth->h_proto = htons(proto);
	skb->dev = init_net.loopback_dev;
	skb->network_header = skb->data + ETH_HLEN;
	return skb;
}

TEST_F(NetdevTest, LoopbackFramesComeBackThroughTheBacklog)
{
	net_device *lo = init_net.loopback_dev;
	packet_type ip = {htons(ETH_P_IP), nullptr, record_rcv};
	packet_type tap = {htons(ETH_P_ALL), lo, record_rcv};
	dev_add_pack(&ip);
	dev_add_pack(&tap);
	const net_device_stats before = *dev_get_stats(lo);

	// Down: nothing leaves.
	EXPECT_EQ(dev_queue_xmit(frame(ETH_P_IP, 20)), -ENETDOWN);
	rtnl_lock();
	ASSERT_EQ(dev_change_flags(lo, IFF_UP), 0);
	rtnl_unlock();
	EXPECT_EQ(dev_queue_xmit(frame(ETH_P_IP, 20)), 0);
	dev_remove_pack(&ip);
	dev_remove_pack(&tap);
	rtnl_lock();
	dev_change_flags(lo, 0);
	rtnl_unlock();

	// The tap sees the frame leave, then arrive; the protocol gets it once, headers pulled.
	ASSERT_EQ(received.size(), 3u);
	EXPECT_EQ(received_types, (std::vector<int>{4, 0, 0}));
	EXPECT_EQ(received[2]->protocol, htons(ETH_P_IP));
	EXPECT_EQ(received[2]->len, 20u);
	EXPECT_EQ(received[2]->dev, lo);
	EXPECT_EQ(received[2]->iif, 1);
	const net_device_stats *after = dev_get_stats(lo);
	EXPECT_EQ(after->tx_packets - before.tx_packets, 1u);
	EXPECT_EQ(after->rx_packets - before.rx_packets, 1u);
	EXPECT_EQ(after->rx_bytes - before.rx_bytes, 20u);
}

TEST_F(NetdevTest, TheBacklogTakesOneMoreThanItsLimitThenDrops)
{
	packet_type ip = {htons(ETH_P_IP), nullptr, record_rcv};
	dev_add_pack(&ip);
	const netif_rx_stats before = *netdev_rx_stat(smp_processor_id());
	local_bh_disable();
	int drops = 0;
	for (int i = 0; i < netdev_max_backlog + 2; i++) {
		sk_buff *skb = frame(ETH_P_IP, 0);
		skb->protocol = eth_type_trans(skb, init_net.loopback_dev);
		drops += netif_rx(skb) == NET_RX_DROP;
	}
	local_bh_enable();
	// One softirq run polls the backlog by its weight until the budget is spent; the rest
	// wait for the next runs.
	EXPECT_EQ(received.size(), (size_t)((netdev_budget + weight_p - 1) / weight_p * weight_p));
	while (local_softirq_pending())
		do_softirq();
	dev_remove_pack(&ip);
	EXPECT_EQ(drops, 1);
	EXPECT_EQ(received.size(), (size_t)netdev_max_backlog + 1);
	EXPECT_EQ(netdev_rx_stat(smp_processor_id())->dropped - before.dropped, 1u);
}

} // namespace
