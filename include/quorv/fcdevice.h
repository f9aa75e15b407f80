// Fibre Channel as an IEEE 802 link: the header (SNAP for IPv4 and ARP) and the defaults.
#pragma once

struct net_device;

extern "C" {
void fc_setup(net_device *dev);
net_device *alloc_fcdev(int sizeof_priv);
}
