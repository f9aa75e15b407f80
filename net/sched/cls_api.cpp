// Classifiers ("filters"): the registry of classifier kinds and routing netlink's filter
// messages, which add, change, delete and read the classifiers of a discipline's or a class's
// chain, with their notifications and the dump of a chain.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_cls.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "sch_api_internal.h"

namespace {

tcf_proto_ops *tcf_proto_base;
DEFINE_RWLOCK(cls_mod_lock);

// The kind named by the attribute, its module pinned; null when absent or going away.
const tcf_proto_ops *tcf_proto_lookup_ops(nlattr *kind)
{
	const tcf_proto_ops *t = nullptr;
	if (!kind)
		return nullptr;
	read_lock(&cls_mod_lock);
	for (t = tcf_proto_base; t; t = t->next) {
		if (nla_strcmp(kind, t->kind) == 0) {
			if (!try_module_get(t->owner))
				t = nullptr;
			break;
		}
	}
	read_unlock(&cls_mod_lock);
	return t;
}

// A priority chosen in front of the classifier it goes before: one below it, or 0xC000 at the
// end of the chain.
u32 tcf_auto_prio(const tcf_proto *tp)
{
	u32 first = TC_H_MAKE(0xC0000000U, 0xC0000000U);
	if (tp)
		first = tp->prio - 1;
	return first;
}

inline nlattr *attr(rtattr **tca, int type) { return (nlattr *)tca[type - 1]; }

int tcf_fill_node(sk_buff *skb, tcf_proto *tp, unsigned long fh, u32 pid, u32 seq, u16 flags, int event)
{
	unsigned char *b = skb_tail_pointer(skb);
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(tcmsg), flags);
	if (!nlh)
		goto nla_put_failure;
	{
		auto *tcm = (tcmsg *)nlmsg_data(nlh);
		memset(tcm, 0, sizeof(*tcm));
		tcm->tcm_family = AF_UNSPEC;
		tcm->tcm_ifindex = qdisc_dev(tp->q)->ifindex;
		tcm->tcm_parent = tp->classid;
		tcm->tcm_info = TC_H_MAKE(tp->prio, tp->protocol);
		if (nla_put_string(skb, TCA_KIND, tp->ops->kind) < 0)
			goto nla_put_failure;
		tcm->tcm_handle = (u32)fh;
		if (event != RTM_DELTFILTER) {
			tcm->tcm_handle = 0;
			if (tp->ops->dump && tp->ops->dump(tp, fh, skb, tcm) < 0)
				goto nla_put_failure;
		}
	}
	nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - b);
	return (int)skb->len;

nla_put_failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -1;
}

int tfilter_notify(sk_buff *oskb, nlmsghdr *n, tcf_proto *tp, unsigned long fh, int event)
{
	sk_buff *skb = alloc_skb(tc_notify_size, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	u32 pid = oskb ? NETLINK_CB(oskb)->pid : 0;
	if (tcf_fill_node(skb, tp, fh, pid, n->nlmsg_seq, 0, event) <= 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return tc_send(skb, oskb, n);
}

// The discipline and chain a filter request names (the parent is completed in tcm).
int find_chain(net_device *dev, tcmsg *tcm, Qdisc **qp, unsigned long *clp, tcf_proto ***chainp)
{
	u32 parent = tcm->tcm_parent;
	Qdisc *q;
	if (!parent) {
		q = dev->qdisc;
		parent = q->handle;
		tcm->tcm_parent = parent;
	} else {
		q = qdisc_lookup(dev, TC_H_MAJ(parent));
		if (!q)
			return -EINVAL;
	}
	const Qdisc_class_ops *cops = q->ops->cl_ops;
	if (!cops)
		return -EINVAL;
	if (!cops->tcf_chain)
		return -EOPNOTSUPP;
	unsigned long cl = 0;
	if (TC_H_MIN(parent)) {
		cl = cops->get(q, parent);
		if (!cl)
			return -ENOENT;
	}
	tcf_proto **chain = cops->tcf_chain(q, cl);
	if (!chain) {
		if (cl)
			cops->put(q, cl);
		return -EINVAL;
	}
	*qp = q;
	*clp = cl;
	*chainp = chain;
	return 0;
}

// A new classifier of the requested kind, asking for its module once; -EAGAIN replays.
tcf_proto *tcf_proto_create(rtattr **tca, u32 protocol, u32 prio, tcf_proto *next, Qdisc *q, u32 parent,
			    int *errp)
{
	auto *tp = (tcf_proto *)kzalloc(sizeof(tcf_proto), GFP_KERNEL);
	if (!tp) {
		*errp = -ENOBUFS;
		return nullptr;
	}
	nlattr *kind = attr(tca, TCA_KIND);
	const tcf_proto_ops *tp_ops = tcf_proto_lookup_ops(kind);
	int err = -ENOENT;
	if (!tp_ops) {
		char name[16];
		if (nla_strlcpy(name, kind, sizeof(name)) < sizeof(name)) {
			rtnl_unlock();
			request_module("cls_%s", name);
			rtnl_lock();
			tp_ops = tcf_proto_lookup_ops(kind);
			if (tp_ops) {
				// It came while the lock was dropped: everything is looked up again.
				module_put(tp_ops->owner);
				err = -EAGAIN;
				tp_ops = nullptr;
			}
		}
	}
	if (!tp_ops) {
		kfree(tp);
		*errp = err;
		return nullptr;
	}
	tp->ops = tp_ops;
	tp->protocol = (__be16)protocol;
	tp->prio = prio ? prio : TC_H_MAJ(tcf_auto_prio(next));
	tp->q = q;
	tp->classify = tp_ops->classify;
	tp->classid = parent;
	err = tp_ops->init(tp);
	if (err) {
		module_put(tp_ops->owner);
		kfree(tp);
		*errp = err;
		return nullptr;
	}
	return tp;
}

void tcf_unlink(Qdisc *q, tcf_proto **back, tcf_proto *tp)
{
	spinlock_t *root_lock = qdisc_root_sleeping_lock(q);
	spin_lock_bh(root_lock);
	*back = tp->next;
	spin_unlock_bh(root_lock);
}

int tc_ctl_tfilter_once(sk_buff *skb, nlmsghdr *n, rtattr **tca)
{
	auto *t = (tcmsg *)nlmsg_data(n);
	u32 protocol = TC_H_MIN(t->tcm_info);
	u32 prio = TC_H_MAJ(t->tcm_info);
	bool nprio = prio != 0;
	if (prio == 0) {
		// A priority is chosen only for a new filter.
		if (n->nlmsg_type != RTM_NEWTFILTER || !(n->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
		prio = TC_H_MAKE(0x80000000U, 0U);
	}
	net_device *dev = __dev_get_by_index(&init_net, t->tcm_ifindex);
	if (!dev)
		return -ENODEV;
	Qdisc *q;
	unsigned long cl;
	tcf_proto **chain;
	int err = find_chain(dev, t, &q, &cl, &chain);
	if (err)
		return err;
	const Qdisc_class_ops *cops = q->ops->cl_ops;
	u32 parent = t->tcm_parent;
	tcf_proto **back, *tp;
	unsigned long fh;
	bool created = false;

	for (back = chain; (tp = *back) != nullptr; back = &tp->next) {
		if (tp->prio >= prio) {
			if (tp->prio == prio) {
				if (!nprio || (tp->protocol != protocol && protocol)) {
					err = -EINVAL;
					goto errout;
				}
			} else {
				tp = nullptr;
			}
			break;
		}
	}

	if (!tp) {
		err = -EINVAL;
		if (!attr(tca, TCA_KIND) || !protocol)
			goto errout;
		err = -ENOENT;
		if (n->nlmsg_type != RTM_NEWTFILTER || !(n->nlmsg_flags & NLM_F_CREATE))
			goto errout;
		tp = tcf_proto_create(tca, protocol, nprio ? prio : 0, *back, q, parent, &err);
		if (!tp)
			goto errout;
		created = true;
	} else if (attr(tca, TCA_KIND) && nla_strcmp(attr(tca, TCA_KIND), tp->ops->kind)) {
		err = -EINVAL;
		goto errout;
	}

	fh = tp->ops->get(tp, t->tcm_handle);
	if (fh == 0) {
		if (n->nlmsg_type == RTM_DELTFILTER && t->tcm_handle == 0) {
			tcf_unlink(q, back, tp);
			tfilter_notify(skb, n, tp, fh, RTM_DELTFILTER);
			tcf_destroy(tp);
			err = 0;
			goto errout;
		}
		err = -ENOENT;
		if (n->nlmsg_type != RTM_NEWTFILTER || !(n->nlmsg_flags & NLM_F_CREATE))
			goto errout_tp;
	} else {
		switch (n->nlmsg_type) {
		case RTM_NEWTFILTER:
			err = -EEXIST;
			if (n->nlmsg_flags & NLM_F_EXCL)
				goto errout_tp;
			break;
		case RTM_DELTFILTER:
			err = tp->ops->delete_filter ? tp->ops->delete_filter(tp, fh) : -EOPNOTSUPP;
			if (err == 0)
				tfilter_notify(skb, n, tp, fh, RTM_DELTFILTER);
			goto errout;
		case RTM_GETTFILTER:
			err = tfilter_notify(skb, n, tp, fh, RTM_NEWTFILTER);
			goto errout;
		default:
			err = -EINVAL;
			goto errout;
		}
	}

	err = tp->ops->change(tp, cl, t->tcm_handle, (nlattr **)tca, &fh);
	if (err == 0) {
		if (created) {
			spinlock_t *root_lock = qdisc_root_sleeping_lock(q);
			spin_lock_bh(root_lock);
			tp->next = *back;
			*back = tp;
			spin_unlock_bh(root_lock);
		}
		tfilter_notify(skb, n, tp, fh, RTM_NEWTFILTER);
		goto errout;
	}
errout_tp:
	if (created)
		tcf_destroy(tp);
errout:
	if (cl)
		cops->put(q, cl);
	return err;
}

int tc_ctl_tfilter(sk_buff *skb, nlmsghdr *n, void *arg)
{
	if (tc_foreign(skb))
		return -EINVAL;
	int err;
	do
		err = tc_ctl_tfilter_once(skb, n, (rtattr **)arg);
	while (err == -EAGAIN);
	return err;
}

struct tcf_dump_args {
	tcf_walker w;
	sk_buff *skb;
	netlink_callback *cb;
};

int tcf_node_dump(tcf_proto *tp, unsigned long n, tcf_walker *arg)
{
	auto *a = (tcf_dump_args *)arg;
	return tcf_fill_node(a->skb, tp, n, NETLINK_CB(a->cb->skb)->pid, a->cb->nlh->nlmsg_seq, NLM_F_MULTI,
			     RTM_NEWTFILTER);
}

// One chunk of the chain: each classifier once, then its filters, resuming where the last
// chunk stopped.
void dump_chain(sk_buff *skb, netlink_callback *cb, tcmsg *tcm, tcf_proto *chain)
{
	int s_t = (int)cb->args[0], t = 0;
	for (tcf_proto *tp = chain; tp; tp = tp->next, t++) {
		if (t < s_t)
			continue;
		if (TC_H_MAJ(tcm->tcm_info) && TC_H_MAJ(tcm->tcm_info) != tp->prio)
			continue;
		if (TC_H_MIN(tcm->tcm_info) && TC_H_MIN(tcm->tcm_info) != tp->protocol)
			continue;
		if (t > s_t)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		if (cb->args[1] == 0) {
			if (tcf_fill_node(skb, tp, 0, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
					  RTM_NEWTFILTER) <= 0)
				break;
			cb->args[1] = 1;
		}
		if (!tp->ops->walk)
			continue;
		tcf_dump_args arg{};
		arg.w.fn = tcf_node_dump;
		arg.skb = skb;
		arg.cb = cb;
		arg.w.skip = (int)cb->args[1] - 1;
		tp->ops->walk(tp, &arg.w);
		cb->args[1] = (long)arg.w.count + 1;
		if (arg.w.stop)
			break;
	}
	cb->args[0] = t;
}

int tc_dump_tfilter(sk_buff *skb, netlink_callback *cb)
{
	if (tc_foreign(skb) || cb->nlh->nlmsg_len < NLMSG_LENGTH(sizeof(tcmsg)))
		return (int)skb->len;
	auto *tcm = (tcmsg *)nlmsg_data(cb->nlh);
	net_device *dev = dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return (int)skb->len;
	Qdisc *q = tcm->tcm_parent ? qdisc_lookup(dev, TC_H_MAJ(tcm->tcm_parent)) : dev->qdisc;
	const Qdisc_class_ops *cops = q ? q->ops->cl_ops : nullptr;
	unsigned long cl = 0;
	if (cops && cops->tcf_chain) {
		if (TC_H_MIN(tcm->tcm_parent))
			cl = cops->get(q, tcm->tcm_parent);
		if (!TC_H_MIN(tcm->tcm_parent) || cl) {
			tcf_proto **chain = cops->tcf_chain(q, cl);
			if (chain)
				dump_chain(skb, cb, tcm, *chain);
		}
		if (cl)
			cops->put(q, cl);
	}
	dev_put(dev);
	return (int)skb->len;
}

}  // namespace

extern "C" {

int tc_filter_init(void)
{
	rtnl_register(AF_UNSPEC, RTM_NEWTFILTER, tc_ctl_tfilter, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELTFILTER, tc_ctl_tfilter, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETTFILTER, tc_ctl_tfilter, tc_dump_tfilter);
	return 0;
}

int register_tcf_proto_ops(tcf_proto_ops *ops)
{
	int rc = -EEXIST;
	write_lock(&cls_mod_lock);
	tcf_proto_ops **tp;
	for (tp = &tcf_proto_base; *tp; tp = &(*tp)->next)
		if (!strcmp(ops->kind, (*tp)->kind))
			goto out;
	ops->next = nullptr;
	*tp = ops;
	rc = 0;
out:
	write_unlock(&cls_mod_lock);
	return rc;
}
EXPORT_SYMBOL(register_tcf_proto_ops);

int unregister_tcf_proto_ops(tcf_proto_ops *ops)
{
	int rc = -ENOENT;
	write_lock(&cls_mod_lock);
	for (tcf_proto_ops **tp = &tcf_proto_base; *tp; tp = &(*tp)->next) {
		if (*tp == ops) {
			*tp = ops->next;
			rc = 0;
			break;
		}
	}
	write_unlock(&cls_mod_lock);
	return rc;
}
EXPORT_SYMBOL(unregister_tcf_proto_ops);

}  // extern "C"

subsys_initcall(tc_filter_init);
