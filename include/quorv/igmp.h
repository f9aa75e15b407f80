// IGMP as IPv4 addressing and routing use it: a device's multicast state and group membership.
#pragma once

struct in_device;

extern "C" {
void ip_mc_init_dev(in_device *in_dev);
void ip_mc_up(in_device *in_dev);
void ip_mc_down(in_device *in_dev);
void ip_mc_destroy_dev(in_device *in_dev);
// Whether this host is a member of group mc_addr on the device (for source and protocol).
int ip_check_mc(in_device *in_dev, unsigned int mc_addr, unsigned int src_addr, unsigned short proto);
}
