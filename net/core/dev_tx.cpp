// The transmit path: a frame goes through its queue's discipline, or straight to the driver
// on devices without one; the taps see a copy of every frame as outgoing, the driver gets it
// under its queue's transmit lock, and the NET_TX softirq runs disciplines that asked for it.
#include <asm/checksum.h>
#include <quorv/act_api.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/if_packet.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/jhash.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/pkt_sched.h>
#include <quorv/sch_generic.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/net.h>
#include <quorv/skbuff.h>
#include <quorv/smp.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timekeeping.h>

namespace {
constexpr __be16 ETH_P_IP_BE = htons(0x0800), ETH_P_IPV6_BE = htons(0x86DD), ETH_P_FCOE_BE = htons(0x8906),
		 ETH_P_8021Q_BE = htons(0x8100);

// While a large buffer's segments go out, its control block keeps its own destructor.
struct dev_gso_cb {
	void (*destructor)(sk_buff *skb);
};
dev_gso_cb *DEV_GSO_CB(sk_buff *skb) { return (dev_gso_cb *)skb->cb; }

// A fragment page the device cannot reach.
bool illegal_highdma(const net_device *dev, const sk_buff *skb)
{
	if (dev->features & NETIF_F_HIGHDMA)
		return false;
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		if (PageHighMem(skb_shinfo(skb)->frags[i].page))
			return true;
	}
	return false;
}

bool can_checksum_protocol(unsigned long features, __be16 protocol)
{
	return (features & NETIF_F_NO_CSUM) ||
	       (protocol == ETH_P_IP_BE && (features & (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM))) ||
	       (protocol == ETH_P_IPV6_BE && (features & (NETIF_F_IPV6_CSUM | NETIF_F_HW_CSUM))) ||
	       (protocol == ETH_P_FCOE_BE && (features & NETIF_F_FCOE_CRC));
}

bool dev_can_checksum(const net_device *dev, const sk_buff *skb)
{
	if (can_checksum_protocol(dev->features, skb->protocol))
		return true;
	if (skb->protocol == ETH_P_8021Q_BE && skb_headlen(skb) >= 18) {
		__be16 inner;
		memcpy(&inner, skb->data + 16, sizeof(inner));
		return can_checksum_protocol(dev->features & dev->vlan_features, inner);
	}
	return false;
}

int skb_linearize(sk_buff *skb) { return __pskb_pull_tail(skb, (int)skb->data_len) ? 0 : -ENOMEM; }

void dev_gso_skb_destructor(sk_buff *skb)
{
	while (sk_buff *nskb = skb->next) {
		skb->next = nskb->next;
		nskb->next = nullptr;
		kfree_skb(nskb);
	}
	if (DEV_GSO_CB(skb)->destructor)
		DEV_GSO_CB(skb)->destructor(skb);
}

// Segments the buffer for the device: 0 with the segments on skb->next (none when it goes as
// it is), or an error.
int dev_gso_segment(sk_buff *skb, const net_device *dev)
{
	int features = (int)dev->features;
	if (illegal_highdma(dev, skb))
		features &= ~NETIF_F_SG;
	sk_buff *segs = skb_gso_segment(skb, features);
	if (IS_ERR(segs))
		return (int)PTR_ERR(segs);
	if (!segs)
		return 0;
	skb->next = segs;
	DEV_GSO_CB(skb)->destructor = skb->destructor;
	skb->destructor = dev_gso_skb_destructor;
	return 0;
}

void dev_queue_xmit_nit(sk_buff *skb, net_device *dev)
{
	// The taps see when the frame left, not when a forwarded frame came in; only a frame
	// sent back from ingress keeps the stamp it arrived with.
	if (!(skb->tstamp && (skb->tc_verd & TC_FROM_INGRESS)))
		skb->tstamp = net_timestamp_needed() ? ktime_get_real() : 0;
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
	return dev->real_num_tx_queues > 1 ? skb_tx_hash(dev, skb) : 0;
}

// Disciplines waiting for this CPU's transmit softirq, and buffers freed in interrupt context.
struct softnet_tx {
	Qdisc *output_queue;
	sk_buff *completion_queue;
};
DEFINE_PER_CPU(softnet_tx, softnet_tx);

void free_completion_queue(void)
{
	sk_buff *clist = dev_take_completion_queue();
	while (clist) {
		sk_buff *skb = clist;
		clist = clist->next;
		WARN_ON(__atomic_load_n(&skb->users.counter, __ATOMIC_SEQ_CST));
		__kfree_skb(skb);
	}
}

void net_tx_action(softirq_action *)
{
	if (__get_cpu_var(softnet_tx).completion_queue)
		free_completion_queue();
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
sk_buff *dev_take_completion_queue(void)
{
	unsigned long flags;
	local_irq_save(flags);
	sk_buff *clist = __get_cpu_var(softnet_tx).completion_queue;
	__get_cpu_var(softnet_tx).completion_queue = nullptr;
	local_irq_restore(flags);
	return clist;
}

void dev_tx_adopt_dead_cpu(int cpu)
{
	softnet_tx *sd = &__get_cpu_var(softnet_tx), *old = &per_cpu(softnet_tx, cpu);
	sk_buff **skb_tail = &sd->completion_queue;
	while (*skb_tail)
		skb_tail = &(*skb_tail)->next;
	*skb_tail = old->completion_queue;
	old->completion_queue = nullptr;
	Qdisc **q_tail = &sd->output_queue;
	while (*q_tail)
		q_tail = &(*q_tail)->next_sched;
	*q_tail = old->output_queue;
	old->output_queue = nullptr;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
}

void dev_kfree_skb_irq(sk_buff *skb)
{
	if (__atomic_sub_fetch(&skb->users.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	unsigned long flags;
	local_irq_save(flags);
	softnet_tx *sd = &__get_cpu_var(softnet_tx);
	skb->next = sd->completion_queue;
	sd->completion_queue = skb;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	local_irq_restore(flags);
}

u32 skb_tx_hashrnd;

// A forwarded buffer keeps the queue it came in on; a socket's buffers all share one queue.
u16 skb_tx_hash(const net_device *dev, const sk_buff *skb)
{
	u32 hash;
	if (skb->queue_mapping) {
		hash = skb->queue_mapping - 1u;
		while (hash >= dev->real_num_tx_queues)
			hash -= dev->real_num_tx_queues;
		return (u16)hash;
	}
	if (skb->sk && skb->sk->sk_hash)
		hash = skb->sk->sk_hash;
	else
		hash = skb->protocol;
	hash = jhash_1word(hash, skb_tx_hashrnd);
	return (u16)(((u64)hash * dev->real_num_tx_queues) >> 32);
}

void netif_device_detach(net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev))
		for (unsigned int i = 0; i < dev->num_tx_queues; i++)
			netif_tx_stop_queue(netdev_get_tx_queue(dev, i));
}
EXPORT_SYMBOL(netif_device_detach);

void netif_device_attach(net_device *dev)
{
	if (test_and_set_bit(__LINK_STATE_PRESENT, &dev->state) || !netif_running(dev))
		return;
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		netif_tx_wake_queue(netdev_get_tx_queue(dev, i));
	__netdev_watchdog_up(dev);
}
EXPORT_SYMBOL(netif_device_attach);

void dev_kfree_skb_any(sk_buff *skb)
{
	if (in_irq() || irqs_disabled())
		dev_kfree_skb_irq(skb);
	else
		kfree_skb(skb);
}
}  // extern "C"

extern "C" {
bool skb_gso_ok(const sk_buff *skb, int features)
{
	int feature = skb_shinfo(skb)->gso_type << NETIF_F_GSO_SHIFT;
	return (features & feature) == feature && (!skb_shinfo(skb)->frag_list || (features & NETIF_F_FRAGLIST));
}

bool netif_needs_gso(const net_device *dev, const sk_buff *skb)
{
	return skb_is_gso(skb) && (!skb_gso_ok(skb, (int)dev->features) || skb->ip_summed != CHECKSUM_PARTIAL);
}

sk_buff *skb_gso_segment(sk_buff *skb, int features)
{
	skb->mac_header = skb->data;
	skb->mac_len = (u16)(skb->network_header - skb->data);
	skb_pull(skb, skb->mac_len);

	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		const net_device *dev = skb->dev;
		WARN_ONCE(1, "%s: caps=(0x%lx, 0x%lx) len=%d data_len=%d ip_summed=%d", dev ? dev->name : "",
		     dev ? dev->features : 0UL, skb->sk ? (unsigned long)skb->sk->sk_route_caps : 0UL,
		     (int)skb->len, (int)skb->data_len, (int)skb->ip_summed);
		if (skb_header_cloned(skb)) {
			int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
			if (err)
				return (sk_buff *)ERR_PTR(err);
		}
	}

	sk_buff *segs = (sk_buff *)ERR_PTR(-EPROTONOSUPPORT);
	list_head *head = netdev_ptype_hash(ntohs(skb->protocol) & (PTYPE_HASH_SIZE - 1));
	packet_type *ptype;
	rcu_read_lock();
	list_for_each_entry(ptype, head, list) {
		if (ptype->type != skb->protocol || ptype->dev || !ptype->gso_segment)
			continue;
		if (skb->ip_summed != CHECKSUM_PARTIAL) {
			int err = ptype->gso_send_check(skb);
			segs = (sk_buff *)ERR_PTR(err);
			if (err || skb_gso_ok(skb, features))
				break;
			skb_push(skb, (unsigned int)(skb->data - skb->network_header));
		}
		segs = ptype->gso_segment(skb, features);
		break;
	}
	rcu_read_unlock();
	skb_push(skb, (unsigned int)(skb->data - skb->mac_header));
	return segs;
}

int skb_checksum_help(sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE || skb_is_gso(skb)) {
		skb->ip_summed = CHECKSUM_NONE;
		return 0;
	}
	int offset = (int)skb->csum_start - skb_headroom(skb);
	BUG_ON(offset < 0 || offset >= (int)skb_headlen(skb));
	__wsum csum = skb_checksum(skb, offset, (int)skb->len - offset, 0);
	offset += skb->csum_offset;
	BUG_ON(offset + 2 > (int)skb_headlen(skb));
	if (skb_cloned(skb) &&
	    (skb_header_cloned(skb) || (unsigned int)(skb_headroom(skb) + offset + 2) > skb->hdr_len)) {
		int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (err)
			return err;
	}
	__sum16 sum = csum_fold(csum);
	memcpy(skb->data + offset, &sum, sizeof(sum));
	skb->ip_summed = CHECKSUM_NONE;
	return 0;
}

int (*br_hard_xmit_hook)(sk_buff *skb, void *port);
}  // extern "C"

namespace {
// What every buffer, whole or a segment, goes through just before its driver.
void prepare_for_driver(sk_buff *skb, net_device *dev)
{
	if (dev->priv_flags & IFF_XMIT_DST_RELEASE)
		skb_dst_drop(skb);
	// A bridge port's frame the bridge has not seen yet is shown to it first.
	if (dev->br_port && skb->brmark != 1 && br_hard_xmit_hook)
		br_hard_xmit_hook(skb, dev->br_port);
}
}  // namespace

extern "C" {

int dev_hard_start_xmit(sk_buff *skb, net_device *dev, netdev_queue *txq)
{
	const net_device_ops *ops = dev->netdev_ops;
	int rc;
	if (!skb->next) {
		if (!list_empty(netdev_ptype_all()))
			dev_queue_xmit_nit(skb, dev);
		if (netif_needs_gso(dev, skb)) {
			if (dev_gso_segment(skb, dev)) {
				kfree_skb(skb);
				return NETDEV_TX_OK;
			}
		}
		if (!skb->next) {
			prepare_for_driver(skb, dev);
			rc = ops->ndo_start_xmit(skb, dev);
			if (rc == NETDEV_TX_OK && txq->xmit_lock_owner != -1)
				txq->trans_start = jiffies;
			return rc;
		}
	}

	// The segments in turn; the caller keeps what the driver does not take.
	do {
		sk_buff *nskb = skb->next;
		skb->next = nskb->next;
		nskb->next = nullptr;
		prepare_for_driver(nskb, dev);
		rc = ops->ndo_start_xmit(nskb, dev);
		if (rc != NETDEV_TX_OK) {
			nskb->next = skb->next;
			skb->next = nskb;
			return rc;
		}
		if (txq->xmit_lock_owner != -1)
			txq->trans_start = jiffies;
		if (test_bit(__QUEUE_STATE_XOFF, &txq->state) && skb->next)
			return NETDEV_TX_BUSY;
	} while (skb->next);
	skb->destructor = DEV_GSO_CB(skb)->destructor;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

int dev_queue_xmit(sk_buff *skb)
{
	net_device *dev = skb->dev;
	if (!netif_needs_gso(dev, skb)) {
		bool linearize = (skb_shinfo(skb)->frag_list && !(dev->features & NETIF_F_FRAGLIST)) ||
				 (skb_shinfo(skb)->nr_frags &&
				  (!(dev->features & NETIF_F_SG) || illegal_highdma(dev, skb)));
		if (linearize && skb_linearize(skb)) {
			kfree_skb(skb);
			return -ENOMEM;
		}
		if (skb->ip_summed == CHECKSUM_PARTIAL) {
			skb->transport_header = skb->head + skb->csum_start;
			if (!dev_can_checksum(dev, skb) && skb_checksum_help(skb)) {
				kfree_skb(skb);
				return -ENOMEM;
			}
		}
	}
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
EXPORT_SYMBOL(netif_tx_wake_queue);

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
	if (sch->stab)
		qdisc_calculate_pkt_len(skb, sch->stab);
	else
		qdisc_skb_cb_of(skb)->pkt_len = skb->len;
	return sch->enqueue(skb, sch) & NET_XMIT_MASK;
}

int net_tx_init(void)
{
	open_softirq(NET_TX_SOFTIRQ, net_tx_action);
	return 0;
}
}

static int __init skb_tx_hashrnd_init(void)
{
	get_random_bytes(&skb_tx_hashrnd, sizeof(skb_tx_hashrnd));
	return 0;
}
late_initcall(skb_tx_hashrnd_init);
