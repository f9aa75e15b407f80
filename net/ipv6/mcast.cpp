// IPv6 groups of devices: each group a device joined, counted by its users, each join one of the
// group's filter (the kernel's own joins exclude no source), announced by MLD (which keeps the
// device's link-layer filter) when it comes and goes.
#include <quorv/addrconf.h>
#include <quorv/errno.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

extern "C" {

void ma_put(ifmcaddr6 *mc)
{
	if (__atomic_sub_fetch(&mc->mca_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		ip6_sf_free_list(mc->mca_tomb);
		ip6_sf_free_list(mc->mca_sources);
		in6_dev_put(mc->idev);
		kfree(mc);
	}
}

int sysctl_mld_max_msf = 64;

int ipv6_dev_mc_inc(net_device *dev, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return -EINVAL;
	write_lock_bh(&idev->lock);
	if (idev->dead) {
		write_unlock_bh(&idev->lock);
		in6_dev_put(idev);
		return -ENODEV;
	}
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next) {
		if (ipv6_addr_equal(&mc->mca_addr, addr)) {
			mc->mca_users++;
			write_unlock_bh(&idev->lock);
			ip6_mc_add_src(idev, &mc->mca_addr, MCAST_EXCLUDE, 0, nullptr, 0);
			in6_dev_put(idev);
			return 0;
		}
	}
	auto *mc = (ifmcaddr6 *)kzalloc(sizeof(ifmcaddr6), GFP_ATOMIC);
	if (!mc) {
		write_unlock_bh(&idev->lock);
		in6_dev_put(idev);
		return -ENOMEM;
	}
	mc->mca_addr = *addr;
	mc->idev = idev;  // keeps the reference taken above
	mc->mca_users = 1;
	mc->mca_refcnt.counter = 1;
	spin_lock_init(&mc->mca_lock);
	mc->mca_cstamp = mc->mca_tstamp = jiffies;
	igmp6_group_init(mc);
	mc->next = idev->mc_list;
	idev->mc_list = mc;
	write_unlock_bh(&idev->lock);
	mld_del_delrec(idev, &mc->mca_addr);
	igmp6_group_added(mc);
	return 0;
}

int __ipv6_dev_mc_dec(inet6_dev *idev, const in6_addr *addr)
{
	write_lock_bh(&idev->lock);
	for (ifmcaddr6 **p = &idev->mc_list; *p; p = &(*p)->next) {
		ifmcaddr6 *mc = *p;
		if (!ipv6_addr_equal(&mc->mca_addr, addr))
			continue;
		if (--mc->mca_users == 0) {
			*p = mc->next;
			write_unlock_bh(&idev->lock);
			igmp6_group_dropped(mc);
			ma_put(mc);
			return 0;
		}
		write_unlock_bh(&idev->lock);
		return 0;
	}
	write_unlock_bh(&idev->lock);
	return -ENOENT;
}

// The kernel's own leave: its join excluded no source.
int ipv6_dev_mc_dec(net_device *dev, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	ip6_mc_del_src(idev, addr, MCAST_EXCLUDE, 0, nullptr, 0);
	int err = __ipv6_dev_mc_dec(idev, addr);
	in6_dev_put(idev);
	return err;
}

void ipv6_mc_init_dev(inet6_dev *idev)
{
	spin_lock_init(&idev->mc_lock);
	mld_dev_init(idev);
}

// Each group is announced again (and its link-layer address loaded).
void ipv6_mc_up(inet6_dev *idev)
{
	read_lock_bh(&idev->lock);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
		igmp6_group_added(mc);
	read_unlock_bh(&idev->lock);
}

// The device's timers stop, each group is withdrawn and pending leave records go.
void ipv6_mc_down(inet6_dev *idev)
{
	read_lock_bh(&idev->lock);
	mld_dev_down(idev);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
		igmp6_group_dropped(mc);
	read_unlock_bh(&idev->lock);
	mld_clear_delrec(idev);
}

// The link layer changes under the groups (a bonding master taking another type): each is
// withdrawn from the old link and announced again on the new one.
void ipv6_mc_unmap(inet6_dev *idev)
{
	read_lock_bh(&idev->lock);
	for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
		igmp6_group_dropped(mc);
	read_unlock_bh(&idev->lock);
}

void ipv6_mc_remap(inet6_dev *idev) { ipv6_mc_up(idev); }

void ipv6_mc_destroy_dev(inet6_dev *idev)
{
	ipv6_mc_down(idev);
	write_lock_bh(&idev->lock);
	while (ifmcaddr6 *mc = idev->mc_list) {
		idev->mc_list = mc->next;
		write_unlock_bh(&idev->lock);
		ma_put(mc);
		write_lock_bh(&idev->lock);
	}
	write_unlock_bh(&idev->lock);
}

}  // extern "C"
