// net.ipv6.conf: the "all", "default" and per-device settings, with the forwarding and
// disable switches acting on the devices when written.
#include <quorv/addrconf.h>
#include <quorv/anycast.h>
#include <quorv/errno.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ip6_route.h>
#include <quorv/ndisc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>

#include "addrconf_internal.h"

namespace {

constexpr int NET_IPV6_CONF = 16;

int addrconf_sysctl_forward(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int addrconf_sysctl_forward_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
				     void __user *newval, size_t newlen);
int addrconf_sysctl_disable(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);

struct conf_entry {
	int number;
	const char *name;
	int slot;
	umode_t mode;
	proc_handler *proc;
	ctl_handler *strategy;
};

#define SLOT(field) (int)(offsetof(ipv6_devconf, field) / sizeof(int))
const conf_entry conf_entries[] = {
	{1, "forwarding", SLOT(forwarding), 0644, addrconf_sysctl_forward, addrconf_sysctl_forward_strategy},
	{2, "hop_limit", SLOT(hop_limit), 0644, proc_dointvec, nullptr},
	{3, "mtu", SLOT(mtu6), 0644, proc_dointvec, nullptr},
	{4, "accept_ra", SLOT(accept_ra), 0644, proc_dointvec, nullptr},
	{5, "accept_redirects", SLOT(accept_redirects), 0644, proc_dointvec, nullptr},
	{6, "autoconf", SLOT(autoconf), 0644, proc_dointvec, nullptr},
	{7, "dad_transmits", SLOT(dad_transmits), 0644, proc_dointvec, nullptr},
	{8, "router_solicitations", SLOT(rtr_solicits), 0644, proc_dointvec, nullptr},
	{9, "router_solicitation_interval", SLOT(rtr_solicit_interval), 0644, proc_dointvec_jiffies, sysctl_jiffies},
	{10, "router_solicitation_delay", SLOT(rtr_solicit_delay), 0644, proc_dointvec_jiffies, sysctl_jiffies},
	{17, "force_mld_version", SLOT(force_mld_version), 0644, proc_dointvec, nullptr},
	{11, "use_tempaddr", SLOT(use_tempaddr), 0644, proc_dointvec, nullptr},
	{12, "temp_valid_lft", SLOT(temp_valid_lft), 0644, proc_dointvec, nullptr},
	{13, "temp_prefered_lft", SLOT(temp_prefered_lft), 0644, proc_dointvec, nullptr},
	{14, "regen_max_retry", SLOT(regen_max_retry), 0644, proc_dointvec, nullptr},
	{15, "max_desync_factor", SLOT(max_desync_factor), 0644, proc_dointvec, nullptr},
	{16, "max_addresses", SLOT(max_addresses), 0644, proc_dointvec, nullptr},
	{18, "accept_ra_defrtr", SLOT(accept_ra_defrtr), 0644, proc_dointvec, nullptr},
	{19, "accept_ra_pinfo", SLOT(accept_ra_pinfo), 0644, proc_dointvec, nullptr},
	{20, "accept_ra_rtr_pref", SLOT(accept_ra_rtr_pref), 0644, proc_dointvec, nullptr},
	{21, "router_probe_interval", SLOT(rtr_probe_interval), 0644, proc_dointvec_jiffies, sysctl_jiffies},
	{22, "accept_ra_rt_info_max_plen", SLOT(accept_ra_rt_info_max_plen), 0644, proc_dointvec, nullptr},
	{23, "proxy_ndp", SLOT(proxy_ndp), 0644, proc_dointvec, nullptr},
	{25, "accept_source_route", SLOT(accept_source_route), 0644, proc_dointvec, nullptr},
	{0, "optimistic_dad", SLOT(optimistic_dad), 0644, proc_dointvec, nullptr},
	{0, "mc_forwarding", SLOT(mc_forwarding), 0444, proc_dointvec, nullptr},
	{0, "disable_ipv6", SLOT(disable_ipv6), 0644, addrconf_sysctl_disable, nullptr},
	{0, "accept_dad", SLOT(accept_dad), 0644, proc_dointvec, nullptr},
};
#undef SLOT
constexpr int NR_CONF6 = sizeof(conf_entries) / sizeof(conf_entries[0]);

struct addrconf_sysctl_table {
	ctl_table_header *hdr;
	ctl_table vars[NR_CONF6 + 1];
	char name[IFNAMSIZ];
	ctl_path path[5];
};

net *net_of(ctl_table *t) { return (net *)t->extra2; }

void dev_forward_change(inet6_dev *idev)
{
	net_device *dev = idev->dev;
	if (idev->cnf.forwarding)
		dev_disable_lro(dev);
	if (dev->flags & IFF_MULTICAST) {
		in6_addr all_routers;
		ipv6_addr_set(&all_routers, htonl(0xFF020000), 0, 0, htonl(2));
		if (idev->cnf.forwarding)
			ipv6_dev_mc_inc(dev, &all_routers);
		else
			ipv6_dev_mc_dec(dev, &all_routers);
	}
	// Joining takes the device's lock for writing: the addresses are gathered first.
	unsigned int n = 0;
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifa = idev->addr_list; ifa; ifa = ifa->if_next)
		n++;
	read_unlock_bh(&idev->lock);
	auto **addrs = n ? (inet6_ifaddr **)kmalloc(n * sizeof(inet6_ifaddr *), GFP_KERNEL) : nullptr;
	if (!addrs)
		return;
	unsigned int got = 0;
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ifa = idev->addr_list; ifa && got < n; ifa = ifa->if_next) {
		if (ifa->flags & IFA_F_TENTATIVE)
			continue;
		in6_ifa_hold(ifa);
		addrs[got++] = ifa;
	}
	read_unlock_bh(&idev->lock);
	for (unsigned int i = 0; i < got; i++) {
		if (idev->cnf.forwarding)
			addrconf_join_anycast(addrs[i]);
		else
			addrconf_leave_anycast(addrs[i]);
		in6_ifa_put(addrs[i]);
	}
	kfree(addrs);
}

void dev_disable_change(inet6_dev *idev)
{
	if (!idev || !idev->dev)
		return;
	addrconf_notify(nullptr, idev->cnf.disable_ipv6 ? NETDEV_DOWN : NETDEV_UP, idev->dev);
}

// Applies a changed value of the slot: for "all" to "default" and every device, for one
// device to that device.
void apply_switch(net *net, int *valp, int old, size_t slot_off, void (*change)(inet6_dev *))
{
	int newf = *valp;
	auto slot = [slot_off](ipv6_devconf *c) { return (int *)((char *)c + slot_off); };
	if (valp == slot(net->ipv6.devconf_all)) {
		*slot(net->ipv6.devconf_dflt) = newf;
		net_device *dev;
		read_lock(&dev_base_lock);
		for_each_netdev(net, dev) {
			inet6_dev *idev = __in6_dev_get(dev);
			if (!idev)
				continue;
			int changed = (!*slot(&idev->cnf)) ^ (!newf);
			*slot(&idev->cnf) = newf;
			if (changed) {
				read_unlock(&dev_base_lock);
				change(idev);
				read_lock(&dev_base_lock);
			}
		}
		read_unlock(&dev_base_lock);
	} else if ((!newf) ^ (!old)) {
		net_device *d;
		for_each_netdev(net, d) {
			inet6_dev *idev = __in6_dev_get(d);
			if (idev && slot(&idev->cnf) == valp) {
				change(idev);
				break;
			}
		}
	}
}

// The switch handlers: nothing more for "default"; RTNL or a restart of the call. A host that
// starts forwarding forgets the default routers it learned from advertisements.
int switch_written(ctl_table *ctl, int *valp, int old, loff_t *ppos, loff_t pos, size_t slot_off,
		   void (*change)(inet6_dev *))
{
	net *net = net_of(ctl);
	if (valp == (int *)((char *)net->ipv6.devconf_dflt + slot_off))
		return 0;
	if (!rtnl_trylock()) {
		*valp = old;
		*ppos = pos;
		set_tsk_sigpending(current);
		return -ERESTARTNOINTR;
	}
	apply_switch(net, valp, old, slot_off, change);
	rtnl_unlock();
	if (slot_off == offsetof(ipv6_devconf, forwarding) && *valp)
		rt6_purge_dflt_routers(net);
	return 0;
}

int addrconf_sysctl_forward(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	auto *valp = (int *)ctl->data;
	int val = *valp;
	loff_t pos = *ppos;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && !ret)
		ret = switch_written(ctl, valp, val, ppos, pos, offsetof(ipv6_devconf, forwarding), dev_forward_change);
	return ret;
}

int addrconf_sysctl_forward_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
				     void __user *newval, size_t newlen)
{
	auto *valp = (int *)table->data;
	if (!newval || !newlen)
		return 0;
	if (newlen != sizeof(int))
		return -EINVAL;
	int new_val;
	if (copy_from_user(&new_val, newval, sizeof(new_val)))
		return -EFAULT;
	if (new_val == *valp)
		return 0;
	if (oldval && oldlenp) {
		size_t len;
		if (get_user(len, oldlenp))
			return -EFAULT;
		if (len) {
			if (len > (size_t)table->maxlen)
				len = (size_t)table->maxlen;
			if (copy_to_user(oldval, valp, len) || put_user(len, oldlenp))
				return -EFAULT;
		}
	}
	int old = *valp;
	*valp = new_val;
	loff_t pos = 0;
	int err = switch_written(table, valp, old, &pos, 0, offsetof(ipv6_devconf, forwarding), dev_forward_change);
	return err ? err : 1;
}

int addrconf_sysctl_disable(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	auto *valp = (int *)ctl->data;
	int val = *valp;
	loff_t pos = *ppos;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && !ret)
		ret = switch_written(ctl, valp, val, ppos, pos, offsetof(ipv6_devconf, disable_ipv6), dev_disable_change);
	return ret;
}

int __addrconf_sysctl_register(net *net, const char *name, int ctl_name, inet6_dev *idev, ipv6_devconf *p)
{
	auto *t = (addrconf_sysctl_table *)kzalloc(sizeof(addrconf_sysctl_table), GFP_KERNEL);
	if (!t)
		return -ENOBUFS;
	int *slots = &p->forwarding;
	for (int i = 0; i < NR_CONF6; i++) {
		const conf_entry &e = conf_entries[i];
		t->vars[i] = {e.number, e.name, &slots[e.slot], sizeof(int), e.mode, nullptr, nullptr, e.proc, e.strategy,
			      idev, net};
	}
	strlcpy(t->name, name, IFNAMSIZ);
	t->path[0] = {"net", CTL_NET};
	t->path[1] = {"ipv6", NET_IPV6};
	t->path[2] = {"conf", NET_IPV6_CONF};
	t->path[3] = {t->name, ctl_name};
	t->path[4] = {};
	t->hdr = register_net_sysctl_table(net, t->path, t->vars);
	if (!t->hdr) {
		kfree(t);
		return -ENOBUFS;
	}
	p->sysctl = t;
	return 0;
}

void __addrconf_sysctl_unregister(ipv6_devconf *p)
{
	auto *t = (addrconf_sysctl_table *)p->sysctl;
	if (!t)
		return;
	p->sysctl = nullptr;
	unregister_net_sysctl_table(t->hdr);
	kfree(t);
}

}  // namespace

extern "C" {

void addrconf_sysctl_register(inet6_dev *idev)
{
	net_device *dev = idev->dev;
	if (idev->nd_parms)
		neigh_sysctl_register(dev, idev->nd_parms, NET_IPV6, NET_IPV6_NEIGH, "ipv6",
				      ndisc_ifinfo_sysctl_change, ndisc_ifinfo_sysctl_strategy);
	__addrconf_sysctl_register(dev_net(dev), dev->name, dev->ifindex, idev, &idev->cnf);
}

void addrconf_sysctl_unregister(inet6_dev *idev)
{
	__addrconf_sysctl_unregister(&idev->cnf);
	if (idev->nd_parms)
		neigh_sysctl_unregister(idev->nd_parms);
}

int addrconf_net_sysctl_register(net *net)
{
	int err = __addrconf_sysctl_register(net, "all", NET_PROTO_CONF_ALL, nullptr, net->ipv6.devconf_all);
	if (err)
		return err;
	err = __addrconf_sysctl_register(net, "default", NET_PROTO_CONF_DEFAULT, nullptr, net->ipv6.devconf_dflt);
	if (err)
		__addrconf_sysctl_unregister(net->ipv6.devconf_all);
	return err;
}

void addrconf_net_sysctl_unregister(net *net)
{
	__addrconf_sysctl_unregister(net->ipv6.devconf_dflt);
	__addrconf_sysctl_unregister(net->ipv6.devconf_all);
}

}  // extern "C"
