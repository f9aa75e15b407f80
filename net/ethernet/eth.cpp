// Classification of received Ethernet frames.
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

extern "C" __be16 eth_type_trans(sk_buff *skb, net_device *dev)
{
	skb->dev = dev;
	skb->mac_header = skb->data;
	skb_pull(skb, ETH_HLEN);
	const ethhdr *eth = (const ethhdr *)skb->mac_header;

	if (eth->h_dest[0] & 1)
		skb->pkt_type = memcmp(eth->h_dest, dev->broadcast, ETH_ALEN) ? PACKET_MULTICAST
									       : PACKET_BROADCAST;
	else if (memcmp(eth->h_dest, dev->dev_addr, ETH_ALEN))
		skb->pkt_type = PACKET_OTHERHOST;

	if (ntohs(eth->h_proto) >= 1536)
		return eth->h_proto;
	// A length field: raw 802.3 (IPX without LLC) starts with 0xFFFF, else 802.2 LLC.
	const u8 *raw = skb->data;
	if (skb->len >= 2 && raw[0] == 0xff && raw[1] == 0xff)
		return htons(ETH_P_802_3);
	return htons(ETH_P_802_2);
}
