// IPv6 state kept per network namespace.
#pragma once

#include <quorv/inet_frag.h>
#include <quorv/types.h>

struct ctl_table_header;
struct fib6_table;
struct hlist_head;
struct rt6_statistics;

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
};
}
