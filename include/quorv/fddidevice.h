// FDDI devices: the header (SNAP for IPv4, ARP and IPv6), the receive classifier and defaults.
#pragma once

#include <quorv/types.h>

struct net_device;
struct sk_buff;

#define FDDI_K_ALEN 6
#define FDDI_K_8022_HLEN 16
#define FDDI_K_SNAP_HLEN 21
#define FDDI_K_SNAP_DLEN 4470
#define FDDI_FC_K_ASYNC_LLC_DEF 0x54
#define FDDI_EXTENDED_SAP 0xAA
#define FDDI_8022_DSAP 0xE0

extern "C" {
void fddi_setup(net_device *dev);
net_device *alloc_fddidev(int sizeof_priv);
__be16 fddi_type_trans(sk_buff *skb, net_device *dev);
int fddi_change_mtu(net_device *dev, int new_mtu);
}
