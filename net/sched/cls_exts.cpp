// A filter's extensions: the action list (or one old-style policer) a classifier builds from its
// attributes, swaps in under the discipline's lock, dumps and destroys.
#include <quorv/act_api.h>
#include <quorv/export.h>
#include <quorv/nlattr.h>
#include <quorv/skbuff.h>

extern "C" {

int tcf_exts_validate(tcf_proto *tp, nlattr **tb, nlattr *rate_tlv, tcf_exts *exts, const tcf_ext_map *map)
{
	exts->action = nullptr;
	int err = 0;
	if (map->police && tb[map->police]) {
		tc_action *act = tcf_action_init_1(tb[map->police], rate_tlv, "police", 0, 1, &err);
		if (!act)
			return err;
		act->type = TCA_OLD_COMPAT;
		exts->action = act;
	} else if (map->action && tb[map->action]) {
		tc_action *act = tcf_action_init(tb[map->action], rate_tlv, nullptr, 0, 1, &err);
		if (!act)
			return err;
		exts->action = act;
	}
	return 0;
}
EXPORT_SYMBOL(tcf_exts_validate);

void tcf_exts_change(tcf_proto *tp, tcf_exts *dst, tcf_exts *src)
{
	if (!src->action)
		return;
	spinlock_t *root_lock = qdisc_root_sleeping_lock(tp->q);
	spin_lock_bh(root_lock);
	tc_action *old = dst->action;
	dst->action = src->action;
	spin_unlock_bh(root_lock);
	if (old)
		tcf_action_destroy(old, 1);
}
EXPORT_SYMBOL(tcf_exts_change);

void tcf_exts_destroy(tcf_proto *, tcf_exts *exts)
{
	if (exts->action) {
		tcf_action_destroy(exts->action, 1);
		exts->action = nullptr;
	}
}
EXPORT_SYMBOL(tcf_exts_destroy);

int tcf_exts_dump(sk_buff *skb, tcf_exts *exts, const tcf_ext_map *map)
{
	if (!map->action || !exts->action)
		return 0;
	// A list, or a lone old-style policer in the police attribute.
	bool old_policer = exts->action->type == TCA_OLD_COMPAT;
	nlattr *nest = nla_nest_start(skb, old_policer ? map->police : map->action);
	if (!nest)
		return -1;
	int err = old_policer ? tcf_action_dump_old(skb, exts->action, 0, 0) : tcf_action_dump(skb, exts->action, 0, 0);
	if (err < 0) {
		nla_nest_cancel(skb, nest);
		return -1;
	}
	nla_nest_end(skb, nest);
	return 0;
}
EXPORT_SYMBOL(tcf_exts_dump);

int tcf_exts_dump_stats(sk_buff *skb, tcf_exts *exts, const tcf_ext_map *)
{
	if (exts->action && exts->action->type == TCA_OLD_COMPAT && tcf_action_copy_stats(skb, exts->action, 1) < 0)
		return -1;
	return 0;
}
EXPORT_SYMBOL(tcf_exts_dump_stats);

}  // extern "C"
