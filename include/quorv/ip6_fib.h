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
// Caller holds the table's lock for writing: 0, -ENOMEM or -EEXIST. The tree takes a reference
// of its own; on failure the route stays the caller's to free. Both announce the change.
int fib6_add(fib6_node *root, rt6_info *rt, nl_info *info);
// 0 or -ENOENT; the tree's reference is dropped, the caller frees the route from the cache.
int fib6_del(rt6_info *rt, nl_info *info);
// The longest match for the destination (then the source); the root when nothing matches.
fib6_node *fib6_lookup(fib6_node *root, const in6_addr *daddr, const in6_addr *saddr);
// The node holding routes of exactly these prefixes (no source prefix: src_len 0), or none.
fib6_node *fib6_locate(fib6_node *root, const in6_addr *daddr, int dst_len, const in6_addr *saddr, int src_len);

// A resumable depth-first walk of a tree: a paused walker stays on the walker list, where
// changes to the tree move it on, so a walk never sees a route twice nor skips one that stays.
enum fib6_walk_state {
	FWS_S,  // entering a node: its source tree first
	FWS_L,  // its left child next
	FWS_R,  // its right child next
	FWS_C,  // its routes, from leaf on
	FWS_U,  // done with it: back to the parent
};
#define FWS_INIT FWS_S

struct fib6_walker_t {
	fib6_walker_t *prev;
	fib6_walker_t *next;
	fib6_node *root;
	fib6_node *node;
	rt6_info *leaf;
	u8 state;
	u8 prune;  // a node with routes is visited without its children
	int (*func)(fib6_walker_t *w);  // on each node with routes: non-zero pauses
	void *args;
};
// 0 finished, positive paused (the walker stays linked), negative an error.
int fib6_walk(fib6_walker_t *w);
int fib6_walk_continue(fib6_walker_t *w);
void fib6_walker_unlink(fib6_walker_t *w);
// Calls func on every route of every table of the namespace, as each table's owner, under the
// table's lock for writing; a negative answer deletes the route.
void fib6_clean_all(net *net, int (*func)(rt6_info *rt, void *arg), int prune, void *arg);
// Calls fn on every route of one table, children before their parents, under its lock.
void fib6_table_for_each(fib6_table *tb, void (*fn)(rt6_info *rt, void *arg), void *arg);
// Arms the namespace's collection timer one interval ahead unless it is pending.
void fib6_force_start_gc(net *net);
// One /proc/net/ipv6_route line of the route into buf.
int rt6_route_line(const rt6_info *rt, char *buf, int size);
int fib6_net_init(net *net);
void fib6_net_exit(net *net);
int fib6_init(void);
void fib6_gc_cleanup(void);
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
	unsigned long fc_expires;  // ticks from now (a non-zero one sets RTF_EXPIRES)
	nlattr *fc_mx;             // the request's nested metrics, or none
	int fc_mx_len;
	nl_info fc_nlinfo;  // the request to answer (none from the kernel), its namespace and port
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
