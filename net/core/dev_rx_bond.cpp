// Which frames a bonding slave passes up as the master's: an inactive slave keeps only what
// its mode still needs from it, the rest reaches only handlers bound to the slave itself.
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

extern "C" int skb_bond_should_drop(sk_buff *skb)
{
	net_device *dev = skb->dev, *master = dev->master;
	if (!master)
		return 0;
	if (master->priv_flags & IFF_MASTER_ARPMON)
		dev->last_rx = jiffies;
	// Adaptive load balancing under a bridge: the bridge expects the master's own address.
	if ((master->priv_flags & IFF_MASTER_ALB) && master->br_port && skb->pkt_type == PACKET_HOST)
		memcpy(((ethhdr *)skb->mac_header)->h_dest, master->dev_addr, ETH_ALEN);
	if (!(dev->priv_flags & IFF_SLAVE_INACTIVE))
		return 0;
	if ((dev->priv_flags & IFF_SLAVE_NEEDARP) && skb->protocol == htons(ETH_P_ARP))
		return 0;
	if ((master->priv_flags & IFF_MASTER_ALB) && skb->pkt_type != PACKET_BROADCAST &&
	    skb->pkt_type != PACKET_MULTICAST)
		return 0;
	if ((master->priv_flags & IFF_MASTER_8023AD) && skb->protocol == htons(ETH_P_SLOW))
		return 0;
	return 1;
}
