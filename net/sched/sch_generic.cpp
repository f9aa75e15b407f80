// The generic packet scheduler: the no-op and no-queue disciplines, the three-band default
// pfifo_fast, the run loop that hands queued packets to the driver with the root lock dropped
// around the call, device activation and deactivation, the transmit watchdog and the carrier.
#include <quorv/export.h>
#include <quorv/pkt_sched.h>
#include <quorv/sch_generic.h>

#include <quorv/bitops.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/module.h>
#include <quorv/net.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {
bool queue_blocked(const netdev_queue *txq)
{
	return txq->state & ((1UL << __QUEUE_STATE_XOFF) | (1UL << __QUEUE_STATE_FROZEN));
}

// The next packet to send: one the driver refused first, unless its queue is blocked.
sk_buff *dequeue_skb(Qdisc *q)
{
	sk_buff *skb = q->gso_skb;
	if (skb) {
		netdev_queue *txq = netdev_get_tx_queue(qdisc_dev(q), skb->queue_mapping);
		if (queue_blocked(txq))
			return nullptr;
		q->gso_skb = nullptr;
		q->q.qlen--;
		return skb;
	}
	return q->dequeue(q);
}

int dev_requeue_skb(sk_buff *skb, Qdisc *q)
{
	q->gso_skb = skb;
	q->qstats.requeues++;
	q->q.qlen++;
	__netif_schedule(q);
	return 0;
}

// One packet through the driver; false ends the loop.
bool qdisc_restart(Qdisc *q)
{
	sk_buff *skb = dequeue_skb(q);
	if (!skb)
		return false;
	exec_env_guard env(skb->owner_env, "qdisc_restart", "skb->owner_env", "old_ve");
	net_device *dev = qdisc_dev(q);
	netdev_queue *txq = netdev_get_tx_queue(dev, skb->queue_mapping);
	return sch_direct_xmit(skb, q, dev, txq, qdisc_lock(q)) != 0;
}

// The band of each priority, and the first non-empty band of each band bitmap.
constexpr u8 prio2band[TC_PRIO_MAX + 1] = {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int bitmap2band[] = {-1, 0, 1, 0, 2, 0, 1, 0};
constexpr int PFIFO_FAST_BANDS = 3;

struct pfifo_fast_priv {
	u32 bitmap;
	sk_buff_head q[PFIFO_FAST_BANDS];
};

pfifo_fast_priv *fast_priv(Qdisc *q) { return (pfifo_fast_priv *)qdisc_priv(q); }

int pfifo_fast_init(Qdisc *q, nlattr *)
{
	pfifo_fast_priv *priv = fast_priv(q);
	for (sk_buff_head &band : priv->q)
		__skb_queue_head_init(&band);
	priv->bitmap = 0;
	return 0;
}

void pfifo_fast_reset(Qdisc *q)
{
	pfifo_fast_priv *priv = fast_priv(q);
	for (sk_buff_head &band : priv->q)
		__skb_queue_purge(&band);
	priv->bitmap = 0;
	q->qstats.backlog = 0;
	q->q.qlen = 0;
}

int pfifo_fast_dump(Qdisc *, sk_buff *skb)
{
	tc_prio_qopt opt = {};
	opt.bands = PFIFO_FAST_BANDS;
	memcpy(opt.priomap, prio2band, sizeof(opt.priomap));
	if (nla_put(skb, TCA_OPTIONS, sizeof(opt), &opt))
		return -1;
	return (int)skb->len;
}

void dev_init_scheduler_queue(net_device *, netdev_queue *dev_queue, void *qdisc)
{
	dev_queue->qdisc = (Qdisc *)qdisc;
	dev_queue->qdisc_sleeping = (Qdisc *)qdisc;
}

template <typename F> void for_each_tx_queue(net_device *dev, F f)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		f(netdev_get_tx_queue(dev, i));
}

void attach_one_default_qdisc(net_device *dev, netdev_queue *dev_queue)
{
	Qdisc *qdisc = &noqueue_qdisc;
	if (dev->tx_queue_len) {
		qdisc = qdisc_create_dflt(dev, dev_queue, &pfifo_fast_ops, TC_H_ROOT);
		if (!qdisc) {
			printk(KERN_INFO "%s: activation failed\n", dev->name);
			return;
		}
		qdisc->flags |= TCQ_F_CAN_BYPASS;
	}
	dev_queue->qdisc_sleeping = qdisc;
}

// Nothing configured: an mq root over one child per queue when there are several queues to
// fill, else a default discipline on each queue with queue 0's as the root.
void attach_default_qdiscs(net_device *dev)
{
	if (dev->num_tx_queues > 1 && dev->tx_queue_len) {
		Qdisc *mq = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 0), &mq_qdisc_ops, TC_H_ROOT);
		if (mq) {
			mq->ops->attach(mq);
			dev->qdisc = mq;
			return;
		}
	}
	for_each_tx_queue(dev, [dev](netdev_queue *txq) { attach_one_default_qdisc(dev, txq); });
	dev->qdisc = netdev_get_tx_queue(dev, 0)->qdisc_sleeping;
	if (!(dev->qdisc->flags & TCQ_F_BUILTIN))
		__atomic_add_fetch(&dev->qdisc->refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

// Makes the configured discipline the active one; true when it is a queue to watch.
bool transition_one_qdisc(netdev_queue *dev_queue)
{
	Qdisc *new_qdisc = dev_queue->qdisc_sleeping;
	if (!(new_qdisc->flags & TCQ_F_BUILTIN))
		clear_bit(__QDISC_STATE_DEACTIVATED, &new_qdisc->state);
	rcu_assign_pointer(dev_queue->qdisc, new_qdisc);
	if (new_qdisc != &noqueue_qdisc) {
		dev_queue->trans_start = 0;
		return true;
	}
	return false;
}

void dev_deactivate_queue(netdev_queue *dev_queue)
{
	Qdisc *qdisc = dev_queue->qdisc;
	if (!qdisc)
		return;
	spin_lock_bh(qdisc_lock(qdisc));
	if (!(qdisc->flags & TCQ_F_BUILTIN))
		set_bit(__QDISC_STATE_DEACTIVATED, &qdisc->state);
	rcu_assign_pointer(dev_queue->qdisc, &noop_qdisc);
	qdisc_reset(qdisc);
	spin_unlock_bh(qdisc_lock(qdisc));
}

bool some_qdisc_is_busy(net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		Qdisc *q = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		spin_lock_bh(qdisc_lock(q));
		bool busy = q->state & ((1UL << __QDISC_STATE_RUNNING) | (1UL << __QDISC_STATE_SCHED));
		spin_unlock_bh(qdisc_lock(q));
		if (busy)
			return true;
	}
	return false;
}

void shutdown_scheduler_queue(netdev_queue *dev_queue)
{
	Qdisc *qdisc = dev_queue->qdisc_sleeping;
	if (qdisc) {
		rcu_assign_pointer(dev_queue->qdisc, &noop_qdisc);
		dev_queue->qdisc_sleeping = &noop_qdisc;
		qdisc_destroy(qdisc);
	}
}

// The device's transmit locks, taken all at once so that no transmission starts.
void netif_tx_lock(net_device *dev)
{
	spin_lock(&dev->tx_global_lock);
	int cpu = smp_processor_id();
	for_each_tx_queue(dev, [cpu](netdev_queue *txq) {
		spin_lock(&txq->_xmit_lock);
		txq->xmit_lock_owner = cpu;
		set_bit(__QUEUE_STATE_FROZEN, &txq->state);
		txq->xmit_lock_owner = -1;
		spin_unlock(&txq->_xmit_lock);
	});
}

void netif_tx_unlock(net_device *dev)
{
	for_each_tx_queue(dev, [](netdev_queue *txq) {
		clear_bit(__QUEUE_STATE_FROZEN, &txq->state);
		if (!test_bit(__QUEUE_STATE_XOFF, &txq->state))
			__netif_schedule(txq->qdisc);
	});
	spin_unlock(&dev->tx_global_lock);
}

void dev_watchdog_down(net_device *dev)
{
	local_bh_disable();
	netif_tx_lock(dev);
	if (del_timer(&dev->watchdog_timer))
		dev_put(dev);
	netif_tx_unlock(dev);
	local_bh_enable();
}

// Each built-in discipline is its own queue's discipline, so that the root lock of one found
// on a device (a get or a notice about it) is its own.
netdev_queue noop_netdev_queue = {.qdisc = &noop_qdisc, .qdisc_sleeping = &noop_qdisc};
netdev_queue noqueue_netdev_queue = {.qdisc = &noqueue_qdisc, .qdisc_sleeping = &noqueue_qdisc};
bool watchdog_warned;
} // namespace

extern "C" {
int noop_enqueue(sk_buff *skb, Qdisc *)
{
	kfree_skb(skb);
	return NET_XMIT_CN;
}

sk_buff *noop_dequeue(Qdisc *) { return nullptr; }

const Qdisc_ops noop_qdisc_ops = {
	.id = "noop",
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

const Qdisc_ops noqueue_qdisc_ops = {
	.id = "noqueue",
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

Qdisc noop_qdisc = {
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noop_qdisc_ops,
	.list = {&noop_qdisc.list, &noop_qdisc.list},
	.dev_queue = &noop_netdev_queue,
	.q = {(sk_buff *)&noop_qdisc.q, (sk_buff *)&noop_qdisc.q, 0, __SPIN_LOCK_UNLOCKED(noop_qdisc.q.lock)},
};
EXPORT_SYMBOL(noop_qdisc);

// No enqueue: the transmit path calls the driver directly.
Qdisc noqueue_qdisc = {
	.enqueue = nullptr,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noqueue_qdisc_ops,
	.list = {&noqueue_qdisc.list, &noqueue_qdisc.list},
	.dev_queue = &noqueue_netdev_queue,
	.q = {(sk_buff *)&noqueue_qdisc.q, (sk_buff *)&noqueue_qdisc.q, 0,
	      __SPIN_LOCK_UNLOCKED(noqueue_qdisc.q.lock)},
};

int pfifo_fast_enqueue(sk_buff *skb, Qdisc *q)
{
	if (q->q.qlen < qdisc_dev(q)->tx_queue_len) {
		int band = prio2band[skb->priority & TC_PRIO_MAX];
		pfifo_fast_priv *priv = fast_priv(q);
		priv->bitmap |= 1U << band;
		q->q.qlen++;
		__skb_queue_tail(&priv->q[band], skb);
		q->qstats.backlog += qdisc_pkt_len(skb);
		q->bstats.bytes += qdisc_pkt_len(skb);
		q->bstats.packets++;
		return NET_XMIT_SUCCESS;
	}
	kfree_skb(skb);
	q->qstats.drops++;
	return NET_XMIT_DROP;
}

sk_buff *pfifo_fast_dequeue(Qdisc *q)
{
	pfifo_fast_priv *priv = fast_priv(q);
	int band = bitmap2band[priv->bitmap];
	if (band < 0)
		return nullptr;
	sk_buff_head *list = &priv->q[band];
	sk_buff *skb = __skb_dequeue(list);
	q->qstats.backlog -= qdisc_pkt_len(skb);
	q->q.qlen--;
	if (skb_queue_empty(list))
		priv->bitmap &= ~(1U << band);
	return skb;
}

sk_buff *pfifo_fast_peek(Qdisc *q)
{
	pfifo_fast_priv *priv = fast_priv(q);
	int band = bitmap2band[priv->bitmap];
	return band < 0 ? nullptr : skb_peek(&priv->q[band]);
}

const Qdisc_ops pfifo_fast_ops = {
	.next = nullptr,
	.cl_ops = nullptr,
	.id = "pfifo_fast",
	.priv_size = sizeof(pfifo_fast_priv),
	.enqueue = pfifo_fast_enqueue,
	.dequeue = pfifo_fast_dequeue,
	.peek = pfifo_fast_peek,
	.drop = nullptr,
	.init = pfifo_fast_init,
	.reset = pfifo_fast_reset,
	.destroy = nullptr,
	.change = nullptr,
	.attach = nullptr,
	.dump = pfifo_fast_dump,
	.dump_stats = nullptr,
	.owner = nullptr,
};

Qdisc *qdisc_alloc(netdev_queue *dev_queue, const Qdisc_ops *ops)
{
	size_t size = ((sizeof(Qdisc) + 31) & ~31UL) + (size_t)ops->priv_size + 31;
	void *p = kzalloc(size, GFP_KERNEL);
	if (!p)
		return (Qdisc *)ERR_PTR(-ENOBUFS);
	auto *sch = (Qdisc *)(((unsigned long)p + 31) & ~31UL);
	sch->padded = (int)((char *)sch - (char *)p);
	INIT_LIST_HEAD(&sch->list);
	skb_queue_head_init(&sch->q);
	sch->ops = ops;
	sch->enqueue = ops->enqueue;
	sch->dequeue = ops->dequeue;
	sch->dev_queue = dev_queue;
	dev_hold(qdisc_dev(sch));
	__atomic_store_n(&sch->refcnt.counter, 1, __ATOMIC_RELAXED);
	return sch;
}

Qdisc *qdisc_create_dflt(net_device *, netdev_queue *dev_queue, const Qdisc_ops *ops,
			 unsigned int parentid)
{
	Qdisc *sch = qdisc_alloc(dev_queue, ops);
	if (IS_ERR(sch))
		return nullptr;
	sch->parent = parentid;
	if (!ops->init || ops->init(sch, nullptr) == 0)
		return sch;
	qdisc_destroy(sch);
	return nullptr;
}
EXPORT_SYMBOL(qdisc_create_dflt);

void qdisc_reset(Qdisc *qdisc)
{
	if (qdisc->ops->reset)
		qdisc->ops->reset(qdisc);
	kfree_skb(qdisc->gso_skb);
	qdisc->gso_skb = nullptr;
	qdisc->q.qlen = 0;
}
EXPORT_SYMBOL(qdisc_reset);

void qdisc_destroy(Qdisc *qdisc)
{
	if ((qdisc->flags & TCQ_F_BUILTIN) ||
	    __atomic_sub_fetch(&qdisc->refcnt.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	qdisc_list_del(qdisc);
	qdisc_put_stab(qdisc->stab);
	gen_kill_estimator(&qdisc->bstats, &qdisc->rate_est);
	const Qdisc_ops *ops = qdisc->ops;
	if (ops->reset)
		ops->reset(qdisc);
	if (ops->destroy)
		ops->destroy(qdisc);
	module_put(ops->owner);
	dev_put(qdisc_dev(qdisc));
	kfree_skb(qdisc->gso_skb);
	kfree((char *)qdisc - qdisc->padded);
}
EXPORT_SYMBOL(qdisc_destroy);

Qdisc *dev_graft_qdisc(netdev_queue *dev_queue, Qdisc *qdisc)
{
	Qdisc *oqdisc = dev_queue->qdisc_sleeping;
	spinlock_t *root_lock = qdisc_lock(oqdisc);
	spin_lock_bh(root_lock);
	if (oqdisc && __atomic_load_n(&oqdisc->refcnt.counter, __ATOMIC_RELAXED) <= 1)
		qdisc_reset(oqdisc);
	dev_queue->qdisc_sleeping = qdisc ? qdisc : &noop_qdisc;
	rcu_assign_pointer(dev_queue->qdisc, &noop_qdisc);
	spin_unlock_bh(root_lock);
	return oqdisc;
}

void dev_init_scheduler(net_device *dev)
{
	dev->qdisc = &noop_qdisc;
	for_each_tx_queue(dev, [dev](netdev_queue *txq) {
		dev_init_scheduler_queue(dev, txq, &noop_qdisc);
	});
	dev_init_scheduler_queue(dev, &dev->rx_queue, &noop_qdisc);
	setup_timer(&dev->watchdog_timer, dev_watchdog, (unsigned long)dev);
}

void dev_activate(net_device *dev)
{
	if (dev->qdisc == &noop_qdisc)
		attach_default_qdiscs(dev);
	if (!netif_carrier_ok(dev))
		return;
	bool need_watchdog = false;
	for_each_tx_queue(dev, [&need_watchdog](netdev_queue *txq) {
		need_watchdog |= transition_one_qdisc(txq);
	});
	if (dev->rx_queue.qdisc_sleeping)
		transition_one_qdisc(&dev->rx_queue);
	if (need_watchdog) {
		dev->trans_start = jiffies;
		__netdev_watchdog_up(dev);
	}
}

void dev_deactivate(net_device *dev)
{
	for_each_tx_queue(dev, [](netdev_queue *txq) { dev_deactivate_queue(txq); });
	dev_deactivate_queue(&dev->rx_queue);
	dev_watchdog_down(dev);
	// Lockless transmitters that saw the old discipline are out after a grace period.
	synchronize_sched();
	while (some_qdisc_is_busy(dev))
		yield();
}

void dev_shutdown(net_device *dev)
{
	for_each_tx_queue(dev, [](netdev_queue *txq) { shutdown_scheduler_queue(txq); });
	shutdown_scheduler_queue(&dev->rx_queue);
	qdisc_destroy(dev->qdisc);
	dev->qdisc = &noop_qdisc;
	WARN_ON(dev->watchdog_timer.entry.next != nullptr);
}

void __netdev_watchdog_up(net_device *dev)
{
	if (!dev->netdev_ops->ndo_tx_timeout)
		return;
	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = 5 * HZ;
	if (!mod_timer(&dev->watchdog_timer, round_jiffies(jiffies + (unsigned long)dev->watchdog_timeo)))
		dev_hold(dev);
}

void dev_watchdog(unsigned long arg)
{
	auto *dev = (net_device *)arg;
	netif_tx_lock(dev);
	bool some_active = false;
	for_each_tx_queue(dev, [&some_active](netdev_queue *txq) {
		some_active |= txq->qdisc != &noop_qdisc;
	});
	if (some_active && netif_device_present(dev) && netif_running(dev) &&
	    netif_carrier_ok(dev)) {
		for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
			netdev_queue *txq = netdev_get_tx_queue(dev, i);
			unsigned long trans_start = txq->trans_start ? txq->trans_start : dev->trans_start;
			if (test_bit(__QUEUE_STATE_XOFF, &txq->state) &&
			    time_after(jiffies, trans_start + (unsigned long)dev->watchdog_timeo)) {
				if (!watchdog_warned) {
					watchdog_warned = true;
					WARN(1, KERN_INFO "NETDEV WATCHDOG: %s (%s): transmit queue %u timed out\n",
					     dev->name,
					     dev->dev.parent ? dev_driver_string(dev->dev.parent) : "",
					     i);
				}
				dev->netdev_ops->ndo_tx_timeout(dev);
				break;
			}
		}
		if (!mod_timer(&dev->watchdog_timer,
			       round_jiffies(jiffies + (unsigned long)dev->watchdog_timeo)))
			dev_hold(dev);
	}
	netif_tx_unlock(dev);
	dev_put(dev);
}

int sch_direct_xmit(sk_buff *skb, Qdisc *q, net_device *dev, netdev_queue *txq,
		    spinlock_t *root_lock)
{
	spin_unlock(root_lock);
	bool lockless = dev->features & NETIF_F_LLTX;
	if (!lockless) {
		spin_lock(&txq->_xmit_lock);
		txq->xmit_lock_owner = smp_processor_id();
	}
	int rc = queue_blocked(txq) ? NETDEV_TX_BUSY : dev_hard_start_xmit(skb, dev, txq);
	if (!lockless) {
		txq->xmit_lock_owner = -1;
		spin_unlock(&txq->_xmit_lock);
	}
	spin_lock(root_lock);
	int ret;
	if (rc == NETDEV_TX_OK) {
		ret = (int)qdisc_qlen(q);
	} else if (rc == NETDEV_TX_LOCKED) {
		if (txq->xmit_lock_owner == smp_processor_id()) {
			kfree_skb(skb);
			if (net_ratelimit())
				printk(KERN_WARNING "Dead loop on netdevice %s, fix it urgently!\n",
				       dev->name);
			return (int)qdisc_qlen(q);
		}
		netdev_count_cpu_collision();
		ret = dev_requeue_skb(skb, q);
	} else {
		if (rc != NETDEV_TX_BUSY && net_ratelimit())
			printk(KERN_WARNING "BUG %s code %d qlen %d\n", dev->name, rc, qdisc_qlen(q));
		ret = dev_requeue_skb(skb, q);
	}
	if (ret && queue_blocked(txq))
		ret = 0;
	return ret;
}

void __qdisc_run(Qdisc *q)
{
	unsigned long start_time = jiffies;
	while (qdisc_restart(q)) {
		// No quota: a jiffy, or someone waiting for the processor, ends the turn.
		if (need_resched() || jiffies != start_time) {
			__netif_schedule(q);
			break;
		}
	}
	clear_bit(__QDISC_STATE_RUNNING, &q->state);
}

void netif_carrier_on(net_device *dev)
{
	if (!test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	linkwatch_fire_event(dev);
	if (netif_running(dev))
		__netdev_watchdog_up(dev);
}
EXPORT_SYMBOL(netif_carrier_on);

void netif_carrier_off(net_device *dev)
{
	if (test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	linkwatch_fire_event(dev);
}
EXPORT_SYMBOL(netif_carrier_off);

void netif_notify_peers(net_device *dev)
{
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_NOTIFY_PEERS, dev);
	rtnl_unlock();
}

unsigned long dev_trans_start(net_device *dev)
{
	unsigned long res = dev->trans_start;
	for_each_tx_queue(dev, [&res](netdev_queue *txq) {
		unsigned long val = txq->trans_start;
		if (val && time_after(val, res))
			res = val;
	});
	dev->trans_start = res;
	return res;
}

void netdev_for_each_tx_queue(net_device *dev,
			      void (*f)(net_device *dev, netdev_queue *txq, void *arg), void *arg)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		f(dev, netdev_get_tx_queue(dev, i), arg);
}
}
