// IPv6 routing, rules and address labels of the initial namespace, started once for every test
// of this binary on top of the IPv4 family's world (its loopback device and netlink sockets),
// with one Ethernet-like test device that carries IPv6.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "inet_world.h"
#include "nl_message.h"
#include "percpu_host.h"

#include <quorv/inet.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter_ipv6.h>
#include <quorv/netlink.h>

inline in6_addr parse6(const char *s)
{
	in6_addr a{};
	EXPECT_EQ(in6_pton(s, -1, a.s6_addr, -1, nullptr), 1) << s;
	return a;
}

inline int ip6t_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return 0;
}
inline const net_device_ops ip6t_dev_ops = {.ndo_start_xmit = ip6t_xmit};
inline void ip6t_dev_setup(net_device *dev)
{
	dev->netdev_ops = &ip6t_dev_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->addr_len = 6;
	dev->destructor = free_netdev;
}

class Ipv6RouteWorld : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static net_device *shared;
		if (!shared) {
			for (auto &hook : nf_hooks[NFPROTO_IPV6])
				INIT_LIST_HEAD(&hook);
			// The whole family: its control sockets are raw sockets of it; address
			// configuration gives lo its IPv6 state.
			ASSERT_EQ(inet6_init(), 0);
			ASSERT_NE(__in6_dev_get(lo), nullptr);
			shared = alloc_netdev(0, "ip6t%d", ip6t_dev_setup);
			ASSERT_EQ(register_netdev(shared), 0);
			shared->owner_env = &ve0;
			rtnl_lock();
			inet6_dev *idev = ipv6_add_dev(shared);
			rtnl_unlock();
			ASSERT_NE(idev, nullptr);
			host_percpu_keep_allocated();
		}
		dev = shared;
	}
	// One request and the error its acknowledgement carries.
	int request(std::vector<unsigned char> m)
	{
		int fd = user_socket(NETLINK_ROUTE);
		EXPECT_EQ(send_to_kernel(fd, m), (long)m.size());
		std::vector<unsigned char> ack = receive(fd);
		sys_close(fd);
		if (ack.size() < NLMSG_HDRLEN + 4)
			return -1000;
		int err;
		memcpy(&err, &ack[NLMSG_HDRLEN], 4);
		return err;
	}
	// Every message a dump request answers with, up to the end, as (type, bytes) pairs.
	std::vector<std::vector<unsigned char>> dump(std::vector<unsigned char> m)
	{
		int fd = user_socket(NETLINK_ROUTE);
		EXPECT_EQ(send_to_kernel(fd, m), (long)m.size());
		std::vector<std::vector<unsigned char>> out;
		for (bool done = false; !done;) {
			std::vector<unsigned char> buf = receive(fd, 32768);
			if (buf.empty())
				break;
			for (size_t at = 0; at + NLMSG_HDRLEN <= buf.size();) {
				nlmsghdr mh;
				memcpy(&mh, &buf[at], sizeof(mh));
				if (mh.nlmsg_type == NLMSG_DONE || mh.nlmsg_type == NLMSG_ERROR || mh.nlmsg_len < NLMSG_HDRLEN) {
					done = true;
					break;
				}
				out.emplace_back(buf.begin() + (long)at, buf.begin() + (long)(at + mh.nlmsg_len));
				at += NLMSG_ALIGN(mh.nlmsg_len);
			}
		}
		sys_close(fd);
		return out;
	}
	net_device *dev = nullptr;
};

