// FDDI framing: SNAP headers for IPv4, ARP and IPv6 (others bring their own 802.2 header), the
// receive classifier and the device defaults.
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/fddidevice.h>
#include <quorv/ipv6.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/trdevice.h>

namespace {

// Frame control, addresses, then the SNAP header when there is one.
struct fddi_hdr {
	u8 fc;
	u8 daddr[FDDI_K_ALEN];
	u8 saddr[FDDI_K_ALEN];
	link_snap_hdr snap;
} __attribute__((packed));
static_assert(sizeof(fddi_hdr) == FDDI_K_SNAP_HLEN);

bool is_snap_type(unsigned short type) { return type == ETH_P_IP || type == ETH_P_IPV6 || type == ETH_P_ARP; }

// Returns the pushed length, or the same length negated when daddr is null: the destination is
// then unwritten and fddi_rebuild_header() has to supply it before the frame can go. An IPv4 frame
// gets 1 + 6 + 6 + 8 = 21 bytes, so the result is 21 or -21.
int fddi_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr, unsigned int)
{
	// A payload of another type already begins with its three 802.2 bytes, so only frame control
	// and the two addresses are pushed.
	int hl = is_snap_type(type) ? FDDI_K_SNAP_HLEN : FDDI_K_8022_HLEN - 3;
	auto *fddi = (fddi_hdr *)skb_push(skb, (unsigned int)hl);
	fddi->fc = FDDI_FC_K_ASYNC_LLC_DEF;
	if (is_snap_type(type))
		link_snap_fill(&fddi->snap, type);
	memcpy(fddi->saddr, saddr ? saddr : dev->dev_addr, FDDI_K_ALEN);
	if (daddr) {
		memcpy(fddi->daddr, daddr, FDDI_K_ALEN);
		return hl;
	}
	return -hl;
}

// Completes a header that fddi_header() left without a destination. arp_find() writes the address
// in place, and its nonzero result means the frame must not be sent now.
int fddi_rebuild_header(sk_buff *skb)
{
	auto *fddi = (fddi_hdr *)skb->data;
	if (fddi->snap.ethertype == htons(ETH_P_IP))
		return arp_find(fddi->daddr, skb);
	printk("%s: Don't know how to resolve type %04X addresses.\n", skb->dev->name, ntohs(fddi->snap.ethertype));
	return 0;
}

const header_ops fddi_header_ops = {
	.create = fddi_header,
	.rebuild = fddi_rebuild_header,
};

}  // namespace

extern "C" {

__be16 fddi_type_trans(sk_buff *skb, net_device *dev)
{
	// skb_pull() only advances skb->data, so this pointer still reaches the header after the pulls
	// below.
	auto *fddi = (fddi_hdr *)skb->data;
	skb->dev = dev;
	skb->mac_header = skb->data;
	__be16 type;
	// A frame too short for a SNAP header is left to 802.2, which checks its own length.
	if (skb->len < FDDI_K_SNAP_HLEN || fddi->snap.dsap == FDDI_8022_DSAP) {
		// Not even both addresses are complete here: nothing is pulled and pkt_type keeps its
		// value.
		if (skb->len < FDDI_K_8022_HLEN - 3)
			return htons(ETH_P_802_2);
		skb_pull(skb, FDDI_K_8022_HLEN - 3);
		type = htons(ETH_P_802_2);
	} else {
		skb_pull(skb, FDDI_K_SNAP_HLEN);
		type = fddi->snap.ethertype;
	}
	// The low bit of the first byte marks a group address. A frame for this station matches
	// neither branch and keeps its pkt_type.
	if (fddi->daddr[0] & 0x01)
		skb->pkt_type = memcmp(fddi->daddr, dev->broadcast, FDDI_K_ALEN) ? PACKET_MULTICAST : PACKET_BROADCAST;
	else if ((dev->flags & IFF_PROMISC) && memcmp(fddi->daddr, dev->dev_addr, FDDI_K_ALEN))
		skb->pkt_type = PACKET_OTHERHOST;
	return type;
}
EXPORT_SYMBOL(fddi_type_trans);

int fddi_change_mtu(net_device *dev, int new_mtu)
{
	if (new_mtu < FDDI_K_SNAP_HLEN || new_mtu > FDDI_K_SNAP_DLEN)
		return -EINVAL;
	dev->mtu = (unsigned int)new_mtu;
	return 0;
}
EXPORT_SYMBOL(fddi_change_mtu);

void fddi_setup(net_device *dev)
{
	dev->header_ops = &fddi_header_ops;
	dev->type = ARPHRD_FDDI;
	dev->hard_header_len = FDDI_K_SNAP_HLEN + 3;
	dev->mtu = FDDI_K_SNAP_DLEN;
	dev->addr_len = FDDI_K_ALEN;
	dev->tx_queue_len = 100;
	memset(dev->broadcast, 0xFF, FDDI_K_ALEN);
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
}

net_device *alloc_fddidev(int sizeof_priv) { return alloc_netdev(sizeof_priv, "fddi%d", fddi_setup); }
EXPORT_SYMBOL(alloc_fddidev);

}  // extern "C"
