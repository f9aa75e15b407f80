// The routes address configuration keeps: each address's local route in the local table (on
// the loopback device, so packets to it are delivered here), the on-link prefix routes and
// the multicast route of a device.
#include <quorv/addrconf.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

// The IPv6 MTU of a device: its interface setting, the minimum without IPv6 state.
u32 ipv6_get_mtu(net_device *dev)
{
	const inet6_dev *idev = __in6_dev_get(dev);
	return idev ? (u32)idev->cnf.mtu6 : IPV6_MIN_MTU;
}

}  // namespace

extern "C" {

rt6_info *addrconf_dst_alloc(inet6_dev *idev, const in6_addr *addr, int anycast)
{
	net *net = dev_net(idev->dev);
	net_device *lo = net->loopback_dev;
	rt6_info *rt = ip6_dst_alloc(net);
	if (!rt)
		return (rt6_info *)ERR_PTR(-ENOMEM);
	rt->dst.__refcnt.counter = 1;
	rt->dst.obsolete = -1;
	rt->dst.flags = DST_HOST;
	rt->dst.input = ip6_input;
	rt->dst.output = ip6_output;
	rt->dst.dev = lo;
	dev_hold(lo);
	rt->rt6i_idev = idev;
	in6_dev_hold(idev);
	// Packets to the address loop back: the loopback's MTU, not the device's, bounds them.
	rt->dst.metrics[RTAX_MTU - 1] = ipv6_get_mtu(lo);
	rt->dst.metrics[RTAX_ADVMSS - 1] = ip6_advmss(net, ipv6_get_mtu(lo));
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = (u32)-1;
	rt->rt6i_flags = RTF_UP | RTF_NONEXTHOP | (anycast ? RTF_ANYCAST : RTF_LOCAL);
	rt->rt6i_protocol = RTPROT_KERNEL;
	rt->rt6i_metric = 0;
	rt->rt6i_dst.addr = *addr;
	rt->rt6i_dst.plen = 128;
	rt->rt6i_table = fib6_get_table(net, RT6_TABLE_LOCAL);
	rt->dst.neighbour = ndisc_get_neigh(lo, addr);
	if (!rt->dst.neighbour) {
		ip6_rt_free(rt);
		return (rt6_info *)ERR_PTR(-ENOMEM);
	}
	return rt;
}

int addrconf_ins_local_rt(rt6_info *rt)
{
	fib6_table *tb = rt->rt6i_table;
	if (!tb)
		return -ENOENT;
	// The tree takes its own reference, and drops it however the route leaves (a device
	// going down deletes it without this file).
	nl_info info = {nullptr, dev_net(rt->dst.dev), 0};
	write_lock_bh(&tb->tb6_lock);
	int err = fib6_add(&tb->tb6_root, rt, &info);
	write_unlock_bh(&tb->tb6_lock);
	return err;
}

int addrconf_del_local_rt(rt6_info *rt)
{
	fib6_table *tb = rt->rt6i_table;
	if (!tb)
		return -ENOENT;
	nl_info info = {nullptr, dev_net(rt->dst.dev), 0};
	write_lock_bh(&tb->tb6_lock);
	int err = fib6_del(rt, &info);
	write_unlock_bh(&tb->tb6_lock);
	return err;
}

void addrconf_prefix_route(const in6_addr *pfx, int plen, net_device *dev, unsigned long expires, u32 flags)
{
	fib6_config cfg = {};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_metric = 256;
	cfg.fc_ifindex = dev->ifindex;
	cfg.fc_expires = expires;
	cfg.fc_dst_len = plen;
	cfg.fc_flags = RTF_UP | flags;
	cfg.fc_protocol = RTPROT_KERNEL;
	cfg.fc_nlinfo.nl_net = dev_net(dev);
	cfg.fc_dst = *pfx;
	if (dev->type == ARPHRD_SIT && (dev->flags & IFF_POINTOPOINT))
		cfg.fc_flags |= RTF_NONEXTHOP;
	ip6_route_add(&cfg);
}

void addrconf_add_mroute(net_device *dev)
{
	fib6_config cfg = {};
	cfg.fc_table = RT6_TABLE_LOCAL;
	cfg.fc_metric = 256;
	cfg.fc_ifindex = dev->ifindex;
	cfg.fc_dst_len = 8;
	cfg.fc_flags = RTF_UP;
	cfg.fc_nlinfo.nl_net = dev_net(dev);
	ipv6_addr_set(&cfg.fc_dst, htonl(0xFF000000), 0, 0, 0);
	ip6_route_add(&cfg);
}

}  // extern "C"
