// ARP: IPv4 neighbour resolution on broadcast links, as addresses, routes and the socket
// ioctls reach it.
#pragma once

#include <quorv/compiler.h>

struct net;
struct net_device;
struct neigh_parms;
struct dst_entry;

extern "C" {
// A device's parameters, entries, and the announcement of a new address.
neigh_parms *arp_parms_alloc(net_device *dev);
void arp_ifdown(net_device *dev);
void arp_send_gratuitous(net_device *dev, unsigned int addr);
// The neighbour state of a gateway; 0 when no entry exists.
unsigned char arp_gateway_state(net_device *dev, unsigned int gw);
void arp_init(void);
int arp_ioctl(net *net, unsigned int cmd, void __user *arg);
// Gives a new route its neighbour entry: 0 or an error (-ENOBUFS with the table full).
int arp_bind_neighbour(dst_entry *dst);
}
