// Link requests through routing netlink: which requests name a device, the order of a link
// message's attributes, and the operational-state moves a request may make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "inet_world.h"
#include "nl_message.h"

#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>

namespace {

using bytes = std::vector<unsigned char>;

bytes str(u16 type, const char *s) { return nla_bytes(type, bytes(s, s + strlen(s) + 1)); }

int fake_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fake_ops = {.ndo_start_xmit = fake_xmit};
void fake_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_ops;
}

// A reply: the acknowledgement's error, or the link message's index and attributes.
struct Reply {
	int error = 1;
	int index = 0;
	std::vector<u16> types;
};

class RtnlLink : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		fd = user_socket(NETLINK_ROUTE);
	}
	void TearDown() override
	{
		sys_close((unsigned int)fd);
		for (net_device *dev : made)
			unregister_netdev(dev);
		made.clear();
		InetWorld::TearDown();
	}
	net_device *make(const char *name)
	{
		net_device *dev = alloc_netdev(0, name, fake_setup);
		EXPECT_NE(dev, nullptr);
		EXPECT_EQ(register_netdev(dev), 0);
		made.insert(made.begin(), dev);
		return dev;
	}
	Reply request(u16 type, int index, const bytes &attrs, unsigned int flags = 0, unsigned int change = 0)
	{
		bytes msg(NLMSG_HDRLEN);
		ifinfomsg ifm = {};
		ifm.ifi_index = index;
		ifm.ifi_flags = flags;
		ifm.ifi_change = change;
		msg.insert(msg.end(), (u8 *)&ifm, (u8 *)&ifm + sizeof(ifm));
		msg.insert(msg.end(), attrs.begin(), attrs.end());
		nlmsghdr h = {(u32)msg.size(), type, (u16)(NLM_F_REQUEST | NLM_F_ACK), 9, 0};
		memcpy(msg.data(), &h, sizeof(h));
		EXPECT_GE(send_to_kernel(fd, msg), 0);
		Reply r;
		for (bytes got = receive(fd); !got.empty(); got = receive(fd)) {
			auto *hh = (nlmsghdr *)got.data();
			if (hh->nlmsg_type == NLMSG_ERROR) {
				r.error = ((nlmsgerr *)nlmsg_data(hh))->error;
				return r;
			}
			if (hh->nlmsg_type != RTM_NEWLINK)
				continue;
			r.error = 0;
			r.index = ((ifinfomsg *)nlmsg_data(hh))->ifi_index;
			nlattr *pos;
			int rem;
			nla_for_each_attr(pos, nlmsg_attrdata(hh, sizeof(ifinfomsg)), nlmsg_attrlen(hh, sizeof(ifinfomsg)), rem)
				r.types.push_back((u16)nla_type(pos));
		}
		return r;
	}
	int fd = -1;
	std::vector<net_device *> made;
};

// A link is read by its index only; the name alone does not select it.
TEST_F(RtnlLink, ALinkIsReadByItsIndex)
{
	net_device *dev = make("fake0");
	const struct {
		const char *what;
		int index;
		bytes attrs;
		int error;
	} cases[] = {
		{"the name only", 0, str(IFLA_IFNAME, "fake0"), -EINVAL},
		{"a negative index", -1, {}, -EINVAL},
		{"an index no device has", 999, {}, -ENODEV},
		{"its index", dev->ifindex, {}, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Reply r = request(RTM_GETLINK, c.index, c.attrs);
		EXPECT_EQ(r.error, c.error);
		if (!c.error) {
			EXPECT_EQ(r.index, dev->ifindex);
		}
	}
}

// The attributes in their fixed order, the master's before the queueing discipline's.
TEST_F(RtnlLink, ALinkMessageKeepsItsAttributeOrder)
{
	net_device *master = make("fakem0");
	net_device *slave = make("fakes0");
	rtnl_lock();
	ASSERT_EQ(netdev_set_master(slave, master), 0);
	rtnl_unlock();
	Reply r = request(RTM_GETLINK, slave->ifindex, {});
	rtnl_lock();
	netdev_set_master(slave, nullptr);
	rtnl_unlock();
	ASSERT_EQ(r.error, 0);
	const std::vector<u16> order = {IFLA_IFNAME, IFLA_TXQLEN, IFLA_OPERSTATE, IFLA_LINKMODE, IFLA_MTU,
					IFLA_LINK,   IFLA_MASTER, IFLA_QDISC,     IFLA_IFALIAS,  IFLA_MAP,
					IFLA_ADDRESS, IFLA_BROADCAST, IFLA_STATS};
	std::vector<u16> expected;
	for (u16 t : order)
		if (std::find(r.types.begin(), r.types.end(), t) != r.types.end())
			expected.push_back(t);
	EXPECT_EQ(r.types, expected);
	EXPECT_NE(std::find(r.types.begin(), r.types.end(), IFLA_MASTER), r.types.end());
	EXPECT_NE(std::find(r.types.begin(), r.types.end(), IFLA_QDISC), r.types.end());
}

// A request moves the operational state only up from dormant or unknown (and not while the
// device says it is dormant) or down to dormant from up or unknown.
TEST_F(RtnlLink, ARequestMovesTheOperationalStateOnlyAlongItsTransitions)
{
	net_device *dev = make("fake0");
	const struct {
		u8 from;
		bool dormant;
		u8 transition;
		u8 to;
	} cases[] = {
		{IF_OPER_DORMANT, false, IF_OPER_UP, IF_OPER_UP},
		{IF_OPER_UNKNOWN, false, IF_OPER_UP, IF_OPER_UP},
		{IF_OPER_DORMANT, true, IF_OPER_UP, IF_OPER_DORMANT},
		{IF_OPER_DOWN, false, IF_OPER_UP, IF_OPER_DOWN},
		{IF_OPER_UP, false, IF_OPER_DORMANT, IF_OPER_DORMANT},
		{IF_OPER_UNKNOWN, false, IF_OPER_DORMANT, IF_OPER_DORMANT},
		{IF_OPER_LOWERLAYERDOWN, false, IF_OPER_DORMANT, IF_OPER_LOWERLAYERDOWN},
		{IF_OPER_UP, false, IF_OPER_DOWN, IF_OPER_UP},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << (int)c.from << (c.dormant ? " dormant" : "") << " by " << (int)c.transition);
		dev->operstate = c.from;
		if (c.dormant)
			dev->state |= 1UL << __LINK_STATE_DORMANT;
		else
			dev->state &= ~(1UL << __LINK_STATE_DORMANT);
		EXPECT_EQ(request(RTM_SETLINK, dev->ifindex, nla_bytes(IFLA_OPERSTATE, {c.transition})).error, 0);
		EXPECT_EQ(dev->operstate, c.to);
	}
	dev->state &= ~(1UL << __LINK_STATE_DORMANT);
	// A device named neither by index nor by name, and one that has no link kind to delete it.
	EXPECT_EQ(request(RTM_SETLINK, 0, {}).error, -EINVAL);
	EXPECT_EQ(request(RTM_DELLINK, 0, str(IFLA_IFNAME, "nosuch0")).error, -ENODEV);
	EXPECT_EQ(request(RTM_DELLINK, dev->ifindex, {}).error, -EOPNOTSUPP);
}

}  // namespace
