// The transmit path of devices without a queueing discipline: the taps see a copy of every
// frame as outgoing, then the driver gets it under its queue's transmit lock.
#include <quorv/dst.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/net.h>
#include <quorv/skbuff.h>
#include <quorv/smp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timekeeping.h>

#define PACKET_OUTGOING 4
#define TC_AT_EGRESS 0x2000
#define TC_AT_MASK 0x3000

namespace {
void dev_queue_xmit_nit(sk_buff *skb, net_device *dev)
{
	if (!skb->tstamp && net_timestamp_needed())
		skb->tstamp = ktime_get_real();
	packet_type *ptype;
	list_for_each_entry(ptype, netdev_ptype_all(), list) {
		if ((ptype->dev && ptype->dev != dev) ||
		    (skb->sk && ptype->af_packet_priv == (void *)skb->sk))
			continue;
		sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2)
			break;
		skb2->mac_header = skb2->data;
		if (skb2->network_header < skb2->data || skb2->network_header > skb2->tail) {
			if (net_ratelimit())
				printk(KERN_CRIT "protocol %04x is buggy, dev %s\n",
				       ntohs(skb2->protocol), dev->name);
			skb2->network_header = skb2->data;
		}
		skb2->transport_header = skb2->network_header;
		skb2->pkt_type = PACKET_OUTGOING;
		ptype->func(skb2, skb->dev, ptype, skb->dev);
	}
}

u16 pick_queue(net_device *dev, sk_buff *skb)
{
	if (dev->netdev_ops->ndo_select_queue)
		return dev->netdev_ops->ndo_select_queue(dev, skb);
	return 0;
}
} // namespace

extern "C" {
int dev_hard_start_xmit(sk_buff *skb, net_device *dev, netdev_queue *txq)
{
	if (!list_empty(netdev_ptype_all()))
		dev_queue_xmit_nit(skb, dev);
	if (dev->priv_flags & IFF_XMIT_DST_RELEASE)
		skb_dst_drop(skb);
	int rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
	if (rc == NETDEV_TX_OK && txq->xmit_lock_owner != -1)
		txq->trans_start = jiffies;
	return rc;
}

int dev_queue_xmit(sk_buff *skb)
{
	net_device *dev = skb->dev;
	local_bh_disable();
	u16 index = pick_queue(dev, skb);
	skb->queue_mapping = index;
	netdev_queue *txq = netdev_get_tx_queue(dev, index);
	skb->tc_verd = (skb->tc_verd & ~TC_AT_MASK) | TC_AT_EGRESS;

	if (dev->flags & IFF_UP) {
		int cpu = smp_processor_id();
		if (txq->xmit_lock_owner != cpu) {
			bool lockless = dev->features & NETIF_F_LLTX;
			if (!lockless) {
				spin_lock(&txq->_xmit_lock);
				txq->xmit_lock_owner = cpu;
			}
			bool sent = !test_bit(__QUEUE_STATE_XOFF, &txq->state) &&
				    dev_hard_start_xmit(skb, dev, txq) == NETDEV_TX_OK;
			if (!lockless) {
				txq->xmit_lock_owner = -1;
				spin_unlock(&txq->_xmit_lock);
			}
			if (sent) {
				local_bh_enable();
				return 0;
			}
			if (net_ratelimit())
				printk(KERN_CRIT "Virtual device %s asks to queue packet!\n", dev->name);
		} else if (net_ratelimit()) {
			printk(KERN_CRIT "Dead loop on virtual device %s, fix it urgently!\n",
			       dev->name);
		}
	}
	local_bh_enable();
	kfree_skb(skb);
	return -ENETDOWN;
}
}
