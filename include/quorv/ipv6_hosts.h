// What the IPv6 packet path asks of the host side of IPv6 (raw sockets, multicast groups,
// ICMPv6, neighbour discovery, address configuration and the transports).
#pragma once

#include <quorv/ipv6.h>

struct ctl_table;
struct net;
struct net_device;
struct sk_buff;

extern "C" {
// Copies the packet to the raw sockets listening for nexthdr; non-zero when one took it.
int raw6_local_deliver(sk_buff *skb, int nexthdr);
// Hands an ICMPv6 error about a packet of protocol nexthdr to the raw sockets of that protocol.
void raw6_icmp_error(sk_buff *skb, int nexthdr, u8 type, u8 code, int inner_offset, __be32 info);
// Whether this host has joined group on dev (for src, when given).
bool ipv6_chk_mcast_addr(net_device *dev, const in6_addr *group, const in6_addr *src);
// Whether the packet is an MLD message (carried as ICMPv6 after a hop-by-hop header).
bool ipv6_is_mld(sk_buff *skb, int nexthdr);

struct neighbour;
// Sends a redirect about the packet towards target through neigh.
void ndisc_send_redirect(sk_buff *skb, neighbour *neigh, const in6_addr *target);

// Start-up and shut-down steps of the host side, in the order the stack runs them.
int rawv6_init(void);
void rawv6_exit(void);
int icmpv6_init(void);
void icmpv6_cleanup(void);
// The net.ipv6.icmp entries bound to the namespace (for the IPv6 sysctl directory); none.
ctl_table *ipv6_icmp_sysctl_init(net *net);
int ip6_mr_init(void);
void ip6_mr_cleanup(void);
int ndisc_init(void);
void ndisc_cleanup(void);
int igmp6_init(void);
void igmp6_cleanup(void);
int addrconf_init(void);
void addrconf_cleanup(void);
int udpv6_init(void);
void udpv6_exit(void);
int udplitev6_init(void);
void udplitev6_exit(void);
int tcpv6_init(void);
void tcpv6_exit(void);
int ipv6_sysctl_register(void);
// The empty net.ipv6 directory every later table of it joins.
int ipv6_static_sysctl_register(void);
void ipv6_static_sysctl_unregister(void);
// /proc/net/snmp6, dev_snmp6 and if_inet6 of every namespace.
int ipv6_misc_proc_init(void);
void ipv6_misc_proc_exit(void);
void ipv6_sysctl_unregister(void);
}
