// What IPv4 addresses and routing call in IGMP, ARP, the neighbour tables, the route cache and
// the device core before those exist here; each is defined in pending_ipv4.cpp with the
// behaviour of "nothing to do", but for the sysctl directories, which are ours.
#pragma once

struct in_device;
struct net;
struct net_device;
struct neigh_parms;

extern "C" {
// IGMP: a device's multicast state.
void ip_mc_init_dev(in_device *in_dev);
void ip_mc_up(in_device *in_dev);
void ip_mc_down(in_device *in_dev);
void ip_mc_destroy_dev(in_device *in_dev);
// ARP: a device's parameters and entries, and the announcement of a new address.
neigh_parms *arp_parms_alloc(net_device *dev);
void arp_ifdown(net_device *dev);
void arp_send_gratuitous(net_device *dev, unsigned int addr);
// The neighbour state of a gateway; 0 when no entry exists.
unsigned char arp_gateway_state(net_device *dev, unsigned int gw);
// The device core: large receive offload off for a forwarding device.
void dev_disable_lro(net_device *dev);
// The net.ipv4.conf sysctl directories (devinet_sysctl.cpp).
void devinet_sysctl_register(in_device *in_dev);
void devinet_sysctl_unregister(in_device *in_dev);
int devinet_sysctl_net_register(net *net);
void devinet_sysctl_net_unregister(net *net);
}
