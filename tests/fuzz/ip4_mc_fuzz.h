// What the IPv4 multicast targets share: IPv4 as start-up brings it up (IGMP and multicast
// routing with it), and the Ethernet device "fz0" at 10.0.0.1/24 whose transmit the target
// gives.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "net_fuzz.h"
#include "vfs_world.h"

#include "../../net/netlink/af_netlink.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/interrupt.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace ip4_mc_fuzz {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
inline const __be32 OURS = ip(10, 0, 0, 1), PEER = ip(10, 0, 0, 9);

inline bool address_up(net_device *dev)
{
	rtnl_lock();
	int err = dev_change_flags(dev, dev->flags | IFF_UP);
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (err || !in_dev) {
		rtnl_unlock();
		return false;
	}
	in_ifaddr *ifa = inet_alloc_ifa();
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_local = ifa->ifa_address = OURS;
	ifa->ifa_prefixlen = 24;
	ifa->ifa_mask = inet_make_mask(24);
	ifa->ifa_broadcast = OURS | ~ifa->ifa_mask;
	strcpy(ifa->ifa_label, dev->name);
	err = inet_insert_ifa(ifa);
	rtnl_unlock();
	return err == 0;
}

// The machine, IPv4 and the device sending through xmit; null when a step fails.
inline net_device *world_up(int (*xmit)(sk_buff *, net_device *))
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	vfs_world_up();
	mnt_init();
	init_timers();
	max_mapnr = 0;
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || genl_init() ||
	    devices_init() || classes_init() || net_dev_init() || net_sysctl_init() || fib_rules_init())
		return nullptr;
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
	if (inet_init())
		return nullptr;
	net_device *dev = net_fuzz::ethernet_register(xmit);
	return dev && address_up(dev) ? dev : nullptr;
}

// An IPv4 packet from src to dst arriving on the device, as the link hands it up.
inline void arrive(net_device *dev, __be32 src, __be32 dst, u8 protocol, u8 ttl, const u8 *payload, size_t len,
		   unsigned char pkt_type)
{
	sk_buff *skb = alloc_skb((unsigned)(64 + 20 + len), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 64);
	auto *iph = (iphdr *)skb_put(skb, 20);
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = ttl;
	iph->protocol = protocol;
	iph->tot_len = htons((u16)(20 + len));
	iph->saddr = src;
	iph->daddr = dst;
	iph->check = ip_fast_csum(iph, 5);
	if (len)
		memcpy(skb_put(skb, (unsigned)len), payload, len);
	skb->dev = dev;
	skb->pkt_type = pkt_type;
	skb->protocol = htons(ETH_P_IP);
	local_bh_disable();
	ip_rcv(skb, dev, nullptr, dev);
	local_bh_enable();
}

// Reads off whatever a daemon's socket was sent, so that its queue never fills.
inline void drain(socket *s)
{
	std::vector<uint8_t> room(2048);
	for (int i = 0; i < 256; i++) {
		msghdr in = {};
		kvec vec = {room.data(), room.size()};
		if (kernel_recvmsg(s, &in, &vec, 1, room.size(), MSG_DONTWAIT) < 0)
			break;
	}
}

}  // namespace ip4_mc_fuzz
