// Routing netlink's action messages: new action lists, reading and deleting instances by
// index, flushing a kind, and the dump of a kind's instances. Traffic control lives in the
// initial namespace only.
#include <quorv/act_api.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/module.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>

#include "sch_api_internal.h"

namespace {

int parse_nested(nlattr **tb, int maxtype, nlattr *nla)
{
	if (nla_len(nla) < 0)
		return -EINVAL;
	return nla_parse(tb, maxtype, (nlattr *)nla_data(nla), nla_len(nla), nullptr);
}

// Frees the list's elements, not the instances they name.
void cleanup_a(tc_action *act)
{
	while (tc_action *a = act) {
		act = a->next;
		kfree(a);
	}
}

nlmsghdr *put_header(sk_buff *skb, u32 pid, u32 seq, int event, u16 flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(tcamsg), flags);
	if (nlh)
		memset(nlmsg_data(nlh), 0, sizeof(tcamsg));
	return nlh;
}

int tca_get_fill(sk_buff *skb, tc_action *a, u32 pid, u32 seq, u16 flags, int event, int bind, int ref)
{
	unsigned char *b = skb_tail_pointer(skb);
	nlmsghdr *nlh = put_header(skb, pid, seq, event, flags);
	nlattr *nest = nlh ? nla_nest_start(skb, TCA_ACT_TAB) : nullptr;
	if (!nest || tcf_action_dump(skb, a, bind, ref) < 0) {
		skb_trim(skb, (unsigned int)(b - skb->data));
		return -1;
	}
	nla_nest_end(skb, nest);
	nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - b);
	return (int)skb->len;
}

int send_to_group(sk_buff *skb, u32 pid, const nlmsghdr *n)
{
	int err = rtnetlink_send(skb, &init_net, pid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
	return err > 0 ? 0 : err;
}

// The instance an entry names by kind and index.
tc_action *tcf_action_get_1(nlattr *nla, int *errp)
{
	nlattr *tb[TCA_ACT_MAX + 1] = {};
	*errp = -EINVAL;
	if (parse_nested(tb, TCA_ACT_MAX, nla) < 0 || !tb[TCA_ACT_INDEX] || nla_len(tb[TCA_ACT_INDEX]) < 4)
		return nullptr;
	u32 index;
	memcpy(&index, nla_data(tb[TCA_ACT_INDEX]), 4);
	auto *a = (tc_action *)kzalloc(sizeof(tc_action), GFP_KERNEL);
	if (!a) {
		*errp = -ENOMEM;
		return nullptr;
	}
	a->ops = tc_lookup_action(tb[TCA_ACT_KIND]);
	if (!a->ops) {
		kfree(a);
		return nullptr;
	}
	if (!a->ops->lookup)
		*errp = -EINVAL;
	else if (a->ops->lookup(a, index) == 0)
		*errp = -ENOENT;
	else
		*errp = 0;
	module_put(a->ops->owner);
	if (*errp) {
		kfree(a);
		return nullptr;
	}
	return a;
}

tc_action *create_a(int order)
{
	auto *a = (tc_action *)kzalloc(sizeof(tc_action), GFP_KERNEL);
	if (!a) {
		printk("create_a: failed to alloc!\n");
		return nullptr;
	}
	a->order = (u32)order;
	return a;
}

// Releases every instance of the entry's kind.
int tca_action_flush(nlattr *entry, nlmsghdr *n, u32 pid)
{
	tc_action *a = create_a(0);
	if (!a) {
		printk("tca_action_flush: couldnt create tc_action\n");
		return -ENOMEM;
	}
	sk_buff *skb = alloc_skb(tc_notify_size, GFP_KERNEL);
	if (!skb) {
		printk("tca_action_flush: failed skb alloc\n");
		kfree(a);
		return -ENOMEM;
	}
	unsigned char *b = skb_tail_pointer(skb);
	nlattr *tb[TCA_ACT_MAX + 1] = {};
	int err = -EINVAL;
	nlmsghdr *nlh;
	nlattr *nest;
	netlink_callback dcb;
	memset(&dcb, 0, sizeof(dcb));
	if (parse_nested(tb, TCA_ACT_MAX, entry) < 0 || !(a->ops = tc_lookup_action(tb[TCA_ACT_KIND])))
		goto out;
	nlh = put_header(skb, pid, n->nlmsg_seq, RTM_DELACTION, 0);
	nest = nlh ? nla_nest_start(skb, TCA_ACT_TAB) : nullptr;
	if (!nest || !a->ops->walk)
		goto out_module_put;
	err = a->ops->walk(skb, &dcb, RTM_DELACTION, a);
	if (err <= 0)
		goto out_module_put;
	nla_nest_end(skb, nest);
	nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - b);
	nlh->nlmsg_flags |= NLM_F_ROOT;
	module_put(a->ops->owner);
	kfree(a);
	return send_to_group(skb, pid, n);
out_module_put:
	module_put(a->ops->owner);
out:
	kfree_skb(skb);
	kfree(a);
	return err;
}

int tca_action_gd(nlattr *nla, nlmsghdr *n, u32 pid, int event)
{
	nlattr *tb[TCA_ACT_MAX_PRIO + 1] = {};
	if (parse_nested(tb, TCA_ACT_MAX_PRIO, nla) < 0)
		return -EINVAL;
	if (event == RTM_DELACTION && (n->nlmsg_flags & NLM_F_ROOT))
		return tb[1] ? tca_action_flush(tb[1], n, pid) : -EINVAL;

	tc_action *head = nullptr, **tail = &head;
	int ret = 0;
	for (int i = 1; i <= TCA_ACT_MAX_PRIO && tb[i]; i++) {
		tc_action *act = tcf_action_get_1(tb[i], &ret);
		if (!act)
			goto err;
		act->order = (u32)i;
		*tail = act;
		tail = &act->next;
	}
	{
		sk_buff *skb = alloc_skb(tc_notify_size, GFP_KERNEL);
		if (!skb) {
			ret = -ENOBUFS;
			goto err;
		}
		if (tca_get_fill(skb, head, pid, n->nlmsg_seq, 0, event, 0, event == RTM_DELACTION) <= 0) {
			kfree_skb(skb);
			ret = -EINVAL;
			goto err;
		}
		if (event == RTM_GETACTION) {
			ret = rtnl_unicast(skb, &init_net, pid);
			goto err;
		}
		tcf_action_destroy(head, 0);
		return send_to_group(skb, pid, n);
	}
err:
	cleanup_a(head);
	return ret;
}

int tcf_add_notify(tc_action *a, u32 pid, const nlmsghdr *n)
{
	sk_buff *skb = alloc_skb(tc_notify_size, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tca_get_fill(skb, a, pid, n->nlmsg_seq, n->nlmsg_flags, RTM_NEWACTION, 0, 0) <= 0) {
		kfree_skb(skb);
		return -1;
	}
	return send_to_group(skb, pid, n);
}

int tcf_action_add(nlattr *nla, nlmsghdr *n, u32 pid, int ovr)
{
	int ret;
	tc_action *act = tcf_action_init(nla, nullptr, nullptr, ovr, 0, &ret);
	if (!act)
		return ret;
	ret = tcf_add_notify(act, pid, n);
	cleanup_a(act);
	return ret;
}

int tc_ctl_action(sk_buff *skb, nlmsghdr *n, void *arg)
{
	if (tc_foreign(skb))
		return -EINVAL;
	if (n->nlmsg_len < NLMSG_LENGTH(sizeof(tcamsg)))
		return -EINVAL;
	auto *tab = (nlattr *)((rtattr **)arg)[TCA_ACT_TAB - 1];
	if (!tab) {
		printk("tc_ctl_action: received NO action attribs\n");
		return -EINVAL;
	}
	u32 pid = NETLINK_CB(skb)->pid;
	int ret;
	switch (n->nlmsg_type) {
	case RTM_NEWACTION:
		do
			ret = tcf_action_add(tab, n, pid, (n->nlmsg_flags & NLM_F_REPLACE) ? 1 : 0);
		while (ret == -EAGAIN);
		return ret;
	case RTM_DELACTION:
		return tca_action_gd(tab, n, pid, RTM_DELACTION);
	case RTM_GETACTION:
		return tca_action_gd(tab, n, pid, RTM_GETACTION);
	default:
		return -EINVAL;
	}
}

// The kind of a dump request: entry 1 of its action list.
nlattr *find_dump_kind(const nlmsghdr *n)
{
	int len = (int)n->nlmsg_len - (int)NLMSG_LENGTH(sizeof(tcamsg));
	if (len < 0)
		return nullptr;
	nlattr *tca[TCAA_MAX + 1] = {}, *tb[TCA_ACT_MAX_PRIO + 1] = {}, *tb2[TCA_ACT_MAX + 1] = {};
	auto *attrs = (nlattr *)((char *)nlmsg_data(n) + NLMSG_ALIGN(sizeof(tcamsg)));
	if (nla_parse(tca, TCAA_MAX, attrs, len, nullptr) < 0 || !tca[TCA_ACT_TAB])
		return nullptr;
	if (parse_nested(tb, TCA_ACT_MAX_PRIO, tca[TCA_ACT_TAB]) < 0 || !tb[1])
		return nullptr;
	if (parse_nested(tb2, TCA_ACT_MAX, tb[1]) < 0)
		return nullptr;
	return tb2[TCA_ACT_KIND];
}

int tc_dump_action(sk_buff *skb, netlink_callback *cb)
{
	if (sock_net(skb->sk) != &init_net)
		return 0;
	unsigned char *b = skb_tail_pointer(skb);
	nlattr *kind = find_dump_kind(cb->nlh);
	if (!kind) {
		printk("tc_dump_action: action bad kind\n");
		return 0;
	}
	tc_action_ops *a_o = tc_lookup_action(kind);
	if (!a_o)
		return 0;
	tc_action a;
	memset(&a, 0, sizeof(a));
	a.ops = a_o;
	nlmsghdr *nlh;
	nlattr *nest;
	int ret;
	if (!a_o->walk) {
		printk("tc_dump_action: %s !capable of dumping table\n", a_o->kind);
		goto out;
	}
	nlh = put_header(skb, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, cb->nlh->nlmsg_type, 0);
	nest = nlh ? nla_nest_start(skb, TCA_ACT_TAB) : nullptr;
	if (!nest)
		goto out;
	ret = a_o->walk(skb, cb, RTM_GETACTION, &a);
	if (ret < 0)
		goto out;
	if (ret > 0)
		nla_nest_end(skb, nest);
	else
		nla_nest_cancel(skb, nest);
	nlh->nlmsg_len = (u32)(skb_tail_pointer(skb) - b);
	if (NETLINK_CB(cb->skb)->pid && ret)
		nlh->nlmsg_flags |= NLM_F_MULTI;
	module_put(a_o->owner);
	return (int)skb->len;
out:
	module_put(a_o->owner);
	skb_trim(skb, (unsigned int)(b - skb->data));
	return (int)skb->len;
}

}  // namespace

extern "C" {

int tc_action_init(void)
{
	rtnl_register(AF_UNSPEC, RTM_NEWACTION, tc_ctl_action, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELACTION, tc_ctl_action, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETACTION, tc_ctl_action, tc_dump_action);
	return 0;
}

}  // extern "C"

subsys_initcall(tc_action_init);
