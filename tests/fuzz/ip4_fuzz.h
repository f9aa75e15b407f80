// What the IPv4 targets on a raw test device share: the stack as start-up brings it up (the
// route cache, and IPsec's databases with it) and the device, whose transmit frees what it is
// given.
#pragma once

#include <cstdlib>

#include "fake_machine.h"
#include "host_kernel.h"
#include "percpu_host.h"
#include "vfs_world.h"

#include <quorv/arp.h>
#include <quorv/fib_rules.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/route.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "../../net/netlink/af_netlink.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace ip4_fuzz {

inline int dev_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline const net_device_ops dev_ops = {.ndo_start_xmit = dev_xmit};
inline void dev_setup(net_device *dev)
{
	dev->netdev_ops = &dev_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->addr_len = 6;
	dev->destructor = free_netdev;
}

// The machine and IPv4 as at boot; aborts when a step fails.
inline void world_up()
{
	host_reset();  // the per-CPU areas and the other stand-ins' state, made once
	fake_machine::build({.dma = 1024, .normal = 1024, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	// The forwarding tables keep a kernel netlink socket: a sockfs over the name caches.
	vfs_world_up();
	mnt_init();
	init_timers();
	if (devices_init() || classes_init() || net_ns_init() || net_inuse_init() || sock_init() ||
	    netlink_proto_init() || net_sysctl_init() || net_dev_init())
		abort();
	// The route cache as start-up brings it up. ARP comes first, as at boot: the routes ask it
	// about gateways.
	if (fib_rules_init())
		abort();
	arp_init();
	if (ip_rt_init())
		abort();
	inet_initpeers();
	if (init_ipv4_mibs())
		abort();
	ipfrag_init();
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
}

// The registered test device "fz0", in the host container.
inline net_device *device()
{
	net_device *dev = alloc_netdev(0, "fz%d", dev_setup);
	if (!dev || register_netdev(dev))
		abort();
	dev->owner_env = &ve0;
	host_percpu_keep_allocated();
	return dev;
}

}  // namespace ip4_fuzz
