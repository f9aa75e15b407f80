// A PIM register's inner packet, handed to the stack as if it had arrived on the register
// interface: the step both families' multicast routing end a register's receipt with.
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/ip_steps.h>
#include <quorv/mroute.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>

extern "C" {

void pim_register_deliver(sk_buff *skb, const void *inner, net_device *reg_dev, __be16 protocol)
{
	skb->mac_header = skb->network_header;
	skb_pull(skb, (unsigned int)((const unsigned char *)inner - skb->data));
	skb->network_header = skb->data;
	skb->dev = reg_dev;
	skb->protocol = protocol;
	skb->ip_summed = CHECKSUM_NONE;
	skb->pkt_type = PACKET_HOST;
	skb_dst_drop(skb);
	reg_dev->stats.rx_bytes += skb->len;
	reg_dev->stats.rx_packets++;
	ip_nf_reset(skb);
	netif_rx(skb);
	dev_put(reg_dev);
}

}  // extern "C"
