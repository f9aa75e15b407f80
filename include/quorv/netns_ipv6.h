// IPv6 state kept per network namespace.
#pragma once

#include <quorv/inet_frag.h>
#include <quorv/types.h>

struct ctl_table_header;

extern "C" {
struct netns_ipv6 {
	// Reassembly queues and their per-namespace tunables.
	netns_frags frags;
	ctl_table_header *frags_hdr;
	int bindv6only;
	int icmpv6_time;  // jiffies between ICMPv6 errors to one peer
};
}
