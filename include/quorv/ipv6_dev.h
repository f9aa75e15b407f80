// A device's IPv6 state: its settings and its own statistics block.
#pragma once

#include <quorv/netdevice.h>
#include <quorv/snmp.h>
#include <quorv/types.h>

extern "C" {
struct ipv6_devconf {
	int forwarding;
	int hop_limit;
	int mtu6;
	int accept_redirects;
	int autoconf;
	int accept_source_route;
	int disable_ipv6;
	int proxy_ndp;
};

struct inet6_dev {
	net_device *dev;
	ipv6_devconf cnf;
	ipstats_mib *ipv6[2];
	atomic_t refcnt;
	int dead;
};

// The namespace's "all" and "default" settings of the initial namespace.
extern ipv6_devconf ipv6_devconf_all;
extern ipv6_devconf ipv6_devconf_dflt;

// Gives the device IPv6 state from the default settings (none when out of memory).
inet6_dev *ipv6_add_dev(net_device *dev);
// Takes the state away; the last reference frees it.
void ipv6_del_dev(net_device *dev);
void in6_dev_put(inet6_dev *idev);
}

inline inet6_dev *__in6_dev_get(const net_device *dev) { return (inet6_dev *)dev->ip6_ptr; }
