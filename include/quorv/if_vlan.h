// VLAN frames whose tag the card took off: the VLAN devices of a real device, the part of a VLAN
// device's private area the receive path reads, and the receive calls drivers use.
#pragma once

#include <quorv/etherdevice.h>
#include <quorv/list.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>

struct proc_dir_entry;
struct ve_struct;

extern "C" {
#define VLAN_VID_MASK 0xfff
#define VLAN_PRIO_SHIFT 13
#define VLAN_GROUP_ARRAY_LEN 4096
#define VLAN_GROUP_ARRAY_SPLIT_PARTS 8
#define VLAN_GROUP_ARRAY_PART_LEN (VLAN_GROUP_ARRAY_LEN / VLAN_GROUP_ARRAY_SPLIT_PARTS)

// The VLAN devices of one real device, kept by the VLAN driver.
struct vlan_group {
	net_device *real_dev;
	unsigned int nr_vlans;
	hlist_node hlist;
	net_device **vlan_devices_arrays[VLAN_GROUP_ARRAY_SPLIT_PARTS];  // by id >> 9, then id & 511
	rcu_head rcu;
	ve_struct *owner;
};

inline net_device *vlan_group_get_device(const vlan_group *grp, u16 vlan_id)
{
	net_device **array = grp->vlan_devices_arrays[vlan_id / VLAN_GROUP_ARRAY_PART_LEN];
	return array ? array[vlan_id % VLAN_GROUP_ARRAY_PART_LEN] : nullptr;
}

struct vlan_priority_tci_mapping {
	u32 priority;
	u16 vlan_qos;
	vlan_priority_tci_mapping *next;
};

// The start of a VLAN device's private area.
struct vlan_dev_info {
	unsigned int nr_ingress_mappings;
	u32 ingress_priority_map[8];  // by the tag's priority bits
	unsigned int nr_egress_mappings;
	vlan_priority_tci_mapping *egress_priority_map[16];
	u16 vlan_id;
	u16 flags;
	net_device *real_dev;
	unsigned char real_dev_addr[ETH_ALEN];
	proc_dir_entry *dent;
	unsigned long cnt_inc_headroom_on_tx;
	unsigned long cnt_encap_on_xmit;
};

inline vlan_dev_info *vlan_dev_info_of(const net_device *dev) { return (vlan_dev_info *)netdev_priv(dev); }

// A tagged frame from the driver: 0, or 1 when it was dropped (no VLAN device for its id, the
// bonding rule, netpoll took it). polling: the driver runs in its polling context.
int __vlan_hwaccel_rx(sk_buff *skb, vlan_group *grp, u16 vlan_tci, int polling);
inline int vlan_hwaccel_rx(sk_buff *skb, vlan_group *grp, u16 vlan_tci)
{
	return __vlan_hwaccel_rx(skb, grp, vlan_tci, 0);
}
inline int vlan_hwaccel_receive_skb(sk_buff *skb, vlan_group *grp, u16 vlan_tci)
{
	return __vlan_hwaccel_rx(skb, grp, vlan_tci, 1);
}
// The receive path's step for a buffer carrying a tag, already on its VLAN device.
int vlan_hwaccel_do_receive(sk_buff *skb);
// Merging of tagged frames in a polling context: a merge result.
int vlan_gro_receive(napi_struct *napi, vlan_group *grp, unsigned int vlan_tci, sk_buff *skb);
int vlan_gro_frags(napi_struct *napi, vlan_group *grp, unsigned int vlan_tci);
net_device *vlan_dev_real_dev(const net_device *dev);
u16 vlan_dev_vlan_id(const net_device *dev);
}
