// IPv4 state kept per network namespace.
#pragma once

#include <quorv/inet_frag.h>
#include <quorv/list.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct ctl_table_header;
struct fib_rules_ops;
struct ipv4_devconf;
struct sock;
struct vif_device;
struct mfc_cache;

extern "C" {
struct netns_ipv4 {
	// Interface addresses and their tunables.
	ipv4_devconf *devconf_all;
	ipv4_devconf *devconf_dflt;
	ctl_table_header *forw_hdr;  // net.ipv4.ip_forward
	// Forwarding tables and rules.
	hlist_head *fib_table_hash;  // two buckets, by table id & 1
	fib_rules_ops *rules_ops;
	sock *fibnl;  // kernel socket of the route-lookup protocol
	// Route cache.
	atomic_t rt_genid;
	timer_list rt_secret_timer;
	int sysctl_rt_cache_rebuild_count;
	int current_rt_cache_rebuild_count;
	ctl_table_header *route_hdr;  // the "flush" entry
	// Tunables of the namespace's own net.ipv4 table.
	ctl_table_header *ipv4_hdr;
	int sysctl_icmp_echo_ignore_all;
	int sysctl_icmp_echo_ignore_broadcasts;
	int sysctl_icmp_ignore_bogus_error_responses;
	int sysctl_icmp_ratelimit;
	int sysctl_icmp_ratemask;
	int sysctl_icmp_errors_use_inbound_ifaddr;
	// Reassembly queues and their per-namespace tunables.
	netns_frags frags;
	ctl_table_header *frags_hdr;
	// ICMP's control sockets, one per possible CPU.
	sock **icmp_sk;
	// TCP's control socket: resets and ACKs sent without a socket of their own.
	sock *tcp_sock;
	// Multicast routing: the daemon's socket, its interfaces and forwarding entries.
	sock *mroute_sk;
	vif_device *vif_table;  // MAXVIFS slots
	int maxvif;  // one past the highest slot in use
	mfc_cache **mfc_cache_array;  // MFC_LINES chains
	atomic_t cache_resolve_queue_len;
	int mroute_do_assert;
	int mroute_do_pim;
	int mroute_reg_vif_num;  // -1: no register interface
};
}
