// Frames whose VLAN tag the card took off: they move to the tag's VLAN device of the real
// device's group, the real device's taps see them first, and polling contexts merge them per
// VLAN device.
#include <quorv/etherdevice.h>
#include <quorv/gro.h>
#include <quorv/if_packet.h>
#include <quorv/if_vlan.h>
#include <quorv/netdevice.h>
#include <quorv/netpoll.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {
// The tag's VLAN device becomes the buffer's device: GRO_DROP when the bonding rule or a
// missing device drops the frame, else the merge result.
int vlan_gro_common(napi_struct *napi, vlan_group *grp, unsigned int vlan_tci, sk_buff *skb)
{
	if (skb_bond_should_drop(skb))
		return GRO_DROP;
	skb->vlan_tci = (u16)vlan_tci;
	skb->dev = vlan_group_get_device(grp, vlan_tci & VLAN_VID_MASK);
	if (!skb->dev)
		return GRO_DROP;
	napi_gro_mark_flows(napi, skb);
	return dev_gro_receive(napi, skb);
}
} // namespace

extern "C" {
int __vlan_hwaccel_rx(sk_buff *skb, vlan_group *grp, u16 vlan_tci, int polling)
{
	if (netpoll_rx(skb))
		return NET_RX_DROP;
	if (skb_bond_should_drop(skb))
		goto drop;
	skb->vlan_tci = vlan_tci;
	skb->dev = vlan_group_get_device(grp, vlan_tci & VLAN_VID_MASK);
	if (!skb->dev)
		goto drop;
	return polling ? netif_receive_skb(skb) : netif_rx(skb);
drop:
	dev_kfree_skb_any(skb);
	return NET_RX_DROP;
}

int vlan_hwaccel_do_receive(sk_buff *skb)
{
	net_device *dev = skb->dev;
	// Only the VLAN receive calls tag a buffer: elsewhere the tag means nothing.
	if (!(dev->priv_flags & IFF_802_1Q_VLAN)) {
		skb->vlan_tci = 0;
		return 0;
	}
	vlan_dev_info *vlan = vlan_dev_info_of(dev);
	skb->dev = vlan->real_dev;
	netif_nit_deliver(skb);
	skb->dev = dev;
	skb->priority = vlan->ingress_priority_map[(skb->vlan_tci >> VLAN_PRIO_SHIFT) & 0x7];
	skb->vlan_tci = 0;
	dev->stats.rx_packets++;
	dev->stats.rx_bytes += skb->len;
	if (skb->pkt_type == PACKET_MULTICAST)
		dev->stats.multicast++;
	else if (skb->pkt_type == PACKET_OTHERHOST &&
		 !memcmp(((ethhdr *)skb->mac_header)->h_dest, dev->dev_addr, ETH_ALEN))
		skb->pkt_type = PACKET_HOST;
	return 0;
}

int vlan_gro_receive(napi_struct *napi, vlan_group *grp, unsigned int vlan_tci, sk_buff *skb)
{
	if (netpoll_rx_on(skb))
		return vlan_hwaccel_receive_skb(skb, grp, (u16)vlan_tci) ? GRO_DROP : GRO_NORMAL;
	skb_gro_reset_offset(skb);
	return napi_skb_finish(vlan_gro_common(napi, grp, vlan_tci, skb), skb);
}

int vlan_gro_frags(napi_struct *napi, vlan_group *grp, unsigned int vlan_tci)
{
	sk_buff *skb = napi_frags_skb(napi);
	if (!skb)
		return GRO_DROP;
	if (netpoll_rx_on(skb)) {
		if (!napi_frags_linear(skb)) {
			napi_reuse_skb(napi, skb);
			return GRO_DROP;
		}
		skb->protocol = eth_type_trans(skb, skb->dev);
		return vlan_hwaccel_receive_skb(skb, grp, (u16)vlan_tci) ? GRO_DROP : GRO_NORMAL;
	}
	return napi_frags_finish(napi, skb, vlan_gro_common(napi, grp, vlan_tci, skb));
}

net_device *vlan_dev_real_dev(const net_device *dev) { return vlan_dev_info_of(dev)->real_dev; }

u16 vlan_dev_vlan_id(const net_device *dev) { return vlan_dev_info_of(dev)->vlan_id; }
}
