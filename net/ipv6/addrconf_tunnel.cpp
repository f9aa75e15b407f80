// First IPv6 addresses of tunnels: a SIT (IPv6-in-IPv4) tunnel takes addresses derived from its
// own IPv4 end or, lacking one, from every IPv4 address of the namespace (ISATAP tunnels a
// link-local address from the ISATAP identifier instead); an IPv6-in-IPv6 tunnel borrows the
// link-local address of the device it runs over, or of the first device that has one.
#include <quorv/addrconf.h>
#include <quorv/inetdevice.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_addr.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>

#include "addrconf_internal.h"

namespace {

// IPv4-compatible (::a.b.c.d) or, on a point-to-point tunnel, link-local (fe80::a.b.c.d).
void sit_add_v4_addrs(inet6_dev *idev)
{
	net_device *dev = idev->dev;
	bool p2p = dev->flags & IFF_POINTOPOINT;
	in6_addr addr = {};
	addr.s6_addr32[3] = sit_local_ipv4(dev);
	int scope = IPV6_ADDR_COMPATv4, plen = 96;
	if (p2p) {
		addr.s6_addr32[0] = htonl(0xFE800000);
		scope = IFA_LINK;
		plen = 64;
	}
	if (addr.s6_addr32[3]) {
		add_addr(idev, &addr, 128, scope);
		return;
	}
	net_device *other;
	for_each_netdev(dev_net(dev), other) {
		in_device *in_dev = __in_dev_get_rtnl(other);
		if (!in_dev || !(other->flags & IFF_UP))
			continue;
		int flag = scope;
		for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
			addr.s6_addr32[3] = ifa->ifa_local;
			if (ifa->ifa_scope == RT_SCOPE_LINK)
				continue;
			if (ifa->ifa_scope >= RT_SCOPE_HOST) {
				if (p2p)
					continue;
				flag |= IFA_HOST;
			}
			add_addr(idev, &addr, plen, flag);
		}
	}
}

// ::/96 straight onto the tunnel: the IPv4-compatible addresses need no next hop.
void sit_route_add(net_device *dev)
{
	fib6_config cfg = {};
	cfg.fc_table = RT6_TABLE_MAIN;
	cfg.fc_metric = 256;
	cfg.fc_ifindex = dev->ifindex;
	cfg.fc_dst_len = 96;
	cfg.fc_flags = RTF_UP | RTF_NONEXTHOP;
	cfg.fc_nlinfo.nl_net = dev_net(dev);
	ip6_route_add(&cfg);
}

}  // namespace

int ipv6_inherit_linklocal(inet6_dev *idev, net_device *link_dev)
{
	in6_addr addr;
	if (ipv6_get_lladdr(link_dev, &addr, IFA_F_TENTATIVE))
		return -1;
	addrconf_add_linklocal(idev, &addr);
	return 0;
}

void addrconf_sit_config(net_device *dev)
{
	ASSERT_RTNL();
	inet6_dev *idev = ipv6_find_idev(dev);
	if (!idev) {
		printk(KERN_DEBUG "init sit: add_dev failed\n");
		return;
	}
	in6_addr linklocal;
	ipv6_addr_set(&linklocal, htonl(0xFE800000), 0, 0, 0);
	if (dev->priv_flags & IFF_ISATAP) {
		addrconf_prefix_route(&linklocal, 64, dev, 0, 0);
		if (ipv6_generate_eui64(linklocal.s6_addr + 8, dev) == 0)
			addrconf_add_linklocal(idev, &linklocal);
		return;
	}
	sit_add_v4_addrs(idev);
	if (dev->flags & IFF_POINTOPOINT) {
		addrconf_add_mroute(dev);
		addrconf_prefix_route(&linklocal, 64, dev, 0, 0);
	} else {
		sit_route_add(dev);
	}
}

void addrconf_ip6_tnl_config(net_device *dev)
{
	ASSERT_RTNL();
	inet6_dev *idev = addrconf_add_dev(dev);
	if (!idev) {
		printk(KERN_DEBUG "init ip6-ip6: add_dev failed\n");
		return;
	}
	net_device *link_dev = __dev_get_by_index(dev_net(dev), dev->iflink);
	if (link_dev && ipv6_inherit_linklocal(idev, link_dev) == 0)
		return;
	net_device *other;
	for_each_netdev(dev_net(dev), other)
		if (ipv6_inherit_linklocal(idev, other) == 0)
			return;
	printk(KERN_DEBUG "init ip6-ip6: add_linklocal failed\n");
}
