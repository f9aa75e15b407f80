// The net.ipv4.conf sysctl directories of the devices and of a name space's "all" and
// "default" (devinet_sysctl.cpp), which the address code registers.
#pragma once

struct in_device;
struct net;

extern "C" {
void devinet_sysctl_register(in_device *in_dev);
void devinet_sysctl_unregister(in_device *in_dev);
int devinet_sysctl_net_register(net *net);
void devinet_sysctl_net_unregister(net *net);
}
