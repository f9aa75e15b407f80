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
// A route for one message: through dev to daddr when dev is given, otherwise through the
// route the tables give daddr; the next hop's neighbour attached. None when there is no way.
dst_entry *ndisc_output_dst(net *net, net_device *dev, const in6_addr *daddr, neighbour *neigh);
// Sends a built message through the route, counting IP and ICMPv6 output.
int ndisc_xmit(sk_buff *skb, dst_entry *dst, u8 type);
int ndisc_output_init(void);
// The sender stopped being a router: its default route goes.
void ndisc_router_gone(net_device *dev, const in6_addr *addr);
}
