// A device's IPv6 state: its settings and its own statistics block.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/snmp.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

struct rt6_info;
struct inet6_ifaddr;

// Address flags (also the ifa_flags of address messages).
#define IFA_F_TEMPORARY 0x01
#define IFA_F_NODAD 0x02
#define IFA_F_OPTIMISTIC 0x04
#define IFA_F_DADFAILED 0x08
#define IFA_F_HOMEADDRESS 0x10
#define IFA_F_DEPRECATED 0x20
#define IFA_F_TENTATIVE 0x40
#define IFA_F_PERMANENT 0x80

#define IN6_ADDR_HSIZE 16

extern "C" {
struct ipv6_devconf {
	int forwarding;
	int hop_limit;
	int mtu6;
	int accept_redirects;
	int autoconf;
	int accept_source_route;
	int disable_ipv6;
	int proxy_ndp;
	int use_tempaddr;
};

struct inet6_dev {
	net_device *dev;
	ipv6_devconf cnf;
	ipstats_mib *ipv6[2];
	atomic_t refcnt;
	int dead;
	inet6_ifaddr *addr_list;  // larger source scope first, newest first within a scope
	inet6_ifaddr *tempaddr_list;
	rwlock_t lock;            // the lists
};

struct inet6_ifaddr {
	in6_addr addr;
	u32 prefix_len;
	u32 valid_lft;
	u32 prefered_lft;
	atomic_t refcnt;
	spinlock_t lock;
	u8 probes;
	u8 flags;
	u16 scope;
	unsigned long cstamp;
	unsigned long tstamp;
	inet6_dev *idev;
	rt6_info *rt;
	inet6_ifaddr *lst_next;
	inet6_ifaddr *if_next;
	inet6_ifaddr *tmp_next;
	inet6_ifaddr *ifpub;
	int regen_count;
	int dead;
};

// The namespace's "all" and "default" settings of the initial namespace.
extern ipv6_devconf ipv6_devconf_all;
extern ipv6_devconf ipv6_devconf_dflt;

// Gives the device IPv6 state from the default settings (none when out of memory).
inet6_dev *ipv6_add_dev(net_device *dev);
// Takes the state away; the last reference frees it.
void ipv6_del_dev(net_device *dev);
void in6_dev_put(inet6_dev *idev);

// A referenced new address on the device, or an error pointer.
inet6_ifaddr *ipv6_add_addr(inet6_dev *idev, const in6_addr *addr, int pfxlen, int scope, u32 flags);
// Removes the address; consumes one reference of the caller.
void ipv6_del_addr(inet6_ifaddr *ifp);
void in6_ifa_put(inet6_ifaddr *ifp);
// Whether the address is assigned and usable: on dev, on any device when dev is none, or
// (strict 0) on another device when it is neither link-local nor host scope.
int ipv6_chk_addr(net *net, const in6_addr *addr, net_device *dev, int strict);
// The referenced record of the address under the same device rule, tentative ones included.
inet6_ifaddr *ipv6_get_ifaddr(net *net, const in6_addr *addr, net_device *dev, int strict);
// The first link-scope address of the device without any of the banned flags.
int ipv6_get_lladdr(net_device *dev, in6_addr *addr, unsigned char banned_flags);
int ipv6_count_addresses(inet6_dev *idev);

// Source preferences of a caller: temporary, public, care-of.
#define IPV6_PREFER_SRC_TMP 0x01
#define IPV6_PREFER_SRC_PUBLIC 0x02
#define IPV6_PREFER_SRC_COA 0x04
// The source the ten rules choose for the destination (through dst_dev when given): 0, or
// -EADDRNOTAVAIL without any candidate.
int ipv6_dev_get_saddr(net *net, net_device *dst_dev, const in6_addr *daddr, unsigned prefs, in6_addr *saddr);
int register_inet6addr_notifier(notifier_block *nb);
int unregister_inet6addr_notifier(notifier_block *nb);
extern rwlock_t addrconf_hash_lock;
extern inet6_ifaddr *inet6_addr_lst[IN6_ADDR_HSIZE];
}

inline void in6_ifa_hold(inet6_ifaddr *ifp) { __atomic_add_fetch(&ifp->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void in6_dev_hold(inet6_dev *idev) { __atomic_add_fetch(&idev->refcnt.counter, 1, __ATOMIC_SEQ_CST); }

inline inet6_dev *__in6_dev_get(const net_device *dev) { return (inet6_dev *)dev->ip6_ptr; }
