// Duplicate address detection and router solicitation: both run on the address record's one
// timer, which holds a reference on the address while it is armed.
#include <quorv/addrconf.h>
#include <quorv/arp.h>
#include <quorv/neighbour.h>
#include <quorv/sched.h>
#include <quorv/ip6_route.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rtnetlink.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

#include "addrconf_internal.h"

namespace {

// Drives two stages of an address's life: probing for duplicates, then soliciting routers.
// addrconf_dad_start finishes at once, stops because the device is not ready, or calls
// addrconf_dad_kick, whose timer sends the probes and ends in addrconf_dad_completed. That
// announces the address and may rearm the same timer for addrconf_rs_timer. The probes field
// counts down in the first stage and up in the second. Where both locks are held, idev->lock is
// taken before ifp->lock.
enum { AC_DAD = 1, AC_RS = 2 };

void addrconf_rs_timer(unsigned long data);

void addrconf_mod_timer(inet6_ifaddr *ifp, int what, unsigned long when)
{
	// A timer that was still pending already owns a reference, which carries over; otherwise a new
	// one is taken. A callback that rearms itself is no longer pending, so it gains a fresh
	// reference and its closing in6_ifa_put drops the old one.
	if (!del_timer(&ifp->timer))
		in6_ifa_hold(ifp);
	ifp->timer.function = what == AC_DAD ? addrconf_dad_timer : addrconf_rs_timer;
	ifp->timer.expires = jiffies + when;
	add_timer(&ifp->timer);
}

in6_addr all_routers()
{
	in6_addr a;
	ipv6_addr_set(&a, htonl(0xFF020000), 0, 0, htonl(2));
	return a;
}

void addrconf_dad_completed(inet6_ifaddr *ifp)
{
	net_device *dev = ifp->idev->dev;
	ipv6_ifa_notify(RTM_NEWADDR, ifp);
	if (ifp->idev->cnf.forwarding == 0 && ifp->idev->cnf.rtr_solicits > 0 && !(dev->flags & IFF_LOOPBACK) &&
	    (ipv6_addr_type(&ifp->addr) & IPV6_ADDR_LINKLOCAL)) {
		in6_addr routers = all_routers();
		ndisc_send_rs(dev, &ifp->addr, &routers);
		spin_lock_bh(&ifp->lock);
		ifp->probes = 1;
		ifp->idev->if_flags |= IF_RS_SENT;
		addrconf_mod_timer(ifp, AC_RS, (unsigned long)ifp->idev->cnf.rtr_solicit_interval);
		spin_unlock_bh(&ifp->lock);
	}
}

void addrconf_rs_timer(unsigned long data)
{
	auto *ifp = (inet6_ifaddr *)data;
	inet6_dev *idev = ifp->idev;
	{
		exec_env_guard<> env(idev->dev->owner_env, "addrconf_rs_timer", "ifp->idev->dev->owner_env", "old_env");
		if (idev->cnf.forwarding || (idev->if_flags & IF_RA_RCVD))
			goto out;
		spin_lock(&ifp->lock);
		// addrconf_dad_completed sent the first solicitation and set probes to 1. With
		// rtr_solicits 3, two expiries send the second and third, the latter arming the
		// shorter-purpose rtr_solicit_delay as the last wait; the next expiry finds 3 < 3 false
		// and gives up.
		if (ifp->probes++ < idev->cnf.rtr_solicits) {
			addrconf_mod_timer(ifp, AC_RS,
					   (unsigned long)(ifp->probes == idev->cnf.rtr_solicits ? idev->cnf.rtr_solicit_delay
												: idev->cnf.rtr_solicit_interval));
			spin_unlock(&ifp->lock);
			in6_addr routers = all_routers();
			ndisc_send_rs(idev->dev, &ifp->addr, &routers);
		} else {
			spin_unlock(&ifp->lock);
			printk(KERN_DEBUG "%s: no IPv6 routers present\n", idev->dev->name);
		}
	}
out:
	in6_ifa_put(ifp);
}

// No one else would hear the probes of a container whose network is switched off.
bool net_switched_off(const net_device *dev) { return dev->owner_env && dev->owner_env->disable_net; }

}  // namespace

extern "C" {

void addrconf_del_timer(inet6_ifaddr *ifp)
{
	if (del_timer(&ifp->timer))
		__in6_ifa_put(ifp);
}

void addrconf_dad_stop(inet6_ifaddr *ifp, int dad_failed)
{
	if (ifp->flags & IFA_F_PERMANENT) {
		spin_lock_bh(&ifp->lock);
		addrconf_del_timer(ifp);
		ifp->flags |= IFA_F_TENTATIVE;
		if (dad_failed)
			ifp->flags |= IFA_F_DADFAILED;
		spin_unlock_bh(&ifp->lock);
		in6_ifa_put(ifp);
	} else if (ifp->flags & IFA_F_TEMPORARY) {
		spin_lock_bh(&ifp->lock);
		inet6_ifaddr *ifpub = ifp->ifpub;
		if (ifpub) {
			// The public address is held before the lock is dropped, since addrconf_ifdown may
			// clear ifpub and release its reference as soon as the lock is free.
			in6_ifa_hold(ifpub);
			spin_unlock_bh(&ifp->lock);
			ipv6_create_tempaddr(ifpub, ifp);
			in6_ifa_put(ifpub);
		} else {
			spin_unlock_bh(&ifp->lock);
		}
		ipv6_del_addr(ifp);
	} else {
		ipv6_del_addr(ifp);
	}
}

int addrconf_dad_failure(inet6_ifaddr *ifp)
{
	inet6_dev *idev = ifp->idev;
	if (net_ratelimit())
		printk(KERN_INFO "%s: IPv6 duplicate address %pI6c detected!\n", idev->dev->name, &ifp->addr);
	// Above 1, accept_dad makes a clash on the link-local address built from the device's own
	// hardware identifier disable IPv6 on the whole device; a clash on another address costs just
	// that address.
	if (idev->cnf.accept_dad > 1 && !idev->cnf.disable_ipv6) {
		in6_addr addr;
		ipv6_addr_set(&addr, htonl(0xFE800000), 0, 0, 0);
		if (!ipv6_generate_eui64(addr.s6_addr + 8, idev->dev) && ipv6_addr_equal(&ifp->addr, &addr)) {
			idev->cnf.disable_ipv6 = 1;
			printk(KERN_INFO "%s: IPv6 being disabled!\n", idev->dev->name);
		}
	}
	addrconf_dad_stop(ifp, 1);
	return 0;
}

// Both callers hold ifp->lock. The first expiry is spread over 0 to rtr_solicit_delay - 1 ticks,
// and a zero delay is replaced by 1 to keep the modulo defined. Optimistic addresses do not wait.
void addrconf_dad_kick(inet6_ifaddr *ifp)
{
	unsigned long rand_num;
	inet6_dev *idev = ifp->idev;
	if (ifp->flags & IFA_F_OPTIMISTIC)
		rand_num = 0;
	else
		rand_num = random32() % (unsigned long)(idev->cnf.rtr_solicit_delay ? idev->cnf.rtr_solicit_delay : 1);
	ifp->probes = (u8)idev->cnf.dad_transmits;
	addrconf_mod_timer(ifp, AC_DAD, rand_num);
}

void addrconf_dad_start(inet6_ifaddr *ifp, u32)
{
	inet6_dev *idev = ifp->idev;
	net_device *dev = idev->dev;
	addrconf_join_solict(dev, &ifp->addr);
	srandom32(ifp->addr.s6_addr32[3]);

	read_lock_bh(&idev->lock);
	if (ifp->dead) {
		read_unlock_bh(&idev->lock);
		return;
	}
	spin_lock(&ifp->lock);
	if ((dev->flags & (IFF_LOOPBACK | IFF_NOARP)) || idev->cnf.accept_dad < 1 || !(ifp->flags & IFA_F_TENTATIVE) ||
	    (ifp->flags & IFA_F_NODAD) || net_switched_off(dev)) {
		ifp->flags &= (u8) ~(IFA_F_TENTATIVE | IFA_F_OPTIMISTIC | IFA_F_DADFAILED);
		spin_unlock(&ifp->lock);
		read_unlock_bh(&idev->lock);
		addrconf_dad_completed(ifp);
		return;
	}
	if (!(idev->if_flags & IF_READY)) {
		spin_unlock(&ifp->lock);
		read_unlock_bh(&idev->lock);
		// addrconf_dad_stop uses up a reference, so one is taken for it and the caller's own stays
		// valid.
		in6_ifa_hold(ifp);
		addrconf_dad_stop(ifp, 0);
		return;
	}
	bool optimistic = (ifp->flags & IFA_F_OPTIMISTIC) && ifp->rt && !ifp->rt->rt6i_node;
	addrconf_dad_kick(ifp);
	spin_unlock(&ifp->lock);
	read_unlock_bh(&idev->lock);
	// Usable while tentative: it receives from now on.
	if (optimistic)
		addrconf_ins_local_rt(ifp->rt);
}

void addrconf_dad_timer(unsigned long data)
{
	auto *ifp = (inet6_ifaddr *)data;
	inet6_dev *idev = ifp->idev;
	{
		exec_env_guard<> env(idev->dev->owner_env, "addrconf_dad_timer", "ifp->idev->dev->owner_env", "old_env");
		read_lock_bh(&idev->lock);
		if (idev->dead) {
			read_unlock_bh(&idev->lock);
			goto out;
		}
		spin_lock(&ifp->lock);
		// With dad_transmits 1, the first expiry lowers probes to 0, rearms for retrans_time and
		// sends one probe; the second finds 0 and completes. The address thus gets a full interval
		// to hear an objection after the last probe.
		if (ifp->probes == 0) {
			ifp->flags &= (u8) ~(IFA_F_TENTATIVE | IFA_F_OPTIMISTIC | IFA_F_DADFAILED);
			spin_unlock(&ifp->lock);
			read_unlock_bh(&idev->lock);
			addrconf_dad_completed(ifp);
			goto out;
		}
		ifp->probes--;
		addrconf_mod_timer(ifp, AC_DAD, (unsigned long)idev->nd_parms->retrans_time);
		spin_unlock(&ifp->lock);
		read_unlock_bh(&idev->lock);
		in6_addr mcaddr;
		addrconf_addr_solict_mult(&ifp->addr, &mcaddr);
		in6_addr any{};
		ndisc_send_ns(idev->dev, nullptr, &ifp->addr, &mcaddr, &any);
	}
out:
	in6_ifa_put(ifp);
}

}  // extern "C"
