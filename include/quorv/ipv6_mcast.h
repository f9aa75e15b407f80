// IPv6 multicast groups of devices: joining and leaving, with the device's link-layer filter
// following, and the device's group state across its life.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>

struct inet6_dev;
struct net_device;

extern "C" {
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
}
