// The transmit path: a frame goes through its queue's discipline, or straight to the driver
// on devices without one; the taps see a copy of every frame as outgoing, the driver gets it
// under its queue's transmit lock, and the NET_TX softirq runs disciplines that asked for it.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/if_packet.h>
#include <quorv/interrupt.h>
#include <quorv/percpu.h>
#include <quorv/sch_generic.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/net.h>
#include <quorv/skbuff.h>
#include <quorv/smp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timekeeping.h>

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

// Disciplines waiting for this CPU's transmit softirq.
struct softnet_tx {
	Qdisc *output_queue;
};
DEFINE_PER_CPU(softnet_tx, softnet_tx);

void net_tx_action(softirq_action *)
{
	if (!__get_cpu_var(softnet_tx).output_queue)
		return;
	local_irq_disable();
	Qdisc *head = __get_cpu_var(softnet_tx).output_queue;
	__get_cpu_var(softnet_tx).output_queue = nullptr;
	local_irq_enable();
	while (head) {
		Qdisc *q = head;
		head = head->next_sched;
		spinlock_t *root_lock = qdisc_lock(q);
		if (spin_trylock(root_lock)) {
			smp_mb__before_clear_bit();
			clear_bit(__QDISC_STATE_SCHED, &q->state);
			qdisc_run(q);
			spin_unlock(root_lock);
		} else if (!test_bit(__QDISC_STATE_DEACTIVATED, &q->state)) {
			// Put back for a later turn: another CPU holds its lock.
			clear_bit(__QDISC_STATE_SCHED, &q->state);
			__netif_schedule(q);
		} else {
			smp_mb__before_clear_bit();
			clear_bit(__QDISC_STATE_SCHED, &q->state);
		}
	}
}

int __dev_xmit_skb(sk_buff *skb, Qdisc *q, net_device *dev, netdev_queue *txq)
{
	spinlock_t *root_lock = qdisc_lock(q);
	int rc;
	spin_lock(root_lock);
	if (test_bit(__QDISC_STATE_DEACTIVATED, &q->state)) {
		kfree_skb(skb);
		rc = NET_XMIT_DROP;
	} else if ((q->flags & TCQ_F_CAN_BYPASS) && !qdisc_qlen(q) &&
		   !test_and_set_bit(__QDISC_STATE_RUNNING, &q->state)) {
		// An empty work-conserving queue: straight to the driver.
		q->bstats.bytes += skb->len;
		q->bstats.packets++;
		if (sch_direct_xmit(skb, q, dev, txq, root_lock))
			__qdisc_run(q);
		else
			clear_bit(__QDISC_STATE_RUNNING, &q->state);
		rc = NET_XMIT_SUCCESS;
	} else {
		rc = qdisc_enqueue_root(skb, q);
		qdisc_run(q);
	}
	spin_unlock(root_lock);
	return rc;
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

	Qdisc *q = rcu_dereference(txq->qdisc);
	if (q && q->enqueue) {
		int rc = __dev_xmit_skb(skb, q, dev, txq);
		local_bh_enable();
		return rc;
	}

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

void netif_tx_wake_queue(netdev_queue *txq)
{
	if (test_and_clear_bit(__QUEUE_STATE_XOFF, &txq->state) && txq->qdisc)
		__netif_schedule(txq->qdisc);
}

void __netif_schedule(Qdisc *q)
{
	if (test_and_set_bit(__QDISC_STATE_SCHED, &q->state))
		return;
	unsigned long flags;
	local_irq_save(flags);
	softnet_tx *sd = &__get_cpu_var(softnet_tx);
	q->next_sched = sd->output_queue;
	sd->output_queue = q;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	local_irq_restore(flags);
}

int qdisc_enqueue_root(sk_buff *skb, Qdisc *sch)
{
	qdisc_skb_cb_of(skb)->pkt_len = skb->len;
	return sch->enqueue(skb, sch) & NET_XMIT_MASK;
}

int net_tx_init(void)
{
	open_softirq(NET_TX_SOFTIRQ, net_tx_action);
	return 0;
}
}
