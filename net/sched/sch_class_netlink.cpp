// Routing netlink's class messages: new or change, delete and get of one class of a classful
// discipline, the notifications and the dump of a device's classes.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/gen_stats.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/net.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_sched.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

#include "sch_api_internal.h"

namespace {

int tc_fill_tclass(sk_buff *skb, Qdisc *q, unsigned long cl, u32 pid, u32 seq, u16 flags, int event)
{
	const Qdisc_class_ops *cl_ops = q->ops->cl_ops;
	unsigned char *b = skb_tail_pointer(skb);
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(tcmsg), flags);
	if (!nlh)
		goto nla_put_failure;
	{
		auto *tcm = (tcmsg *)nlmsg_data(nlh);
		memset(tcm, 0, sizeof(*tcm));
		tcm->tcm_family = AF_UNSPEC;
		tcm->tcm_ifindex = qdisc_dev(q)->ifindex;
		tcm->tcm_parent = q->handle;
		tcm->tcm_handle = q->handle;
		tcm->tcm_info = 0;
		if (nla_put_string(skb, TCA_KIND, q->ops->id) < 0)
			goto nla_put_failure;
		if (cl_ops->dump && cl_ops->dump(q, cl, skb, tcm) < 0)
			goto nla_put_failure;
	}
	{
		gnet_dump d;
		if (gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS,
						 qdisc_root_sleeping_lock(q), &d) < 0)
			goto nla_put_failure;
		if (cl_ops->dump_stats && cl_ops->dump_stats(q, cl, &d) < 0)
			goto nla_put_failure;
		if (gnet_stats_finish_copy(&d) < 0)
			goto nla_put_failure;
	}
	nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - b);
	return (int)skb->len;

nla_put_failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -1;
}

int tclass_notify(sk_buff *oskb, nlmsghdr *n, Qdisc *q, unsigned long cl, int event)
{
	sk_buff *skb = alloc_skb(tc_notify_size, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	u32 pid = oskb ? NETLINK_CB(oskb)->pid : 0;
	if (tc_fill_tclass(skb, q, cl, pid, n->nlmsg_seq, 0, event) < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return tc_send(skb, oskb, n);
}

// Completes the request's handles and finds the discipline they name.
int resolve_qdisc(net_device *dev, tcmsg *tcm, Qdisc **qp)
{
	u32 pid = tcm->tcm_parent;
	u32 clid = tcm->tcm_handle;
	u32 qid = TC_H_MAJ(clid);
	if (pid != TC_H_ROOT) {
		u32 qid1 = TC_H_MAJ(pid);
		if (qid && qid1) {
			if (qid != qid1)
				return -EINVAL;
		} else if (qid1) {
			qid = qid1;
		} else if (qid == 0) {
			qid = dev->qdisc->handle;
		}
		if (pid)
			pid = TC_H_MAKE(qid, pid);
		tcm->tcm_parent = pid;
	} else if (qid == 0) {
		qid = dev->qdisc->handle;
	}
	Qdisc *q = qdisc_lookup(dev, qid);
	if (!q)
		return -ENOENT;
	if (!q->ops->cl_ops)
		return -EINVAL;
	if (clid)
		clid = TC_H_MAKE(qid, clid);
	else if (pid == TC_H_ROOT)
		clid = qid;
	tcm->tcm_handle = clid;
	*qp = q;
	return 0;
}

int tc_ctl_tclass(sk_buff *skb, nlmsghdr *n, void *arg)
{
	if (tc_foreign(skb))
		return -EINVAL;
	auto *tca = (rtattr **)arg;
	auto *tcm = (tcmsg *)nlmsg_data(n);
	net_device *dev = __dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return -ENODEV;

	Qdisc *q;
	int err = resolve_qdisc(dev, tcm, &q);
	if (err)
		return err;
	const Qdisc_class_ops *cops = q->ops->cl_ops;
	u32 clid = tcm->tcm_handle, pid = tcm->tcm_parent;

	unsigned long cl = cops->get(q, clid);
	if (cl == 0) {
		if (n->nlmsg_type != RTM_NEWTCLASS || !(n->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
	} else {
		switch (n->nlmsg_type) {
		case RTM_NEWTCLASS:
			err = -EEXIST;
			if (n->nlmsg_flags & NLM_F_EXCL)
				goto out;
			break;
		case RTM_DELTCLASS:
			err = -EOPNOTSUPP;
			if (cops->delete_class)
				err = cops->delete_class(q, cl);
			if (err == 0)
				tclass_notify(skb, n, q, cl, RTM_DELTCLASS);
			goto out;
		case RTM_GETTCLASS:
			err = tclass_notify(skb, n, q, cl, RTM_NEWTCLASS);
			goto out;
		default:
			err = -EINVAL;
			goto out;
		}
	}

	{
		unsigned long new_cl = cl;
		err = -EOPNOTSUPP;
		if (cops->change)
			err = cops->change(q, clid, pid, (nlattr **)tca, &new_cl);
		if (err == 0)
			tclass_notify(skb, n, q, new_cl, RTM_NEWTCLASS);
	}
out:
	if (cl)
		cops->put(q, cl);
	return err;
}

struct qdisc_dump_args {
	qdisc_walker w;
	sk_buff *skb;
	netlink_callback *cb;
};

int qdisc_class_dump(Qdisc *q, unsigned long cl, qdisc_walker *arg)
{
	auto *a = (qdisc_dump_args *)arg;
	return tc_fill_tclass(a->skb, q, cl, NETLINK_CB(a->cb->skb)->pid, a->cb->nlh->nlmsg_seq, NLM_F_MULTI,
			      RTM_NEWTCLASS);
}

int tc_dump_tclass_qdisc(Qdisc *q, sk_buff *skb, tcmsg *tcm, netlink_callback *cb, int *t_p, int s_t)
{
	if ((q->flags & TCQ_F_BUILTIN) || *t_p < s_t || !q->ops->cl_ops ||
	    (tcm->tcm_parent && TC_H_MAJ(tcm->tcm_parent) != q->handle)) {
		(*t_p)++;
		return 0;
	}
	if (*t_p > s_t)
		memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
	qdisc_dump_args arg{};
	arg.w.fn = qdisc_class_dump;
	arg.skb = skb;
	arg.cb = cb;
	arg.w.skip = (int)cb->args[1];
	q->ops->cl_ops->walk(q, &arg.w);
	cb->args[1] = arg.w.count;
	if (arg.w.stop)
		return -1;
	(*t_p)++;
	return 0;
}

int tc_dump_tclass_root(Qdisc *root, sk_buff *skb, tcmsg *tcm, netlink_callback *cb, int *t_p, int s_t)
{
	if (!root)
		return 0;
	if (tc_dump_tclass_qdisc(root, skb, tcm, cb, t_p, s_t) < 0)
		return -1;
	Qdisc *q;
	list_for_each_entry(q, &root->list, list) {
		if (tc_dump_tclass_qdisc(q, skb, tcm, cb, t_p, s_t) < 0)
			return -1;
	}
	return 0;
}

int tc_dump_tclass(sk_buff *skb, netlink_callback *cb)
{
	if (tc_foreign(skb) || cb->nlh->nlmsg_len < NLMSG_LENGTH(sizeof(tcmsg)))
		return 0;
	auto *tcm = (tcmsg *)nlmsg_data(cb->nlh);
	net_device *dev = dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return 0;
	int s_t = (int)cb->args[0];
	int t = 0;
	if (tc_dump_tclass_root(dev->qdisc, skb, tcm, cb, &t, s_t) >= 0)
		tc_dump_tclass_root(dev->rx_queue.qdisc_sleeping, skb, tcm, cb, &t, s_t);
	cb->args[0] = t;
	dev_put(dev);
	return (int)skb->len;
}

}  // namespace

void tclass_register(void)
{
	rtnl_register(AF_UNSPEC, RTM_NEWTCLASS, tc_ctl_tclass, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELTCLASS, tc_ctl_tclass, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETTCLASS, tc_ctl_tclass, tc_dump_tclass);
}
