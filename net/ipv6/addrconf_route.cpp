// The routes address configuration adds for a device: the on-link prefix routes and the
// multicast route.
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

extern "C" {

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
	cfg.fc_net = dev_net(dev);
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
	cfg.fc_net = dev_net(dev);
	ipv6_addr_set(&cfg.fc_dst, htonl(0xFF000000), 0, 0, 0);
	ip6_route_add(&cfg);
}

}  // extern "C"
