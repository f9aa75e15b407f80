// Classification of received Ethernet frames and the defaults of an Ethernet device.
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

extern "C" __be16 eth_type_trans(sk_buff *skb, net_device *dev)
{
	skb->dev = dev;
	skb->mac_header = skb->data;
	skb_pull(skb, ETH_HLEN);
	const ethhdr *eth = (const ethhdr *)skb->mac_header;

	if (eth->h_dest[0] & 1)
		skb->pkt_type = ether_addr_equal(eth->h_dest, dev->broadcast) ? PACKET_BROADCAST : PACKET_MULTICAST;
	else if (!ether_addr_equal(eth->h_dest, dev->dev_addr))
		skb->pkt_type = PACKET_OTHERHOST;

	if (ntohs(eth->h_proto) >= 1536)
		return eth->h_proto;
	// A length field: raw 802.3 (IPX without LLC) starts with 0xFFFF, else 802.2 LLC.
	const u8 *raw = skb->data;
	if (skb->len >= 2 && raw[0] == 0xff && raw[1] == 0xff)
		return htons(ETH_P_802_3);
	return htons(ETH_P_802_2);
}
EXPORT_SYMBOL(eth_type_trans);

extern "C" void ether_setup(net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = 1500;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}
EXPORT_SYMBOL(ether_setup);

extern "C" int eth_validate_addr(net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}
EXPORT_SYMBOL(eth_validate_addr);

extern "C" int eth_mac_addr(net_device *dev, void *p)
{
	const sockaddr *addr = (const sockaddr *)p;
	if (netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr((const u8 *)addr->sa_data))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
	return 0;
}
EXPORT_SYMBOL(eth_mac_addr);

extern "C" int eth_change_mtu(net_device *dev, int new_mtu)
{
	if (new_mtu < 68 || new_mtu > ETH_DATA_LEN)
		return -EINVAL;
	dev->mtu = (unsigned int)new_mtu;
	return 0;
}
EXPORT_SYMBOL(eth_change_mtu);

extern "C" net_device *alloc_etherdev_mq(int sizeof_priv, unsigned int queue_count)
{
	return alloc_netdev_mq(sizeof_priv, "eth%d", ether_setup, queue_count);
}
EXPORT_SYMBOL(alloc_etherdev_mq);

extern "C" int eth_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr,
			  const void *saddr, unsigned int len)
{
	auto *eth = (ethhdr *)skb_push(skb, ETH_HLEN);
	eth->h_proto = type == ETH_P_802_3 ? htons((u16)len) : htons(type);
	memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	// Loopback and no-ARP devices need no resolution: an all-zero destination will do.
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
		memset(eth->h_dest, 0, ETH_ALEN);
		return ETH_HLEN;
	}
	return -ETH_HLEN;
}

extern "C" int eth_header_parse(const sk_buff *skb, unsigned char *haddr)
{
	const ethhdr *eth = (const ethhdr *)skb->mac_header;
	memcpy(haddr, eth->h_source, ETH_ALEN);
	return ETH_ALEN;
}

// A neighbour's cached header ends on a 16-byte boundary of hh_data: it starts at byte 2.
static ethhdr *cached_eth_header(hh_cache *hh) { return (ethhdr *)((u8 *)hh->hh_data + HH_DATA_OFF(ETH_HLEN)); }

// 802.3 length frames carry no type to cache.
extern "C" int eth_header_cache(const neighbour *neigh, hh_cache *hh)
{
	if (hh->hh_type == htons(ETH_P_802_3))
		return -1;
	ethhdr *eth = cached_eth_header(hh);
	eth->h_proto = hh->hh_type;
	memcpy(eth->h_source, neigh->dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_dest, neigh->ha, ETH_ALEN);
	hh->hh_len = ETH_HLEN;
	return 0;
}

extern "C" void eth_header_cache_update(hh_cache *hh, const net_device *dev, const unsigned char *haddr)
{
	memcpy(cached_eth_header(hh)->h_dest, haddr, ETH_ALEN);
}

// A header built without its destination: ARP resolves IPv4 ones (filling it, or queueing the
// packet: 1); no other type can be resolved here.
extern "C" int eth_rebuild_header(sk_buff *skb)
{
	auto *eth = (ethhdr *)skb->data;
	if (eth->h_proto == htons(ETH_P_IP))
		return arp_find(eth->h_dest, skb);
	printk(KERN_DEBUG "%s: unable to resolve type %X addresses.\n", skb->dev->name, (int)eth->h_proto);
	memcpy(eth->h_source, skb->dev->dev_addr, ETH_ALEN);
	return 0;
}

extern "C" const header_ops eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = eth_rebuild_header,
	.cache = eth_header_cache,
	.cache_update = eth_header_cache_update,
};
