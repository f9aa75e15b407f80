// IPv6 anycast addresses of devices.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/spinlock_types.h>

struct inet6_dev;
struct net;
struct net_device;
struct rt6_info;
struct sock;

extern "C" {
struct ifacaddr6 {
	in6_addr aca_addr;
	inet6_dev *aca_idev;
	rt6_info *aca_rt;
	ifacaddr6 *aca_next;
	int aca_users;
	atomic_t aca_refcnt;
	spinlock_t aca_lock;
	unsigned long aca_cstamp;
	unsigned long aca_tstamp;
};

int ipv6_dev_ac_inc(net_device *dev, const in6_addr *addr);
int __ipv6_dev_ac_dec(inet6_dev *idev, const in6_addr *addr);
int ipv6_dev_ac_dec(net_device *dev, const in6_addr *addr);
// Sockets' anycast addresses (the system's network administration capability needed to join):
// 0 or an error.
int ipv6_sock_ac_join(sock *sk, int ifindex, const in6_addr *addr);
int ipv6_sock_ac_drop(sock *sk, int ifindex, const in6_addr *addr);
// Whether the device holds the anycast address.
int ipv6_chk_acast_dev(net_device *dev, const in6_addr *addr);
// /proc/net/anycast6 of a namespace.
int ac6_proc_init(net *net);
void ac6_proc_exit(net *net);
// Whether the device (any device when none) holds the anycast address.
int ipv6_chk_acast_addr(net *net, net_device *dev, const in6_addr *addr);
}
