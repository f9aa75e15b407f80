// The discipline kinds that can be asked for by name, and finding a device's disciplines by
// handle or by the class they hang under.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/module.h>
#include <quorv/netdevice.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "sch_api_internal.h"

extern "C" {
Qdisc_ops *qdisc_base;
DEFINE_RWLOCK(qdisc_mod_lock);
}

namespace {

Qdisc *qdisc_match_from_root(Qdisc *root, u32 handle)
{
	if (!(root->flags & TCQ_F_BUILTIN) && root->handle == handle)
		return root;
	Qdisc *q;
	list_for_each_entry(q, &root->list, list) {
		if (q->handle == handle)
			return q;
	}
	return nullptr;
}

}  // namespace

extern "C" {

int register_qdisc(Qdisc_ops *qops)
{
	int rc = -EEXIST;
	write_lock(&qdisc_mod_lock);
	Qdisc_ops **qp;
	for (qp = &qdisc_base; *qp; qp = &(*qp)->next)
		if (!strcmp(qops->id, (*qp)->id))
			goto out;
	if (!qops->enqueue)
		qops->enqueue = noop_enqueue;
	if (!qops->peek) {
		if (qops->dequeue) {
			rc = -EINVAL;
			goto out;
		}
		qops->peek = noop_dequeue;
	}
	if (!qops->dequeue)
		qops->dequeue = noop_dequeue;
	qops->next = nullptr;
	*qp = qops;
	rc = 0;
out:
	write_unlock(&qdisc_mod_lock);
	return rc;
}
EXPORT_SYMBOL(register_qdisc);

int unregister_qdisc(Qdisc_ops *qops)
{
	int rc = -ENOENT;
	write_lock(&qdisc_mod_lock);
	for (Qdisc_ops **qp = &qdisc_base; *qp; qp = &(*qp)->next) {
		if (*qp == qops) {
			*qp = qops->next;
			qops->next = nullptr;
			rc = 0;
			break;
		}
	}
	write_unlock(&qdisc_mod_lock);
	return rc;
}
EXPORT_SYMBOL(unregister_qdisc);

Qdisc_ops *qdisc_lookup_ops(nlattr *kind)
{
	if (!kind)
		return nullptr;
	Qdisc_ops *q = nullptr;
	read_lock(&qdisc_mod_lock);
	for (q = qdisc_base; q; q = q->next) {
		if (nla_strcmp(kind, q->id) == 0) {
			if (!try_module_get(q->owner))
				q = nullptr;
			break;
		}
	}
	read_unlock(&qdisc_mod_lock);
	return q;
}

Qdisc *qdisc_lookup(net_device *dev, u32 handle)
{
	Qdisc *q = qdisc_match_from_root(dev->qdisc, handle);
	if (q)
		return q;
	Qdisc *ingress = dev->rx_queue.qdisc_sleeping;
	return ingress ? qdisc_match_from_root(ingress, handle) : nullptr;
}

Qdisc *qdisc_leaf(Qdisc *p, u32 classid)
{
	const Qdisc_class_ops *cops = p->ops->cl_ops;
	if (!cops)
		return nullptr;
	unsigned long cl = cops->get(p, classid);
	if (!cl)
		return nullptr;
	Qdisc *leaf = cops->leaf(p, cl);
	cops->put(p, cl);
	return leaf;
}

void qdisc_list_add(Qdisc *q)
{
	if (q->parent != TC_H_ROOT && !(q->flags & TCQ_F_INGRESS))
		list_add_tail(&q->list, &qdisc_dev(q)->qdisc->list);
}

void qdisc_list_del(Qdisc *q)
{
	if (q->parent != TC_H_ROOT && !(q->flags & TCQ_F_INGRESS))
		list_del_init(&q->list);
}

}  // extern "C"

