// A device's IPv6 state: made from the namespace's default settings with its neighbour
// parameters, statistics and groups, reference counted, and freed after a grace period once
// the last user lets go.
#include <quorv/addrconf.h>
#include <quorv/arp.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

#include "addrconf_internal.h"

extern "C" {

// The router solicitation and probe times are in jiffies, hence HZ, while the temporary address
// lifetimes are plain seconds: 7 * 24 * 3600 = 604800, one week. The mtu6 value does not reach a
// device, because ipv6_add_dev replaces it with the device's own MTU.
#define IPV6_DEVCONF_DEFAULTS                                                                             \
	{                                                                                                 \
		.forwarding = 0, .hop_limit = 64, .mtu6 = IPV6_MIN_MTU, .accept_ra = 1, .accept_redirects = 1, \
		.autoconf = 1, .dad_transmits = 1, .rtr_solicits = 3, .rtr_solicit_interval = 4 * HZ,      \
		.rtr_solicit_delay = HZ, .force_mld_version = 0, .use_tempaddr = 0,                         \
		.temp_valid_lft = 7 * 24 * 3600, .temp_prefered_lft = 24 * 3600, .regen_max_retry = 5,     \
		.max_desync_factor = 600, .max_addresses = 16, .accept_ra_defrtr = 1, .accept_ra_pinfo = 1, \
		.accept_ra_rtr_pref = 1, .rtr_probe_interval = 60 * HZ, .accept_ra_rt_info_max_plen = 0,    \
		.proxy_ndp = 0, .accept_source_route = 0, .optimistic_dad = 0, .mc_forwarding = 0,         \
		.disable_ipv6 = 0, .accept_dad = 1, .sysctl = nullptr,                                    \
	}

ipv6_devconf ipv6_devconf_all = IPV6_DEVCONF_DEFAULTS;
ipv6_devconf ipv6_devconf_dflt = IPV6_DEVCONF_DEFAULTS;

}  // extern "C"

namespace {

void free_idev_rcu(rcu_head *head)
{
	auto *idev = container_of(head, inet6_dev, rcu);
	kfree(idev);
}

// Tunnels and loopback have no stable identifier to hide behind temporary addresses.
bool tempaddr_impossible(const net_device *dev)
{
	switch (dev->type) {
	case ARPHRD_LOOPBACK:
	case ARPHRD_TUNNEL:
	case ARPHRD_TUNNEL6:
	case ARPHRD_SIT:
	case ARPHRD_NONE:
		return true;
	default:
		return (dev->flags & IFF_LOOPBACK) != 0;
	}
}

void free_stats(inet6_dev *idev)
{
	snmp_mib_free((void **)idev->stats.icmpv6msg);
	snmp_mib_free((void **)idev->stats.icmpv6);
	snmp_mib_free((void **)idev->stats.ipv6);
}

// All or nothing: a failure frees the tables already made, latest first, so the caller has no
// statistics to undo.
int alloc_stats(inet6_dev *idev)
{
	if (snmp_mib_init((void **)idev->stats.ipv6, sizeof(ipstats_mib)))
		return -ENOMEM;
	if (snmp_mib_init((void **)idev->stats.icmpv6, sizeof(icmpv6_mib)))
		goto err_ip;
	if (snmp_mib_init((void **)idev->stats.icmpv6msg, sizeof(icmpv6msg_mib)))
		goto err_icmp;
	return 0;
err_icmp:
	snmp_mib_free((void **)idev->stats.icmpv6);
err_ip:
	snmp_mib_free((void **)idev->stats.ipv6);
	return -ENOMEM;
}

}  // namespace

extern "C" {

// noop_qdisc drops whatever it is given, so a device is ready once at least one transmit queue has
// a different qdisc. A device with no transmit queues is not ready.
bool addrconf_link_ready(const net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		Qdisc *q = netdev_get_tx_queue(dev, i)->qdisc;
		if (q && q != &noop_qdisc)
			return true;
	}
	return false;
}

// Returns the state the device already has, if there is one, without taking a reference for the
// caller. Null means the MTU is below the IPv6 minimum of 1280 or an allocation failed, and in
// both cases dev->ip6_ptr stays unset.
inet6_dev *ipv6_add_dev(net_device *dev)
{
	if (dev->ip6_ptr)
		return (inet6_dev *)dev->ip6_ptr;
	if (dev->mtu < IPV6_MIN_MTU)
		return nullptr;
	auto *idev = (inet6_dev *)kzalloc(sizeof(inet6_dev), GFP_KERNEL);
	if (!idev)
		return nullptr;
	rwlock_init(&idev->lock);
	spin_lock_init(&idev->mc_lock);
	idev->dev = dev;
	idev->cnf = *dev_net(dev)->ipv6.devconf_dflt;
	idev->cnf.sysctl = nullptr;
	idev->cnf.mtu6 = (int)dev->mtu;
	idev->nd_parms = neigh_parms_alloc(dev, &nd_tbl);
	if (!idev->nd_parms) {
		kfree(idev);
		return nullptr;
	}
	if (idev->cnf.forwarding)
		dev_disable_lro(dev);
	dev_hold(dev);
	// The reference count is still zero here, so the failure path undoes each step by hand instead
	// of using in6_dev_put.
	if (alloc_stats(idev)) {
		neigh_parms_release(&nd_tbl, idev->nd_parms);
		dev_put(dev);
		kfree(idev);
		return nullptr;
	}
	// A namespace without /proc leaves the device without its statistics file.
	snmp6_register_dev(idev);
	// This first reference stands for dev->ip6_ptr and is dropped at the end of ipv6_del_dev.
	idev->refcnt.counter = 1;
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP))
		idev->cnf.accept_dad = -1;
	setup_timer(&idev->regen_timer, ipv6_regen_rndid, (unsigned long)idev);
	if (tempaddr_impossible(dev)) {
		idev->cnf.use_tempaddr = -1;
	} else {
		// Reference on behalf of the regeneration timer, which carries idev as its argument;
		// ipv6_del_dev drops it when del_timer finds the timer pending.
		in6_dev_hold(idev);
		ipv6_regen_rndid((unsigned long)idev);
	}
	if (netif_running(dev) && addrconf_link_ready(dev))
		idev->if_flags |= IF_READY;
	ipv6_mc_init_dev(idev);
	idev->tstamp = jiffies;
	addrconf_sysctl_register(idev);
	// Readers follow this pointer under RCU without a lock, so it is published only after the
	// fields set above are in place.
	rcu_assign_pointer(dev->ip6_ptr, idev);
	in6_addr all_nodes;
	// ff02::1, the link-local all-nodes group.
	ipv6_addr_set(&all_nodes, htonl(0xFF020000), 0, 0, htonl(1));
	ipv6_dev_mc_inc(dev, &all_nodes);
	return idev;
}

inet6_dev *ipv6_find_idev(net_device *dev)
{
	inet6_dev *idev = __in6_dev_get(dev);
	if (!idev) {
		idev = ipv6_add_dev(dev);
		if (!idev)
			return nullptr;
	}
	if (dev->flags & IFF_UP)
		ipv6_mc_up(idev);
	return idev;
}

// Reached when the last reference goes. The device is released before the dead check, so its
// reference is returned even if the record turns out to be alive and is left allocated. Freeing
// waits for a grace period because RCU readers may still hold the pointer.
void in6_dev_finish_destroy(inet6_dev *idev)
{
	net_device *dev = idev->dev;
	WARN_ON(idev->addr_list);
	WARN_ON(idev->mc_list);
	dev_put(dev);
	if (!idev->dead) {
		printk("Freeing alive inet6 device %p\n", idev);
		return;
	}
	free_stats(idev);
	call_rcu(&idev->rcu, free_idev_rcu);
}

void ipv6_del_dev(net_device *dev)
{
	auto *idev = (inet6_dev *)dev->ip6_ptr;
	if (!idev)
		return;
	// Set before the pointer is cleared: from here ipv6_add_addr answers -ENODEV for this idev,
	// and the final put is allowed to free it.
	idev->dead = 1;
	dev->ip6_ptr = nullptr;
	if (del_timer(&idev->regen_timer))
		in6_dev_put(idev);
	snmp6_unregister_dev(idev);
	ipv6_mc_destroy_dev(idev);
	neigh_parms_release(&nd_tbl, idev->nd_parms);
	// Lets readers that fetched ip6_ptr before it was cleared finish before the device's own
	// reference is dropped.
	synchronize_net();
	in6_dev_put(idev);
}

}  // extern "C"
