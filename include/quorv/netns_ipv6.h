// IPv6 state kept per network namespace.
#pragma once

#include <quorv/inet_frag.h>
#include <quorv/types.h>

struct ctl_table_header;
struct fib_rules_ops;
struct ipv6_devconf;
struct proc_dir_entry;
struct sock;
struct fib6_table;
struct hlist_head;
struct rt6_statistics;
struct rt6_info;
struct dst_ops;
struct timer_list;

extern "C" {
struct netns_ipv6 {
	// Reassembly queues and their per-namespace tunables.
	netns_frags frags;
	ctl_table_header *frags_hdr;
	int bindv6only;
	int icmpv6_time;  // jiffies between ICMPv6 errors to one peer
	// Routing tables by id & 0xff, the main and local tables and the tree's counters.
	hlist_head *fib_table_hash;
	fib6_table *fib6_main_tbl;
	fib6_table *fib6_local_tbl;
	rt6_statistics *rt6_stats;
	timer_list *ip6_fib_timer;  // the tree's collection, armed while aged routes remain
	// The namespace's destination operations (its own entry count and threshold) and its
	// special routes, on its loopback device.
	dst_ops *ip6_dst_ops;
	rt6_info *ip6_null_entry;
	rt6_info *ip6_prohibit_entry;
	rt6_info *ip6_blk_hole_entry;
	fib_rules_ops *fib6_rules_ops;
	// Routing settings under net.ipv6.route (ticks where they are times).
	struct {
		int flush_delay;
		int ip6_rt_max_size;
		int ip6_rt_gc_min_interval;
		int ip6_rt_gc_timeout;
		int ip6_rt_gc_interval;
		int ip6_rt_gc_elasticity;
		int ip6_rt_mtu_expires;
		int ip6_rt_min_advmss;
	} route_sysctl;
	unsigned long ip6_rt_gc_expire;
	unsigned long ip6_rt_last_gc;
	// Address configuration: the namespace's "all" and "default" settings.
	ipv6_devconf *devconf_all;
	ipv6_devconf *devconf_dflt;
	ctl_table_header *sysctl_hdr;
	proc_dir_entry *proc_net_devsnmp6;
	sock *ndisc_sk;
	// Multicast routing: the daemon's socket, the cache's chains, the MIF table, one above the
	// highest used MIF, the unresolved entries, the daemon's switches and the register MIF.
	sock *mroute6_sk;
	struct mfc6_cache **mfc6_cache_array;
	struct mif_device *vif6_table;
	int maxvif;
	atomic_t cache_resolve_queue_len;
	int mroute_do_assert;
	int mroute_do_pim;
	int mroute_reg_vif_num;
	sock *igmp_sk;  // MLD's packets are allocated on it
	sock **icmp_sk;  // one per possible CPU: ICMPv6 errors and echo replies leave on them
	sock *tcp_sk;    // TCP's resets and bare ACKs sent without a socket
};
}
