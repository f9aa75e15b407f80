// What the IPv6 targets over sockets and an Ethernet device share: the world both families
// start in, the device with its link-local address past detection, and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_machine.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include "../../net/netlink/af_netlink.h"

#include <quorv/addrconf.h>
#include <quorv/beancounter.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/inet_sock.h>
#include <quorv/interrupt.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/jiffies.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace inet6_fuzz {

// The machine, the socket layer and both families, with lo up.
inline bool world_up()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	ub_init_early();
	vfs_world_up();
	mnt_init();
	init_timers();
	// Bit waits on host words (socket inodes going away) must not take them for frames.
	max_mapnr = 0;
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || genl_init() ||
	    devices_init() || classes_init() || net_dev_init() || net_sysctl_init() || fib_rules_init())
		return false;
	for (int pf : {NFPROTO_IPV4, NFPROTO_IPV6})
		for (auto &hook : nf_hooks[pf])
			INIT_LIST_HEAD(&hook);
	if (inet_init() || inet6_init())
		return false;
	net_device *lo = init_net.loopback_dev;
	rtnl_lock();
	int err = dev_change_flags(lo, lo->flags | IFF_UP);
	rtnl_unlock();
	return !err;
}

inline net_device_ops ethernet_ops;
inline void ethernet_setup(net_device *d)
{
	ether_setup(d);
	d->netdev_ops = &ethernet_ops;
	d->tx_queue_len = 0;
}

// An Ethernet device whose frames go to xmit, up, with its link-local address (in *ll) valid.
inline net_device *ethernet_up(int (*xmit)(sk_buff *, net_device *), in6_addr *ll)
{
	ethernet_ops.ndo_start_xmit = xmit;
	net_device *dev = alloc_netdev(0, "fz%d", ethernet_setup);
	static const u8 hw[6] = {2, 0, 0, 0, 0, 0x10};
	memcpy(dev->dev_addr, hw, 6);
	if (register_netdev(dev))
		return nullptr;
	dev->owner_env = &ve0;
	rtnl_lock();
	int err = dev_change_flags(dev, dev->flags | IFF_UP);
	rtnl_unlock();
	if (err || ipv6_get_lladdr(dev, ll, 0))
		return nullptr;
	inet6_ifaddr *ifp = ipv6_get_ifaddr(&init_net, ll, dev, 1);
	if (!ifp)
		return nullptr;
	while (timer_pending(&ifp->timer) && (ifp->flags & IFA_F_TENTATIVE)) {
		del_timer(&ifp->timer);
		ifp->timer.function(ifp->timer.data);
	}
	in6_ifa_put(ifp);
	return dev;
}

// Moves the clock and runs the timers that fall due, as the tick would.
inline void advance(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	local_bh_enable();
}

// Walks the input's records: a control byte, a length byte (cut to what is left) and that many
// bytes of body; the clock first moves by the control byte's high four bits times step.
template <class Fn> void each_record(const uint8_t *data, size_t size, unsigned long step, Fn fn)
{
	size_t off = 0;
	while (off + 2 <= size) {
		uint8_t control = data[off];
		size_t len = data[off + 1];
		off += 2;
		if (len > size - off)
			len = size - off;
		advance((unsigned long)(control >> 4) * step);
		fn(control, data + off, len);
		off += len;
	}
}

}  // namespace inet6_fuzz
