// IPv6 routes as the packet path sees them: a destination-cache entry with the prefixes it
// covers, its device's IPv6 state and its flags.
#pragma once

#include <quorv/dst.h>
#include <quorv/ip_fib.h>  // the route flags both families share
#include <quorv/ipv6.h>

struct inet6_dev;
struct fib6_node;
struct fib6_table;
struct flowi;
struct sock;
struct neighbour;
struct ctl_table;
struct nl_info;

#ifndef ARPHRD_PIMREG
#define ARPHRD_PIMREG 779
#endif

// Lookup flags of the per-table lookups the rules run.
#define RT6_LOOKUP_F_IFACE 0x1
#define RT6_LOOKUP_F_REACHABLE 0x2
#define RT6_LOOKUP_F_HAS_SADDR 0x4
#define RT6_LOOKUP_F_SRCPREF_TMP 0x8
#define RT6_LOOKUP_F_SRCPREF_PUBLIC 0x10
#define RT6_LOOKUP_F_SRCPREF_COA 0x20

#define RTF_ADDRCONF 0x40000
#define RTF_PREFIX_RT 0x80000
#define RTF_EXPIRES 0x400000
#define RTF_CACHE 0x01000000
#define RTF_FLOW 0x02000000
#define RTF_POLICY 0x04000000
#define RTF_LOCAL 0x80000000
#define RTF_NONEXTHOP 0x00200000
#define RTF_DEFAULT 0x00010000
#define RTF_ALLONLINK 0x00020000
#define RTF_ANYCAST 0x00100000
#define RTF_DYNAMIC 0x0010
#define RTF_MODIFIED 0x0020
#define RTF_ROUTEINFO 0x00800000
// Routes learned from router advertisements.
#define RTPROT_RA 9
// Router preference in bits 27 and 28: 1 high, 0 medium, 3 low, 2 invalid.
#define RTF_PREF_MASK 0x18000000
#define RTF_PREF(pref) ((u32)(pref) << 27)
#define ICMPV6_ROUTER_PREF_LOW 0x3
#define ICMPV6_ROUTER_PREF_MEDIUM 0x0
#define ICMPV6_ROUTER_PREF_HIGH 0x1
#define ICMPV6_ROUTER_PREF_INVALID 0x2
// The feature bit that makes every packet of a route carry a fragment header.
#define RTAX_FEATURE_ALLFRAG 0x8

extern "C" {
struct rt6key {
	in6_addr addr;
	int plen;
};

struct rt6_info {
	dst_entry dst;  // first: a route is its destination-cache entry
	inet6_dev *rt6i_idev;
	fib6_node *rt6i_node;
	in6_addr rt6i_gateway;
	u32 rt6i_flags;
	u32 rt6i_metric;
	atomic_t rt6i_ref;      // the owning node's list and the nodes borrowing it
	u16 rt6i_nfheader_len;  // header room IPsec transformations take before fragmentation
	u8 rt6i_protocol;
	fib6_table *rt6i_table;
	rt6key rt6i_dst;
	u32 rt6i_flow_cache_genid;  // the flow-cache generation a socket cached the route in
	rt6key rt6i_src;
};

// Attaches the route a received packet takes: local, forwarded or refused.
void ip6_route_input(sk_buff *skb);
// The held route of an outgoing flow: the null route when none, never nothing.
dst_entry *ip6_route_output(net *net, sock *sk, flowi *fl);
// The held route a socket sends the flow by, its source chosen when unspecified; 0 or a
// negative error (no route: -ENETUNREACH, counted). The socket form first tries the socket's
// cached route.
int ip6_dst_lookup(sock *sk, dst_entry **dst, flowi *fl);
int ip6_sk_dst_lookup(sock *sk, dst_entry **dst, flowi *fl);
// The held route for the destination without router choice; none when it refuses.
rt6_info *rt6_lookup(net *net, const in6_addr *daddr, const in6_addr *saddr, int oif, int strict);

// A per-table lookup: the held route the table gives the flow (the null route for none).
typedef rt6_info *(*pol_lookup_t)(net *net, fib6_table *table, flowi *fl, int flags);
// Runs the namespace's policy rules; the held route they decide on, or the null route.
dst_entry *fib6_rule_lookup(net *net, flowi *fl, int flags, pol_lookup_t lookup);
int fib6_rules_init(void);
void fib6_rules_cleanup(void);
// A new route of the namespace, from its destination operations; none.
rt6_info *ip6_dst_alloc(net *net);
// The MSS a route advertises for its MTU.
u32 ip6_advmss(net *net, u32 mtu);
// The namespace's net.ipv6.route settings at their defaults, and their files.
void ip6_route_sysctl_defaults(net *net);
// The net.ipv6.route entries bound to the namespace (for the IPv6 sysctl directory); none.
ctl_table *ipv6_route_sysctl_init(net *net);
// What every namespace's IPv6 destination operations start from.
extern const dst_ops ip6_dst_ops_template;
// Discards a packet that has no route, counting it as such.
int ip6_pkt_discard(sk_buff *skb);
int ip6_pkt_discard_out(sk_buff *skb);
// Drops a reference; a route outside every tree is freed once nothing holds it.
void ip6_rt_put(rt6_info *rt);
// Insert into or delete from the route's table under its lock, announced to the request's
// sender when there is one; deletion consumes the caller's reference.
int __ip6_ins_rt(rt6_info *rt, nl_info *info);
int __ip6_del_rt(rt6_info *rt, nl_info *info);
int ip6_ins_rt(rt6_info *rt);
int ip6_del_rt(rt6_info *rt);
// Announces an added or deleted route to the namespace's IPv6 route group, echoing it to the
// request's sender when it asked.
void inet6_rt_notify(int event, rt6_info *rt, nl_info *info);
// A checked redirect from the router saddr, the current first hop towards dest: the host route
// to dest goes through neigh (dest itself when on_link) from now on.
void rt6_redirect(const in6_addr *dest, const in6_addr *src, const in6_addr *saddr, neighbour *neigh, u8 *lladdr,
		  int on_link);
// Route updates learned from neighbour discovery and ICMPv6, all in the main table.
rt6_info *rt6_add_dflt_router(const in6_addr *gwaddr, net_device *dev, unsigned pref);
rt6_info *rt6_get_dflt_router(const in6_addr *addr, net_device *dev);
void rt6_purge_dflt_routers(net *net);
// A received route-information option: 0, or -EINVAL for one that is malformed.
int rt6_route_rcv(net_device *dev, const u8 *opt, int len, const in6_addr *gwaddr);
rt6_info *rt6_get_route_info(net *net, const in6_addr *prefix, int prefixlen, const in6_addr *gwaddr, int ifindex);
void rt6_pmtu_discovery(const in6_addr *daddr, const in6_addr *saddr, net_device *dev, u32 pmtu);
void rt6_mtu_change(net_device *dev, unsigned mtu);
// Deletes expired routes and clones unused for the given time (all ones: the namespace's
// collection interval).
void fib6_run_gc(unsigned long expires, net *net);
// The destination operations of IPv6 routes.
dst_entry *ip6_dst_check(dst_entry *dst, u32 cookie);
void ip6_dst_ifdown(dst_entry *dst, net_device *dev, int how);
dst_entry *ip6_negative_advice(dst_entry *dst);
void ip6_link_failure(sk_buff *skb);
void ip6_rt_update_pmtu(dst_entry *dst, u32 mtu);
int ip6_dst_gc(dst_ops *ops);
// The hop limit of packets on the route: its metric, else its device's, else the default.
int ip6_dst_hoplimit(dst_entry *dst);
// Deletes the routes of the device (of every device when none) and frees its
// neighbour-discovery routes.
void rt6_ifdown(net *net, net_device *dev);
// A held route for one message the host sends itself through dev to addr, with the given
// neighbour or addr's; none. It waits on icmp6_dst_gc_list until nothing holds it.
dst_entry *icmp6_dst_alloc(net_device *dev, neighbour *neigh, const in6_addr *addr);
// Frees the neighbour-discovery routes nothing holds; the number still held.
int icmp6_dst_gc(void);
extern spinlock_t icmp6_dst_lock;
extern dst_entry *icmp6_dst_gc_list;
int ip6_route_dev_notifier_init(void);
void ip6_route_dev_notifier_exit(void);
// Replaces the held route by a one-shot copy that discards what it is given (a bundle whose
// states are still being negotiated); -ENOMEM leaves the slot empty.
int ip6_dst_blackhole(sock *sk, dst_entry **dstp, flowi *fl);
// Frees a route that never reached the tree.
void ip6_rt_free(rt6_info *rt);

int ip6_route_init(void);
void ip6_route_cleanup(void);
}

// Destinations a lookup must resolve on the interface it names.
inline bool rt6_need_strict(const in6_addr *daddr)
{
	return ipv6_addr_is_multicast(daddr) || (daddr->s6_addr[0] == 0xFE && (daddr->s6_addr[1] & 0xC0) == 0x80) ||
	       ipv6_addr_loopback(daddr);
}

inline rt6_info *skb_rt6(const sk_buff *skb) { return (rt6_info *)skb_dst(skb); }

// The device IPv6 state a packet is counted against: its route's.
inline inet6_dev *ip6_dst_idev(dst_entry *dst) { return dst ? ((rt6_info *)dst)->rt6i_idev : nullptr; }
