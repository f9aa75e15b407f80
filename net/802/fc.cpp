// Fibre Channel as an IEEE 802 link: destination, source, and a SNAP header for IPv4 and ARP.
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/fcdevice.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/trdevice.h>

namespace {

constexpr int FC_ALEN = 6;

struct fch_hdr {
	u8 daddr[FC_ALEN];
	u8 saddr[FC_ALEN];
};

int fc_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr, unsigned int)
{
	bool snap = type == ETH_P_IP || type == ETH_P_ARP;
	int hdr_len = (int)(sizeof(fch_hdr) + (snap ? sizeof(link_snap_hdr) : 0));
	auto *fch = (fch_hdr *)skb_push(skb, (unsigned int)hdr_len);
	if (snap)
		link_snap_fill((link_snap_hdr *)(fch + 1), type);
	memcpy(fch->saddr, saddr ? saddr : dev->dev_addr, FC_ALEN);
	if (daddr) {
		memcpy(fch->daddr, daddr, FC_ALEN);
		return hdr_len;
	}
	return -hdr_len;
}

int fc_rebuild_header(sk_buff *skb)
{
	auto *fch = (fch_hdr *)skb->data;
	auto *snap = (link_snap_hdr *)(skb->data + sizeof(fch_hdr));
	if (snap->ethertype != htons(ETH_P_IP)) {
		printk("fc_rebuild_header: Don't know how to resolve type %04X addresses ?\n", ntohs(snap->ethertype));
		return 0;
	}
	return arp_find(fch->daddr, skb);
}

const header_ops fc_header_ops = {
	.create = fc_header,
	.rebuild = fc_rebuild_header,
};

}  // namespace

extern "C" {

void fc_setup(net_device *dev)
{
	dev->header_ops = &fc_header_ops;
	dev->type = ARPHRD_IEEE802;
	dev->hard_header_len = sizeof(fch_hdr) + sizeof(link_snap_hdr);
	dev->mtu = 2024;
	dev->addr_len = FC_ALEN;
	dev->tx_queue_len = 100;
	memset(dev->broadcast, 0xFF, FC_ALEN);
	dev->flags = IFF_BROADCAST;
}

net_device *alloc_fcdev(int sizeof_priv) { return alloc_netdev(sizeof_priv, "fc%d", fc_setup); }
EXPORT_SYMBOL(alloc_fcdev);

}  // extern "C"
