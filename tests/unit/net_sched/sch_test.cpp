// The FIFOs' limits in packets and bytes, the multi-queue root's child per queue and its
// classes, and the blackhole.
#include "sched_world.h"

#include <cstring>

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/nlattr.h>
#include <quorv/slab.h>

using sched_world::packet_of;

namespace {
class SchedTest : public SchedWorld {
protected:
	// A FIFO on the first queue of dev, made with the default options.
	static Qdisc *fifo(net_device *dev, const Qdisc_ops *ops)
	{
		Qdisc *q = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 0), ops, TC_H_ROOT);
		EXPECT_NE(q, nullptr);
		return q;
	}
	static u32 limit_of(Qdisc *q) { return *(u32 *)qdisc_priv(q); }
	// Packet lengths offered in turn, and what each got back.
	static std::vector<int> offer(Qdisc *q, net_device *dev, const std::vector<unsigned int> &lens)
	{
		std::vector<int> results;
		for (unsigned int len : lens)
			results.push_back(qdisc_enqueue_root(packet_of(dev, len), q));
		return results;
	}
};

// Without options the limit comes from the device: tx_queue_len packets (1 when it is 0), or
// as many frames of MTU plus header in bytes; a long queue of jumbo frames saturates.
TEST_F(SchedTest, FifoDefaultLimitsComeFromTheDevice)
{
	const struct {
		unsigned long tx_queue_len;
		unsigned int mtu;
		u32 pfifo, bfifo;
	} cases[] = {
		{10, 1500, 10, 10 * 1514},
		{0, 1500, 1, 1514},
		{1000, 9000, 1000, 1000 * 9014},
		{0x10000000UL, 9000, 0x10000000U, 0xFFFFFFFFU},
	};
	net_device *dev = alloc_netdev(0, "fifo%d", sched_world::queued_setup);
	for (const auto &c : cases) {
		dev->tx_queue_len = c.tx_queue_len;
		dev->mtu = c.mtu;
		Qdisc *p = fifo(dev, &pfifo_qdisc_ops), *b = fifo(dev, &bfifo_qdisc_ops);
		EXPECT_EQ(limit_of(p), c.pfifo) << c.tx_queue_len;
		EXPECT_EQ(limit_of(b), c.bfifo) << c.tx_queue_len;
		qdisc_destroy(p);
		qdisc_destroy(b);
	}
	free_netdev(dev);
}

// pfifo counts packets whatever their size; bfifo takes a packet that fills it exactly and
// refuses one byte more; refused packets are dropped and counted, unless a parent that
// reshapes takes them.
TEST_F(SchedTest, FifosHoldUpToTheirLimitInPacketsOrBytes)
{
	net_device *dev = alloc_netdev(0, "fifo%d", sched_world::queued_setup);
	const struct {
		const Qdisc_ops *ops;
		u32 limit;
		std::vector<unsigned int> lens;
		std::vector<int> results;
	} cases[] = {
		{&pfifo_qdisc_ops, 3, {1000, 1, 1000, 1}, {0, 0, 0, NET_XMIT_DROP}},
		{&pfifo_qdisc_ops, 0, {1}, {NET_XMIT_DROP}},
		{&bfifo_qdisc_ops, 300, {100, 150, 50, 1}, {0, 0, 0, NET_XMIT_DROP}},
		{&bfifo_qdisc_ops, 300, {100, 201, 200}, {0, NET_XMIT_DROP, 0}},
		{&bfifo_qdisc_ops, 0xFFFFFFFFU, {100, 100}, {0, 0}},
	};
	for (const auto &c : cases) {
		Qdisc *q = fifo(dev, c.ops);
		ASSERT_EQ(fifo_set_limit(q, c.limit), 0);
		EXPECT_EQ(limit_of(q), c.limit);
		EXPECT_EQ(offer(q, dev, c.lens), c.results) << c.ops->id << " " << c.limit;
		unsigned int drops = 0, kept = 0, bytes = 0;
		for (size_t i = 0; i < c.lens.size(); i++) {
			if (c.results[i] == NET_XMIT_DROP) {
				drops++;
			} else {
				kept++;
				bytes += c.lens[i];
			}
		}
		EXPECT_EQ(q->qstats.drops, drops);
		EXPECT_EQ(qdisc_qlen(q), kept);
		EXPECT_EQ(q->qstats.backlog, bytes);
		EXPECT_EQ(q->bstats.packets, kept);
		// Served in arrival order; the drop operation takes the tail.
		if (kept >= 2) {
			EXPECT_EQ(q->ops->drop(q), c.lens[c.lens.size() - 1 - (c.results.back() != 0)]);
			sk_buff *head = q->ops->peek(q);
			EXPECT_EQ(q->dequeue(q), head);
			EXPECT_EQ(head->len, c.lens[0]);
			kfree_skb(head);
		}
		qdisc_reset(q);
		EXPECT_EQ(q->qstats.backlog, 0u);
		EXPECT_EQ(q->dequeue(q), nullptr);
		EXPECT_EQ(q->ops->drop(q), 0u);
		qdisc_destroy(q);
	}

	// A parent that reshapes takes what the full FIFO refuses.
	static std::vector<sk_buff *> reshaped;
	Qdisc *q = fifo(dev, &pfifo_qdisc_ops);
	ASSERT_EQ(fifo_set_limit(q, 1), 0);
	q->reshape_fail = [](sk_buff *skb, Qdisc *) {
		reshaped.push_back(skb);
		return 0;
	};
	EXPECT_EQ(offer(q, dev, {10, 20}), (std::vector<int>{0, 0}));
	ASSERT_EQ(reshaped.size(), 1u);
	EXPECT_EQ(reshaped[0]->len, 20u);
	EXPECT_EQ(q->qstats.drops, 1u);
	kfree_skb(reshaped[0]);
	reshaped.clear();
	qdisc_destroy(q);
	free_netdev(dev);
}

// Options shorter than the limit are refused; the dump gives the limit back; only the FIFOs
// take a limit from fifo_set_limit, and a FIFO child gets the parent's major number.
TEST_F(SchedTest, FifoOptionsDumpsAndChildren)
{
	net_device *dev = alloc_netdev(0, "fifo%d", sched_world::queued_setup);
	Qdisc *q = fifo(dev, &bfifo_qdisc_ops);
	alignas(4) unsigned char buf[8] = {};
	auto *nla = (nlattr *)buf;
	nla->nla_len = NLA_HDRLEN + 3;
	EXPECT_EQ(q->ops->change(q, nla), -EINVAL);
	nla->nla_len = NLA_HDRLEN + 4;
	u32 limit = 4242;
	memcpy(buf + NLA_HDRLEN, &limit, 4);
	EXPECT_EQ(q->ops->change(q, nla), 0);
	EXPECT_EQ(limit_of(q), 4242u);

	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	EXPECT_EQ(q->ops->dump(q, skb), (int)nla_total_size(4));
	u32 dumped;
	memcpy(&dumped, skb->data + NLA_HDRLEN, 4);
	EXPECT_EQ(dumped, 4242u);
	EXPECT_EQ(((nlattr *)skb->data)->nla_type, TCA_OPTIONS);
	kfree_skb(skb);
	skb = alloc_skb(64, GFP_KERNEL);
	skb_put(skb, skb_tailroom(skb) - 7);  // one byte short of the attribute
	EXPECT_EQ(q->ops->dump(q, skb), -1);
	kfree_skb(skb);

	Qdisc *fast = fifo(dev, &pfifo_fast_ops);
	EXPECT_EQ(fifo_set_limit(fast, 1), 0);
	qdisc_destroy(fast);

	q->handle = 0x50000;
	Qdisc *child = fifo_create_dflt(q, &pfifo_qdisc_ops, 7);
	ASSERT_FALSE(IS_ERR(child));
	EXPECT_EQ(child->parent, 0x50001u);
	EXPECT_EQ(limit_of(child), 7u);
	qdisc_destroy(child);
	qdisc_destroy(q);
	free_netdev(dev);
}

// A device of several queues gets an mq root over one pfifo_fast child per queue, each with
// its queue's class as parent; packets land on their queue's child and the root's counters
// are the children's sums. Without tx_queue_len every queue gets noqueue and no mq.
TEST_F(SchedTest, MultiQueueDevicesGetAChildPerQueue)
{
	net_device *dev = make(4);
	ASSERT_NE(dev, nullptr);
	open(dev);
	ASSERT_NE(dev->qdisc, nullptr);
	EXPECT_EQ(dev->qdisc->ops, &mq_qdisc_ops);
	EXPECT_TRUE(dev->qdisc->flags & TCQ_F_MQROOT);
	for (unsigned int i = 0; i < 4; i++) {
		netdev_queue *txq = netdev_get_tx_queue(dev, i);
		EXPECT_EQ(txq->qdisc, txq->qdisc_sleeping);
		EXPECT_EQ(txq->qdisc->ops, &pfifo_fast_ops);
		EXPECT_EQ(txq->qdisc->parent, TC_H_MAKE(dev->qdisc->handle, i + 1));
		EXPECT_TRUE(txq->qdisc->flags & TCQ_F_CAN_BYPASS);
		EXPECT_EQ(txq->qdisc->dev_queue, txq);
	}

	// Stopped queues keep what they are given.
	for (unsigned int i = 0; i < 4; i++)
		set_bit(__QUEUE_STATE_XOFF, &netdev_get_tx_queue(dev, i)->state);
	for (u32 prio : {0u, 1u, 1u, 3u, 3u, 3u})
		EXPECT_EQ(dev_queue_xmit(packet_of(dev, 100, prio)), NET_XMIT_SUCCESS);
	while (local_softirq_pending())
		do_softirq();
	EXPECT_EQ(sched_world::sent, 0);
	const unsigned int expected[] = {1, 2, 0, 3};
	for (unsigned int i = 0; i < 4; i++)
		EXPECT_EQ(netdev_get_tx_queue(dev, i)->qdisc_sleeping->bstats.packets, expected[i]);
	Qdisc *root = dev->qdisc;
	EXPECT_EQ(root->ops->dump(root, nullptr), 0);
	EXPECT_EQ(root->bstats.packets, 6u);
	EXPECT_EQ(root->bstats.bytes, 600u);
	EXPECT_EQ(root->q.qlen, 6u);

	// Classes are the queues, numbered from 1.
	const Qdisc_class_ops *cops = root->ops->cl_ops;
	EXPECT_EQ(cops->get(root, 2), 2u);
	EXPECT_EQ(cops->get(root, 0), 0u);
	EXPECT_EQ(cops->get(root, 5), 0u);
	EXPECT_EQ(cops->leaf(root, 4), netdev_get_tx_queue(dev, 3)->qdisc_sleeping);
	tcmsg tcm = {};
	tcm.tcm_parent = TC_H_MAKE(0, 3);
	EXPECT_EQ(cops->select_queue(root, &tcm), netdev_get_tx_queue(dev, 2));
	tcm.tcm_parent = TC_H_MAKE(0, 9);
	EXPECT_EQ(cops->select_queue(root, &tcm), netdev_get_tx_queue(dev, 0));
	tcm = {};
	EXPECT_EQ(cops->dump(root, 2, nullptr, &tcm), 0);
	EXPECT_EQ(tcm.tcm_parent, TC_H_ROOT);
	EXPECT_EQ(tcm.tcm_handle, 2u);

	static std::vector<unsigned long> walked;
	walked.clear();
	qdisc_walker w = {0, 1, 0, [](Qdisc *, unsigned long cl, qdisc_walker *) {
				  walked.push_back(cl);
				  return cl == 3 ? -1 : 0;
			  }};
	cops->walk(root, &w);
	EXPECT_EQ(walked, (std::vector<unsigned long>{2, 3}));
	EXPECT_EQ(w.stop, 1);
	EXPECT_EQ(w.count, 2);

	// Grafting a FIFO onto queue 3 while up swaps it in and hands back the old child.
	Qdisc *fifo_child =
		qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 2), &pfifo_qdisc_ops, TC_H_MAKE(0, 3));
	ASSERT_NE(fifo_child, nullptr);
	Qdisc *old = nullptr;
	EXPECT_EQ(cops->graft(root, 3, fifo_child, &old), 0);
	EXPECT_EQ(old->ops, &pfifo_fast_ops);
	EXPECT_EQ(netdev_get_tx_queue(dev, 2)->qdisc, fifo_child);
	qdisc_destroy(old);
	for (unsigned int i = 0; i < 4; i++)
		clear_bit(__QUEUE_STATE_XOFF, &netdev_get_tx_queue(dev, i)->state);
	close(dev);

	net_device *bare = make(3, 0);
	ASSERT_NE(bare, nullptr);
	open(bare);
	for (unsigned int i = 0; i < 3; i++)
		EXPECT_EQ(netdev_get_tx_queue(bare, i)->qdisc, &noqueue_qdisc);
	EXPECT_EQ(bare->qdisc, &noqueue_qdisc);
	close(bare);
}

// mq is a root of several queues only.
TEST_F(SchedTest, MqRefusesToBeAChildOrOnOneQueue)
{
	net_device *multi = alloc_netdev_mq(0, "mq%d", sched_world::queued_setup, 2);
	net_device *single = alloc_netdev(0, "mq%d", sched_world::queued_setup);
	const struct {
		net_device *dev;
		u32 parent;
		int result;
	} cases[] = {
		{multi, TC_H_ROOT, 0},
		{multi, 0x10001, -EOPNOTSUPP},
		{single, TC_H_ROOT, -EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		Qdisc *q = qdisc_alloc(netdev_get_tx_queue(c.dev, 0), &mq_qdisc_ops);
		ASSERT_FALSE(IS_ERR(q));
		q->parent = c.parent;
		EXPECT_EQ(q->ops->init(q, nullptr), c.result);
		qdisc_destroy(q);  // destroys the children init made
	}
	free_netdev(multi);
	free_netdev(single);
}

// The blackhole takes everything, counts it dropped and never gives anything back.
TEST_F(SchedTest, BlackholeDropsEverything)
{
	net_device *dev = alloc_netdev(0, "bh%d", sched_world::queued_setup);
	Qdisc *q = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 0), &blackhole_qdisc_ops, TC_H_ROOT);
	ASSERT_NE(q, nullptr);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(qdisc_enqueue_root(packet_of(dev, 60), q), NET_XMIT_SUCCESS);
	EXPECT_EQ(q->qstats.drops, 3u);
	EXPECT_EQ(qdisc_qlen(q), 0u);
	EXPECT_EQ(q->ops->peek(q), nullptr);
	EXPECT_EQ(q->dequeue(q), nullptr);
	qdisc_destroy(q);
	free_netdev(dev);
}
} // namespace
