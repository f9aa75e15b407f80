// IPv6 routes as the packet path sees them: a destination-cache entry with the prefixes it
// covers, its device's IPv6 state and its flags.
#pragma once

#include <quorv/dst.h>
#include <quorv/ip_fib.h>  // the route flags both families share
#include <quorv/ipv6.h>

struct inet6_dev;
struct fib6_node;
struct fib6_table;

#define RTF_ADDRCONF 0x40000
#define RTF_EXPIRES 0x400000
#define RTF_CACHE 0x01000000
#define RTF_FLOW 0x02000000
#define RTF_POLICY 0x04000000
#define RTF_LOCAL 0x80000000
#define RTF_NONEXTHOP 0x00200000
#define RTF_DEFAULT 0x00010000
#define RTF_ALLONLINK 0x00020000

extern "C" {
struct rt6key {
	in6_addr addr;
	int plen;
};

struct rt6_info {
	dst_entry dst;  // first: a route is its destination-cache entry
	fib6_node *rt6i_node;
	in6_addr rt6i_gateway;
	u32 rt6i_flags;
	rt6key rt6i_dst;
	rt6key rt6i_src;
	u32 rt6i_metric;
	inet6_dev *rt6i_idev;
	fib6_table *rt6i_table;
	u8 rt6i_protocol;
	atomic_t rt6i_ref;  // the owning node's list and the nodes borrowing it
};

// Attaches the route a received packet takes: local, forwarded or refused.
void ip6_route_input(sk_buff *skb);
// Discards a packet that has no route, counting it as such.
int ip6_pkt_discard(sk_buff *skb);
int ip6_pkt_discard_out(sk_buff *skb);
extern rt6_info ip6_null_entry;
int ip6_route_init(void);
void ip6_route_cleanup(void);
}

inline rt6_info *skb_rt6(const sk_buff *skb) { return (rt6_info *)skb_dst(skb); }

// The device IPv6 state a packet is counted against: its route's.
inline inet6_dev *ip6_dst_idev(dst_entry *dst) { return dst ? ((rt6_info *)dst)->rt6i_idev : nullptr; }
