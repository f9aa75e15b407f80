// What neighbour discovery, ICMPv6 and MLD share for the messages the host sends itself.
#pragma once

#include <quorv/ipv6.h>

struct dst_entry;
struct flowi;
struct neighbour;
struct net;
struct net_device;
struct sk_buff;

extern "C" {
// A route for one message to daddr on the link the tables put it on, its neighbour attached.
// None when there is no way, or when the tables reach daddr only through a router.
dst_entry *ndisc_dst_on_link(net *net, const in6_addr *daddr);
// Sends a built message through the route its IPsec policies leave (a refusal drops it),
// counting IP and ICMPv6 output.
int ndisc_xmit(sk_buff *skb, dst_entry *dst, u8 type);
// The sender stopped being a router: its default route goes.
void ndisc_router_gone(net_device *dev, const in6_addr *addr);
}
