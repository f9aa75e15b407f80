// The network core and the IPv6 packet path of the initial namespace, brought up once for every
// test of this binary; the simulated machine is made afresh for each test, so the namespace's
// per-CPU counters are kept.
#pragma once

#include <gtest/gtest.h>

#include "percpu_host.h"
#include "vfs_world.h"

#include <quorv/idr.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/xfrm.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);
int netlink_proto_init(void);

inline void ipv6_world_up()
{
	static bool ready;
	if (ready)
		return;
	idr_init_cache();
	init_timers();
	skb_init();
	ASSERT_EQ(devices_init(), 0);
	ASSERT_EQ(classes_init(), 0);
	ASSERT_EQ(net_ns_init(), 0);
	ASSERT_EQ(net_sysctl_init(), 0);
	ASSERT_EQ(net_dev_init(), 0);
	// The family's control sockets are sockets: a sockfs over the name caches.
	vfs_world_up();
	mnt_init();
	ASSERT_EQ(net_inuse_init(), 0);
	ASSERT_EQ(sock_init(), 0);
	// Route changes are announced on the namespace's routing netlink socket.
	ASSERT_EQ(netlink_proto_init(), 0);
	for (auto &hook : nf_hooks[NFPROTO_IPV6])
		INIT_LIST_HEAD(&hook);
	// As at boot, where IPv4's route start-up has made the IPsec databases.
	xfrm_init();
	ASSERT_EQ(inet6_init(), 0);
	// The namespace's counters outlive each test.
	host_percpu_keep_allocated();
	ready = true;
}
