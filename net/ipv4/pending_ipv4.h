// What IPv4 addresses and routing call in IGMP and the device core before those exist here
// (pending_igmp.cpp, pending_ipv4.cpp: "nothing to do"), and the sysctl directories.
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
// Whether this host is a member of group mc_addr on the device (for source and protocol).
int ip_check_mc(in_device *in_dev, unsigned int mc_addr, unsigned int src_addr, unsigned short proto);
// The device core: large receive offload off for a forwarding device.
void dev_disable_lro(net_device *dev);
// The net.ipv4.conf sysctl directories (devinet_sysctl.cpp).
void devinet_sysctl_register(in_device *in_dev);
void devinet_sysctl_unregister(in_device *in_dev);
int devinet_sysctl_net_register(net *net);
void devinet_sysctl_net_unregister(net *net);
}
