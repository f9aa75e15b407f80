// IPv6 on devices coming and going: each kind of link gets its first addresses when it comes
// up, loses them when it goes down, and loses its IPv6 state when it leaves or its MTU drops
// below 1280; the namespace's "all" and "default" settings; and the start of address
// configuration at boot.
#include <quorv/addrconf.h>
#include <quorv/ipv6_addr.h>
#include <quorv/arp.h>
#include <quorv/neighbour.h>
#include <quorv/sched.h>
#include <quorv/errno.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "addrconf_internal.h"

// A permanent address that needs no detection.
void add_addr(inet6_dev *idev, const in6_addr *addr, int plen, int scope)
{
	inet6_ifaddr *ifp = ipv6_add_addr(idev, addr, plen, scope, IFA_F_PERMANENT);
	if (IS_ERR(ifp))
		return;
	spin_lock_bh(&ifp->lock);
	// The flag is cleared before the notice goes out, because the message copies the address's
	// flags.
	ifp->flags &= (u8)~IFA_F_TENTATIVE;
	spin_unlock_bh(&ifp->lock);
	ipv6_ifa_notify(RTM_NEWADDR, ifp);
	in6_ifa_put(ifp);
}

void addrconf_add_linklocal(inet6_dev *idev, const in6_addr *addr)
{
	u32 flags = IFA_F_PERMANENT;
	// Optimistic use is granted only while the namespace as a whole does not forward.
	if (idev->cnf.optimistic_dad && !dev_net(idev->dev)->ipv6.devconf_all->forwarding)
		flags |= IFA_F_OPTIMISTIC;
	inet6_ifaddr *ifp = ipv6_add_addr(idev, addr, 64, IFA_LINK, flags);
	if (IS_ERR(ifp))
		return;
	addrconf_prefix_route(&ifp->addr, (int)ifp->prefix_len, idev->dev, 0, 0);
	addrconf_dad_start(ifp, 0);
	in6_ifa_put(ifp);
}

namespace {

void addrconf_dev_config(net_device *dev)
{
	// Other link types return before addrconf_add_dev, so they get neither the multicast and
	// link-local routes nor an automatic address here.
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802_TR:
	case ARPHRD_ARCNET:
	case ARPHRD_INFINIBAND:
		break;
	default:
		return;
	}
	inet6_dev *idev = addrconf_add_dev(dev);
	if (!idev)
		return;
	in6_addr addr;
	ipv6_addr_set(&addr, htonl(0xFE800000), 0, 0, 0);
	if (ipv6_generate_eui64(addr.s6_addr + 8, dev) == 0)
		addrconf_add_linklocal(idev, &addr);
}

void init_loopback(net_device *dev)
{
	inet6_dev *idev = ipv6_find_idev(dev);
	if (!idev) {
		printk(KERN_DEBUG "init loopback: add_dev failed\n");
		return;
	}
	add_addr(idev, &in6addr_loopback, 128, IFA_HOST);
}

// Picks up addresses that addrconf_dad_start left tentative because the device was not ready.
// idev->lock keeps the list stable, and ifp->lock is held because addrconf_dad_kick changes probes
// and the timer.
void restart_pending_dad(inet6_dev *idev)
{
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next) {
		spin_lock(&ifp->lock);
		if (ifp->flags & IFA_F_TENTATIVE)
			addrconf_dad_kick(ifp);
		spin_unlock(&ifp->lock);
	}
	read_unlock_bh(&idev->lock);
}

// Up and change: configure a device whose link can send.
void device_comes_up(net_device *dev, unsigned long event, inet6_dev *idev)
{
	bool run_pending = false;
	// A device enslaved to another one is not configured in its own right.
	if (dev->flags & IFF_SLAVE)
		return;
	if (event == NETDEV_UP) {
		if (!addrconf_link_ready(dev)) {
			printk(KERN_INFO "ADDRCONF(NETDEV_UP): %s: link is not ready\n", dev->name);
			return;
		}
		if (!idev && dev->mtu >= IPV6_MIN_MTU)
			idev = ipv6_add_dev(dev);
		if (idev) {
			idev->if_flags |= IF_READY;
			run_pending = true;
		}
	} else {
		if (!addrconf_link_ready(dev))
			return;
		if (idev) {
			// Change events can repeat while the link stays usable. IF_READY marks that
			// configuration was already done, and addrconf_ifdown clears it so that the next one
			// runs again.
			if (idev->if_flags & IF_READY)
				return;
			idev->if_flags |= IF_READY;
		}
		printk(KERN_INFO "ADDRCONF(NETDEV_CHANGE): %s: link becomes ready\n", dev->name);
		run_pending = true;
	}
	switch (dev->type) {
	case ARPHRD_LOOPBACK:
		init_loopback(dev);
		break;
	case ARPHRD_SIT:
		addrconf_sit_config(dev);
		break;
	case ARPHRD_TUNNEL6:
		addrconf_ip6_tnl_config(dev);
		break;
	default:
		addrconf_dev_config(dev);
		break;
	}
	// Looked up again because the configuration step may have created the state that was absent on
	// entry.
	idev = __in6_dev_get(dev);
	if (!idev)
		return;
	// This follows the configuration step and needs IF_READY to be set already, or newly started
	// detection would stop again.
	if (run_pending)
		restart_pending_dad(idev);
	if (idev->cnf.mtu6 != (int)dev->mtu && dev->mtu >= IPV6_MIN_MTU) {
		rt6_mtu_change(dev, dev->mtu);
		idev->cnf.mtu6 = (int)dev->mtu;
	}
	idev->tstamp = jiffies;
	inet6_ifinfo_notify(RTM_NEWLINK, idev);
	if (dev->mtu < IPV6_MIN_MTU)
		addrconf_ifdown(dev, 1);
}

}  // namespace

extern "C" int addrconf_notify(notifier_block *, unsigned long event, void *data)
{
	auto *dev = (net_device *)data;
	inet6_dev *idev = __in6_dev_get(dev);
	switch (event) {
	case NETDEV_REGISTER:
		if (!idev && dev->mtu >= IPV6_MIN_MTU) {
			idev = ipv6_add_dev(dev);
			if (!idev)
				return notifier_from_errno(-ENOMEM);
		}
		break;
	case NETDEV_UP:
	case NETDEV_CHANGE:
		device_comes_up(dev, event, idev);
		break;
	case NETDEV_CHANGEMTU:
		if (idev && dev->mtu >= IPV6_MIN_MTU) {
			rt6_mtu_change(dev, dev->mtu);
			idev->cnf.mtu6 = (int)dev->mtu;
			break;
		}
		// A device may lack IPv6 state because its MTU was too small when it registered. Raising
		// it from 1000 to 1500 creates the state here; a drop below the minimum, or a failed
		// creation, goes on to the full teardown.
		if (!idev && dev->mtu >= IPV6_MIN_MTU) {
			idev = ipv6_add_dev(dev);
			if (idev)
				break;
		}
		addrconf_ifdown(dev, 1);
		break;
	case NETDEV_DOWN:
	case NETDEV_UNREGISTER:
		// Going down passes 0 and keeps the device's IPv6 state for the next up; unregistering
		// passes 1 and removes it.
		addrconf_ifdown(dev, event != NETDEV_DOWN);
		break;
	case NETDEV_CHANGENAME:
		if (idev) {
			// The statistics entry and the sysctl set are filed under the device name, so both are
			// taken away and registered again after a rename.
			snmp6_unregister_dev(idev);
			addrconf_sysctl_unregister(idev);
			addrconf_sysctl_register(idev);
			int err = snmp6_register_dev(idev);
			if (err)
				return notifier_from_errno(err);
		}
		break;
	case NETDEV_BONDING_OLDTYPE:
	case NETDEV_BONDING_NEWTYPE:
		ASSERT_RTNL();
		if (idev) {
			if (event == NETDEV_BONDING_OLDTYPE)
				ipv6_mc_unmap(idev);
			else
				ipv6_mc_remap(idev);
		}
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

namespace {

notifier_block ipv6_dev_notf = {addrconf_notify, nullptr, 0};

// Takes every address of the device out of the hash.
void unhash_device(net_device *dev)
{
	// p points at the link that leads to the current entry, so removing the head of a chain needs
	// no special case, and p stays put after a removal. Each entry loses its timer's reference, if
	// armed, and the one the hash held.
	for (unsigned int i = 0; i < IN6_ADDR_HSIZE; i++) {
		write_lock_bh(&addrconf_hash_lock);
		for (inet6_ifaddr **p = &inet6_addr_lst[i]; *p;) {
			inet6_ifaddr *ifa = *p;
			if (ifa->idev->dev != dev) {
				p = &ifa->lst_next;
				continue;
			}
			*p = ifa->lst_next;
			ifa->lst_next = nullptr;
			addrconf_del_timer(ifa);
			in6_ifa_put(ifa);
		}
		write_unlock_bh(&addrconf_hash_lock);
	}
}

int addrconf_init_net(net *net)
{
	ipv6_devconf *all = &ipv6_devconf_all, *dflt = &ipv6_devconf_dflt;
	// The initial namespace uses the static settings themselves, while others get private copies.
	// For this reason the error path and addrconf_exit_net free them only when net is not
	// init_net.
	if (net != &init_net) {
		all = (ipv6_devconf *)kmemdup(&ipv6_devconf_all, sizeof(*all), GFP_KERNEL);
		dflt = (ipv6_devconf *)kmemdup(&ipv6_devconf_dflt, sizeof(*dflt), GFP_KERNEL);
		// kfree accepts null, so one branch covers the failure of either copy.
		if (!all || !dflt) {
			kfree(all);
			kfree(dflt);
			return -ENOMEM;
		}
		// The copies would otherwise carry the sysctl pointer of the tables they were copied from.
		all->sysctl = nullptr;
		dflt->sysctl = nullptr;
	}
	// The host's "default" took the boot options when the stack started.
	net->ipv6.devconf_all = all;
	net->ipv6.devconf_dflt = dflt;
	int err = addrconf_net_sysctl_register(net);
	if (err && net != &init_net) {
		net->ipv6.devconf_all = nullptr;
		net->ipv6.devconf_dflt = nullptr;
		kfree(all);
		kfree(dflt);
	}
	return err;
}

void addrconf_exit_net(net *net)
{
	addrconf_net_sysctl_unregister(net);
	if (net != &init_net) {
		kfree(net->ipv6.devconf_dflt);
		kfree(net->ipv6.devconf_all);
	}
}

pernet_operations addrconf_ops = {
	.list = {},
	.init = addrconf_init_net,
	.exit = addrconf_exit_net,
};

}  // namespace

extern "C" {

const in6_addr in6addr_loopback = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const in6_addr in6addr_any = {};

// Finds or creates the device's IPv6 state and adds the multicast route and the fe80::/64 prefix
// route. Null means that no state could be had, and then no route is added.
inet6_dev *addrconf_add_dev(net_device *dev)
{
	inet6_dev *idev = ipv6_find_idev(dev);
	if (!idev)
		return nullptr;
	addrconf_add_mroute(dev);
	in6_addr ll;
	ipv6_addr_set(&ll, htonl(0xFE800000), 0, 0, 0);
	addrconf_prefix_route(&ll, 64, dev, 0, 0);
	return idev;
}

// With how 0 the addresses go but the inet6_dev stays attached; any other value also detaches and
// releases it. The caller must hold the RTNL. A device without IPv6 state gives -ENODEV, after its
// routes and neighbours were flushed.
int addrconf_ifdown(net_device *dev, int how)
{
	ASSERT_RTNL();
	// The device's routes go first: they hold it and its IPv6 state.
	rt6_ifdown(dev_net(dev), dev);
	neigh_ifdown(&nd_tbl, dev);
	inet6_dev *idev = __in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	// Marking the state dead and unhooking it comes before the lists are emptied, so a detection
	// timer that fires in between sees idev->dead and quits, and new lookups no longer find the
	// state.
	if (how) {
		idev->dead = 1;
		rcu_assign_pointer(dev->ip6_ptr, nullptr);
		snmp6_unregister_dev(idev);
	}
	unhash_device(dev);

	write_lock_bh(&idev->lock);
	// A pending regen_timer holds a reference on the device state, which is dropped only if the
	// timer was really removed.
	if (!how)
		idev->if_flags &= ~(IF_RS_SENT | IF_RA_RCVD | IF_READY);
	else if (del_timer(&idev->regen_timer))
		in6_dev_put(idev);
	// The lock is released for each entry, so the loop takes the list head afresh every time
	// rather than following a saved next pointer. A temporary address also gives back its
	// reference on the public address it came from.
	while (inet6_ifaddr *ifa = idev->tempaddr_list) {
		idev->tempaddr_list = ifa->tmp_next;
		ifa->dead = 1;
		write_unlock_bh(&idev->lock);
		spin_lock_bh(&ifa->lock);
		if (ifa->ifpub) {
			in6_ifa_put(ifa->ifpub);
			ifa->ifpub = nullptr;
		}
		spin_unlock_bh(&ifa->lock);
		in6_ifa_put(ifa);
		write_lock_bh(&idev->lock);
	}
	while (inet6_ifaddr *ifa = idev->addr_list) {
		idev->addr_list = ifa->if_next;
		ifa->if_next = nullptr;
		ifa->dead = 1;
		addrconf_del_timer(ifa);
		// The routing and listener notices run without idev->lock. The entry is already unlinked
		// and marked dead, and the list's reference keeps it alive until the put below.
		write_unlock_bh(&idev->lock);
		__ipv6_ifa_notify(RTM_DELADDR, ifa);
		inet6addr_notify(NETDEV_DOWN, ifa);
		in6_ifa_put(ifa);
		write_lock_bh(&idev->lock);
	}
	write_unlock_bh(&idev->lock);

	if (how)
		ipv6_mc_destroy_dev(idev);
	else
		ipv6_mc_down(idev);
	idev->tstamp = jiffies;
	if (how) {
		addrconf_sysctl_unregister(idev);
		neigh_parms_release(&nd_tbl, idev->nd_parms);
		neigh_ifdown(&nd_tbl, dev);
		in6_dev_put(idev);
	}
	return 0;
}

// Each failure undoes the earlier steps in reverse order. The loopback device gets its state here,
// before the notifier is registered and device events start to arrive.
int addrconf_init(void)
{
	// The address labels come first.
	int err = ipv6_addr_label_init();
	if (err) {
		printk(KERN_CRIT "IPv6 Addrconf: cannot initialize default policy table: %d.\n", err);
		return err;
	}
	err = register_pernet_subsys(&addrconf_ops);
	if (err) {
		ipv6_addr_label_cleanup();
		return err;
	}
	rtnl_lock();
	inet6_dev *idev = ipv6_add_dev(init_net.loopback_dev);
	rtnl_unlock();
	if (!idev) {
		unregister_pernet_subsys(&addrconf_ops);
		ipv6_addr_label_cleanup();
		return -ENOMEM;
	}
	register_netdevice_notifier(&ipv6_dev_notf);
	addrconf_verify_start();
	addrconf_netlink_init();
	ipv6_addr_label_rtnl_register();
	return 0;
}

void addrconf_cleanup(void)
{
	unregister_netdevice_notifier(&ipv6_dev_notf);
	unregister_pernet_subsys(&addrconf_ops);
	rtnl_lock();
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		if (__in6_dev_get(dev) && dev != init_net.loopback_dev)
			addrconf_ifdown(dev, 1);
	}
	// Loopback goes last, after the other devices have given up their addresses. Any entry still
	// hashed after that is reported below as a leak.
	addrconf_ifdown(init_net.loopback_dev, 2);
	write_lock_bh(&addrconf_hash_lock);
	for (unsigned int i = 0; i < IN6_ADDR_HSIZE; i++)
		for (inet6_ifaddr *ifa = inet6_addr_lst[i]; ifa; ifa = ifa->lst_next)
			printk(KERN_DEBUG "bug: IPv6 address leakage detected: ifa=%p\n", ifa);
	write_unlock_bh(&addrconf_hash_lock);
	rtnl_unlock();
	addrconf_verify_stop();
	ipv6_addr_label_cleanup();
}

}  // extern "C"
