// Routing attributes: a 4-byte header {length, type} followed by the payload, padded to 4.
#pragma once

#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/types.h>

struct net;
struct net_device;

extern "C" {
struct rtattr {
	unsigned short rta_len;  // header and payload, without the trailing padding
	unsigned short rta_type;
};
static_assert(sizeof(rtattr) == 4);
}

#define RTA_ALIGNTO 4
#define RTA_ALIGN(len) (((len) + RTA_ALIGNTO - 1) & ~(RTA_ALIGNTO - 1))
#define RTA_LENGTH(len) (RTA_ALIGN(sizeof(rtattr)) + (len))
#define RTA_SPACE(len) RTA_ALIGN(RTA_LENGTH(len))
#define RTA_DATA(rta) ((void *)(((char *)(rta)) + RTA_LENGTH(0)))
#define RTA_PAYLOAD(rta) ((int)((rta)->rta_len) - RTA_LENGTH(0))

// The routing-netlink lock serialises every change of the network configuration; dropping it
// finishes the devices whose unregistration it queued.
extern "C" {
void rtnl_lock(void);
void rtnl_unlock(void);
// Drops the lock without running the todo list.
void __rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
void rtnl_assert_failed(const char *file, int line);
}
#define ASSERT_RTNL()                                        \
	do {                                                 \
		if (!rtnl_is_locked())                       \
			rtnl_assert_failed("net/core/dev", __LINE__); \
	} while (0)

// The lock itself: routing netlink's sockets serialise their dumps with it.
extern mutex rtnl_mutex;

// Message types: kind (type - 16) & 3 is new, delete, get or set; (type - 16) >> 2 the group.
#define RTM_BASE 16
#define RTM_NEWLINK 16
#define RTM_DELLINK 17
#define RTM_GETLINK 18
#define RTM_SETLINK 19
#define RTM_NEWADDR 20
#define RTM_DELADDR 21
#define RTM_GETADDR 22
#define RTM_NEWROUTE 24
#define RTM_DELROUTE 25
#define RTM_GETROUTE 26
#define RTM_NEWNEIGH 28
#define RTM_DELNEIGH 29
#define RTM_GETNEIGH 30
#define RTM_NEWRULE 32
#define RTM_DELRULE 33
#define RTM_GETRULE 34
#define RTM_NEWQDISC 36
#define RTM_DELQDISC 37
#define RTM_GETQDISC 38
#define RTM_NEWPREFIX 52
#define RTM_GETMULTICAST 58
#define RTM_GETANYCAST 62
#define RTM_NEWNEIGHTBL 64
#define RTM_GETNEIGHTBL 66
#define RTM_SETNEIGHTBL 67
#define RTM_NEWNDUSEROPT 68
#define RTM_MAX 79
#define RTM_NR_MSGTYPES (RTM_MAX + 1 - RTM_BASE)
#define RTM_NR_FAMILIES (RTM_NR_MSGTYPES >> 2)

#define RTNLGRP_LINK 1
#define RTNLGRP_NOTIFY 2
#define RTNLGRP_NEIGH 3
#define RTNLGRP_TC 4
#define RTNLGRP_IPV4_IFADDR 5
#define RTNLGRP_IPV4_MROUTE 6
#define RTNLGRP_IPV4_ROUTE 7
#define RTNLGRP_IPV4_RULE 8
// Groups of families this system does not carry, kept so that numbers are never reused.
#define RTNLGRP_DECnet_IFADDR 13
#define RTNLGRP_NOP2 14
#define RTNLGRP_DECnet_ROUTE 15
#define RTNLGRP_DECnet_RULE 16
#define RTNLGRP_NOP4 17
#define RTNLGRP_PHONET_IFADDR 21
#define RTNLGRP_PHONET_ROUTE 22
#define RTNLGRP_MAX 22

// Route metrics, the attribute types inside an RTA_METRICS nest; metrics[] arrays hold
// RTAX_MAX values indexed by type - 1.
#define RTA_METRICS 8
enum {
	RTAX_UNSPEC,
	RTAX_LOCK,
	RTAX_MTU,
	RTAX_WINDOW,
	RTAX_RTT,
	RTAX_RTTVAR,
	RTAX_SSTHRESH,
	RTAX_CWND,
	RTAX_ADVMSS,
	RTAX_REORDERING,
	RTAX_HOPLIMIT,
	RTAX_INITCWND,
	RTAX_FEATURES,
	RTAX_RTO_MIN,
};
#define RTAX_MAX RTAX_RTO_MIN

// Link attributes.
enum {
	IFLA_UNSPEC,
	IFLA_ADDRESS,
	IFLA_BROADCAST,
	IFLA_IFNAME,
	IFLA_MTU,
	IFLA_LINK,
	IFLA_QDISC,
	IFLA_STATS,
	IFLA_COST,
	IFLA_PRIORITY,
	IFLA_MASTER,
	IFLA_WIRELESS,
	IFLA_PROTINFO,
	IFLA_TXQLEN,
	IFLA_MAP,
	IFLA_WEIGHT,
	IFLA_OPERSTATE,
	IFLA_LINKMODE,
	IFLA_LINKINFO,
	IFLA_NET_NS_PID,
	IFLA_IFALIAS,
};
#define IFLA_MAX IFLA_IFALIAS

enum { IFLA_INFO_UNSPEC, IFLA_INFO_KIND, IFLA_INFO_DATA, IFLA_INFO_XSTATS };
#define IFLA_INFO_MAX IFLA_INFO_XSTATS

extern "C" {
struct rtgenmsg {
	unsigned char rtgen_family;
};

struct ifinfomsg {
	unsigned char ifi_family;
	unsigned char __ifi_pad;
	unsigned short ifi_type;
	int ifi_index;
	unsigned int ifi_flags;
	unsigned int ifi_change;
};
static_assert(sizeof(ifinfomsg) == 16);

struct rtnl_link_ifmap {
	u64 mem_start;
	u64 mem_end;
	u64 base_addr;
	u16 irq;
	u8 dma;
	u8 port;
} __attribute__((aligned(4)));
static_assert(sizeof(rtnl_link_ifmap) == 28);

struct rtnl_link_stats {
	u32 counters[23];
};
static_assert(sizeof(rtnl_link_stats) == 92);

typedef int (*rtnl_doit_func)(sk_buff *skb, nlmsghdr *nlh, void *attrs);
typedef int (*rtnl_dumpit_func)(sk_buff *skb, netlink_callback *cb);

// Writes dev's entries of the dump from position start, leaving in *pos the position reached;
// false when the buffer filled. A device with none may leave *pos as it was.
typedef bool (*rtnl_dev_entries_func)(sk_buff *skb, netlink_callback *cb, net_device *dev, int kind, int start,
				      int *pos);
// Dumps a list kept per device over the namespace's devices, resuming where the last call
// stopped: cb->args[0] is the device reached, cb->args[1] the position within it.
int rtnl_dump_dev_entries(sk_buff *skb, netlink_callback *cb, rtnl_dev_entries_func entries, int kind);

// A kind of link that routing netlink can create.
struct rtnl_link_ops {
	list_head list;
	const char *kind;
	size_t priv_size;
	void (*setup)(net_device *dev);
	int maxtype;
	const nla_policy *policy;
	int (*validate)(nlattr *tb[], nlattr *data[]);
	int (*newlink)(net_device *dev, nlattr *tb[], nlattr *data[]);
	int (*changelink)(net_device *dev, nlattr *tb[], nlattr *data[]);
	void (*dellink)(net_device *dev);
	size_t (*get_size)(const net_device *dev);
	int (*fill_info)(sk_buff *skb, const net_device *dev);
	size_t (*get_xstats_size)(const net_device *dev);
	int (*fill_xstats)(sk_buff *skb, const net_device *dev);
	int (*get_tx_queues)(net *net, nlattr *tb[], unsigned int *num_tx_queues,
			     unsigned int *real_num_tx_queues);
};

int __rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit);
void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit);
int rtnl_unregister(int protocol, int msgtype);
void rtnl_unregister_all(int protocol);
int __rtnl_link_register(rtnl_link_ops *ops);
int rtnl_link_register(rtnl_link_ops *ops);
void __rtnl_link_unregister(rtnl_link_ops *ops);
void rtnl_link_unregister(rtnl_link_ops *ops);
// Deletes every device of the kind in one namespace; the first form with RTNL held.
void __rtnl_kill_links(net *net, rtnl_link_ops *ops);
void rtnl_kill_links(net *net, rtnl_link_ops *ops);

// Dispatches one routing request: the checks of type, family and capability, then its handler.
int rtnetlink_rcv_msg(sk_buff *skb, nlmsghdr *nlh);
int rtnl_unicast(sk_buff *skb, net *net, u32 pid);
void rtnl_notify(sk_buff *skb, net *net, u32 pid, u32 group, nlmsghdr *nlh, gfp_t flags);
int rtnetlink_send(sk_buff *skb, net *net, u32 pid, unsigned int group, int echo);
void rtnl_set_sk_err(net *net, u32 group, int error);
void rtmsg_ifinfo(int type, net_device *dev, unsigned int change);
// Sends a ready link message to the namespace's link group (consumes it).
void rtnl_link_notify(sk_buff *skb, net *net);
// A link message of dev with one attribute of attrlen bytes left for the caller (*data), or
// null.
sk_buff *rtnl_link_event_new(net_device *dev, int attrtype, int attrlen, void **data);
void __rta_fill(sk_buff *skb, int attrtype, int attrlen, const void *data);
// An RTA_METRICS nest of the non-zero metrics (RTAX_MAX values): the buffer's length, 0 when
// every metric is 0 (no nest), or -EMSGSIZE.
int rtnetlink_put_metrics(sk_buff *skb, u32 *metrics);
// A cached route's age, use and expiry as RTA_CACHEINFO (12), in clock ticks.
struct rta_cacheinfo {
	u32 rta_clntref;
	u32 rta_lastuse;
	s32 rta_expires;
	u32 rta_error;
	u32 rta_used;
	u32 rta_id;
	u32 rta_ts;
	u32 rta_tsage;
};
static_assert(sizeof(rta_cacheinfo) == 32);
struct dst_entry;
// Appends the RTA_CACHEINFO of dst with the given identification, time stamp and its age, the
// remaining expiry (jiffies) and error: the put result.
int rtnl_put_cacheinfo(sk_buff *skb, dst_entry *dst, u32 id, u32 ts, u32 tsage, long expires, u32 error);
// The family's start, from the netlink family's own.
void rtnetlink_init(void);
}
