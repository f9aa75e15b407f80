// The test discipline "tctest": classes 1 and 2, each with a pfifo leaf, and one filter chain
// on the discipline. A packet goes to the class the filters name (class 1 when none does) and
// is counted there; the classes are dequeued in turn. It takes no options: enough for the
// class and filter messages and the control-group classifier.
#include <quorv/errno.h>
#include <quorv/gen_stats.h>
#include <quorv/module.h>
#include <quorv/netdevice.h>
#include <quorv/pkt_sched.h>
#include <quorv/sch_generic.h>
#include <quorv/skbuff.h>

namespace {

// Packets enter through tctest_enqueue, which gets a leaf index from tctest_classify, hands the
// packet to that leaf and counts it for the class and the discipline; tctest_dequeue takes packets
// out again. Class handles run from 1 to NCLASSES while the arrays start at 0, so the class
// operations index with cl - 1. sch->q.qlen has to match what the leaves hold, so enqueue,
// dequeue, reset and graft all adjust it.
constexpr unsigned int NCLASSES = 2;

// tctest_init fills only leaf, so the other fields must arrive zeroed. After init no leaf entry is
// null, since noop_qdisc takes an empty place; enqueue and dequeue rely on that.
struct tctest_sched {
	Qdisc *leaf[NCLASSES];
	gnet_stats_basic_packed bstats[NCLASSES];
	tcf_proto *filters;
	unsigned int next;
};

tctest_sched *priv(Qdisc *sch) { return (tctest_sched *)qdisc_priv(sch); }

// The class index the filters choose, or -1 to drop.
int tctest_classify(sk_buff *skb, Qdisc *sch)
{
	tcf_result res = {};
	int verdict = tc_classify(skb, priv(sch)->filters, &res);
	if (verdict == TC_ACT_SHOT)
		return -1;
	// Without a match the verdict is negative and index 0 is used. A match on classid 0x10002 has
	// minor 2 and gives index 1; any other minor gives index 0.
	if (verdict >= 0 && TC_H_MIN(res.classid) == 2)
		return 1;
	return 0;
}

int tctest_enqueue(sk_buff *skb, Qdisc *sch)
{
	int i = tctest_classify(skb, sch);
	if (i < 0) {
		sch->qstats.drops++;
		kfree_skb(skb);
		return NET_XMIT_DROP;
	}
	tctest_sched *q = priv(sch);
	// The length is read before the leaf's enqueue, because the leaf then owns the packet and may
	// have freed it.
	unsigned int len = qdisc_pkt_len(skb);
	int ret = q->leaf[i]->enqueue(skb, q->leaf[i]) & 0xffff;
	if (ret != NET_XMIT_SUCCESS) {
		sch->qstats.drops++;
		return ret;
	}
	q->bstats[i].bytes += len;
	q->bstats[i].packets++;
	sch->bstats.bytes += len;
	sch->bstats.packets++;
	sch->q.qlen++;
	return NET_XMIT_SUCCESS;
}

sk_buff *tctest_dequeue(Qdisc *sch)
{
	tctest_sched *q = priv(sch);
	for (unsigned int n = 0; n < NCLASSES; n++) {
		Qdisc *leaf = q->leaf[(q->next + n) % NCLASSES];
		sk_buff *skb = leaf->dequeue(leaf);
		if (skb) {
			// The next search starts after the class just served: with next 1 and a packet found
			// at n 0, next becomes (1 + 0 + 1) % 2 = 0.
			q->next = (q->next + n + 1) % NCLASSES;
			sch->q.qlen--;
			return skb;
		}
	}
	return nullptr;
}

sk_buff *tctest_peek(Qdisc *sch)
{
	for (Qdisc *leaf : priv(sch)->leaf) {
		sk_buff *skb = leaf->ops->peek(leaf);
		if (skb)
			return skb;
	}
	return nullptr;
}

int tctest_init(Qdisc *sch, nlattr *opt)
{
	if (opt)
		return -EINVAL;
	tctest_sched *q = priv(sch);
	for (unsigned int i = 0; i < NCLASSES; i++) {
		q->leaf[i] = qdisc_create_dflt(qdisc_dev(sch), sch->dev_queue, &pfifo_qdisc_ops,
					       TC_H_MAKE(sch->handle, i + 1));
		if (!q->leaf[i])
			q->leaf[i] = &noop_qdisc;
	}
	return 0;
}

void tctest_reset(Qdisc *sch)
{
	for (Qdisc *leaf : priv(sch)->leaf)
		qdisc_reset(leaf);
	sch->q.qlen = 0;
}

void tctest_destroy(Qdisc *sch)
{
	tctest_sched *q = priv(sch);
	tcf_destroy_chain(&q->filters);
	for (Qdisc *leaf : q->leaf)
		qdisc_destroy(leaf);
}

unsigned long tctest_get(Qdisc *, u32 classid)
{
	// Handle 0 means no such class, so it can't be a valid handle: classid 0x10002 gives 2,
	// classid 0x10003 gives 0.
	u32 minor = TC_H_MIN(classid);
	return minor >= 1 && minor <= NCLASSES ? minor : 0;
}

void tctest_put(Qdisc *, unsigned long) {}

int tctest_graft(Qdisc *sch, unsigned long cl, Qdisc *child, Qdisc **old)
{
	if (!child)
		child = &noop_qdisc;
	spinlock_t *root_lock = qdisc_root_sleeping_lock(sch);
	spin_lock_bh(root_lock);
	*old = priv(sch)->leaf[cl - 1];
	priv(sch)->leaf[cl - 1] = child;
	// The old leaf's packets are taken off its ancestors' counts before the reset clears its own
	// count, which is the amount to subtract.
	qdisc_tree_decrease_qlen(*old, (*old)->q.qlen);
	qdisc_reset(*old);
	spin_unlock_bh(root_lock);
	return 0;
}

Qdisc *tctest_leaf(Qdisc *sch, unsigned long cl) { return priv(sch)->leaf[cl - 1]; }

void tctest_walk(Qdisc *sch, qdisc_walker *w)
{
	// Skipped classes are counted too, so a walk can resume: with skip 1, class 1 is only counted
	// and class 2 goes to fn.
	for (unsigned long cl = 1; cl <= NCLASSES && !w->stop; cl++) {
		if (w->count < w->skip) {
			w->count++;
			continue;
		}
		if (w->fn(sch, cl, w) < 0) {
			w->stop = 1;
			break;
		}
		w->count++;
	}
}

// Only the discipline itself (cl 0) has a filter chain; a class gets none.
tcf_proto **tctest_chain(Qdisc *sch, unsigned long cl) { return cl ? nullptr : &priv(sch)->filters; }

unsigned long tctest_bind(Qdisc *sch, unsigned long, u32 classid) { return tctest_get(sch, classid); }

void tctest_unbind(Qdisc *, unsigned long) {}

int tctest_dump_class(Qdisc *sch, unsigned long cl, sk_buff *, tcmsg *tcm)
{
	tcm->tcm_parent = TC_H_ROOT;
	tcm->tcm_handle = TC_H_MAKE(sch->handle, cl);
	tcm->tcm_info = priv(sch)->leaf[cl - 1]->handle;
	return 0;
}

int tctest_dump_class_stats(Qdisc *sch, unsigned long cl, gnet_dump *d)
{
	Qdisc *leaf = priv(sch)->leaf[cl - 1];
	leaf->qstats.qlen = leaf->q.qlen;
	if (gnet_stats_copy_basic(d, &priv(sch)->bstats[cl - 1]) < 0 || gnet_stats_copy_queue(d, &leaf->qstats) < 0)
		return -1;
	return 0;
}

const Qdisc_class_ops tctest_class_ops = {
	.graft = tctest_graft,
	.leaf = tctest_leaf,
	.get = tctest_get,
	.put = tctest_put,
	.walk = tctest_walk,
	.tcf_chain = tctest_chain,
	.bind_tcf = tctest_bind,
	.unbind_tcf = tctest_unbind,
	.dump = tctest_dump_class,
	.dump_stats = tctest_dump_class_stats,
};

Qdisc_ops tctest_qdisc_ops = {
	.cl_ops = &tctest_class_ops,
	.id = "tctest",
	.priv_size = sizeof(tctest_sched),
	.enqueue = tctest_enqueue,
	.dequeue = tctest_dequeue,
	.peek = tctest_peek,
	.init = tctest_init,
	.reset = tctest_reset,
	.destroy = tctest_destroy,
	.owner = THIS_MODULE,
};

int tctest_module_init(void) { return register_qdisc(&tctest_qdisc_ops); }
void tctest_module_exit(void) { unregister_qdisc(&tctest_qdisc_ops); }

}  // namespace

module_init(tctest_module_init);
module_exit(tctest_module_exit);
MODULE_LICENSE("GPL");
