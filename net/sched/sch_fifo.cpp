// The plain FIFOs: pfifo bounded in packets, bfifo in bytes, and the helpers classful
// disciplines use to give their classes a FIFO child.
#include <quorv/export.h>
#include <quorv/sch_generic.h>

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/netdevice.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {
struct fifo_sched_data {
	u32 limit;
};

fifo_sched_data *fifo_priv(Qdisc *sch) { return (fifo_sched_data *)qdisc_priv(sch); }

int enqueue_tail(sk_buff *skb, Qdisc *sch)
{
	__skb_queue_tail(&sch->q, skb);
	sch->qstats.backlog += qdisc_pkt_len(skb);
	sch->bstats.bytes += qdisc_pkt_len(skb);
	sch->bstats.packets++;
	return NET_XMIT_SUCCESS;
}

// A refused packet: a parent that reshapes may still take it.
int reshape_fail(sk_buff *skb, Qdisc *sch)
{
	sch->qstats.drops++;
	if (sch->reshape_fail && sch->reshape_fail(skb, sch) == 0)
		return NET_XMIT_SUCCESS;
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

int pfifo_enqueue(sk_buff *skb, Qdisc *sch)
{
	if (sch->q.qlen < fifo_priv(sch)->limit)
		return enqueue_tail(skb, sch);
	return reshape_fail(skb, sch);
}

int bfifo_enqueue(sk_buff *skb, Qdisc *sch)
{
	// Summed wide: a backlog near the limit plus a packet must not wrap under it.
	if ((u64)sch->qstats.backlog + qdisc_pkt_len(skb) <= fifo_priv(sch)->limit)
		return enqueue_tail(skb, sch);
	return reshape_fail(skb, sch);
}

int fifo_init(Qdisc *sch, nlattr *opt)
{
	fifo_sched_data *q = fifo_priv(sch);
	if (opt) {
		if (nla_len(opt) < (int)sizeof(tc_fifo_qopt))
			return -EINVAL;
		tc_fifo_qopt ctl;
		memcpy(&ctl, nla_data(opt), sizeof(ctl));
		q->limit = ctl.limit;
		return 0;
	}
	net_device *dev = qdisc_dev(sch);
	u64 limit = dev->tx_queue_len ? dev->tx_queue_len : 1;
	if (sch->ops == &bfifo_qdisc_ops)
		limit *= (u64)dev->mtu + dev->hard_header_len;
	// A long queue of large frames saturates instead of wrapping to a tiny limit.
	q->limit = limit > 0xFFFFFFFFULL ? 0xFFFFFFFFU : (u32)limit;
	return 0;
}

int fifo_dump(Qdisc *sch, sk_buff *skb)
{
	tc_fifo_qopt opt = {fifo_priv(sch)->limit};
	if (nla_put(skb, TCA_OPTIONS, sizeof(opt), &opt))
		return -1;
	return (int)skb->len;
}
} // namespace

extern "C" {
sk_buff *qdisc_dequeue_head(Qdisc *sch)
{
	sk_buff *skb = __skb_dequeue(&sch->q);
	if (skb)
		sch->qstats.backlog -= qdisc_pkt_len(skb);
	return skb;
}

sk_buff *qdisc_peek_head(Qdisc *sch) { return skb_peek(&sch->q); }

unsigned int qdisc_queue_drop(Qdisc *sch)
{
	sk_buff *skb = __skb_dequeue_tail(&sch->q);
	if (!skb)
		return 0;
	unsigned int len = qdisc_pkt_len(skb);
	sch->qstats.backlog -= len;
	kfree_skb(skb);
	return len;
}

void qdisc_reset_queue(Qdisc *sch)
{
	__skb_queue_purge(&sch->q);
	sch->qstats.backlog = 0;
}

Qdisc_ops pfifo_qdisc_ops = {
	.id = "pfifo",
	.priv_size = sizeof(fifo_sched_data),
	.enqueue = pfifo_enqueue,
	.dequeue = qdisc_dequeue_head,
	.peek = qdisc_peek_head,
	.drop = qdisc_queue_drop,
	.init = fifo_init,
	.reset = qdisc_reset_queue,
	.change = fifo_init,
	.dump = fifo_dump,
};
EXPORT_SYMBOL(pfifo_qdisc_ops);

Qdisc_ops bfifo_qdisc_ops = {
	.id = "bfifo",
	.priv_size = sizeof(fifo_sched_data),
	.enqueue = bfifo_enqueue,
	.dequeue = qdisc_dequeue_head,
	.peek = qdisc_peek_head,
	.drop = qdisc_queue_drop,
	.init = fifo_init,
	.reset = qdisc_reset_queue,
	.change = fifo_init,
	.dump = fifo_dump,
};

int fifo_set_limit(Qdisc *q, unsigned int limit)
{
	// Only pfifo and bfifo take a limit this way; pfifo_fast shares the prefix but has no
	// change operation to take it with.
	if (strncmp(q->ops->id + 1, "fifo", 4) != 0 || !q->ops->change)
		return 0;
	auto *nla = (nlattr *)kmalloc(nla_attr_size(sizeof(tc_fifo_qopt)), GFP_KERNEL);
	if (!nla)
		return -ENOMEM;
	nla->nla_type = RTM_NEWQDISC;
	nla->nla_len = (u16)nla_attr_size(sizeof(tc_fifo_qopt));
	tc_fifo_qopt opt = {limit};
	memcpy(nla_data(nla), &opt, sizeof(opt));
	int ret = q->ops->change(q, nla);
	kfree(nla);
	return ret;
}

Qdisc *fifo_create_dflt(Qdisc *sch, const Qdisc_ops *ops, unsigned int limit)
{
	Qdisc *q = qdisc_create_dflt(qdisc_dev(sch), sch->dev_queue, ops, TC_H_MAKE(sch->handle, 1));
	if (!q)
		return (Qdisc *)ERR_PTR(-ENOMEM);
	int err = fifo_set_limit(q, limit);
	if (err < 0) {
		qdisc_destroy(q);
		return (Qdisc *)ERR_PTR(err);
	}
	return q;
}
}
