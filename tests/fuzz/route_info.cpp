// Arbitrary route-information options from a router advertisement, handed over with the length
// the advertisement gave them: malformed ones are refused, the rest add, refresh or delete a
// route of the main table, and nothing past the handed-over bytes is read.
//
// Input: one control byte (bit 0: the link-local router, else a second one; bits 1-2: bytes cut
// off the end), then the option.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "percpu_host.h"
#include "vfs_world.h"

#include <quorv/device.h>
#include <quorv/dst.h>
#include <quorv/inet.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/netlink.h>
#include <quorv/sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "../../net/netlink/af_netlink.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

int fuzz_dev_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fuzz_dev_ops = {.ndo_start_xmit = fuzz_dev_xmit};
void fuzz_dev_setup(net_device *dev)
{
	dev->netdev_ops = &fuzz_dev_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->addr_len = 6;
	dev->destructor = free_netdev;
}

net_device *dev;

void setup()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 2048, .high = 0});
	// Route changes are announced on routing netlink: sockets over a sockfs in host memory.
	vfs_world_up();
	mnt_init();
	current->ve_task_info.exec_env = &ve0;
	max_mapnr = 0;
	init_timers();
	if (devices_init() || classes_init() || net_ns_init() || net_inuse_init() || sock_init() ||
	    netlink_proto_init() || net_sysctl_init() || net_dev_init())
		abort();
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
	for (auto &hook : nf_hooks[NFPROTO_IPV6])
		INIT_LIST_HEAD(&hook);
	// IPv4 first, as at boot: ICMPv6 errors reach the UDP and TCP tables it makes. The whole
	// IPv6 family: its control sockets are raw sockets of it.
	if (inet_init() || inet6_init())
		abort();
	dev = alloc_netdev(0, "fz%d", fuzz_dev_setup);
	if (!dev || register_netdev(dev))
		abort();
	rtnl_lock();
	inet6_dev *idev = ipv6_add_dev(dev);
	rtnl_unlock();
	if (!idev)
		abort();
	dev->owner_env = &ve0;
	host_percpu_keep_allocated();
}

void collect(rt6_info *rt, void *arg)
{
	dst_hold(&rt->dst);
	((std::vector<rt6_info *> *)arg)->push_back(rt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = (setup(), true);
	(void)ready;
	if (size < 1)
		return 0;
	u8 control = data[0];
	size_t len = size - 1;
	size_t cut = (control >> 1) & 3;
	len = len > cut ? len - cut : 0;
	// The option alone in memory of its own length, so that a read past it is seen.
	std::vector<u8> opt(data + 1, data + 1 + len);
	in6_addr gw{};
	in6_pton((control & 1) ? "fe80::1" : "fe80::2", -1, gw.s6_addr, -1, nullptr);
	int err = rt6_route_rcv(dev, opt.data(), (int)opt.size(), &gw);
	if (err && err != -EINVAL)
		abort();
	// Whatever the option left goes again, so the table stays small.
	std::vector<rt6_info *> left;
	fib6_table_for_each(init_net.ipv6.fib6_main_tbl, collect, &left);
	for (rt6_info *rt : left)
		ip6_del_rt(rt);
	return 0;
}
