// The IPv6 neighbour time tunables: the old-unit entries warn that their millisecond forms
// replace them, and a change on a device reaches its IPv6 record and its listeners.
#include <quorv/ipv6_dev.h>
#include <quorv/jiffies.h>
#include <quorv/ndisc.h>
#include <quorv/neighbour.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

#include "addrconf_internal.h"

namespace {
constexpr int NET_NEIGH_RETRANS_TIME = 4, NET_NEIGH_REACHABLE_TIME = 5;
constexpr int NET_NEIGH_RETRANS_TIME_MS = 17, NET_NEIGH_REACHABLE_TIME_MS = 18;
constexpr int DEPRECATION_WARNINGS = 5;

DEFINE_SPINLOCK(warn_lock);
char warncomm[TASK_COMM_LEN];
int warned;

// At most five in all, never twice in a row for one program name.
void warn_deprecated(const ctl_table *ctl, const char *func, const char *dev_name)
{
	spin_guard guard(&warn_lock);
	if (warned >= DEPRECATION_WARNINGS || !strcmp(warncomm, current->comm))
		return;
	strlcpy(warncomm, current->comm, sizeof(warncomm));
	printk(KERN_WARNING "process `%s' is using deprecated sysctl (%s) net.ipv6.neigh.%s.%s; "
			    "Use net.ipv6.neigh.%s.%s_ms instead.\n",
	       warncomm, func, dev_name, ctl->procname, dev_name, ctl->procname);
	warned++;
}

const char *owner_name(const ctl_table *ctl)
{
	auto *dev = (const net_device *)ctl->extra1;
	return dev ? dev->name : "default";
}

// A device's entry changed: a new base reachable time draws a new reachable time.
void device_entry_changed(const ctl_table *ctl)
{
	auto *dev = (net_device *)ctl->extra1;
	inet6_dev *idev = dev ? in6_dev_get(dev) : nullptr;
	if (!idev)
		return;
	if (ctl->data == &idev->nd_parms->base_reachable_time)
		idev->nd_parms->reachable_time = (int)neigh_rand_reach_time((unsigned long)idev->nd_parms->base_reachable_time);
	idev->tstamp = jiffies;
	inet6_ifinfo_notify(RTM_NEWLINK, idev);
	in6_dev_put(idev);
}
} // namespace

extern "C" {
int ndisc_ifinfo_sysctl_change(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	const char *name = ctl->procname;
	if (!strcmp(name, "retrans_time") || !strcmp(name, "base_reachable_time"))
		warn_deprecated(ctl, "syscall", owner_name(ctl));
	int ret;
	if (!strcmp(name, "retrans_time"))
		ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	else if (!strcmp(name, "base_reachable_time"))
		ret = proc_dointvec_jiffies(ctl, write, buffer, lenp, ppos);
	else if (!strcmp(name, "retrans_time_ms") || !strcmp(name, "base_reachable_time_ms"))
		ret = proc_dointvec_ms_jiffies(ctl, write, buffer, lenp, ppos);
	else
		ret = -1;
	if (write && ret == 0)
		device_entry_changed(ctl);
	return ret;
}

int ndisc_ifinfo_sysctl_strategy(ctl_table *ctl, void __user *oldval, size_t __user *oldlenp,
				 void __user *newval, size_t newlen)
{
	if (ctl->ctl_name == NET_NEIGH_RETRANS_TIME || ctl->ctl_name == NET_NEIGH_REACHABLE_TIME)
		warn_deprecated(ctl, "procfs", owner_name(ctl));
	int ret;
	switch (ctl->ctl_name) {
	case NET_NEIGH_REACHABLE_TIME:
		ret = sysctl_jiffies(ctl, oldval, oldlenp, newval, newlen);
		break;
	case NET_NEIGH_RETRANS_TIME_MS:
	case NET_NEIGH_REACHABLE_TIME_MS:
		ret = sysctl_ms_jiffies(ctl, oldval, oldlenp, newval, newlen);
		break;
	default:
		ret = 0;
	}
	if (newval && newlen && ret > 0)
		device_entry_changed(ctl);
	return ret;
}
}
