// What the IPv6 targets over sockets and an Ethernet device share: the world both families
// start in, the device with its link-local address past detection, and a packet arriving on
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_machine.h"
#include "host_kernel.h"
#include "net_fuzz.h"
#include "vfs_world.h"

#include "../../net/netlink/af_netlink.h"

#include <quorv/addrconf.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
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
#include <quorv/skbuff.h>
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

// An Ethernet device whose frames go to xmit, up, with its link-local address (in *ll) valid.
inline net_device *ethernet_up(int (*xmit)(sk_buff *, net_device *), in6_addr *ll)
{
	net_device *dev = net_fuzz::ethernet_register(xmit);
	if (!dev)
		return nullptr;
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

// An IPv6 packet from src to dst with the given next header and payload, arriving on the
// device as the link would hand it up.
inline void arrive(net_device *dev, const in6_addr &src, const in6_addr &dst, u8 nexthdr, u8 hop_limit,
		   const uint8_t *payload, size_t len, unsigned char pkt_type)
{
	sk_buff *skb = alloc_skb((unsigned)(64 + 40 + len), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 64);
	auto *h = (ipv6hdr *)skb_put(skb, 40);
	memset(h, 0, 40);
	h->version = 6;
	h->nexthdr = nexthdr;
	h->hop_limit = hop_limit;
	h->payload_len = htons((u16)len);
	h->saddr = src;
	h->daddr = dst;
	if (len)
		memcpy(skb_put(skb, (unsigned)len), payload, len);
	skb->dev = dev;
	skb->pkt_type = pkt_type;
	skb->protocol = htons(ETH_P_IPV6);
	local_bh_disable();
	ipv6_rcv(skb, dev, nullptr, dev);
	local_bh_enable();
}

}  // namespace inet6_fuzz
