// IPv6 addresses: their classification, the per-address record, the system-wide address hash
// and the calls that add, find and remove addresses.
#pragma once

#include <quorv/err.h>
#include <quorv/inetdevice.h>  // IFA_F_PERMANENT and the address attributes
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct notifier_block;
struct rt6_info;

// The address type word: flags in the low 16 bits, the scope number in bits 16 to 19.
#define IPV6_ADDR_ANY 0x0000U
#define IPV6_ADDR_UNICAST 0x0001U
#define IPV6_ADDR_MULTICAST 0x0002U
#define IPV6_ADDR_LOOPBACK 0x0010U
#define IPV6_ADDR_LINKLOCAL 0x0020U
#define IPV6_ADDR_SITELOCAL 0x0040U
#define IPV6_ADDR_COMPATv4 0x0080U
#define IPV6_ADDR_SCOPE_MASK 0x00f0U
#define IPV6_ADDR_MAPPED 0x1000U
#define IPV6_ADDR_RESERVED 0x2000U

#define IPV6_ADDR_SCOPE_NODELOCAL 0x01
#define IPV6_ADDR_SCOPE_LINKLOCAL 0x02
#define IPV6_ADDR_SCOPE_SITELOCAL 0x05
#define IPV6_ADDR_SCOPE_GLOBAL 0x0e

// Scope flags of an address record.
#define IFA_GLOBAL 0x00
#define IFA_HOST IPV6_ADDR_LOOPBACK
#define IFA_LINK IPV6_ADDR_LINKLOCAL
#define IFA_SITE IPV6_ADDR_SITELOCAL

// Address flags (also ifa_flags of address messages).
#define IFA_F_TEMPORARY 0x01
#define IFA_F_NODAD 0x02
#define IFA_F_OPTIMISTIC 0x04
#define IFA_F_DADFAILED 0x08
#define IFA_F_HOMEADDRESS 0x10
#define IFA_F_DEPRECATED 0x20
#define IFA_F_TENTATIVE 0x40
// IFA_F_PERMANENT 0x80: configured by hand, no lifetimes.

// Routing netlink groups of IPv6 addresses, devices, prefixes and user options.
#define RTNLGRP_IPV6_IFADDR 9
#define RTNLGRP_IPV6_IFINFO 12
#define RTNLGRP_IPV6_PREFIX 18
#define RTNLGRP_ND_USEROPT 20

#define INFINITY_LIFE_TIME 0xFFFFFFFFU
#define IN6_ADDR_HSIZE 16

extern "C" {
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
	timer_list timer;
	inet6_dev *idev;
	rt6_info *rt;
	inet6_ifaddr *lst_next;
	inet6_ifaddr *if_next;
	inet6_ifaddr *tmp_next;
	inet6_ifaddr *ifpub;
	int regen_count;
	int dead;
};

extern const in6_addr in6addr_any;
extern const in6_addr in6addr_loopback;

int __ipv6_addr_type(const in6_addr *addr);

extern rwlock_t addrconf_hash_lock;
extern inet6_ifaddr *inet6_addr_lst[IN6_ADDR_HSIZE];
unsigned int ipv6_addr_hash(const in6_addr *addr);

inet6_dev *addrconf_add_dev(net_device *dev);
inet6_ifaddr *ipv6_add_addr(inet6_dev *idev, const in6_addr *addr, int pfxlen, int scope, u32 flags);
void ipv6_del_addr(inet6_ifaddr *ifp);
void inet6_ifa_finish_destroy(inet6_ifaddr *ifp);
int ipv6_chk_addr(net *net, const in6_addr *addr, net_device *dev, int strict);
inet6_ifaddr *ipv6_get_ifaddr(net *net, const in6_addr *addr, net_device *dev, int strict);
int ipv6_chk_prefix(const in6_addr *addr, net_device *dev);
int ipv6_chk_home_addr(net *net, const in6_addr *addr);
int ipv6_get_lladdr(net_device *dev, in6_addr *addr, unsigned char banned_flags);
int ipv6_count_addresses(inet6_dev *idev);
int register_inet6addr_notifier(notifier_block *nb);
int unregister_inet6addr_notifier(notifier_block *nb);
void addrconf_join_solict(net_device *dev, const in6_addr *addr);
void addrconf_leave_solict(inet6_dev *idev, const in6_addr *addr);
void addrconf_join_anycast(inet6_ifaddr *ifp);
void addrconf_leave_anycast(inet6_ifaddr *ifp);
// The on-link route of a prefix; expires in ticks, with RTF_EXPIRES in flags.
void addrconf_prefix_route(const in6_addr *pfx, int plen, net_device *dev, unsigned long expires, u32 flags);
void addrconf_add_mroute(net_device *dev);
void ipv6_ifa_notify(int event, inet6_ifaddr *ifp);
void __ipv6_ifa_notify(int event, inet6_ifaddr *ifp);
u32 addrconf_timeout_fixup(u32 timeout, unsigned int unit);

// The local route of an address (anycast: an anycast route), not yet in the tree.
rt6_info *addrconf_dst_alloc(inet6_dev *idev, const in6_addr *addr, int anycast);
// The address's local route into and out of the local table.
int addrconf_ins_local_rt(rt6_info *rt);
int addrconf_del_local_rt(rt6_info *rt);

// The 8-byte interface identifier of the device's link-layer address: 0, or -1 when none.
int ipv6_generate_eui64(u8 *eui, net_device *dev);
// Neighbour discovery heard another owner of a tentative address.
int addrconf_dad_failure(inet6_ifaddr *ifp);
// One prefix information option of a router advertisement.
void addrconf_prefix_rcv(net_device *dev, u8 *opt, int len);

// The address ioctls of IPv6 sockets; arg is a user in6_ifreq.
struct in6_ifreq {
	in6_addr ifr6_addr;
	u32 ifr6_prefixlen;
	int ifr6_ifindex;
};
static_assert(sizeof(in6_ifreq) == 24);
int addrconf_add_ifaddr(net *net, void __user *arg);
int addrconf_del_ifaddr(net *net, void __user *arg);
int addrconf_set_dstaddr(net *net, void __user *arg);

// Device life cycle.
int addrconf_ifdown(net_device *dev, int how);
}

inline int ipv6_addr_type(const in6_addr *addr) { return __ipv6_addr_type(addr) & 0xffff; }
inline int ipv6_addr_scope(const in6_addr *addr) { return __ipv6_addr_type(addr) & (int)IPV6_ADDR_SCOPE_MASK; }
inline int __ipv6_addr_src_scope(int type) { return type == (int)IPV6_ADDR_ANY ? -1 : (type >> 16); }
inline int ipv6_addr_src_scope(const in6_addr *addr) { return __ipv6_addr_src_scope(__ipv6_addr_type(addr)); }

inline bool ipv6_addr_any(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}

inline bool ipv6_prefix_equal(const in6_addr *a, const in6_addr *b, unsigned int len)
{
	unsigned int words = len >> 5, bits = len & 31;
	for (unsigned int i = 0; i < words; i++)
		if (a->s6_addr32[i] != b->s6_addr32[i])
			return false;
	if (bits) {
		u32 mask = htonl(~0u << (32 - bits));
		if ((a->s6_addr32[words] ^ b->s6_addr32[words]) & mask)
			return false;
	}
	return true;
}

inline void ipv6_addr_prefix(in6_addr *pfx, const in6_addr *addr, int plen)
{
	int o = plen >> 3, b = plen & 7;
	*pfx = in6_addr{};
	for (int i = 0; i < o; i++)
		pfx->s6_addr[i] = addr->s6_addr[i];
	if (b && o < 16)
		pfx->s6_addr[o] = (u8)(addr->s6_addr[o] & (0xff00 >> b));
}

inline void ipv6_addr_set(in6_addr *addr, __be32 w1, __be32 w2, __be32 w3, __be32 w4)
{
	addr->s6_addr32[0] = w1;
	addr->s6_addr32[1] = w2;
	addr->s6_addr32[2] = w3;
	addr->s6_addr32[3] = w4;
}

// ff02::1:ffXX:XXXX from the address's last three bytes.
inline void addrconf_addr_solict_mult(const in6_addr *addr, in6_addr *solicited)
{
	ipv6_addr_set(solicited, htonl(0xFF020000), 0, htonl(0x1), htonl(0xFF000000) | addr->s6_addr32[3]);
}

inline bool ipv6_addr_is_ll_all_nodes(const in6_addr *a)
{
	return (a->s6_addr32[0] ^ htonl(0xff020000)) == 0 && a->s6_addr32[1] == 0 && a->s6_addr32[2] == 0 &&
	       (a->s6_addr32[3] ^ htonl(1)) == 0;
}

inline void in6_ifa_hold(inet6_ifaddr *ifp) { __atomic_add_fetch(&ifp->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void __in6_ifa_put(inet6_ifaddr *ifp) { __atomic_sub_fetch(&ifp->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void in6_ifa_put(inet6_ifaddr *ifp)
{
	if (__atomic_sub_fetch(&ifp->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		inet6_ifa_finish_destroy(ifp);
}
