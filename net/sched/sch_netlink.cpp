// Routing netlink's discipline messages: new (create, graft or change), delete, get, the
// notifications that describe a change, the dump, /proc/net/psched and the start-up.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/gen_stats.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/net.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_sched.h>
#include <quorv/proc_fs.h>
#include <quorv/rtnetlink.h>
#include <quorv/seq_file.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>

#include "sch_api_internal.h"

namespace {

// Answers netlink requests about queueing disciplines and writes the messages that describe them.
// A request is resolved to a device and a slot (root, ingress or a class of a parent), then ends
// in a change, a graft, a deletion or a notification. tc_fill_qdisc writes each message, both for
// qdisc_notify and for the dump, which resumes from indexes kept in the callback's args.
// pktsched_init registers the built-in disciplines and these handlers at start-up. Attributes are
// stored from type 1, so a type is looked up at its number less one.
nlattr *attr(rtattr **tca, int type) { return (nlattr *)tca[type - 1]; }

// A request without TCA_KIND never counts as different.
bool kind_differs(rtattr **tca, const Qdisc *q)
{
	return attr(tca, TCA_KIND) && nla_strcmp(attr(tca, TCA_KIND), q->ops->id) != 0;
}

// Appends one message and returns the buffer's whole length, or -1 with the buffer cut back to
// where it was.
int tc_fill_qdisc(sk_buff *skb, Qdisc *q, u32 clid, u32 pid, u32 seq, u16 flags, int event)
{
	// Marks where this message starts, for its length at the end and for the trim on failure; the
	// buffer may already hold other messages.
	unsigned char *b = skb_tail_pointer(skb);
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(tcmsg), flags);
	if (!nlh)
		goto nla_put_failure;
	{
		auto *tcm = (tcmsg *)nlmsg_data(nlh);
		tcm->tcm_family = AF_UNSPEC;
		tcm->tcm__pad1 = 0;
		tcm->tcm__pad2 = 0;
		// The built-in disciplines a device falls back to belong to no device.
		tcm->tcm_ifindex = qdisc_dev(q) ? qdisc_dev(q)->ifindex : 0;
		tcm->tcm_parent = clid;
		tcm->tcm_handle = q->handle;
		tcm->tcm_info = (u32)__atomic_load_n(&q->refcnt.counter, __ATOMIC_RELAXED);
	}
	if (nla_put_string(skb, TCA_KIND, q->ops->id) < 0)
		goto nla_put_failure;
	// Must come before the counters are read below, since a discipline such as mq works out its
	// own totals in its dump.
	if (q->ops->dump && q->ops->dump(q, skb) < 0)
		goto nla_put_failure;
	q->qstats.qlen = q->q.qlen;
	if (q->stab) {
		nlattr *nest = nla_nest_start(skb, TCA_STAB);
		if (!nest || nla_put(skb, TCA_STAB_BASE, sizeof(q->stab->szopts), &q->stab->szopts) < 0)
			goto nla_put_failure;
		nla_nest_end(skb, nest);
	}
	{
		gnet_dump d;
		// A failed copy has released the lock already.
		if (gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS,
						 qdisc_root_sleeping_lock(q), &d) < 0)
			goto nla_put_failure;
		if (q->ops->dump_stats && q->ops->dump_stats(q, &d) < 0)
			goto nla_put_failure;
		if (gnet_stats_copy_basic(&d, &q->bstats) < 0 || gnet_stats_copy_rate_est(&d, &q->rate_est) < 0 ||
		    gnet_stats_copy_queue(&d, &q->qstats) < 0 || gnet_stats_finish_copy(&d) < 0)
			goto nla_put_failure;
	}
	nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - b);
	return (int)skb->len;

nla_put_failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -1;
}

bool tc_qdisc_dump_ignore(const Qdisc *q) { return q->flags & TCQ_F_BUILTIN; }

int tc_dump_qdisc_root(Qdisc *root, sk_buff *skb, netlink_callback *cb, int *q_idx_p, int s_q_idx)
{
	int q_idx = *q_idx_p;
	int ret = 0;
	if (!root)
		return 0;
	Qdisc *q = root;
	// Positions below s_q_idx went out in an earlier part of the dump; they are counted but not
	// written again.
	if (q_idx < s_q_idx) {
		q_idx++;
	} else {
		// A built-in discipline is left out yet still takes an index, so positions mean the same
		// on the next call.
		if (!tc_qdisc_dump_ignore(q) &&
		    tc_fill_qdisc(skb, q, q->parent, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
				  RTM_NEWQDISC) <= 0)
			goto done;
		q_idx++;
	}
	// The list hangs from the root and the walk does not visit its head, which is why the root is
	// handled separately above.
	list_for_each_entry(q, &root->list, list) {
		if (q_idx < s_q_idx) {
			q_idx++;
			continue;
		}
		if (!tc_qdisc_dump_ignore(q) &&
		    tc_fill_qdisc(skb, q, q->parent, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
				  RTM_NEWQDISC) <= 0)
			goto done;
		q_idx++;
	}
out:
	*q_idx_p = q_idx;
	return ret;
done:
	// q_idx was not advanced for the message that did not fit, so the next call begins with that
	// one.
	ret = -1;
	goto out;
}

int tc_dump_qdisc(sk_buff *skb, netlink_callback *cb)
{
	if (tc_foreign(skb))
		return 0;
	int s_idx = (int)cb->args[0], s_q_idx = (int)cb->args[1];
	int idx = 0, q_idx = 0;
	net_device *dev;
	read_lock(&dev_base_lock);
	for_each_netdev(&init_net, dev) {
		if (idx < s_idx)
			goto cont;
		// The saved position applies only to the device where the last call stopped. If that was
		// device 2 at position 5, device 3 starts again from 0.
		if (idx > s_idx)
			s_q_idx = 0;
		q_idx = 0;
		if (tc_dump_qdisc_root(dev->qdisc, skb, cb, &q_idx, s_q_idx) < 0)
			goto done;
		// Numbering runs on from the root's disciplines, so one saved index covers both calls.
		if (tc_dump_qdisc_root(dev->rx_queue.qdisc_sleeping, skb, cb, &q_idx, s_q_idx) < 0)
			goto done;
	cont:
		idx++;
	}
done:
	read_unlock(&dev_base_lock);
	cb->args[0] = idx;
	cb->args[1] = q_idx;
	return (int)skb->len;
}

// The discipline in slot clid: the root, the ingress slot or the leaf of a class.
int slot_of(net_device *dev, u32 clid, Qdisc **p, Qdisc **q)
{
	*p = nullptr;
	// Root has to be tested first: TC_H_ROOT, 0xffffffff, has the same major as TC_H_INGRESS,
	// 0xfffffff1, and would otherwise be taken for ingress.
	if (clid == TC_H_ROOT) {
		*q = dev->qdisc;
		return 0;
	}
	if (TC_H_MAJ(clid) == TC_H_MAJ(TC_H_INGRESS)) {
		*q = dev->rx_queue.qdisc_sleeping;
		return 0;
	}
	*p = qdisc_lookup(dev, TC_H_MAJ(clid));
	if (!*p)
		return -ENOENT;
	*q = qdisc_leaf(*p, clid);
	return 0;
}

int tc_get_qdisc(sk_buff *skb, nlmsghdr *n, void *arg)
{
	if (tc_foreign(skb))
		return -EINVAL;
	auto *tca = (rtattr **)arg;
	auto *tcm = (tcmsg *)nlmsg_data(n);
	u32 clid = tcm->tcm_parent;
	net_device *dev = __dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return -ENODEV;

	Qdisc *p = nullptr, *q = nullptr;
	if (clid) {
		if (clid != TC_H_ROOT) {
			if (TC_H_MAJ(clid) != TC_H_MAJ(TC_H_INGRESS)) {
				p = qdisc_lookup(dev, TC_H_MAJ(clid));
				if (!p)
					return -ENOENT;
				q = qdisc_leaf(p, clid);
			} else {
				q = dev->rx_queue.qdisc_sleeping;
			}
		} else {
			q = dev->qdisc;
		}
		if (!q)
			return -ENOENT;
		// A handle given along with a slot must match what is in the slot, so a stale request does
		// not hit a discipline that has since taken its place.
		if (tcm->tcm_handle && q->handle != tcm->tcm_handle)
			return -EINVAL;
	} else {
		q = qdisc_lookup(dev, tcm->tcm_handle);
		if (!q)
			return -ENOENT;
	}
	if (kind_differs(tca, q))
		return -EINVAL;

	if (n->nlmsg_type == RTM_DELQDISC) {
		// Deleting empties a slot, so the request must name one; a handle alone is enough only for
		// a get.
		if (!clid)
			return -EINVAL;
		// Handle 0 marks a default discipline, which counts as nothing to delete.
		if (q->handle == 0)
			return -ENOENT;
		return qdisc_graft(dev, p, skb, n, clid, nullptr, q);
	}
	qdisc_notify(skb, n, clid, nullptr, q);
	return 0;
}

// Decides between changing the discipline in the slot and creating one to graft there.
int tc_modify_qdisc(sk_buff *skb, nlmsghdr *n, void *arg)
{
	if (tc_foreign(skb))
		return -EINVAL;
	auto *tca = (rtattr **)arg;
// The device, parent and discipline are all looked up again on a replay, so no pointer from the
// earlier pass is reused.
replay:
	auto *tcm = (tcmsg *)nlmsg_data(n);
	u32 clid = tcm->tcm_parent;
	Qdisc *q = nullptr, *p = nullptr;
	net_device *dev = __dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return -ENODEV;

	if (clid) {
		int err = slot_of(dev, clid, &p, &q);
		if (err)
			return err;
		// A default discipline counts as none.
		if (q && q->handle == 0)
			q = nullptr;
		// Skipped when the handle names what is already in the slot, which makes the request a
		// change. With 1: at the root, a request for 1: goes on to qdisc_change, while one for 2:
		// looks for 2: elsewhere on the device or creates it.
		if (!q || !tcm->tcm_handle || q->handle != tcm->tcm_handle) {
			if (tcm->tcm_handle) {
				if (q && !(n->nlmsg_flags & NLM_F_REPLACE))
					return -EEXIST;
				// A discipline's handle has minor 0; 1:5 would name a class.
				if (TC_H_MIN(tcm->tcm_handle))
					return -EINVAL;
				q = qdisc_lookup(dev, tcm->tcm_handle);
				if (!q)
					goto create_n_graft;
				if (n->nlmsg_flags & NLM_F_EXCL)
					return -EEXIST;
				if (kind_differs(tca, q))
					return -EINVAL;
				// Grafting a discipline beneath itself, directly or further down, would make the
				// tree a cycle.
				if (q == p || (p && qdisc_check_loop(q, p, 0)))
					return -ELOOP;
				// An existing discipline is being shared with another slot, so that slot needs its
				// own reference; if the graft fails, the qdisc_destroy below gives it up.
				__atomic_add_fetch(&q->refcnt.counter, 1, __ATOMIC_SEQ_CST);
				goto graft;
			}
			if (!q)
				goto create_n_graft;
			// Replacing the present one needs create and replace, and either exclusive or
			// a different kind.
			if ((n->nlmsg_flags & NLM_F_CREATE) && (n->nlmsg_flags & NLM_F_REPLACE) &&
			    ((n->nlmsg_flags & NLM_F_EXCL) || kind_differs(tca, q)))
				goto create_n_graft;
		}
	} else {
		// With neither a slot nor a handle there is nothing to look up. A handle alone can only
		// lead to a change, never to a create.
		if (!tcm->tcm_handle)
			return -EINVAL;
		q = qdisc_lookup(dev, tcm->tcm_handle);
	}

	// Change.
	if (!q)
		return -ENOENT;
	if (n->nlmsg_flags & NLM_F_EXCL)
		return -EEXIST;
	if (kind_differs(tca, q))
		return -EINVAL;
	{
		int err = qdisc_change(q, tca);
		if (err == 0)
			qdisc_notify(skb, n, clid, nullptr, q);
		return err;
	}

create_n_graft:
	if (!(n->nlmsg_flags & NLM_F_CREATE))
		return -ENOENT;
	{
		int err = 0;
		if (clid == TC_H_INGRESS) {
			// The ingress discipline takes the slot's id as its handle too, so any handle in the
			// request is ignored.
			q = qdisc_create(dev, &dev->rx_queue, p, tcm->tcm_parent, tcm->tcm_parent, tca, &err);
		} else {
			netdev_queue *dev_queue;
			// A parent that can choose, such as mq, maps the class to its transmit queue;
			// otherwise the child uses its parent's queue, or queue 0 at the root.
			if (p && p->ops->cl_ops && p->ops->cl_ops->select_queue)
				dev_queue = p->ops->cl_ops->select_queue(p, tcm);
			else if (p)
				dev_queue = p->dev_queue;
			else
				dev_queue = netdev_get_tx_queue(dev, 0);
			q = qdisc_create(dev, dev_queue, p, tcm->tcm_parent, tcm->tcm_handle, tca, &err);
		}
		if (!q) {
			if (err == -EAGAIN)
				goto replay;
			return err;
		}
	}

graft:
	{
		int err = qdisc_graft(dev, p, skb, n, clid, q, nullptr);
		if (err) {
			if (q)
				qdisc_destroy(q);
			return err;
		}
	}
	return 0;
}

int psched_show(seq_file *seq, void *)
{
	timespec ts;
	hrtimer_get_res(CLOCK_MONOTONIC, &ts);
	// The second figure is the 64 ns scheduler tick, the last the timer's ticks per second. A
	// resolution of 1 ns prints 000003e8 00000040 000f4240 3b9aca00.
	seq_printf(seq, "%08x %08x %08x %08x\n", 1000u, 64u, 1000000u,
		   (u32)(1000000000LL / (ts.tv_sec * 1000000000LL + ts.tv_nsec)));
	return 0;
}

int psched_open(inode *, file *f) { return single_open(f, psched_show, nullptr); }

const file_operations psched_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = psched_open,
	.release = single_release,
};

}  // namespace

// Requests from any network namespace but the initial one are foreign: changes get -EINVAL and
// dumps come back empty.
bool tc_foreign(const sk_buff *skb) { return sock_net(skb->sk) != &init_net; }

int tc_send(sk_buff *skb, sk_buff *oskb, nlmsghdr *n)
{
	return rtnetlink_send(skb, &init_net, NETLINK_CB(oskb)->pid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
}

// Puts up to two messages in one buffer, the removal of old and then the arrival of new_q, so
// listeners get a replacement as a unit.
int qdisc_notify(sk_buff *oskb, nlmsghdr *n, u32 clid, Qdisc *old, Qdisc *new_q)
{
	sk_buff *skb = alloc_skb(tc_notify_size, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	u32 pid = oskb ? NETLINK_CB(oskb)->pid : 0;
	if (old && old->handle &&
	    tc_fill_qdisc(skb, old, clid, pid, n->nlmsg_seq, 0, RTM_DELQDISC) < 0)
		goto err_out;
	if (new_q && tc_fill_qdisc(skb, new_q, clid, pid, n->nlmsg_seq, old ? NLM_F_REPLACE : 0,
				   RTM_NEWQDISC) < 0)
		goto err_out;
	// The buffer stays empty when old is a default discipline and there is no new one; nothing is
	// sent then and the result is -EINVAL.
	if (skb->len)
		return tc_send(skb, oskb, n);
err_out:
	kfree_skb(skb);
	return -EINVAL;
}

extern "C" int pktsched_init(void)
{
	register_qdisc(&pfifo_qdisc_ops);
	register_qdisc(&bfifo_qdisc_ops);
	register_qdisc(&mq_qdisc_ops);
	proc_net_fops_create(&init_net, "psched", 0, &psched_fops);

	// Delete and get share a handler that tells them apart by message type; only get has a dump
	// function.
	rtnl_register(AF_UNSPEC, RTM_NEWQDISC, tc_modify_qdisc, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELQDISC, tc_get_qdisc, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETQDISC, tc_get_qdisc, tc_dump_qdisc);
	tclass_register();
	return 0;
}

subsys_initcall(pktsched_init);
