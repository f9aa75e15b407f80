// IPv6 multicast groups of devices: joining and leaving, with the device's link-layer filter
// following, and the device's group state across its life.
#pragma once

#include <quorv/igmp.h>
#include <quorv/ipv6.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>

struct inet6_dev;
struct net_device;
struct sk_buff;

extern "C" {
// Flags of a group (mca_flags).
#define MAF_TIMER_RUNNING 0x01
#define MAF_LAST_REPORTER 0x02
#define MAF_LOADED 0x04  // in the device's link-layer filter
#define MAF_NOREPORT 0x08
#define MAF_GSQUERY 0x10  // a query naming sources is pending
// Filter modes of a group (mca_sfmode) and the indexes of mca_sfcount: MCAST_EXCLUDE and
// MCAST_INCLUDE of igmp.h.

// The most sources one socket's filter of a group may hold (net.ipv6.mld_max_msf).
extern int sysctl_mld_max_msf;

struct ifmcaddr6 {
	in6_addr mca_addr;
	inet6_dev *idev;
	ifmcaddr6 *next;
	void *mca_sources;
	void *mca_tomb;
	unsigned int mca_sfmode;
	unsigned char mca_crcount;
	unsigned long mca_sfcount[2];
	timer_list mca_timer;
	unsigned int mca_flags;
	int mca_users;
	atomic_t mca_refcnt;
	spinlock_t mca_lock;
	unsigned long mca_cstamp;
	unsigned long mca_tstamp;
};

int ipv6_dev_mc_inc(net_device *dev, const in6_addr *addr);
int __ipv6_dev_mc_dec(inet6_dev *idev, const in6_addr *addr);
int ipv6_dev_mc_dec(net_device *dev, const in6_addr *addr);
void ipv6_mc_init_dev(inet6_dev *idev);
void ipv6_mc_destroy_dev(inet6_dev *idev);
void ipv6_mc_up(inet6_dev *idev);
void ipv6_mc_down(inet6_dev *idev);
void ma_put(ifmcaddr6 *mc);

// Multicast Listener Discovery: a group's join and leave told to the link, queries and other
// listeners' reports heard, and the state of a device's groups.
void igmp6_group_added(ifmcaddr6 *mc);
void igmp6_group_dropped(ifmcaddr6 *mc);
void igmp6_group_init(ifmcaddr6 *mc);
int igmp6_event_query(sk_buff *skb);
int igmp6_event_report(sk_buff *skb);
void mld_dev_init(inet6_dev *idev);
void mld_dev_down(inet6_dev *idev);
// A join of a group this device left a moment ago: its pending leave records go.
void mld_del_delrec(inet6_dev *idev, const in6_addr *addr);
void mld_clear_delrec(inet6_dev *idev);
}
