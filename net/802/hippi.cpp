// HIPPI framing: the 40-byte header with switch addresses and a SNAP header, the I-field the
// driver sends by, the receive classifier and the device defaults (static ARP entries only).
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/hippidevice.h>
#include <quorv/ipv6.h>
#include <quorv/neighbour.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/net.h>
#include <quorv/string.h>
#include <quorv/trdevice.h>

namespace {

struct hippi_hdr {
	__be32 fixed;
	__be32 d2_size;
	u8 fc;  // frame class, width, message type
	u8 dest_switch_addr[3];
	u8 addr_types;  // destination and source address types
	u8 src_switch_addr[3];
	u8 reserved[2];
	u8 daddr[6];
	u8 locally_administered[2];
	u8 saddr[6];
	link_snap_hdr snap;
};
static_assert(sizeof(hippi_hdr) == HIPPI_HLEN);

int hippi_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr, const void *, unsigned int len)
{
	auto *hip = (hippi_hdr *)skb_push(skb, HIPPI_HLEN);
	auto *hcb = (hippi_cb *)skb->cb;
	if (!len) {
		len = skb->len - HIPPI_HLEN;
		printk("hippi_header(): length not supplied\n");
	}
	memset(hip, 0, HIPPI_HLEN - sizeof(link_snap_hdr));
	hip->fixed = htonl(0x04800018);
	hip->d2_size = htonl(len + 8);
	hip->addr_types = 0x22;  // 12-bit switch addresses both ways
	memcpy(hip->src_switch_addr, dev->dev_addr + 3, 3);
	link_snap_fill(&hip->snap, type);
	if (daddr) {
		memcpy(hip->dest_switch_addr, (const u8 *)daddr + 3, 3);
		memcpy(&hcb->ifield, (const u8 *)daddr + 2, 4);
		return HIPPI_HLEN;
	}
	hcb->ifield = 0;
	return -HIPPI_HLEN;
}

int hippi_rebuild_header(sk_buff *skb)
{
	auto *hip = (hippi_hdr *)skb->data;
	if (hip->snap.ethertype != htons(ETH_P_IP)) {
		printk(KERN_DEBUG "%s: unable to resolve type %X addresses.\n", skb->dev->name, ntohs(hip->snap.ethertype));
		return 0;
	}
	// Only static entries are there: the lookup finds one or the packet waits in vain.
	return arp_find(hip->daddr, skb);
}

const header_ops hippi_header_ops = {
	.create = hippi_header,
	.rebuild = hippi_rebuild_header,
};

}  // namespace

extern "C" {

__be16 hippi_type_trans(sk_buff *skb, net_device *dev)
{
	auto *hip = (hippi_hdr *)skb->data;
	skb->dev = dev;
	skb->mac_header = skb->data;
	if (skb->len < HIPPI_HLEN)
		return 0;
	skb_pull(skb, HIPPI_HLEN);
	return hip->snap.ethertype;
}
EXPORT_SYMBOL(hippi_type_trans);

int hippi_change_mtu(net_device *dev, int new_mtu)
{
	if (new_mtu < 68 || new_mtu > HIPPI_DATA_LEN)
		return -EINVAL;
	dev->mtu = (unsigned int)new_mtu;
	return 0;
}
EXPORT_SYMBOL(hippi_change_mtu);

int hippi_mac_addr(net_device *dev, void *p)
{
	const sockaddr *addr = (const sockaddr *)p;
	if (netif_running(dev))
		return -EBUSY;
	memcpy(dev->dev_addr, addr->sa_data, dev->addr_len);
	return 0;
}
EXPORT_SYMBOL(hippi_mac_addr);

int hippi_neigh_setup_dev(net_device *, neigh_parms *p)
{
	p->mcast_probes = 0;
	// IPv4 resolves through static entries only; IPv6's discovery keeps its probes.
	if (p->tbl->family != AF_INET6)
		p->ucast_probes = 0;
	return 0;
}
EXPORT_SYMBOL(hippi_neigh_setup_dev);

void hippi_setup(net_device *dev)
{
	dev->header_ops = &hippi_header_ops;
	dev->type = ARPHRD_HIPPI;
	dev->hard_header_len = HIPPI_HLEN;
	dev->mtu = HIPPI_DATA_LEN;
	dev->addr_len = 6;
	dev->tx_queue_len = 25;
	memset(dev->broadcast, 0xFF, 6);
	dev->flags = 0;
}

net_device *alloc_hippi_dev(int sizeof_priv) { return alloc_netdev(sizeof_priv, "hip%d", hippi_setup); }
EXPORT_SYMBOL(alloc_hippi_dev);

}  // extern "C"
