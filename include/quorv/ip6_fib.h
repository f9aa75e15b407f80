// The IPv6 routing tree: per table, a binary tree over destination prefixes whose nodes hold
// their routes sorted by metric; lookups take the longest prefix that covers the address.
#pragma once

#include <quorv/ip6_route.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

struct net;
struct ve_struct;

#define RTN_TL_ROOT 0x0001
#define RTN_ROOT 0x0002
#define RTN_RTINFO 0x0004

#define RT6_TABLE_MAIN 254
#define RT6_TABLE_LOCAL 255
#define FIB6_TABLE_HASHSZ 256
// The routing netlink group of IPv6 route changes.
#define RTNLGRP_IPV6_ROUTE 11

extern "C" {
struct fib6_node {
	fib6_node *parent;
	fib6_node *left;
	fib6_node *right;
	fib6_node *subtree;
	rt6_info *leaf;  // the node's route list, or a representative borrowed from below
	u16 fn_bit;      // the prefix length the node stands for
	u16 fn_flags;
	u32 fn_sernum;
	rt6_info *rr_ptr;
};

struct fib6_table {
	hlist_node tb6_hlist;
	u32 tb6_id;
	rwlock_t tb6_lock;
	fib6_node tb6_root;
	ve_struct *owner_env;
};

struct rt6_statistics {
	u32 fib_nodes;
	u32 fib_route_nodes;
	u32 fib_rt_alloc;
	u32 fib_rt_entries;
	u32 fib_rt_cache;
	u32 fib_discarded_routes;
};

fib6_table *fib6_new_table(net *net, u32 id);
fib6_table *fib6_get_table(net *net, u32 id);
// Caller holds the table's lock for writing: 0, -ENOMEM or -EEXIST.
int fib6_add(fib6_node *root, rt6_info *rt);
int fib6_del(rt6_info *rt);
// The longest match for the destination; the root when nothing matches.
fib6_node *fib6_lookup(fib6_node *root, const in6_addr *daddr, const in6_addr *saddr);
// The node holding routes of exactly this prefix, or none.
fib6_node *fib6_locate(fib6_node *root, const in6_addr *daddr, int dst_len);
// Calls fn on every route of every table of the namespace, children before their parents.
void fib6_for_each_route(net *net, void (*fn)(rt6_info *rt, void *arg), void *arg);
// Calls fn on every route of one table, children before their parents, under its lock.
void fib6_table_for_each(fib6_table *tb, void (*fn)(rt6_info *rt, void *arg), void *arg);
// One /proc/net/ipv6_route line of the route into buf.
int rt6_route_line(const rt6_info *rt, char *buf, int size);
int fib6_net_init(net *net);
void fib6_net_exit(net *net);
// The serial number after the given one: 1 to 0x7fffffff, then 1 again.
u32 fib6_next_sernum(u32 sernum);

// A route to add or delete, from routing netlink or the route ioctls.
struct fib6_config {
	u32 fc_table;
	u32 fc_metric;
	int fc_dst_len;
	int fc_src_len;
	int fc_ifindex;
	u32 fc_flags;
	u32 fc_protocol;
	in6_addr fc_dst;
	in6_addr fc_src;
	in6_addr fc_gateway;
	net *fc_net;
	unsigned long fc_expires;  // ticks from now (a non-zero one sets RTF_EXPIRES)
};
int ip6_route_add(fib6_config *cfg);

// The record of the two route ioctls of IPv6 sockets.
struct in6_rtmsg {
	in6_addr rtmsg_dst;
	in6_addr rtmsg_src;
	in6_addr rtmsg_gateway;
	u32 rtmsg_type;
	u16 rtmsg_dst_len;
	u16 rtmsg_src_len;
	u32 rtmsg_metric;
	unsigned long rtmsg_info;
	u32 rtmsg_flags;
	int rtmsg_ifindex;
};
static_assert(sizeof(in6_rtmsg) == 72);
// SIOCADDRT and SIOCDELRT on the main table: 0 or a negative error.
int ipv6_route_ioctl(net *net, unsigned int cmd, void __user *arg);
int ip6_route_del(fib6_config *cfg);
// Registers the route messages of family 10 with routing netlink.
void ip6_route_netlink_init(void);
}
