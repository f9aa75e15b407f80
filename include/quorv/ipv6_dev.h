// A device's IPv6 state: its settings, its addresses, its groups and its own statistics.
#pragma once

#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/snmp.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct ctl_table_header;
struct inet6_ifaddr;
struct ifmcaddr6;
struct ifacaddr6;
struct neigh_parms;
struct proc_dir_entry;

extern "C" {
// The 28 per-device settings in slot order; "all", "default" and every device carry one.
struct ipv6_devconf {
	int forwarding;
	int hop_limit;
	int mtu6;
	int accept_ra;
	int accept_redirects;
	int autoconf;
	int dad_transmits;
	int rtr_solicits;
	int rtr_solicit_interval;
	int rtr_solicit_delay;
	int force_mld_version;
	int use_tempaddr;
	int temp_valid_lft;
	int temp_prefered_lft;
	int regen_max_retry;
	int max_desync_factor;
	int max_addresses;
	int accept_ra_defrtr;
	int accept_ra_pinfo;
	int accept_ra_rtr_pref;
	int rtr_probe_interval;
	int accept_ra_rt_info_max_plen;
	int proxy_ndp;
	int accept_source_route;
	int optimistic_dad;
	int mc_forwarding;
	int disable_ipv6;
	int accept_dad;
	void *sysctl;  // the registered sysctl set, none when not registered
};
#define IPV6_DEVCONF_SLOTS 28

// if_flags of a device record.
#define IF_RS_SENT 0x10
#define IF_RA_RCVD 0x20
#define IF_RA_MANAGED 0x40
#define IF_RA_OTHERCONF 0x80
#define IF_READY 0x80000000

struct ipv6_devstat {
	proc_dir_entry *proc_dir_entry;
	ipstats_mib *ipv6[2];
	icmpv6_mib *icmpv6[2];
	icmpv6msg_mib *icmpv6msg[2];
};

struct inet6_dev {
	net_device *dev;
	inet6_ifaddr *addr_list;
	ifmcaddr6 *mc_list;
	ifmcaddr6 *mc_tomb;
	spinlock_t mc_lock;
	unsigned char mc_qrv;
	unsigned char mc_gq_running;
	unsigned char mc_ifc_count;
	unsigned long mc_v1_seen;
	unsigned long mc_maxdelay;
	timer_list mc_gq_timer;
	timer_list mc_ifc_timer;
	ifacaddr6 *ac_list;
	rwlock_t lock;
	atomic_t refcnt;
	u32 if_flags;
	int dead;
	u8 rndid[8];
	timer_list regen_timer;
	inet6_ifaddr *tempaddr_list;
	neigh_parms *nd_parms;
	inet6_dev *next;
	ipv6_devconf cnf;
	ipv6_devstat stats;
	unsigned long tstamp;
	rcu_head rcu;
};

// The host namespace's "all" and "default" settings.
extern ipv6_devconf ipv6_devconf_all;
extern ipv6_devconf ipv6_devconf_dflt;

// Gives the device IPv6 state from the namespace's default settings (none when the MTU is
// below 1280 or memory is short). RTNL held.
inet6_dev *ipv6_add_dev(net_device *dev);
// The device's state, made when missing.
inet6_dev *ipv6_find_idev(net_device *dev);
// Takes the state away; the last reference frees it.
void ipv6_del_dev(net_device *dev);
void in6_dev_finish_destroy(inet6_dev *idev);
}

inline inet6_dev *__in6_dev_get(const net_device *dev) { return (inet6_dev *)dev->ip6_ptr; }
inline void in6_dev_hold(inet6_dev *idev) { __atomic_add_fetch(&idev->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void in6_dev_put(inet6_dev *idev)
{
	if (__atomic_sub_fetch(&idev->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		in6_dev_finish_destroy(idev);
}
inline inet6_dev *in6_dev_get(const net_device *dev)
{
	rcu_read_lock();
	inet6_dev *idev = __in6_dev_get(dev);
	if (idev)
		in6_dev_hold(idev);
	rcu_read_unlock();
	return idev;
}
