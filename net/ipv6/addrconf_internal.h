// What the address configuration files share among themselves.
#pragma once

#include <quorv/addrconf.h>
#include <quorv/netdevice.h>
#include <quorv/string.h>

struct net;
struct notifier_block;
struct nlmsghdr;

extern "C" {
// Whether the device has a transmit queue that can send (not only the no-op discipline).
bool addrconf_link_ready(const net_device *dev);

// Interface identifiers, temporary identifiers and addresses.
void ipv6_regen_rndid(unsigned long data);
int __ipv6_regen_rndid(inet6_dev *idev);
int ipv6_create_tempaddr(inet6_ifaddr *ifp, inet6_ifaddr *ift);
int __ipv6_isatap_ifid(u8 *eui, __be32 addr);

// /proc/net/dev_snmp6/NAME of a device.
int snmp6_register_dev(inet6_dev *idev);
int snmp6_unregister_dev(inet6_dev *idev);

// The per-namespace and per-device sysctl sets.
int addrconf_net_sysctl_register(net *net);
void addrconf_net_sysctl_unregister(net *net);
void addrconf_sysctl_register(inet6_dev *idev);
void addrconf_sysctl_unregister(inet6_dev *idev);

// Routing netlink messages about addresses and devices.
void addrconf_netlink_init(void);
int inet6_addr_add(net *net, int ifindex, const in6_addr *pfx, unsigned int plen, u8 ifa_flags, u32 prefered_lft,
		   u32 valid_lft);
int inet6_addr_del(net *net, int ifindex, const in6_addr *pfx, unsigned int plen);
void inet6_ifa_notify(int event, inet6_ifaddr *ifp);
void inet6_ifinfo_notify(int event, inet6_dev *idev);
void inet6_prefix_notify(int event, inet6_dev *idev, const u8 *pinfo);

// Duplicate address detection and router solicitation.
void addrconf_dad_start(inet6_ifaddr *ifp, u32 flags);
void addrconf_dad_kick(inet6_ifaddr *ifp);
void addrconf_dad_stop(inet6_ifaddr *ifp, int dad_failed);
void addrconf_dad_timer(unsigned long data);
void addrconf_del_timer(inet6_ifaddr *ifp);

// Tells the address listeners an address came (NETDEV_UP) or went (NETDEV_DOWN).
void inet6addr_notify(unsigned long event, inet6_ifaddr *ifa);

// Device events; also the disable switch's way of taking IPv6 down and up.
int addrconf_notify(notifier_block *nb, unsigned long event, void *data);

// The periodic lifetime check.
void addrconf_verify(unsigned long unused);
void addrconf_verify_start(void);
void addrconf_verify_stop(void);

// A SIT tunnel's hardware address is its own IPv4 end; 0 when it has none.
inline __be32 sit_local_ipv4(const net_device *dev)
{
	__be32 addr = 0;
	if (dev->addr_len == 4)
		memcpy(&addr, dev->dev_addr, 4);
	return addr;
}

// First addresses of a device coming up (addrconf_dev.cpp) and of the two tunnel kinds
// (addrconf_tunnel.cpp).
void add_addr(inet6_dev *idev, const in6_addr *addr, int plen, int scope);
void addrconf_add_linklocal(inet6_dev *idev, const in6_addr *addr);
void addrconf_sit_config(net_device *dev);
void addrconf_ip6_tnl_config(net_device *dev);
int ipv6_inherit_linklocal(inet6_dev *idev, net_device *link_dev);
}
