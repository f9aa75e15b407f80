// The multi-queue root: one child discipline per transmit queue, its classes being the queues
// numbered from 1; its own counters are the children's sums, gathered when it is dumped.
#include <quorv/sch_generic.h>

#include <quorv/errno.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {
// Gives each transmit queue its own pfifo_fast child when a multi-queue root is created, and
// presents the queues as classes that can be listed, measured or given another child. mq_init
// builds the children in a private array; mq_attach later moves them onto the device's queues and
// frees the array. From then on the queues' qdisc_sleeping pointers are the record of the
// children, and the dump and class functions read those. A class number is a queue index plus one,
// converted back in mq_queue_get.
struct mq_sched {
	Qdisc **qdiscs;  // only between init and attach
};

mq_sched *mq_priv(Qdisc *sch) { return (mq_sched *)qdisc_priv(sch); }

// The queue a class names, or null.
netdev_queue *mq_queue_get(Qdisc *sch, unsigned long cl)
{
	net_device *dev = qdisc_dev(sch);
	// Class 0 wraps to the largest unsigned long, so the one bound check rejects it too. With 4
	// queues, classes 1 to 4 give indexes 0 to 3 and class 5 gives null.
	unsigned long ntx = cl - 1;
	if (ntx >= dev->num_tx_queues)
		return nullptr;
	return netdev_get_tx_queue(dev, (unsigned int)ntx);
}

void mq_destroy(Qdisc *sch)
{
	mq_sched *priv = mq_priv(sch);
	// The array is null once mq_attach or an earlier call here has run, so a repeated call does
	// nothing.
	if (!priv->qdiscs)
		return;
	net_device *dev = qdisc_dev(sch);
	// kcalloc zeroed the array, so after an mq_init that stopped halfway the first null entry ends
	// the loop.
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues && priv->qdiscs[ntx]; ntx++)
		qdisc_destroy(priv->qdiscs[ntx]);
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

int mq_init(Qdisc *sch, nlattr *)
{
	net_device *dev = qdisc_dev(sch);
	mq_sched *priv = mq_priv(sch);
	if (sch->parent != TC_H_ROOT || dev->num_tx_queues <= 1)
		return -EOPNOTSUPP;
	priv->qdiscs = (Qdisc **)kcalloc(dev->num_tx_queues, sizeof(Qdisc *), GFP_KERNEL);
	if (!priv->qdiscs)
		return -ENOMEM;
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		// The child's parent id joins this handle's major to the queue number plus one: under
		// 8001: the child of queue 0 hangs from 8001:1.
		Qdisc *child = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, ntx), &pfifo_fast_ops,
						 TC_H_MAKE(TC_H_MAJ(sch->handle), TC_H_MIN(ntx + 1)));
		if (!child) {
			mq_destroy(sch);
			return -ENOMEM;
		}
		child->flags |= TCQ_F_CAN_BYPASS;
		priv->qdiscs[ntx] = child;
	}
	sch->flags |= TCQ_F_MQROOT;
	return 0;
}

// Allocates nothing, because mq_init made the children beforehand. It reads the array without a
// null check, so it must follow a successful mq_init and run once.
void mq_attach(Qdisc *sch)
{
	net_device *dev = qdisc_dev(sch);
	mq_sched *priv = mq_priv(sch);
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		Qdisc *old = dev_graft_qdisc(netdev_get_tx_queue(dev, ntx), priv->qdiscs[ntx]);
		if (old)
			qdisc_destroy(old);
	}
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

int mq_dump(Qdisc *sch, sk_buff *)
{
	net_device *dev = qdisc_dev(sch);
	// Rebuilt from zero on each dump; adding to the last totals would count the children again.
	sch->q.qlen = 0;
	sch->bstats = {};
	sch->qstats = {};
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		Qdisc *q = netdev_get_tx_queue(dev, ntx)->qdisc_sleeping;
		// One child is locked at a time, so its counters agree with each other, but the sum is not
		// a snapshot of a single instant.
		spin_lock_bh(qdisc_lock(q));
		sch->q.qlen += q->q.qlen;
		sch->bstats.bytes += q->bstats.bytes;
		sch->bstats.packets += q->bstats.packets;
		sch->qstats.qlen += q->qstats.qlen;
		sch->qstats.backlog += q->qstats.backlog;
		sch->qstats.drops += q->qstats.drops;
		sch->qstats.requeues += q->qstats.requeues;
		sch->qstats.overlimits += q->qstats.overlimits;
		spin_unlock_bh(qdisc_lock(q));
	}
	return 0;
}

netdev_queue *mq_select_queue(Qdisc *sch, tcmsg *tcm)
{
	netdev_queue *dev_queue = mq_queue_get(sch, TC_H_MIN(tcm->tcm_parent));
	// A parent of 1:3 picks queue 2; a minor that names no queue falls back to queue 0.
	return dev_queue ? dev_queue : netdev_get_tx_queue(qdisc_dev(sch), 0);
}

int mq_graft(Qdisc *sch, unsigned long cl, Qdisc *child, Qdisc **old)
{
	netdev_queue *dev_queue = mq_queue_get(sch, cl);
	if (!dev_queue)
		return -EINVAL;
	net_device *dev = qdisc_dev(sch);
	// A running device is stopped around the swap and restarted after it. The displaced child goes
	// back through old and is not destroyed here, unlike in mq_attach.
	if (dev->flags & IFF_UP)
		dev_deactivate(dev);
	*old = dev_graft_qdisc(dev_queue, child);
	if (dev->flags & IFF_UP)
		dev_activate(dev);
	return 0;
}

Qdisc *mq_leaf(Qdisc *sch, unsigned long cl)
{
	netdev_queue *dev_queue = mq_queue_get(sch, cl);
	return dev_queue ? dev_queue->qdisc_sleeping : nullptr;
}

unsigned long mq_get(Qdisc *sch, u32 classid)
{
	// The class reference is just the queue number, with 0 for not found. Nothing is counted, so
	// mq_put has nothing to release.
	unsigned int ntx = TC_H_MIN(classid);
	return mq_queue_get(sch, ntx) ? ntx : 0;
}

void mq_put(Qdisc *, unsigned long) {}

int mq_dump_class(Qdisc *sch, unsigned long cl, sk_buff *, tcmsg *tcm)
{
	netdev_queue *dev_queue = mq_queue_get(sch, cl);
	tcm->tcm_parent = TC_H_ROOT;
	tcm->tcm_handle |= TC_H_MIN(cl);
	tcm->tcm_info = dev_queue ? dev_queue->qdisc_sleeping->handle : 0;
	return 0;
}

int mq_dump_class_stats(Qdisc *sch, unsigned long cl, gnet_dump *d)
{
	netdev_queue *dev_queue = mq_queue_get(sch, cl);
	if (!dev_queue)
		return -1;
	Qdisc *child = dev_queue->qdisc_sleeping;
	// The live length is kept in q.qlen, so it is copied into the statistics just before they are
	// reported.
	child->qstats.qlen = child->q.qlen;
	if (gnet_stats_copy_basic(d, &child->bstats) < 0 ||
	    gnet_stats_copy_queue(d, &child->qstats) < 0)
		return -1;
	return 0;
}

void mq_walk(Qdisc *sch, qdisc_walker *arg)
{
	if (arg->stop)
		return;
	net_device *dev = qdisc_dev(sch);
	// count starts at the skipped classes and rises only after a successful call. With skip at 2
	// the first class is 3, and if fn fails there count stays 2.
	arg->count = arg->skip;
	for (unsigned int ntx = (unsigned int)arg->skip; ntx < dev->num_tx_queues; ntx++) {
		if (arg->fn(sch, ntx + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

const Qdisc_class_ops mq_class_ops = {
	.select_queue = mq_select_queue,
	.graft = mq_graft,
	.leaf = mq_leaf,
	.get = mq_get,
	.put = mq_put,
	.walk = mq_walk,
	.dump = mq_dump_class,
	.dump_stats = mq_dump_class_stats,
};
} // namespace

extern "C" {
Qdisc_ops mq_qdisc_ops = {
	.cl_ops = &mq_class_ops,
	.id = "mq",
	.priv_size = sizeof(mq_sched),
	.init = mq_init,
	.destroy = mq_destroy,
	.attach = mq_attach,
	.dump = mq_dump,
};
}
