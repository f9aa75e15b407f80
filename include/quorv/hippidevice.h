// HIPPI devices: the 40-byte header (framing, switch addresses, SNAP), the I-field handed to the
// driver in the packet's control block, and the defaults.
#pragma once

#include <quorv/types.h>

struct net_device;
struct neigh_parms;
struct sk_buff;

#define HIPPI_HLEN 40
#define HIPPI_DATA_LEN 65280

extern "C" {
// The first bytes of a packet's control block on a HIPPI device.
struct hippi_cb {
	__be32 ifield;
};

void hippi_setup(net_device *dev);
net_device *alloc_hippi_dev(int sizeof_priv);
__be16 hippi_type_trans(sk_buff *skb, net_device *dev);
int hippi_change_mtu(net_device *dev, int new_mtu);
int hippi_mac_addr(net_device *dev, void *p);
int hippi_neigh_setup_dev(net_device *dev, neigh_parms *p);
}
