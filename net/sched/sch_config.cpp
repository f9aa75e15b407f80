// Making, changing and grafting disciplines on request: a kind loaded on demand, a handle
// chosen when none is given, options, size tables and rate estimators; grafting at the root
// (every transmit queue, or the receive side for ingress) or under a class, refusing loops.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gen_stats.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/netdevice.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_sched.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>

#include "sch_api_internal.h"

extern "C" {
u32 autohandle = TC_H_MAKE(0x80000000U, 0);
}

namespace {

nlattr *attr(rtattr **tca, int type) { return (nlattr *)tca[type - 1]; }

// A free handle for the device: majors from 0x8000 upwards, wrapping, at most 0x10000 tries.
u32 qdisc_alloc_handle(net_device *dev)
{
	int i = 0x10000;
	do {
		autohandle += TC_H_MAKE(0x10000U, 0);
		if (autohandle == TC_H_MAKE(TC_H_ROOT, 0))
			autohandle = TC_H_MAKE(0x80000000U, 0);
	} while (qdisc_lookup(dev, autohandle) && --i > 0);
	return i > 0 ? autohandle : 0;
}

bool is_mq_root(const Qdisc *q) { return q->flags & TCQ_F_MQROOT; }

// The lock a rate estimator takes around its updates.
spinlock_t *estimator_lock(Qdisc *sch)
{
	Qdisc *parent = sch->parent != TC_H_ROOT && !(sch->flags & TCQ_F_INGRESS)
				? qdisc_lookup(qdisc_dev(sch), TC_H_MAJ(sch->parent))
				: nullptr;
	if (sch->parent == TC_H_ROOT || (sch->flags & TCQ_F_INGRESS) || (parent && is_mq_root(parent)))
		return qdisc_lock(sch);
	return qdisc_root_sleeping_lock(sch);
}

int attach_stab(Qdisc *sch, nlattr *opt)
{
	qdisc_size_table *stab = qdisc_get_stab(opt);
	if (IS_ERR(stab))
		return (int)PTR_ERR(stab);
	sch->stab = stab;
	return 0;
}

}  // namespace

// Creates a discipline of the kind named in tca; -EAGAIN asks the caller to replay the request
// after a module load, since RTNL was let go meanwhile.
Qdisc *qdisc_create(net_device *dev, netdev_queue *dev_queue, Qdisc *p, u32 parent, u32 handle,
		    rtattr **tca, int *errp)
{
	nlattr *kind = attr(tca, TCA_KIND);
	Qdisc_ops *ops = qdisc_lookup_ops(kind);
	int err = -ENOENT;
	if (!ops && kind) {
		char name[16];
		if (nla_strlcpy(name, kind, sizeof(name)) < sizeof(name)) {
			rtnl_unlock();
			request_module("sch_%s", name);
			rtnl_lock();
			ops = qdisc_lookup_ops(kind);
			if (ops) {
				module_put(ops->owner);
				err = -EAGAIN;
				ops = nullptr;
			}
		}
	}
	if (!ops) {
		*errp = err;
		return nullptr;
	}

	Qdisc *sch = qdisc_alloc(dev_queue, ops);
	if (IS_ERR(sch)) {
		err = (int)PTR_ERR(sch);
		module_put(ops->owner);
		*errp = err;
		return nullptr;
	}
	sch->parent = parent;
	if (handle == TC_H_INGRESS) {
		sch->flags |= TCQ_F_INGRESS;
		handle = TC_H_MAKE(TC_H_INGRESS, 0);
	} else if (handle == 0) {
		handle = qdisc_alloc_handle(dev);
		err = -ENOMEM;
		if (handle == 0)
			goto err_out;
	}
	sch->handle = handle;

	if (ops->init && (err = ops->init(sch, attr(tca, TCA_OPTIONS))) != 0)
		goto err_out;
	if (attr(tca, TCA_STAB) && (err = attach_stab(sch, attr(tca, TCA_STAB))) != 0)
		goto err_destroy;
	if (attr(tca, TCA_RATE)) {
		err = -EOPNOTSUPP;
		if (is_mq_root(sch))
			goto err_destroy;
		err = gen_new_estimator(&sch->bstats, &sch->rate_est, estimator_lock(sch), attr(tca, TCA_RATE));
		if (err)
			goto err_destroy;
	}
	qdisc_list_add(sch);
	return sch;

err_destroy:
	qdisc_put_stab(sch->stab);
	if (ops->destroy)
		ops->destroy(sch);
err_out:
	module_put(ops->owner);
	dev_put(dev);
	kfree((char *)sch - sch->padded);
	*errp = err;
	return nullptr;
}

int qdisc_change(Qdisc *sch, rtattr **tca)
{
	if (attr(tca, TCA_OPTIONS)) {
		if (!sch->ops->change)
			return -EINVAL;
		int err = sch->ops->change(sch, attr(tca, TCA_OPTIONS));
		if (err)
			return err;
	}
	qdisc_size_table *stab = nullptr;
	if (attr(tca, TCA_STAB)) {
		stab = qdisc_get_stab(attr(tca, TCA_STAB));
		if (IS_ERR(stab))
			return (int)PTR_ERR(stab);
	}
	qdisc_put_stab(sch->stab);
	sch->stab = stab;
	// The change cannot be undone: an estimator error is not reported.
	if (attr(tca, TCA_RATE) && !is_mq_root(sch))
		gen_replace_estimator(&sch->bstats, &sch->rate_est, estimator_lock(sch), attr(tca, TCA_RATE));
	return 0;
}

namespace {

struct check_loop_arg {
	qdisc_walker w;
	Qdisc *p;
	int depth;
};

int check_loop_fn(Qdisc *q, unsigned long cl, qdisc_walker *w)
{
	auto *arg = (check_loop_arg *)w;
	Qdisc *leaf = q->ops->cl_ops->leaf(q, cl);
	if (leaf) {
		if (leaf == arg->p || arg->depth > 7)
			return -ELOOP;
		return qdisc_check_loop(leaf, arg->p, arg->depth + 1);
	}
	return 0;
}

}  // namespace

// Whether p is q or below it: grafting q under p would make a loop.
int qdisc_check_loop(Qdisc *q, Qdisc *p, int depth)
{
	const Qdisc_class_ops *cops = q->ops->cl_ops;
	if (q == p)
		return -ELOOP;
	if (!cops)
		return 0;
	check_loop_arg arg{};
	arg.w.fn = check_loop_fn;
	arg.depth = depth;
	arg.p = p;
	q->ops->cl_ops->walk(q, &arg.w);
	return arg.w.stop ? -ELOOP : 0;
}

void notify_and_destroy(sk_buff *skb, nlmsghdr *n, u32 clid, Qdisc *old, Qdisc *new_q)
{
	if (new_q || old)
		qdisc_notify(skb, n, clid, old, new_q);
	if (old)
		qdisc_destroy(old);
}

int qdisc_graft(net_device *dev, Qdisc *parent, sk_buff *skb, nlmsghdr *n, u32 classid, Qdisc *new_q,
		Qdisc *old)
{
	if (parent) {
		const Qdisc_class_ops *cops = parent->ops->cl_ops;
		if (!cops || !cops->graft)
			return -EOPNOTSUPP;
		unsigned long cl = cops->get(parent, classid);
		if (!cl)
			return -ENOENT;
		int err = cops->graft(parent, cl, new_q, &old);
		cops->put(parent, cl);
		if (!err)
			notify_and_destroy(skb, n, classid, old, new_q);
		return err;
	}

	bool ingress = (new_q && (new_q->flags & TCQ_F_INGRESS)) || (old && (old->flags & TCQ_F_INGRESS));
	unsigned int num_q = ingress ? 1 : dev->num_tx_queues;
	if (dev->flags & IFF_UP)
		dev_deactivate(dev);
	if (new_q && new_q->ops->attach) {
		new_q->ops->attach(new_q);
		num_q = 0;
	}
	for (unsigned int i = 0; i < num_q; i++) {
		netdev_queue *dev_queue = ingress ? &dev->rx_queue : netdev_get_tx_queue(dev, i);
		if (new_q && i > 0)
			__atomic_add_fetch(&new_q->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		Qdisc *replaced = dev_graft_qdisc(dev_queue, new_q);
		if (!ingress)
			qdisc_destroy(replaced);
	}
	if (!ingress) {
		notify_and_destroy(skb, n, classid, dev->qdisc, new_q);
		if (new_q && !new_q->ops->attach)
			__atomic_add_fetch(&new_q->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		dev->qdisc = new_q ? new_q : &noop_qdisc;
	} else {
		notify_and_destroy(skb, n, classid, old, new_q);
	}
	if (dev->flags & IFF_UP)
		dev_activate(dev);
	return 0;
}
