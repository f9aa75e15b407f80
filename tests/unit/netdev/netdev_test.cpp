// Network devices: names and indexes in a namespace, registration with its checks and events,
// the final release that waits for references, the flag and MTU changes, the interface ioctls,
// and frames sent on the loopback device coming back through the backlog.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "net_core_world.h"
#include "sysfs_host.h"
#include "../../../drivers/base/base.h"

#include <quorv/beancounter.h>
#include <quorv/bottom_half.h>
#include <quorv/mm.h>
#include <quorv/file.h>
#include <quorv/datalink.h>
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/byteorder.h>
#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/ethtool.h>
#include <quorv/idr.h>
#include <quorv/if_packet.h>
#include <quorv/interrupt.h>
#include <asm/checksum.h>
#include <asm/hardirq.h>
#include <quorv/if.h>
#include <quorv/init.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timekeeping.h>
#include <quorv/sock_sysctl.h>
#include <quorv/ve.h>
#include <quorv/workqueue.h>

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

// The same kind of device with receive filters the stack programs.
int rx_mode_calls;
void count_rx_mode(net_device *) { rx_mode_calls++; }
const net_device_ops filter_ops = {
	.ndo_uninit = test_uninit,
	.ndo_open = test_open,
	.ndo_start_xmit = test_xmit,
	.ndo_set_rx_mode = count_rx_mode,
	.ndo_change_mtu = test_change_mtu,
};
void filter_setup(net_device *dev)
{
	test_setup(dev);
	dev->netdev_ops = &filter_ops;
	dev->addr_len = ETH_ALEN;
}

using mac = std::array<u8, ETH_ALEN>;
const mac mac_a = {0x02, 0, 0, 0, 0, 0xa}, mac_b = {0x02, 0, 0, 0, 0, 0xb};
const mac group_1 = {0x01, 0, 0x5e, 0, 0, 1}, group_2 = {0x01, 0, 0x5e, 0, 0, 2};

// The entry of a hardware address list holding addr, or null.
netdev_hw_addr *hw_entry(netdev_hw_addr_list &list, const mac &addr)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list.list, list)
		if (!memcmp(ha->addr, addr.data(), ETH_ALEN))
			return ha;
	return nullptr;
}

dev_addr_list *mc_entry(net_device *dev, const mac &addr)
{
	for (dev_addr_list *da = dev->mc_list; da; da = da->next)
		if (!memcmp(da->da_addr, addr.data(), ETH_ALEN))
			return da;
	return nullptr;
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
		ASSERT_TRUE(net_core_start());
		events.clear();
		object_to = 0;
		open_result = 0;
		uninit_calls = destructor_calls = open_calls = mtu_calls = rx_mode_calls = 0;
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
	net_device *make(const char *name, int *err = nullptr, unsigned long features = 0,
			 void (*setup)(net_device *) = test_setup)
	{
		net_device *dev = alloc_netdev(0, name, setup);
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
	current->ve_task_info.exec_env = &container;
	EXPECT_EQ(make("plain", &err), nullptr);
	current->ve_task_info.exec_env = &ve0;
	EXPECT_EQ(err, -EPERM);
	EXPECT_EQ(uninit_calls, 2);
	net_device *host = make("host", &err);
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->owner_env, &ve0);
}

// The link files ask the driver's settings call while the device is up, and refuse otherwise.
int link_speed, link_speed_hi, link_duplex, settings_result;
int report_settings(net_device *, ethtool_cmd *cmd)
{
	EXPECT_EQ(cmd->cmd, (u32)ETHTOOL_GSET);
	cmd->speed = (u16)link_speed;
	cmd->speed_hi = (u16)link_speed_hi;
	cmd->duplex = (u8)link_duplex;
	return settings_result;
}
const ethtool_ops reporting_ethtool = [] {
	ethtool_ops o{};
	o.get_settings = report_settings;
	return o;
}();
const ethtool_ops silent_ethtool{};

TEST_F(NetdevTest, SpeedAndDuplexComeFromTheDriversSettings)
{
	net_device *dev = make("link0");
	ASSERT_NE(dev, nullptr);
	ASSERT_NE(dev->dev.class_, nullptr);
	auto show = [&](const char *name) {
		for (device_attribute *a = dev->dev.class_->dev_attrs; a->attr.name; a++) {
			if (strcmp(a->attr.name, name))
				continue;
			char buf[64] = {};
			ssize_t n = a->show(&dev->dev, a, buf);
			return n < 0 ? "error " + std::to_string(n) : std::string(buf, (size_t)n);
		}
		return std::string("(none)");
	};
	struct {
		const char *what;
		bool up;
		const ethtool_ops *ops;
		int speed, speed_hi, duplex, result;
		const char *speed_text, *duplex_text;
	} cases[] = {
		{"down", false, &reporting_ethtool, 100, 0, 1, 0, "error -22", "error -22"},
		{"no settings call", true, &silent_ethtool, 100, 0, 1, 0, "error -22", "error -22"},
		{"no ethtool at all", true, nullptr, 100, 0, 1, 0, "error -22", "error -22"},
		{"100 half", true, &reporting_ethtool, 100, 0, 0, 0, "100\n", "half\n"},
		{"speed above 16 bits", true, &reporting_ethtool, 0x86a0, 1, 2, 0, "100000\n", "full\n"},
		{"driver fails", true, &reporting_ethtool, 10, 0, 1, -EIO, "error -5", "error -5"},
	};
	for (auto &c : cases) {
		dev->ethtool_ops = c.ops;
		link_speed = c.speed;
		link_speed_hi = c.speed_hi;
		link_duplex = c.duplex;
		settings_result = c.result;
		rtnl_lock();
		if (c.up)
			ASSERT_EQ(dev_open(dev), 0);
		else
			dev_close(dev);
		rtnl_unlock();
		EXPECT_EQ(show("speed"), c.speed_text) << c.what;
		EXPECT_EQ(show("duplex"), c.duplex_text) << c.what;
	}
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	dev->ethtool_ops = nullptr;
}

// A container's interfaces are listed in its own class "net", made in its context with
// read-only settings; one that has none cannot list them anywhere, and the host's go on into
// the host's class.
TEST_F(NetdevTest, AContainersInterfacesLandInItsOwnNetClass)
{
	ve_struct container{};
	current->ve_task_info.exec_env = &container;
	int err;
	EXPECT_EQ(make("ct0", &err, NETIF_F_CONTAINER_OK), nullptr);
	EXPECT_EQ(err, -ENODEV);
	ASSERT_EQ(devices_init(), 0);
	ASSERT_EQ(classes_init(), 0);
	ASSERT_EQ(init_ve_netclass(), 0);
	ASSERT_NE(container.net_class, nullptr);
	EXPECT_NE(container.net_class, ve0.net_class);
	net_device *dev = make("ct0", &err, NETIF_F_CONTAINER_OK);
	ASSERT_NE(dev, nullptr) << err;
	made.pop_back();
	EXPECT_EQ(dev->dev.class_, container.net_class);
	int attrs = 0;
	for (device_attribute *a = container.net_class->dev_attrs; a->attr.name; a++, attrs++) {
		EXPECT_EQ(a->attr.mode & 0222, 0) << a->attr.name;
		EXPECT_EQ(a->store, nullptr) << a->attr.name;
		for (const char *absent : {"speed", "duplex", "dev_id", "ifalias"})
			EXPECT_STRNE(a->attr.name, absent);
	}
	EXPECT_EQ(attrs, 14);

	current->ve_task_info.exec_env = &ve0;
	net_device *host = make("host0");
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->dev.class_, ve0.net_class);

	current->ve_task_info.exec_env = &container;
	unregister_netdev(dev);
	EXPECT_EQ(destructor_calls, 1);
	fini_ve_netclass();
	EXPECT_EQ(container.net_class, nullptr);
	classes_fini();
	kobject_put(container._virtual_dir);
	devices_fini();
	current->ve_task_info.exec_env = &ve0;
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
		current->ve_task_info.exec_env = &ve0;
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

// A link kind that can delete its devices, recording the names it deleted.
std::vector<std::string> kind_deleted;
void kind_delete(net_device *dev)
{
	kind_deleted.push_back(dev->name);
	unregister_netdevice(dev);
}
rtnl_link_ops deletable_kind = {.list = {}, .kind = "deletable", .priv_size = 0, .setup = test_setup, .maxtype = 0,
				.policy = nullptr, .validate = nullptr, .newlink = nullptr, .changelink = nullptr,
				.dellink = kind_delete};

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
	// One whose kind can delete it is deleted, not handed back.
	net_device *made_for_it = make("kind0");
	ASSERT_NE(made_for_it, nullptr);
	made.pop_back();
	made_for_it->rtnl_link_ops = &deletable_kind;
	rtnl_lock();
	ASSERT_EQ(dev_change_net_namespace(made_for_it, ns, nullptr), 0);
	rtnl_unlock();
	std::string fallback = "dev" + std::to_string(made_for_it->ifindex);
	kind_deleted.clear();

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
	EXPECT_EQ(kind_deleted, std::vector<std::string>{"kind0"});
	EXPECT_EQ(__dev_get_by_name(&init_net, "kind0"), nullptr);
	EXPECT_EQ(__dev_get_by_name(&init_net, fallback.c_str()), nullptr);
	EXPECT_EQ(destructor_calls, 2);  // the stuck one was unregistered, the kind's one deleted
}

TEST_F(NetdevTest, ADeviceHoldsItsBeancountersUntilItsFinalReleaseAndAMoveRechargesItsWork)
{
	static bool ub_ready;
	user_beancounter *saved = current->exec_ub;
	if (!ub_ready) {
		INIT_LIST_HEAD(&ub_list_head);
		ub_init_early();
		num_physpages = 0x8000;
		__ub_init_defaults(200);
		current->exec_ub = saved;  // the other cases charge nothing
		ub_ready = true;
	}
	user_beancounter *owner = get_beancounter_byuid(301, 1), *mover = get_beancounter_byuid(302, 1);
	ASSERT_NE(owner, nullptr);
	ASSERT_NE(mover, nullptr);
	auto refs = [](user_beancounter *ub) { return __atomic_load_n(&ub->ub_refcount.counter, __ATOMIC_SEQ_CST); };
	int owner_refs = refs(owner), mover_refs = refs(mover);
	current->exec_ub = owner;
	net_device *dev = make("bc", nullptr, 0, filter_setup);
	current->exec_ub = saved;
	ASSERT_NE(dev, nullptr);
	made.pop_back();
	EXPECT_EQ(dev->dev_bc.owner_ub, owner);
	EXPECT_EQ(dev->dev_bc.exec_ub, owner);
	EXPECT_EQ(refs(owner), owner_refs + 2);

	// A namespace made for the owner: operations registered later run charging it.
	current->exec_ub = owner;
	net *ns = copy_net_ns(FORK_NEW_NET, &init_net);
	current->exec_ub = saved;
	ASSERT_FALSE(IS_ERR(ns));
	EXPECT_EQ(ns->loopback_dev->dev_bc.exec_ub, owner);
	static std::vector<std::pair<net *, user_beancounter *>> charged_to;
	charged_to.clear();
	pernet_operations recorder_ops = {.list = {}, .init = [](net *n) {
		charged_to.emplace_back(n, current->exec_ub);
		return 0;
	}, .exit = nullptr};
	ASSERT_EQ(register_pernet_subsys(&recorder_ops), 0);
	unregister_pernet_subsys(&recorder_ops);
	auto seen = std::find_if(charged_to.begin(), charged_to.end(), [ns](auto &e) { return e.first == ns; });
	ASSERT_NE(seen, charged_to.end());
	EXPECT_EQ(seen->second, owner);
	current->exec_ub = saved;
	owner_refs += 2;  // the new namespace's loopback

	// The move takes its filters away and charges the device's work to the mover.
	rtnl_lock();
	ASSERT_EQ(dev_open(dev), 0);
	ASSERT_EQ(dev_unicast_add(dev, mac_a.data()), 0);
	ASSERT_EQ(dev_mc_add(dev, group_1.data(), ETH_ALEN, 0), 0);
	ASSERT_EQ(__dev_change_net_namespace(dev, ns, nullptr, mover), 0);
	EXPECT_EQ(dev->uc.count, 0);
	EXPECT_EQ(dev->mc_list, nullptr);
	EXPECT_EQ(dev->mc_count, 0);
	EXPECT_EQ(dev->dev_bc.exec_ub, mover);
	EXPECT_EQ(dev->dev_bc.owner_ub, owner);
	EXPECT_EQ(refs(owner), owner_refs + 1);
	EXPECT_EQ(refs(mover), mover_refs + 1);
	unregister_netdevice(dev);
	EXPECT_EQ(refs(mover), mover_refs + 1) << "held until the final release";
	rtnl_unlock();
	EXPECT_EQ(destructor_calls, 1);
	EXPECT_EQ(refs(owner), owner_refs);
	EXPECT_EQ(refs(mover), mover_refs);

	completion done;
	init_completion(&done);
	ns->sysfs_completion = &done;
	put_net(ns);
	wait_for_completion(&done);
	put_beancounter(owner);
	put_beancounter(mover);
	// The records go from a work item after a grace period: within this case.
	flush_scheduled_work();
	rcu_barrier();
}

TEST_F(NetdevTest, ASlaveHasOneMasterWhoseReferenceItHolds)
{
	net_device *master = make("bond0"), *other = make("bond1"), *slave = make("slave0");
	ASSERT_NE(master, nullptr);
	ASSERT_NE(other, nullptr);
	ASSERT_NE(slave, nullptr);
	int master_refs = master->refcnt.counter;
	rtnl_lock();
	ASSERT_EQ(netdev_set_master(slave, master), 0);
	EXPECT_EQ(slave->master, master);
	EXPECT_TRUE(slave->flags & IFF_SLAVE);
	EXPECT_EQ(master->refcnt.counter, master_refs + 1);
	EXPECT_EQ(netdev_set_master(slave, other), -EBUSY);
	EXPECT_EQ(slave->master, master);
	ASSERT_EQ(netdev_set_master(slave, nullptr), 0);
	EXPECT_EQ(slave->master, nullptr);
	EXPECT_FALSE(slave->flags & IFF_SLAVE);
	EXPECT_EQ(master->refcnt.counter, master_refs);

	// Looked up by hardware type and by flags; the held forms take a reference.
	slave->type = 0x7777;
	EXPECT_EQ(__dev_getfirstbyhwtype(&init_net, 0x7777), slave);
	EXPECT_EQ(__dev_getfirstbyhwtype(&init_net, 0x7778), nullptr);
	ASSERT_EQ(dev_open(other), 0);
	rtnl_unlock();
	int slave_refs = slave->refcnt.counter;
	EXPECT_EQ(dev_getfirstbyhwtype(&init_net, 0x7777), slave);
	EXPECT_EQ(slave->refcnt.counter, slave_refs + 1);
	dev_put(slave);
	slave->type = ARPHRD_ETHER;
	int other_refs = other->refcnt.counter;
	net_device *up = dev_get_by_flags(&init_net, IFF_UP, IFF_UP | IFF_LOOPBACK);
	EXPECT_EQ(up, other) << "the first up device that is no loopback";
	EXPECT_EQ(other->refcnt.counter, other_refs + 1);
	if (up)
		dev_put(up);
	char name[8] = "junk";
	EXPECT_STREQ(netdev_drivername(other, name, sizeof(name)), "");
}

TEST(NetdevFeatures, AMasterOffersWhatItsSlavesAllowIt)
{
	const unsigned long one_for_all = NETIF_F_SG | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST | NETIF_F_TSO |
					  NETIF_F_GSO_ROBUST | NETIF_F_TSO_ECN | NETIF_F_TSO6;
	struct {
		const char *what;
		unsigned long all, one, mask, want;
	} cases[] = {
		{"a slave that needs checksums drops the master's no-checksum", NETIF_F_NO_CSUM | NETIF_F_SG,
		 NETIF_F_IP_CSUM | NETIF_F_SG, one_for_all | NETIF_F_ALL_CSUM, NETIF_F_IP_CSUM | NETIF_F_SG},
		{"IP checksumming replaces none", 0, NETIF_F_IP_CSUM, NETIF_F_ALL_CSUM, NETIF_F_IP_CSUM},
		{"a generic checksum becomes hardware checksumming", NETIF_F_IP_CSUM, NETIF_F_NO_CSUM,
		 NETIF_F_ALL_CSUM, NETIF_F_HW_CSUM},
		{"the master's other bits need the slave's", NETIF_F_HW_CSUM | NETIF_F_GRO | NETIF_F_LLTX,
		 NETIF_F_HW_CSUM, NETIF_F_ALL_CSUM, NETIF_F_HW_CSUM | NETIF_F_LLTX},
		{"one-for-all bits come from any slave within the mask", NETIF_F_HW_CSUM,
		 NETIF_F_HW_CSUM | NETIF_F_TSO | NETIF_F_GRO, NETIF_F_TSO, NETIF_F_HW_CSUM | NETIF_F_TSO},
		{"outside the mask they do not", NETIF_F_HW_CSUM, NETIF_F_HW_CSUM | NETIF_F_TSO, 0, NETIF_F_HW_CSUM},
	};
	for (auto &c : cases)
		EXPECT_EQ(netdev_increment_features(c.all, c.one, c.mask), c.want) << c.what;
}

TEST_F(NetdevTest, RestoreEntriesAreFoundByObjectKindInTheirOrder)
{
	netdev_rst a = {7, nullptr, {}}, b = {8, nullptr, {}}, c = {7, nullptr, {}};
	register_netdev_rst(&a);
	register_netdev_rst(&b);
	register_netdev_rst(&c);
	EXPECT_EQ(netdev_find_rst(7, nullptr), &a);
	EXPECT_EQ(netdev_find_rst(7, &a), &c);
	EXPECT_EQ(netdev_find_rst(7, &c), nullptr);
	EXPECT_EQ(netdev_find_rst(8, nullptr), &b);
	EXPECT_EQ(netdev_find_rst(9, nullptr), nullptr);
	unregister_netdev_rst(&a);
	EXPECT_EQ(netdev_find_rst(7, nullptr), &c);
	unregister_netdev_rst(&b);
	unregister_netdev_rst(&c);
	EXPECT_EQ(netdev_find_rst(7, nullptr), nullptr);
}

// A received buffer of 3 linear bytes, page fragments of 5 and 6 bytes at odd offsets and a
// fragment list of 4 and 7 bytes: 25 bytes in all.
struct paged_rx {
	std::vector<u8> bytes;
	sk_buff *skb;
	static std::vector<u8> pattern(size_t n, u8 seed)
	{
		std::vector<u8> v(n);
		for (size_t i = 0; i < n; i++)
			v[i] = (u8)(seed + i * 7);
		return v;
	}
	static sk_buff *linear(const u8 *from, unsigned n)
	{
		sk_buff *s = alloc_skb(n + 32, GFP_KERNEL);
		skb_reserve(s, 16);
		memcpy(skb_put(s, n), from, n);
		return s;
	}
	paged_rx() : bytes(pattern(25, 3))
	{
		skb = linear(bytes.data(), 3);
		const struct {
			unsigned at, off, n;
		} frags[] = {{3, 1, 5}, {8, 3, 6}};
		for (int i = 0; i < 2; i++) {
			page *pg = alloc_page(GFP_KERNEL);
			memcpy((u8 *)page_address(pg) + frags[i].off, &bytes[frags[i].at], frags[i].n);
			skb_add_rx_frag(skb, i, pg, (int)frags[i].off, (int)frags[i].n);
		}
		sk_buff *a = linear(&bytes[14], 4), *b = linear(&bytes[18], 7);
		a->next = b;
		skb_shinfo(skb)->frag_list = a;
		skb->len += a->len + b->len;
		skb->data_len += a->len + b->len;
	}
	std::vector<u8> contents() const
	{
		std::vector<u8> out(skb->len);
		EXPECT_EQ(skb_copy_bits(skb, 0, out.data(), (int)skb->len), 0);
		return out;
	}
};

// Copies between a buffer of every kind of part and user segments at offsets, and checksums
// that span them.
TEST_F(NetdevTest, DatagramCopiesAtOffsetsAndChecksumsAcrossEveryPart)
{
	paged_rx p;
	std::vector<u8> user(40, 0xee);
	iovec iov[3] = {{user.data(), 7}, {user.data() + 7, 0}, {user.data() + 7, 33}};
	ASSERT_EQ(skb_copy_datagram_const_iovec(p.skb, 2, iov, 4, 20), 0);
	EXPECT_EQ(std::vector<u8>(user.begin() + 4, user.begin() + 24),
		  std::vector<u8>(p.bytes.begin() + 2, p.bytes.begin() + 22));
	EXPECT_EQ(user[3], 0xee);
	EXPECT_EQ(iov[0].iov_len, 7u) << "the segments stay as they were";
	EXPECT_EQ(skb_copy_datagram_const_iovec(p.skb, 20, iov, 0, 10), -EFAULT) << "past the data";

	std::vector<u8> fresh = paged_rx::pattern(40, 90);
	iovec from[2] = {{fresh.data(), 5}, {fresh.data() + 5, 35}};
	ASSERT_EQ(skb_copy_datagram_from_iovec(p.skb, 1, from, 3, 22), 0);
	std::vector<u8> want = p.bytes;
	std::copy(fresh.begin() + 3, fresh.begin() + 25, want.begin() + 1);
	EXPECT_EQ(p.contents(), want);
	p.bytes = want;

	// Copied while summed: the seed makes the whole buffer sum to a good checksum.
	p.skb->ip_summed = CHECKSUM_NONE;
	p.skb->csum = ~csum_partial(p.bytes.data(), (int)p.bytes.size(), 0);
	std::vector<u8> out(30, 0);
	iovec one[2] = {{out.data(), 0}, {out.data(), 30}};
	ASSERT_EQ(skb_copy_and_csum_datagram_iovec(p.skb, 3, one), 0);
	EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 22), std::vector<u8>(p.bytes.begin() + 3, p.bytes.end()));
	EXPECT_EQ(one[1].iov_len, 8u) << "the segment is consumed";
	p.skb->csum += 1;
	iovec again = {out.data(), 30};
	EXPECT_EQ(skb_copy_and_csum_datagram_iovec(p.skb, 3, &again), -EINVAL);
	EXPECT_NE(__skb_checksum_complete(p.skb), 0);
	EXPECT_EQ(p.skb->ip_summed, CHECKSUM_NONE) << "a bad sum leaves the buffer unverified";
	p.skb->csum -= 1;
	EXPECT_EQ(__skb_checksum_complete_head(p.skb, 25), 0);
	EXPECT_EQ(p.skb->ip_summed, CHECKSUM_UNNECESSARY);
	kfree_skb(p.skb);
}

// Mappings of a buffer for a device: the linear part then each fragment, and a failure taking
// down what was mapped, last first.
std::vector<std::string> dma_log;
int dma_fail_at = -1;
dma_addr_t record_map(device *, page *, unsigned long off, size_t size, dma_data_direction, dma_attrs *)
{
	int n = (int)std::count_if(dma_log.begin(), dma_log.end(), [](auto &e) { return e[0] == 'm'; });
	dma_log.push_back("map " + std::to_string(size));
	return n == dma_fail_at ? bad_dma_address : (dma_addr_t)(0x1000 * (n + 1) + off);
}
void record_unmap(device *, dma_addr_t addr, size_t size, dma_data_direction, dma_attrs *)
{
	dma_log.push_back("unmap " + std::to_string(addr >> 12) + " " + std::to_string(size));
}

TEST_F(NetdevTest, ABufferIsMappedPartByPartAndAFailureLeavesNothingMapped)
{
	dma_map_ops ops = {};
	ops.map_page = record_map;
	ops.unmap_page = record_unmap;
	const dma_map_ops *saved = dma_ops;
	dma_ops = &ops;
	paged_rx p;
	device dev = {};
	dma_log.clear();
	dma_fail_at = -1;
	ASSERT_EQ(skb_dma_map(&dev, p.skb, DMA_TO_DEVICE), 0);
	EXPECT_EQ(dma_log, (std::vector<std::string>{"map 3", "map 5", "map 6"}));
	EXPECT_EQ(skb_shinfo(p.skb)->dma_head >> 12, 1u);
	EXPECT_EQ(skb_shinfo(p.skb)->dma_maps[1] >> 12, 3u);
	dma_log.clear();
	skb_dma_unmap(&dev, p.skb, DMA_TO_DEVICE);
	EXPECT_EQ(dma_log, (std::vector<std::string>{"unmap 1 3", "unmap 3 6", "unmap 2 5"}));
	dma_log.clear();
	dma_fail_at = 2;
	EXPECT_EQ(skb_dma_map(&dev, p.skb, DMA_FROM_DEVICE), -ENOMEM);
	EXPECT_EQ(dma_log, (std::vector<std::string>{"map 3", "map 5", "map 6", "unmap 2 5", "unmap 1 3"}));
	dma_ops = saved;
	kfree_skb(p.skb);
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

TEST_F(NetdevTest, MulticastAddressesCountUsersAndHoldOneGlobalReference)
{
	net_device *dev = make("mc", nullptr, 0, filter_setup);
	net_device *plain = make("plain");
	ASSERT_NE(dev, nullptr);
	ASSERT_NE(plain, nullptr);
	rtnl_lock();
	ASSERT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	// User space's requests hold the global reference, protocols' joins the others.
	enum Op { ADD_REQUEST, DEL_REQUEST, JOIN, LEAVE };
	auto request = [](const char *name, unsigned int cmd, const mac &addr, u16 family) {
		ifreq ifr{};
		strcpy(ifr.ifr_name, name);
		ifr.ifru_hwaddr.sa_family = family;
		memcpy(ifr.ifru_hwaddr.sa_data, addr.data(), ETH_ALEN);
		return dev_ioctl(&init_net, cmd, &ifr);
	};
	struct {
		Op op;
		int result, count, users, gusers;  // users -1: no entry left
	} steps[] = {
		{ADD_REQUEST, 0, 1, 1, 1},
		{ADD_REQUEST, 0, 1, 1, 1},  // a second request keeps the one global reference
		{JOIN, 0, 1, 2, 1},
		{DEL_REQUEST, 0, 1, 1, 0},
		{DEL_REQUEST, -ENOENT, 1, 1, 0},
		{JOIN, 0, 1, 2, 0},
		{LEAVE, 0, 1, 1, 0},
		{LEAVE, 0, 0, -1, 0},
		{LEAVE, -ENOENT, 0, -1, 0},
		{DEL_REQUEST, -ENOENT, 0, -1, 0},
	};
	int successes = 0;
	for (auto &st : steps) {
		int ret;
		switch (st.op) {
		case ADD_REQUEST: ret = request("mc", 0x8931, group_1, 0); break;
		case DEL_REQUEST: ret = request("mc", 0x8932, group_1, 0); break;
		case JOIN: ret = dev_mc_add(dev, group_1.data(), ETH_ALEN, 0); break;
		default: ret = dev_mc_delete(dev, group_1.data(), ETH_ALEN, 0); break;
		}
		size_t i = &st - steps;
		successes += ret == 0;
		EXPECT_EQ(ret, st.result) << "step " << i;
		EXPECT_EQ(dev->mc_count, st.count) << "step " << i;
		dev_addr_list *da = mc_entry(dev, group_1);
		ASSERT_EQ(da != nullptr, st.users >= 0) << "step " << i;
		if (da) {
			EXPECT_EQ(da->da_users, st.users) << "step " << i;
			EXPECT_EQ(da->da_gusers, st.gusers) << "step " << i;
		}
	}
	EXPECT_EQ(rx_mode_calls - 1, successes);  // each change reprograms the filters

	// Newest first; the device without filters, another family or no privilege refuse.
	ASSERT_EQ(dev_mc_add(dev, group_1.data(), ETH_ALEN, 0), 0);
	ASSERT_EQ(dev_mc_add(dev, group_2.data(), ETH_ALEN, 0), 0);
	EXPECT_EQ(dev->mc_list, mc_entry(dev, group_2));
	EXPECT_EQ(request("plain", 0x8931, group_1, 0), -EINVAL);
	EXPECT_EQ(request("mc", 0x8931, group_1, 1), -EINVAL);
	host_set_capable(false);
	EXPECT_EQ(request("mc", 0x8931, group_1, 0), -EPERM);
	host_set_capable(true);
	dev->addr_len = 20;  // longer than the request's address bytes
	EXPECT_EQ(request("mc", 0x8931, group_1, 0), -EINVAL);
	dev->addr_len = ETH_ALEN;
	EXPECT_EQ(mc_entry(dev, group_1)->da_gusers, 0);
}

TEST_F(NetdevTest, SecondaryUnicastAddressesMakeAFilterlessDevicePromiscuous)
{
	net_device *dev = make("uc");
	ASSERT_NE(dev, nullptr);
	dev->addr_len = ETH_ALEN;
	rtnl_lock();
	ASSERT_EQ(dev_open(dev), 0);
	struct {
		bool add;
		const mac *addr;
		int result, count;
		unsigned int promiscuity;
	} steps[] = {
		{true, &mac_a, 0, 1, 1},  {true, &mac_a, 0, 1, 1}, {true, &mac_b, 0, 2, 1},
		{false, &mac_a, 0, 2, 1}, {false, &mac_b, 0, 1, 1}, {false, &mac_b, -ENOENT, 1, 1},
		{false, &mac_a, 0, 0, 0},
	};
	for (auto &st : steps) {
		size_t i = &st - steps;
		int ret = st.add ? dev_unicast_add(dev, st.addr->data())
				 : dev_unicast_delete(dev, st.addr->data());
		EXPECT_EQ(ret, st.result) << "step " << i;
		EXPECT_EQ(dev->uc.count, st.count) << "step " << i;
		EXPECT_EQ(dev->promiscuity, st.promiscuity) << "step " << i;
		EXPECT_EQ(!!(dev->flags & IFF_PROMISC), st.promiscuity > 0) << "step " << i;
	}
	// One left behind is flushed when the device is unregistered.
	ASSERT_EQ(dev_unicast_add(dev, mac_a.data()), 0);
	rtnl_unlock();
}

TEST_F(NetdevTest, OwnAddressesKeepThePrimaryAndAnnounceChanges)
{
	net_device *dev = make("own", nullptr, 0, filter_setup);
	net_device *other = make("other", nullptr, 0, filter_setup);
	ASSERT_NE(dev, nullptr);
	ASSERT_NE(other, nullptr);
	memcpy(dev->dev_addr, mac_a.data(), ETH_ALEN);
	memcpy(other->dev_addr, mac_b.data(), ETH_ALEN);
	ASSERT_EQ(register_netdevice_notifier(&recorder), 0);
	events.clear();
	rtnl_lock();
	const u8 *a = mac_a.data(), *b = mac_b.data();
	struct {
		bool add;
		const u8 *addr;
		int result, count;
	} steps[] = {
		{false, a, -ENOENT, 1},  // the primary address stays
		{true, b, 0, 2},         {true, b, 0, 2},      {false, b, 0, 2},
		{false, b, 0, 1},        {false, b, -ENOENT, 1},
		{true, a, 0, 1},         {false, a, 0, 1},     // a second reference on the primary goes
		{false, a, -ENOENT, 1},
	};
	size_t changes = 0;
	for (auto &st : steps) {
		size_t i = &st - steps;
		int ret = st.add ? dev_addr_add(dev, st.addr, NETDEV_HW_ADDR_T_LAN)
				 : dev_addr_del(dev, st.addr, NETDEV_HW_ADDR_T_LAN);
		changes += ret == 0;
		EXPECT_EQ(ret, st.result) << "step " << i;
		EXPECT_EQ(dev->dev_addrs.count, st.count) << "step " << i;
		EXPECT_EQ(dev->dev_addr, hw_entry(dev->dev_addrs, mac_a)->addr) << "step " << i;
	}
	EXPECT_EQ(events, std::vector<std::string>(changes, "8 own"));

	// Another device's addresses come and go together; lengths must agree.
	ASSERT_EQ(dev_addr_add_multiple(dev, other, 0), 0);
	EXPECT_NE(hw_entry(dev->dev_addrs, mac_b), nullptr);
	ASSERT_EQ(dev_addr_del_multiple(dev, other, 0), 0);
	EXPECT_EQ(hw_entry(dev->dev_addrs, mac_b), nullptr);
	other->addr_len = 8;
	EXPECT_EQ(dev_addr_add_multiple(dev, other, 0), -EINVAL);
	EXPECT_EQ(dev->dev_addrs.count, 1);
	rtnl_unlock();
	unregister_netdevice_notifier(&recorder);
}

TEST_F(NetdevTest, StackedDevicesCopyTheirAddressesIntoTheLowerDevice)
{
	net_device *upper = make("upper", nullptr, 0, filter_setup);
	net_device *lower = make("lower", nullptr, 0, filter_setup);
	ASSERT_NE(upper, nullptr);
	ASSERT_NE(lower, nullptr);
	rtnl_lock();
	ASSERT_EQ(dev_unicast_add(upper, mac_a.data()), 0);
	ASSERT_EQ(dev_mc_add(upper, group_1.data(), ETH_ALEN, 0), 0);
	for (int round = 0; round < 2; round++) {  // a second sync adds nothing
		ASSERT_EQ(dev_unicast_sync(lower, upper), 0);
		ASSERT_EQ(dev_mc_sync(lower, upper), 0);
		EXPECT_EQ(lower->uc.count, 1);
		EXPECT_EQ(hw_entry(lower->uc, mac_a)->refcount, 1);
		EXPECT_EQ(hw_entry(upper->uc, mac_a)->refcount, 2);
		EXPECT_EQ(lower->mc_count, 1);
		EXPECT_EQ(mc_entry(lower, group_1)->da_users, 1);
	}
	// The upper device drops its addresses: the next sync takes them from both.
	ASSERT_EQ(dev_unicast_delete(upper, mac_a.data()), 0);
	ASSERT_EQ(dev_mc_delete(upper, group_1.data(), ETH_ALEN, 0), 0);
	EXPECT_EQ(upper->uc.count, 1);
	EXPECT_EQ(upper->mc_count, 1);
	ASSERT_EQ(dev_unicast_sync(lower, upper), 0);
	ASSERT_EQ(dev_mc_sync(lower, upper), 0);
	EXPECT_EQ(upper->uc.count + lower->uc.count + upper->mc_count + lower->mc_count, 0);

	// Unsync takes the copies back and leaves the upper device's own.
	ASSERT_EQ(dev_unicast_add(upper, mac_b.data()), 0);
	ASSERT_EQ(dev_mc_add(upper, group_2.data(), ETH_ALEN, 0), 0);
	ASSERT_EQ(dev_unicast_sync(lower, upper), 0);
	ASSERT_EQ(dev_mc_sync(lower, upper), 0);
	dev_unicast_unsync(lower, upper);
	dev_mc_unsync(lower, upper);
	EXPECT_EQ(lower->uc.count + lower->mc_count, 0);
	ASSERT_EQ(upper->uc.count, 1);
	EXPECT_EQ(hw_entry(upper->uc, mac_b)->refcount, 1);
	EXPECT_FALSE(hw_entry(upper->uc, mac_b)->synced);
	EXPECT_EQ(mc_entry(upper, group_2)->da_users, 1);
	EXPECT_EQ(mc_entry(upper, group_2)->da_synced, 0);
	lower->addr_len = 8;
	EXPECT_EQ(dev_unicast_sync(lower, upper), -EINVAL);
	rtnl_unlock();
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

	// Down: nothing leaves; the no-op discipline drops it as congestion.
	EXPECT_EQ(dev_queue_xmit(frame(ETH_P_IP, 20)), NET_XMIT_CN);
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

// A tap sees when a frame left: a stamp it carried in is replaced, by the time while stamps
// are wanted and by none otherwise.
TEST_F(NetdevTest, TapsSeeTheTimeAFrameLeaves)
{
	net_device *lo = init_net.loopback_dev;
	packet_type tap = {htons(ETH_P_ALL), lo, record_rcv};
	dev_add_pack(&tap);
	rtnl_lock();
	ASSERT_EQ(dev_change_flags(lo, IFF_UP), 0);
	rtnl_unlock();
	const ktime_t arrived = 5;
	for (bool wanted : {false, true}) {
		if (wanted)
			net_enable_timestamp();
		sk_buff *skb = frame(ETH_P_IP, 20);
		skb->tstamp = arrived;
		size_t seen = received.size();
		const ktime_t sent = ktime_get_real();
		EXPECT_EQ(dev_queue_xmit(skb), 0);
		ASSERT_GT(received.size(), seen);
		if (wanted)
			EXPECT_GE(received[seen]->tstamp, sent);
		else
			EXPECT_EQ(received[seen]->tstamp, 0);
	}
	net_disable_timestamp();
	dev_remove_pack(&tap);
	rtnl_lock();
	dev_change_flags(lo, 0);
	rtnl_unlock();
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

// A device with a queue: a driver that takes frames while it is not busy, and stops its queue
// when it is.
bool driver_busy;
std::vector<u32> sent_priorities;
int queued_xmit(sk_buff *skb, net_device *dev)
{
	if (driver_busy) {
		set_bit(__QUEUE_STATE_XOFF, &netdev_get_tx_queue(dev, 0)->state);
		return NETDEV_TX_BUSY;
	}
	sent_priorities.push_back(skb->priority);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops queued_ops = {
	.ndo_start_xmit = queued_xmit,
};
void queued_setup(net_device *dev)
{
	test_setup(dev);
	dev->netdev_ops = &queued_ops;
	dev->tx_queue_len = 6;
}

sk_buff *packet_of(net_device *dev, u32 priority)
{
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb_put(skb, 20);
	skb->dev = dev;
	skb->priority = priority;
	skb->network_header = skb->data;
	return skb;
}

// Three bands, the first non-empty one served first and each in arrival order: priorities 6
// and 7 go first, 1, 2, 3 and 5 last, the rest between; a full queue drops.
TEST_F(NetdevTest, PfifoFastServesItsBandsByPriority)
{
	net_device *dev = alloc_netdev(0, "fifo%d", queued_setup);
	Qdisc *q = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 0), &pfifo_fast_ops, TC_H_ROOT);
	ASSERT_NE(q, nullptr);
	const struct {
		std::vector<u32> in, out;
	} cases[] = {
		{{1, 0, 6, 2, 7, 4}, {6, 7, 0, 4, 1, 2}},
		{{3, 5, 8, 15, 9, 6}, {6, 8, 15, 9, 3, 5}},
		{{16 + 6, 2, 0}, {16 + 6, 0, 2}},  // only the low four bits choose the band
		{{}, {}},
	};
	for (const auto &c : cases) {
		for (u32 prio : c.in)
			EXPECT_EQ(qdisc_enqueue_root(packet_of(dev, prio), q), NET_XMIT_SUCCESS);
		EXPECT_EQ(qdisc_qlen(q), c.in.size());
		EXPECT_EQ(q->qstats.backlog, 20 * c.in.size());
		std::vector<u32> out;
		while (sk_buff *peeked = q->ops->peek(q)) {
			sk_buff *skb = q->dequeue(q);
			EXPECT_EQ(skb, peeked);
			out.push_back(skb->priority);
			kfree_skb(skb);
		}
		EXPECT_EQ(out, c.out);
		EXPECT_EQ(q->qstats.backlog, 0u);
	}
	// tx_queue_len packets fit; the next is dropped and counted.
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(qdisc_enqueue_root(packet_of(dev, 0), q), NET_XMIT_SUCCESS);
	EXPECT_EQ(qdisc_enqueue_root(packet_of(dev, 0), q), NET_XMIT_DROP);
	EXPECT_EQ(q->qstats.drops, 1u);
	EXPECT_EQ(q->bstats.packets, 6u + 6u + 3u + 6u);
	qdisc_reset(q);
	EXPECT_EQ(qdisc_qlen(q), 0u);
	EXPECT_EQ(q->dequeue(q), nullptr);
	qdisc_destroy(q);
	free_netdev(dev);
}

// Up, a device with a queue gets pfifo_fast and one without (lo) noqueue; down, both queues
// fall back to noop while the configured discipline stays.
TEST_F(NetdevTest, DevicesGetTheirDefaultDisciplineWhenTheyComeUp)
{
	net_device *dev = make("fifo%d", nullptr, 0, queued_setup);
	ASSERT_NE(dev, nullptr);
	net_device *lo = init_net.loopback_dev;
	netdev_queue *txq = netdev_get_tx_queue(dev, 0);
	EXPECT_EQ(txq->qdisc, &noop_qdisc);
	rtnl_lock();
	ASSERT_EQ(dev_open(dev), 0);
	ASSERT_EQ(dev_open(lo), 0);
	rtnl_unlock();
	ASSERT_EQ(txq->qdisc, txq->qdisc_sleeping);
	EXPECT_EQ(txq->qdisc->ops, &pfifo_fast_ops);
	EXPECT_EQ(dev->qdisc, txq->qdisc);
	EXPECT_TRUE(txq->qdisc->flags & TCQ_F_CAN_BYPASS);
	EXPECT_EQ(netdev_get_tx_queue(lo, 0)->qdisc, &noqueue_qdisc);
	EXPECT_STREQ(lo->qdisc->ops->id, "noqueue");
	rtnl_lock();
	dev_close(dev);
	dev_close(lo);
	rtnl_unlock();
	EXPECT_EQ(txq->qdisc, &noop_qdisc);
	EXPECT_EQ(txq->qdisc_sleeping->ops, &pfifo_fast_ops);
	EXPECT_EQ(dev_queue_xmit(packet_of(dev, 0)), NET_XMIT_CN);  // noop drops
}

// A driver that refuses a packet keeps it first in line: nothing leaves while its queue is
// stopped, and everything leaves in order once it wakes.
TEST_F(NetdevTest, ARefusedPacketWaitsForItsQueueToWake)
{
	net_device *dev = make("fifo%d", nullptr, 0, queued_setup);
	ASSERT_NE(dev, nullptr);
	rtnl_lock();
	ASSERT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	Qdisc *q = netdev_get_tx_queue(dev, 0)->qdisc;
	sent_priorities.clear();
	driver_busy = true;
	for (u32 prio : {7u, 0u, 1u})
		EXPECT_EQ(dev_queue_xmit(packet_of(dev, prio)), NET_XMIT_SUCCESS);
	EXPECT_TRUE(sent_priorities.empty());
	EXPECT_EQ(qdisc_qlen(q), 3u);
	EXPECT_NE(q->gso_skb, nullptr);
	EXPECT_EQ(q->gso_skb->priority, 7u);
	EXPECT_EQ(q->qstats.requeues, 1u);

	driver_busy = false;
	clear_bit(__QUEUE_STATE_XOFF, &netdev_get_tx_queue(dev, 0)->state);
	__netif_schedule(q);
	while (local_softirq_pending())
		do_softirq();
	EXPECT_EQ(sent_priorities, (std::vector<u32>{7, 0, 1}));
	EXPECT_EQ(qdisc_qlen(q), 0u);
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
}

// A four-queue device without a discipline that chooses queues: the driver records the queue
// of every frame it gets.
std::vector<u16> sent_queues;
int queue_recording_xmit(sk_buff *skb, net_device *)
{
	sent_queues.push_back(skb->queue_mapping);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops four_queue_ops = {
	.ndo_open = test_open,
	.ndo_start_xmit = queue_recording_xmit,
};
void four_queue_setup(net_device *dev)
{
	test_setup(dev);
	dev->netdev_ops = &four_queue_ops;
}

sk_buff *frame_on(net_device *dev, u16 protocol, u16 recorded_queue)
{
	sk_buff *skb = packet_of(dev, 0);
	skb->protocol = htons(protocol);
	skb->queue_mapping = recorded_queue;
	return skb;
}

net_device *open_four_queue_device(std::vector<net_device *> &made)
{
	net_device *dev = alloc_netdev_mq(0, "mq%d", four_queue_setup, 4);
	if (register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	made.push_back(dev);
	rtnl_lock();
	int err = dev_open(dev);
	rtnl_unlock();
	return err ? nullptr : dev;
}

// Frames of one flow share a queue and flows spread over the queues; a frame that recorded the
// queue it arrived on leaves by that queue, reduced to the device's count.
TEST_F(NetdevTest, TransmitQueuesFollowTheFlowOrTheRecordedQueue)
{
	net_device *dev = open_four_queue_device(made);
	ASSERT_NE(dev, nullptr);
	std::vector<int> used(4);
	for (u16 protocol = 0x800; protocol < 0x840; protocol++) {
		sent_queues.clear();
		ASSERT_EQ(dev_queue_xmit(frame_on(dev, protocol, 0)), NET_XMIT_SUCCESS);
		ASSERT_EQ(dev_queue_xmit(frame_on(dev, protocol, 0)), NET_XMIT_SUCCESS);
		ASSERT_EQ(sent_queues.size(), 2u);
		EXPECT_EQ(sent_queues[0], sent_queues[1]);
		ASSERT_LT(sent_queues[0], 4u);
		used[sent_queues[0]]++;
	}
	EXPECT_GT(std::count_if(used.begin(), used.end(), [](int n) { return n > 0; }), 1);

	struct {
		u16 recorded, queue;
	} const cases[] = {{1, 0}, {4, 3}, {6, 1}, {9, 0}, {12, 3}};
	for (auto c : cases) {
		sent_queues.clear();
		ASSERT_EQ(dev_queue_xmit(frame_on(dev, 0x800, c.recorded)), NET_XMIT_SUCCESS);
		EXPECT_EQ(sent_queues, std::vector<u16>{c.queue}) << "recorded " << c.recorded;
	}
}

// A bridge port's frames are shown to the bridge before the driver, unless the bridge saw them.
int bridge_saw;
int count_bridge(sk_buff *, void *) { return ++bridge_saw; }

TEST_F(NetdevTest, ABridgePortShowsTheBridgeWhatItHasNotSeen)
{
	net_device *dev = open_four_queue_device(made);
	ASSERT_NE(dev, nullptr);
	int port;
	dev->br_port = &port;
	br_hard_xmit_hook = count_bridge;
	bridge_saw = 0;
	for (u8 mark : {0, 1, 2}) {
		sk_buff *skb = frame_on(dev, 0x800, 0);
		skb->brmark = mark;
		ASSERT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	}
	br_hard_xmit_hook = nullptr;
	dev->br_port = nullptr;
	EXPECT_EQ(bridge_saw, 2) << "all but the frame the bridge marked as seen";
}

// User data in pages of their own for a device that segments itself: each page charged whole,
// and no more pages than a buffer can hold.
TEST_F(NetdevTest, DataAppendedInPagesIsChargedByThePageUpToTheFragmentLimit)
{
	static sock record;
	record = sock{};
	sock *sk = &record;  // only its send page and send memory are touched
	sk->sk_allocation = GFP_KERNEL;
	std::vector<u8> data(20000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (u8)(i * 13);
	auto getfrag = [](void *from, char *to, int offset, int len, int, sk_buff *) {
		memcpy(to, (const u8 *)from + offset, (size_t)len);
		return 0;
	};
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	unsigned int truesize = skb->truesize;
	int wmem = sk->sk_wmem_alloc.counter;
	ASSERT_EQ(skb_append_datato_frags(sk, skb, getfrag, data.data(), 10000), 0);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 3);
	EXPECT_EQ(skb->len, 10000u);
	EXPECT_EQ(skb->data_len, 10000u);
	EXPECT_EQ(skb->truesize, truesize + 3 * PAGE_SIZE);
	EXPECT_EQ(sk->sk_wmem_alloc.counter, wmem + 3 * (int)PAGE_SIZE);
	EXPECT_EQ(sk->sk_sndmsg_page, skb_shinfo(skb)->frags[2].page);
	EXPECT_EQ(sk->sk_sndmsg_off, 10000u - 2 * PAGE_SIZE);
	std::vector<u8> back(10000);
	ASSERT_EQ(skb_copy_bits(skb, 0, back.data(), 10000), 0);
	EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
	skb_shinfo(skb)->nr_frags = MAX_SKB_FRAGS;
	EXPECT_EQ(skb_append_datato_frags(sk, skb, getfrag, data.data(), 1), -EFAULT);
	skb_shinfo(skb)->nr_frags = 3;
	sk->sk_wmem_alloc.counter = wmem;
	kfree_skb(skb);
}

// A driver's suspend stops every queue of a running device and its resume wakes them; a second
// resume changes nothing, and a device that is down keeps its queues as they were.
TEST_F(NetdevTest, DetachingADeviceStopsItsQueuesUntilItIsAttached)
{
	net_device *dev = open_four_queue_device(made);
	ASSERT_NE(dev, nullptr);
	auto stopped = [dev] {
		std::vector<bool> s;
		for (unsigned int i = 0; i < dev->num_tx_queues; i++)
			s.push_back(netif_tx_queue_stopped(netdev_get_tx_queue(dev, i)));
		return s;
	};
	const std::vector<bool> all(4, true), none(4, false);
	netif_device_detach(dev);
	EXPECT_FALSE(netif_device_present(dev));
	EXPECT_EQ(stopped(), all);
	netif_device_detach(dev);
	EXPECT_EQ(stopped(), all);
	netif_device_attach(dev);
	EXPECT_TRUE(netif_device_present(dev));
	EXPECT_EQ(stopped(), none);

	netif_tx_stop_queue(netdev_get_tx_queue(dev, 2));
	netif_device_attach(dev);
	EXPECT_EQ(stopped(), (std::vector<bool>{false, false, true, false}));
	netif_tx_start_queue(netdev_get_tx_queue(dev, 2));

	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	netif_device_detach(dev);
	EXPECT_FALSE(netif_device_present(dev));
	EXPECT_EQ(stopped(), none);
	netif_device_attach(dev);
	EXPECT_TRUE(netif_device_present(dev));
}

int dummy_polls;
int count_poll(napi_struct *napi, int)
{
	dummy_polls++;
	napi_complete(napi);
	return 0;
}

// A record that is never registered still anchors a polling context that the receive softirq
// runs, whatever the record held before.
TEST_F(NetdevTest, ADummyRecordAnchorsAPollingContext)
{
	static net_device dummy;
	memset((void *)&dummy, 0xa5, sizeof(dummy));
	init_dummy_netdev(&dummy);
	EXPECT_EQ(dummy.reg_state, NETREG_DUMMY);
	EXPECT_EQ(dummy.refcnt.counter, 1);
	EXPECT_TRUE(netif_device_present(&dummy));
	EXPECT_TRUE(netif_running(&dummy));
	EXPECT_EQ(dummy.flags, 0u);
	EXPECT_TRUE(list_empty(&dummy.napi_list));

	napi_struct napi{};
	netif_napi_add(&dummy, &napi, count_poll, 16);
	EXPECT_EQ(dummy.napi_list.next, &napi.dev_list);
	dummy_polls = 0;
	__napi_schedule(&napi);
	while (local_softirq_pending())
		do_softirq();
	EXPECT_EQ(dummy_polls, 1);
	netif_napi_del(&napi);
	EXPECT_TRUE(list_empty(&dummy.napi_list));
}

ssize_t show_class_name(class_ *c, char *buf) { return sprintf(buf, "%s\n", c->name); }

// A class-wide file lands in the host's class "net" and is read through it.
TEST_F(NetdevTest, ClassWideFilesBelongToTheHostNetClass)
{
	class_attribute attr = {
		.attr = {.name = "bonding_masters", .owner = nullptr, .mode = 0444},
		.show = show_class_name,
		.store = nullptr,
	};
	const int files = host_sysfs_files();
	ASSERT_EQ(netdev_class_create_file(&attr), 0);
	EXPECT_EQ(host_sysfs_files(), files + 1);
	kobject *kobj = &ve0.net_class->p->class_subsys.kobj;
	char buf[16] = {};
	EXPECT_EQ(kobj->ktype->sysfs_ops->show(kobj, &attr.attr, buf), 4);
	EXPECT_STREQ(buf, "net\n");
	netdev_class_remove_file(&attr);
	EXPECT_EQ(host_sysfs_files(), files);
}

// An Ethernet device without a queue whose driver keeps each frame's bytes and protocol.
std::vector<std::vector<u8>> wire_frames;
std::vector<__be16> wire_protocols;
int wire_xmit(sk_buff *skb, net_device *)
{
	wire_frames.emplace_back(skb->data, skb->data + skb->len);
	wire_protocols.push_back(skb->protocol);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops wire_ops = {
	.ndo_start_xmit = wire_xmit,
};
void wire_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &wire_ops;
	dev->tx_queue_len = 0;
}

// An Ethernet II client's frame leaves with the IPX type, the given destination and the
// device's own address, the payload untouched.
// Addresses as text for logs and device attributes; a long hardware address stays whole.
TEST_F(NetdevTest, HardwareAddressesAsText)
{
	const unsigned char mac[6] = {0x02, 0x00, 0x5e, 0x0a, 0xff, 0x01};
	char buf[MAC_BUF_SIZE];
	EXPECT_STREQ(print_mac(buf, mac), "02:00:5e:0a:ff:01");
	std::vector<char> page(4096);
	unsigned char longer[MAX_ADDR_LEN];
	for (int i = 0; i < MAX_ADDR_LEN; i++)
		longer[i] = (unsigned char)(0xa0 + i);
	EXPECT_EQ(sysfs_format_mac(page.data(), longer, MAX_ADDR_LEN), 3 * MAX_ADDR_LEN);
	EXPECT_EQ(std::string(page.data()).substr(0, 6), "a0:a1:");
	EXPECT_EQ(page[3 * MAX_ADDR_LEN - 1], '\n');
}

TEST_F(NetdevTest, EthernetIIClientsSendIpxFramesThroughTheDevice)
{
	net_device *dev = make("wire%d", nullptr, 0, wire_setup);
	ASSERT_NE(dev, nullptr);
	memcpy(dev->dev_addr, mac_a.data(), ETH_ALEN);
	rtnl_lock();
	ASSERT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	datalink_proto *dl = make_EII_client();
	ASSERT_NE(dl, nullptr);
	EXPECT_EQ(dl->header_length, 0);

	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb_reserve(skb, ETH_HLEN);
	memcpy(skb_put(skb, 4), "\xff\xff\x00\x1e", 4);
	skb->dev = dev;
	wire_frames.clear();
	wire_protocols.clear();
	mac dest = mac_b;
	EXPECT_EQ(dl->request(dl, skb, dest.data()), NET_XMIT_SUCCESS);
	ASSERT_EQ(wire_frames.size(), 1u);
	std::vector<u8> want(mac_b.begin(), mac_b.end());
	want.insert(want.end(), mac_a.begin(), mac_a.end());
	want.insert(want.end(), {0x81, 0x37, 0xff, 0xff, 0x00, 0x1e});
	EXPECT_EQ(wire_frames[0], want);
	EXPECT_EQ(wire_protocols, std::vector<__be16>{htons(0x8137)});
	destroy_EII_client(dl);
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
}

// Where a packet socket's receive ring puts a frame: after the 32-byte header and the address,
// the network header aligned; with a reserve the program chose, nothing may wrap or leave the
// slot, since the offsets are 16-bit fields the program trusts.
TEST(PacketRing, FramesArePlacedInsideTheirSlot)
{
	const struct {
		const char *name;
		bool dgram;
		unsigned int reserve, maclen, len, frame_size;
		bool fits;
		unsigned int mac, net, snaplen;
	} cases[] = {
		{"raw Ethernet frame", false, 0, 14, 1514, 2048, true, 66, 80, 1514},
		{"datagram payload", true, 0, 0, 1500, 2048, true, 80, 80, 1500},
		{"short link header", false, 0, 4, 100, 2048, true, 76, 80, 100},
		{"cut to the slot", false, 0, 14, 3000, 2048, true, 66, 80, 1982},
		{"reserve moves both", false, 32, 14, 100, 2048, true, 98, 112, 100},
		{"reserve past the slot", false, 4000, 14, 100, 2048, false, 0, 0, 0},
		{"reserve that would wrap", false, 0xfffffff0u, 14, 100, 2048, false, 0, 0, 0},
		{"datagram reserve that would wrap", true, 0xffffffb0u, 0, 100, 2048, false, 0, 0, 0},
		{"offset beyond 16 bits", false, 70000, 14, 100, 1u << 20, false, 0, 0, 0},
		{"data starts at the slot's end", true, 2048 - 80, 0, 100, 2048, true, 2048, 2048, 0},
	};
	for (const auto &c : cases) {
		tpacket_place place = {};
		bool fits = tpacket_place_frame(c.dgram, TPACKET_HDRLEN, c.reserve, c.maclen, c.len,
						c.frame_size, &place);
		EXPECT_EQ(fits, c.fits) << c.name;
		if (!fits || !c.fits)
			continue;
		EXPECT_EQ(place.mac, c.mac) << c.name;
		EXPECT_EQ(place.net, c.net) << c.name;
		EXPECT_EQ(place.snaplen, c.snaplen) << c.name;
	}
	EXPECT_EQ(TPACKET_HDRLEN, 52u);
	EXPECT_EQ(TPACKET2_HDRLEN, 52u);
}

// A ring request whose sums or products only match after wrapping around 32 bits is refused.
TEST(PacketRing, RequestsAreCheckedWithoutWrapping)
{
	const struct {
		const char *name;
		unsigned int reserve;
		tpacket_req req;
		int want;
	} cases[] = {
		{"well formed", 0, {4096, 2, 2048, 4}, 0},
		{"one frame filling the room", 4096 - 52, {4096, 1, 4096, 1}, 0},
		{"header room that wraps", 0xfffffff0u, {4096, 2, 2048, 4}, -EINVAL},
		{"block count that wraps the frame count", 0, {4096, 0x04000001u, 64, 64}, -EINVAL},
		{"ring larger than the address space", 0, {1u << 30, 4, 1u << 30, 4}, -EINVAL},
		{"negative block size", 0, {0x80000000u, 1, 2048, 0x40000}, -EINVAL},
		{"frame size off the alignment", 0, {4096, 2, 2040, 4}, -EINVAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(packet_ring_check(&c.req, TPACKET_HDRLEN, c.reserve), c.want) << c.name;
}

} // namespace

// A neighbour's cached Ethernet header ends on a 16-byte boundary and takes later address changes
// in its destination only; 802.3 length frames are not cached.
TEST(EthHeaderCache, FillsAlignedHeaderAndUpdatesOnlyTheDestination)
{
	static net_device dev;
	static neighbour neigh;
	const u8 own[ETH_ALEN] = {2, 0, 0, 0, 0, 1}, peer[ETH_ALEN] = {2, 0, 0, 0, 0, 2};
	const u8 moved[ETH_ALEN] = {2, 0, 0, 0, 0, 3};
	dev.dev_addr = const_cast<u8 *>(own);
	neigh.dev = &dev;
	memcpy(neigh.ha, peer, ETH_ALEN);

	struct Case {
		u16 type;
		int result;
	};
	for (const Case &c : {Case{0x0800, 0}, Case{0x0806, 0}, Case{0x0001, -1}}) {
		hh_cache hh = {};
		hh.hh_type = htons(c.type);
		ASSERT_EQ(eth_header_ops.cache(&neigh, &hh), c.result) << c.type;
		if (c.result)
			continue;
		const u8 *bytes = (const u8 *)hh.hh_data;
		EXPECT_EQ(hh.hh_len, ETH_HLEN);
		EXPECT_EQ(0, memcmp(bytes + 2, peer, ETH_ALEN));
		EXPECT_EQ(0, memcmp(bytes + 8, own, ETH_ALEN));
		EXPECT_EQ((bytes[14] << 8) | bytes[15], c.type);
		eth_header_ops.cache_update(&hh, &dev, moved);
		EXPECT_EQ(0, memcmp(bytes + 2, moved, ETH_ALEN));
		EXPECT_EQ(0, memcmp(bytes + 8, own, ETH_ALEN));
	}
}

// Ethtool requests through the interface ioctl, on lo and on a device whose driver has an EEPROM
// that fails where a test says and the default offload switches.
namespace {

int eeprom_calls, eeprom_fail_at;
std::vector<unsigned int> eeprom_chunks;
int eeprom_len(net_device *) { return 10000; }
int read_eeprom(net_device *, ethtool_eeprom *ee, u8 *data)
{
	if (++eeprom_calls == eeprom_fail_at)
		return -EIO;
	eeprom_chunks.push_back(ee->len);
	for (u32 i = 0; i < ee->len; i++)
		data[i] = (u8)(ee->offset + i);
	return 0;
}
int begin_result;
int test_begin(net_device *) { return begin_result; }
// A classifier with rules at 10, 20, 30...: the count, one rule, or the locations asked for.
int read_rxnfc(net_device *, ethtool_rxnfc *info, void *rules)
{
	info->data = 64;  // table size, written whatever the request
	if (info->cmd == ETHTOOL_GRXCLSRLALL)
		for (u32 i = 0; i < info->rule_cnt; i++)
			((u32 *)rules)[i] = 10 * (i + 1);
	return 0;
}

const ethtool_ops test_ethtool_ops = {
	.get_eeprom_len = eeprom_len,
	.get_eeprom = read_eeprom,
	.set_sg = ethtool_op_set_sg,
	.set_tso = ethtool_op_set_tso,
	.begin = test_begin,
	.get_flags = ethtool_op_get_flags,
	.set_flags = ethtool_op_set_flags,
	.get_rxnfc = read_rxnfc,
};

void ethtool_setup(net_device *dev)
{
	test_setup(dev);
	dev->ethtool_ops = &test_ethtool_ops;
	dev->addr_len = ETH_ALEN;
}

int ethtool_request(const char *name, void *buf)
{
	ifreq ifr{};
	strcpy(ifr.ifr_name, name);
	ifr.ifru_data = buf;
	return dev_ioctl(&init_net, 0x8946, &ifr);
}

// A value request: the result, and the value the kernel wrote back.
std::pair<int, u32> ethtool_value_request(const char *name, u32 cmd, u32 data = 0)
{
	ethtool_value v = {cmd, data};
	int rc = ethtool_request(name, &v);
	return {rc, v.data};
}

}  // namespace

TEST_F(NetdevTest, EthtoolRequestsOnLoopbackAndTheirPermissions)
{
	const struct {
		u32 cmd;
		bool granted;
		int result;
		u32 data;
	} cases[] = {
		{ETHTOOL_GLINK, true, 0, 1},          {ETHTOOL_GSG, false, 0, 1},
		{ETHTOOL_GTXCSUM, false, 0, 1},       {ETHTOOL_GRXCSUM, false, 0, 1},
		{ETHTOOL_GTSO, false, 0, 1},          {ETHTOOL_GGSO, false, 0, 2048},
		{ETHTOOL_GLINK, false, -EPERM, 0},    {ETHTOOL_GSTATS, false, -EPERM, 0},
		{ETHTOOL_GREGS, false, -EPERM, 0},    {ETHTOOL_STSO, false, -EPERM, 0},
		{ETHTOOL_GRINGPARAM, false, -EOPNOTSUPP, 0}, {ETHTOOL_SSG, true, -EOPNOTSUPP, 0},
		{0x99, true, -EOPNOTSUPP, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "command " << c.cmd << (c.granted ? " as admin" : " as user"));
		host_set_capable(c.granted);
		auto [rc, data] = ethtool_value_request("lo", c.cmd);
		EXPECT_EQ(rc, c.result);
		if (rc == 0) {
			EXPECT_EQ(data, c.data);
		}
	}
	host_set_capable(true);
	EXPECT_EQ(ethtool_value_request("none", ETHTOOL_GLINK).first, -ENODEV);

	// TSO off sticks; the default getter reads it back.
	ASSERT_EQ(ethtool_value_request("lo", ETHTOOL_STSO, 0).first, 0);
	EXPECT_EQ(ethtool_value_request("lo", ETHTOOL_GTSO).second, 0u);
	ASSERT_EQ(ethtool_value_request("lo", ETHTOOL_STSO, 1).first, 0);
	// Software segmentation reads as its feature bit, 2048 (on since registration).
	ASSERT_EQ(ethtool_value_request("lo", ETHTOOL_SGSO, 0).first, 0);
	EXPECT_EQ(ethtool_value_request("lo", ETHTOOL_GGSO).second, 0u);
	ASSERT_EQ(ethtool_value_request("lo", ETHTOOL_SGSO, 1).first, 0);
}

TEST_F(NetdevTest, EthtoolEepromReadsMoveInPagesAndReportWhatMoved)
{
	net_device *dev = make("eth%d", nullptr, 0, ethtool_setup);
	ASSERT_NE(dev, nullptr);
	// The request header, then room for the data.
	std::vector<u8> buf(sizeof(ethtool_eeprom) + 10000);
	auto *hdr = (ethtool_eeprom *)buf.data();
	u8 *data = buf.data() + sizeof(ethtool_eeprom);

	*hdr = {ETHTOOL_GEEPROM, 0, 0, 0};
	EXPECT_EQ(ethtool_request(dev->name, hdr), -EINVAL);  // nothing to read
	*hdr = {ETHTOOL_GEEPROM, 0, 5000, 5001};
	EXPECT_EQ(ethtool_request(dev->name, hdr), -EINVAL);  // past the end

	eeprom_calls = 0;
	eeprom_fail_at = 0;
	eeprom_chunks.clear();
	*hdr = {ETHTOOL_GEEPROM, 0, 0, 10000};
	ASSERT_EQ(ethtool_request(dev->name, hdr), 0);
	EXPECT_EQ(eeprom_chunks, (std::vector<unsigned int>{4096, 4096, 1808}));
	EXPECT_EQ(data[4097], (u8)4097);

	// The second piece fails: the first is delivered and the header says so.
	eeprom_calls = 0;
	eeprom_fail_at = 2;
	std::fill(buf.begin(), buf.end(), 0);
	*hdr = {ETHTOOL_GEEPROM, 0, 100, 9000};
	EXPECT_EQ(ethtool_request(dev->name, hdr), -EIO);
	EXPECT_EQ(hdr->len, 4096u);
	EXPECT_EQ(hdr->offset, 100u);
	EXPECT_EQ(data[0], (u8)100);
	EXPECT_EQ(data[4096], 0);
}

TEST_F(NetdevTest, EthtoolSwitchesKeepFeaturesConsistentAndAnnounceChanges)
{
	net_device *dev = make("eth%d", nullptr, NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO, ethtool_setup);
	ASSERT_NE(dev, nullptr);
	ASSERT_EQ(register_netdevice_notifier(&recorder), 0);
	events.clear();

	// Scatter-gather off takes TSO with it, in one announced change.
	ASSERT_EQ(ethtool_value_request(dev->name, ETHTOOL_SSG, 0).first, 0);
	EXPECT_EQ(dev->features & (NETIF_F_SG | NETIF_F_TSO), 0u);
	EXPECT_EQ(events, (std::vector<std::string>{std::to_string(NETDEV_FEAT_CHANGE) + " " + dev->name}));
	// TSO needs scatter-gather, scatter-gather a checksum offload.
	EXPECT_EQ(ethtool_value_request(dev->name, ETHTOOL_STSO, 1).first, -EINVAL);
	dev->features &= ~NETIF_F_IP_CSUM;
	EXPECT_EQ(ethtool_value_request(dev->name, ETHTOOL_SSG, 1).first, -EINVAL);

	u32 perm[4] = {ETHTOOL_GPERMADDR, 4};  // room for 4 bytes of a 6-byte address
	EXPECT_EQ(ethtool_request(dev->name, perm), -525);

	// A driver refusing to begin stops the request.
	begin_result = -EBUSY;
	EXPECT_EQ(ethtool_value_request(dev->name, ETHTOOL_GFLAGS).first, -EBUSY);
	begin_result = 0;

	// Forwarding turns merging on receive off through the flag operations.
	dev->features |= NETIF_F_LRO;
	EXPECT_EQ(ethtool_value_request(dev->name, ETHTOOL_GFLAGS).second, (u32)ETH_FLAG_LRO);
	dev_disable_lro(dev);
	EXPECT_EQ(dev->features & NETIF_F_LRO, 0u);

	unregister_netdevice_notifier(&recorder);
}

TEST_F(NetdevTest, EthtoolFlowRequestsMoveTheirRecordsAndRuleLists)
{
	net_device *dev = make("eth%d", nullptr, 0, ethtool_setup);
	ASSERT_NE(dev, nullptr);
	// The record, then room for four rule locations, all marked so untouched bytes show.
	std::vector<u8> buf(sizeof(ethtool_rxnfc) + 4 * sizeof(u32), 0xee);
	auto *info = (ethtool_rxnfc *)buf.data();
	info->cmd = ETHTOOL_GRXCLSRLALL;
	info->rule_cnt = 3;
	ASSERT_EQ(ethtool_request(dev->name, info), 0);
	u32 rules[4];
	memcpy(rules, buf.data() + sizeof(ethtool_rxnfc), sizeof(rules));
	EXPECT_EQ(rules[0], 10u);
	EXPECT_EQ(rules[2], 30u);
	EXPECT_EQ(rules[3], 0xeeeeeeeeu) << "only rule_cnt locations are written";
	EXPECT_EQ(info->data, 64u);

	info->rule_cnt = 1048577;
	EXPECT_EQ(ethtool_request(dev->name, info), -ENOMEM);

	// A flow-hash request carries 16 bytes each way: the flow match after them stays as it was.
	std::fill(buf.begin(), buf.end(), 0xee);
	info->cmd = ETHTOOL_GRXFH;
	ASSERT_EQ(ethtool_request(dev->name, info), 0);
	EXPECT_EQ(info->data, 64u);
	EXPECT_EQ(info->fs[0], 0xee);
	// Reading classification rules is open to everyone; setting them is not.
	host_set_capable(false);
	info->cmd = ETHTOOL_GRXCLSRLCNT;
	EXPECT_EQ(ethtool_request(dev->name, info), 0);
	info->cmd = ETHTOOL_SRXCLSRLINS;
	EXPECT_EQ(ethtool_request(dev->name, info), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(ethtool_request(dev->name, info), -EOPNOTSUPP);  // the driver cannot insert
}

TEST_F(NetdevTest, LoopbackFramesVanishInAContainerWithNetworkingOff)
{
	static ve_struct off;
	off.disable_net = 1;
	net_device *lo = init_net.loopback_dev;
	packet_type tap = {htons(ETH_P_ALL), nullptr, record_rcv};
	dev_add_pack(&tap);
	rtnl_lock();
	ASSERT_EQ(dev_change_flags(lo, IFF_UP), 0);
	rtnl_unlock();
	const net_device_stats before = *dev_get_stats(lo);
	size_t seen = received.size();

	current->ve_task_info.exec_env = &off;
	EXPECT_EQ(dev_queue_xmit(frame(ETH_P_IP, 20)), 0);
	current->ve_task_info.exec_env = &ve0;
	while (local_softirq_pending())
		do_softirq();
	// Only the tap's copy on the way out: nothing arrives and no counter moves.
	EXPECT_EQ(received.size() - seen, 1u);
	const net_device_stats *after = dev_get_stats(lo);
	EXPECT_EQ(after->tx_packets, before.tx_packets);
	EXPECT_EQ(after->rx_packets, before.rx_packets);
	EXPECT_EQ(after->rx_dropped, before.rx_dropped);

	dev_remove_pack(&tap);
	rtnl_lock();
	dev_change_flags(lo, 0);
	rtnl_unlock();
}

// What a boot option's handler answers, given the text after its name.
static int boot_option(const char *name, const char *value)
{
	char line[64];
	snprintf(line, sizeof(line), "%s", value);
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++)
		if (!strcmp(p->str, name))
			return p->setup_func(line);
	ADD_FAILURE() << "no option " << name;
	return -1;
}

// The settings table lives for the whole boot (nothing empties it), so one test fills it.
TEST_F(NetdevTest, BootSettingsReachTheNamedCardUntilTheTableIsFull)
{
	const struct {
		const char *option, *value;
		int taken;
	} options[] = {
		{"netdev=", "5,0x300,0,0,eth0", 1},
		{"ether=", "9,0x280,0xd0000,0xd4000,eth1", 1},
		{"netdev=", "7,0x340", 0},  // no name: not taken
		{"netdev=", "eth2", 1},	    // a name alone: every setting 0
		{"netdev=", "3,0x2a0,eth3", 1},
		{"netdev=", "0,0,0,0,this-name-is-too-long", 1},
		{"netdev=", "0,0x220,card5", 1},
		{"netdev=", "0,0x240,card6", 1},
		{"netdev=", "0,0x260,card7", 1},
		{"netdev=", "0,0x3e0,card8", 0},  // a ninth: the table is full
	};
	// Run again in the same process, the table is already full: nothing more is taken.
	static bool table_full;
	for (const auto &o : options)
		EXPECT_EQ(boot_option(o.option, o.value), table_full ? 0 : o.taken) << o.option << o.value;
	table_full = true;

	struct {
		const char *name;
		int found;
		unsigned irq;
		unsigned long base, mem_start, mem_end;
	} const cards[] = {
		{"eth0", 1, 5, 0x300, 0, 0},
		{"eth1", 1, 9, 0x280, 0xd0000, 0xd4000},
		{"eth2", 1, 0, 0, 0, 0},
		{"this-name-is-to", 1, 0, 0, 0, 0},  // stored cut to 15 characters
		{"card8", 0, 77, 0x77, 0x77, 0x77},
	};
	for (const auto &c : cards) {
		net_device dev = {};
		strcpy(dev.name, c.name);
		dev.irq = 77;
		dev.base_addr = dev.mem_start = dev.mem_end = 0x77;
		EXPECT_EQ(netdev_boot_setup_check(&dev), c.found) << c.name;
		EXPECT_EQ(dev.irq, c.irq) << c.name;
		EXPECT_EQ(dev.base_addr, c.base) << c.name;
		EXPECT_EQ(dev.mem_start, c.mem_start) << c.name;
		EXPECT_EQ(dev.mem_end, c.mem_end) << c.name;
	}

	// The probe's base: 1 for a name already registered, else the setting's, else 0.
	EXPECT_EQ(netdev_boot_base("eth", 3), 0x2a0u);
	EXPECT_EQ(netdev_boot_base("eth", 4), 0u);
	ASSERT_NE(make("eth3"), nullptr);
	EXPECT_EQ(netdev_boot_base("eth", 3), 1u);
}
