// The control-group classifier "cgroup": a packet sent by a task goes to the class id of the
// task's control group (the net_cls subsystem's state), one instance per classifier, when its
// match tree agrees; its actions then give the verdict.
#include <quorv/act_api.h>
#include <quorv/ematch.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_cls.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

namespace {

struct cls_cgroup_head {
	u32 handle;
	tcf_exts exts;
	tcf_ematch_tree ematches;
};

const tcf_ext_map cgroup_ext_map = {TCA_CGROUP_ACT, TCA_CGROUP_POLICE};

// The class id of the sending task's group.
u32 task_classid(void)
{
	css_set *cgroups = current->cgroups;
	if (!cgroups || !cgroups->subsys[net_cls_subsys_id])
		return 0;
	return ((cgroup_cls_state *)cgroups->subsys[net_cls_subsys_id])->classid;
}

int cls_cgroup_classify(sk_buff *skb, tcf_proto *tp, tcf_result *res)
{
	// Only a sender in process context inside the transmit path (one level of bottom halves
	// off) is the packet's owner; from softirq context the current task is anyone.
	if (softirq_count() != SOFTIRQ_OFFSET)
		return -1;
	auto *head = (cls_cgroup_head *)tp->root;
	u32 classid = task_classid();
	if (!classid || !head)
		return -1;
	if (!tcf_em_tree_match(skb, &head->ematches, nullptr))
		return -1;
	res->classid = classid;
	res->class_ = 0;
	return tcf_exts_exec(skb, &head->exts, res);
}

unsigned long cls_cgroup_get(tcf_proto *, u32) { return 0; }
void cls_cgroup_put(tcf_proto *, unsigned long) {}
int cls_cgroup_init(tcf_proto *) { return 0; }

// By attribute: the actions, the policer, the match tree (nested).
const nla_policy cgroup_policy[TCA_CGROUP_MAX + 1] = {{}, {}, {}, {NLA_NESTED, 0}};

int cls_cgroup_change(tcf_proto *tp, unsigned long base, u32 handle, nlattr **tca, unsigned long *arg)
{
	nlattr *opt = tca[TCA_OPTIONS - 1];
	if (!opt)
		return -EINVAL;
	auto *head = (cls_cgroup_head *)tp->root;
	if (!head) {
		if (!handle)
			return -EINVAL;
		head = (cls_cgroup_head *)kzalloc(sizeof(cls_cgroup_head), GFP_KERNEL);
		if (!head)
			return -ENOBUFS;
		head->handle = handle;
		spinlock_t *root_lock = qdisc_root_sleeping_lock(tp->q);
		spin_lock_bh(root_lock);
		tp->root = head;
		spin_unlock_bh(root_lock);
	}
	if (handle != head->handle)
		return -ENOENT;
	nlattr *tb[TCA_CGROUP_MAX + 1] = {};
	int err = nla_parse(tb, TCA_CGROUP_MAX, (nlattr *)nla_data(opt), nla_len(opt), cgroup_policy);
	if (err < 0)
		return err;
	tcf_exts e;
	err = tcf_exts_validate(tp, tb, tca[TCA_RATE - 1], &e, &cgroup_ext_map);
	if (err < 0)
		return err;
	tcf_ematch_tree t;
	err = tcf_em_tree_validate(tp, tb[TCA_CGROUP_EMATCHES], &t);
	if (err < 0) {
		tcf_exts_destroy(tp, &e);
		return err;
	}
	tcf_exts_change(tp, &head->exts, &e);
	// The old tree goes once the transmit path no longer sees it.
	tcf_ematch_tree old;
	spinlock_t *root_lock = qdisc_root_sleeping_lock(tp->q);
	spin_lock_bh(root_lock);
	old = head->ematches;
	head->ematches = t;
	spin_unlock_bh(root_lock);
	tcf_em_tree_destroy(tp, &old);
	return 0;
}

void cls_cgroup_destroy(tcf_proto *tp)
{
	auto *head = (cls_cgroup_head *)tp->root;
	if (head) {
		tcf_exts_destroy(tp, &head->exts);
		tcf_em_tree_destroy(tp, &head->ematches);
		kfree(head);
	}
	tp->root = nullptr;
}

int cls_cgroup_delete(tcf_proto *, unsigned long) { return -EOPNOTSUPP; }

void cls_cgroup_walk(tcf_proto *tp, tcf_walker *arg)
{
	if (arg->count < arg->skip)
		goto skip;
	if (arg->fn(tp, (unsigned long)tp->root, arg) < 0) {
		arg->stop = 1;
		return;
	}
skip:
	arg->count++;
}

int cls_cgroup_dump(tcf_proto *tp, unsigned long, sk_buff *skb, tcmsg *t)
{
	auto *head = (cls_cgroup_head *)tp->root;
	unsigned char *b = skb_tail_pointer(skb);
	if (head)
		t->tcm_handle = head->handle;
	nlattr *nest = nla_nest_start(skb, TCA_OPTIONS);
	if (!nest || (head && (tcf_exts_dump(skb, &head->exts, &cgroup_ext_map) < 0 ||
			       tcf_em_tree_dump(skb, &head->ematches, TCA_CGROUP_EMATCHES) < 0))) {
		skb_trim(skb, (unsigned int)(b - skb->data));
		return -1;
	}
	nla_nest_end(skb, nest);
	if (head && tcf_exts_dump_stats(skb, &head->exts, &cgroup_ext_map) < 0) {
		skb_trim(skb, (unsigned int)(b - skb->data));
		return -1;
	}
	return (int)skb->len;
}

tcf_proto_ops cls_cgroup_ops = {
	.next = nullptr,
	.kind = "cgroup",
	.classify = cls_cgroup_classify,
	.init = cls_cgroup_init,
	.destroy = cls_cgroup_destroy,
	.get = cls_cgroup_get,
	.put = cls_cgroup_put,
	.change = cls_cgroup_change,
	.delete_filter = cls_cgroup_delete,
	.walk = cls_cgroup_walk,
	.dump = cls_cgroup_dump,
	.owner = nullptr,
};

}  // namespace

extern "C" {

int init_cgroup_cls(void) { return register_tcf_proto_ops(&cls_cgroup_ops); }

}  // extern "C"

device_initcall(init_cgroup_cls);
