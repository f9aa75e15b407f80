// IPv4 state of a network device: its addresses, its per-device tunables, and the helpers that
// choose and confirm local addresses.
#pragma once

#include <quorv/byteorder.h>
#include <quorv/if.h>
#include <quorv/ip.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct neigh_parms;
struct notifier_block;
struct nlmsghdr;
struct ip_mc_list;

// Per-device settings, numbered as in /proc/sys/net/ipv4/conf/<device> (index = number - 1).
enum {
	IPV4_DEVCONF_FORWARDING = 1,
	IPV4_DEVCONF_MC_FORWARDING,
	IPV4_DEVCONF_PROXY_ARP,
	IPV4_DEVCONF_ACCEPT_REDIRECTS,
	IPV4_DEVCONF_SECURE_REDIRECTS,
	IPV4_DEVCONF_SEND_REDIRECTS,
	IPV4_DEVCONF_SHARED_MEDIA,
	IPV4_DEVCONF_RP_FILTER,
	IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE,
	IPV4_DEVCONF_BOOTP_RELAY,
	IPV4_DEVCONF_LOG_MARTIANS,
	IPV4_DEVCONF_TAG,
	IPV4_DEVCONF_ARPFILTER,
	IPV4_DEVCONF_MEDIUM_ID,
	IPV4_DEVCONF_NOXFRM,
	IPV4_DEVCONF_NOPOLICY,
	IPV4_DEVCONF_FORCE_IGMP_VERSION,
	IPV4_DEVCONF_ARP_ANNOUNCE,
	IPV4_DEVCONF_ARP_IGNORE,
	IPV4_DEVCONF_PROMOTE_SECONDARIES,
	IPV4_DEVCONF_ARP_ACCEPT,
	IPV4_DEVCONF_ARP_NOTIFY,
	IPV4_DEVCONF_UNUSED23,
	IPV4_DEVCONF_SRC_VMARK,
};
#define IPV4_DEVCONF_MAX 24

#define IFA_F_SECONDARY 0x01
#define IFA_F_PERMANENT 0x80

// Address attributes of routing netlink.
enum { IFA_UNSPEC, IFA_ADDRESS, IFA_LOCAL, IFA_LABEL, IFA_BROADCAST, IFA_ANYCAST, IFA_CACHEINFO, IFA_MULTICAST };
#define IFA_MAX IFA_MULTICAST

// Route scopes: the larger the value, the closer to this host.
enum { RT_SCOPE_UNIVERSE = 0, RT_SCOPE_SITE = 200, RT_SCOPE_LINK = 253, RT_SCOPE_HOST = 254, RT_SCOPE_NOWHERE = 255 };

extern "C" {
struct ipv4_devconf {
	void *sysctl;  // the registered table, or null
	int data[IPV4_DEVCONF_MAX];
	u32 state;     // bit i: entry i + 1 written for this device, defaults no longer apply
};

struct in_device {
	net_device *dev;
	atomic_t refcnt;
	int dead;
	struct in_ifaddr *ifa_list;
	// Multicast state, owned by IGMP.
	rwlock_t mc_list_lock;
	ip_mc_list *mc_list;
	int mc_count;
	spinlock_t mc_tomb_lock;
	ip_mc_list *mc_tomb;
	unsigned long mr_v1_seen;
	unsigned long mr_v2_seen;
	unsigned long mr_maxdelay;
	unsigned char mr_qrv;
	unsigned char mr_gq_running;
	unsigned char mr_ifc_count;
	timer_list mr_gq_timer;
	timer_list mr_ifc_timer;
	neigh_parms *arp_parms;
	ipv4_devconf cnf;
	rcu_head rcu_head;
};

struct in_ifaddr {
	in_ifaddr *ifa_next;
	in_device *ifa_dev;
	rcu_head rcu_head;
	__be32 ifa_local;
	__be32 ifa_address;
	__be32 ifa_mask;
	__be32 ifa_broadcast;
	unsigned char ifa_scope;
	unsigned char ifa_flags;
	unsigned char ifa_prefixlen;
	char ifa_label[IFNAMSIZ];
};

// Routing netlink's address message.
struct ifaddrmsg {
	u8 ifa_family;
	u8 ifa_prefixlen;
	u8 ifa_flags;
	u8 ifa_scope;
	u32 ifa_index;
};
static_assert(sizeof(ifaddrmsg) == 8);

in_device *inetdev_init(net_device *dev);
in_device *inetdev_by_index(net *net, int ifindex);
void in_dev_finish_destroy(in_device *idev);
void in_dev_rcu_put(rcu_head *head);
void inet_rcu_free_ifa(rcu_head *head);

in_ifaddr *inet_alloc_ifa(void);
int inet_insert_ifa(in_ifaddr *ifa);
int __inet_insert_ifa(in_ifaddr *ifa, nlmsghdr *nlh, u32 pid);
void __inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy, nlmsghdr *nlh, u32 pid);
void inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy);

int register_inetaddr_notifier(notifier_block *nb);
int unregister_inetaddr_notifier(notifier_block *nb);

__be32 inet_select_addr(const net_device *dev, __be32 dst, int scope);
__be32 inet_confirm_addr(in_device *in_dev, __be32 dst, __be32 local, int scope);
int inet_addr_onlink(in_device *in_dev, __be32 a, __be32 b);
in_ifaddr *inet_ifa_byprefix(in_device *in_dev, __be32 prefix, __be32 mask);
int inet_abc_len(__be32 addr);

int devinet_ioctl(net *net, unsigned int cmd, void __user *arg);
int inet_gifconf(net_device *dev, char __user *buf, int len);
int inet_rtm_newaddr(sk_buff *skb, nlmsghdr *nlh, void *arg);
int inet_rtm_deladdr(sk_buff *skb, nlmsghdr *nlh, void *arg);
int inet_dump_ifaddr(sk_buff *skb, netlink_callback *cb);
void devinet_init(void);

// The namespace's static "all" and "default" records of the initial namespace.
extern struct ipv4_devconf ipv4_devconf_all_init;
extern struct ipv4_devconf ipv4_devconf_dflt;
}

inline in_device *__in_dev_get_rtnl(const net_device *dev) { return (in_device *)dev->ip_ptr; }
inline in_device *__in_dev_get_rcu(const net_device *dev) { return (in_device *)dev->ip_ptr; }
inline in_device *in_dev_get(const net_device *dev)
{
	auto *in_dev = (in_device *)dev->ip_ptr;
	if (in_dev)
		__atomic_add_fetch(&in_dev->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return in_dev;
}
inline void in_dev_hold(in_device *in_dev) { __atomic_add_fetch(&in_dev->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void in_dev_put(in_device *in_dev)
{
	if (__atomic_sub_fetch(&in_dev->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		in_dev_finish_destroy(in_dev);
}

inline int ipv4_devconf_get(const in_device *in_dev, int attr) { return in_dev->cnf.data[attr - 1]; }
inline void ipv4_devconf_set(in_device *in_dev, int attr, int val)
{
	in_dev->cnf.state |= 1u << (attr - 1);
	in_dev->cnf.data[attr - 1] = val;
}
inline void ipv4_devconf_setall(in_device *in_dev) { in_dev->cnf.state = (1u << IPV4_DEVCONF_MAX) - 1; }

// A namespace's "all" value of a setting.
extern "C" int ipv4_devconf_all(const net *net, int attr);
// The setting as read for a device: both, either or the larger of "all" and the device's.
inline int in_dev_conf_and(const in_device *d, int attr) { return ipv4_devconf_all(dev_net(d->dev), attr) && ipv4_devconf_get(d, attr); }
inline int in_dev_conf_or(const in_device *d, int attr) { return ipv4_devconf_all(dev_net(d->dev), attr) || ipv4_devconf_get(d, attr); }
inline int in_dev_conf_max(const in_device *d, int attr)
{
	int a = ipv4_devconf_all(dev_net(d->dev), attr), b = ipv4_devconf_get(d, attr);
	return a > b ? a : b;
}

inline __be32 inet_make_mask(int logmask)
{
	if (logmask)
		return htonl(~((1u << (32 - logmask)) - 1));
	return 0;
}
inline bool inet_ifa_match(__be32 addr, const in_ifaddr *ifa) { return !((addr ^ ifa->ifa_address) & ifa->ifa_mask); }
inline bool inet_ifa_same_net(const in_ifaddr *a, const in_ifaddr *b)
{
	return a->ifa_mask == b->ifa_mask && !((a->ifa_address ^ b->ifa_address) & a->ifa_mask);
}
inline int bad_mask(__be32 mask, __be32 addr)
{
	if (addr & (mask = ~mask))
		return 1;
	u32 hmask = ntohl(mask);
	if (hmask & (hmask + 1))
		return 1;
	return 0;
}
// Whether an address mask is a run of leading ones.
inline bool inet_mask_contiguous(__be32 mask)
{
	u32 inv = ~ntohl(mask);
	return !(inv & (inv + 1));
}
inline int inet_mask_len(__be32 mask)
{
	u32 hmask = ntohl(mask);
	return hmask ? 32 - __builtin_ctz(hmask) : 0;
}

#define ipv4_is_zeronet(a) ((ntohl(a) & 0xff000000u) == 0)
#define ipv4_is_loopback(a) ((ntohl(a) & 0xff000000u) == 0x7f000000u)
#define ipv4_is_multicast(a) ((ntohl(a) & 0xf0000000u) == 0xe0000000u)
#define ipv4_is_local_multicast(a) ((ntohl(a) & 0xffffff00u) == 0xe0000000u)
#define ipv4_is_lbcast(a) ((a) == htonl(INADDR_BROADCAST))
#define ipv4_is_badclass(a) ((ntohl(a) & 0xf0000000u) == 0xf0000000u)
