// Traffic-control actions: the registry of action kinds (each a module), action lists built
// from their attributes, run on a filter's match, dumped and destroyed.
#include <quorv/act_api.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

tc_action_ops *act_base;
DEFINE_RWLOCK(act_mod_lock);

template <typename Match>
tc_action_ops *find_pinned(Match match)
{
	read_lock(&act_mod_lock);
	tc_action_ops *a;
	for (a = act_base; a; a = a->next) {
		if (match(a)) {
			if (!try_module_get(a->owner))
				a = nullptr;
			break;
		}
	}
	read_unlock(&act_mod_lock);
	return a;
}

// Stops at the first gap in the numbering.
int parse_entries(nlattr *nla, nlattr **tb)
{
	for (int i = 0; i <= TCA_ACT_MAX_PRIO; i++)
		tb[i] = nullptr;
	if (nla_len(nla) < 0)
		return -EINVAL;
	nlattr *pos;
	int rem;
	nla_for_each_nested(pos, nla, rem) {
		int type = nla_type(pos);
		if (type >= 1 && type <= TCA_ACT_MAX_PRIO)
			tb[type] = pos;
	}
	return 0;
}

}  // namespace

extern "C" {

int tcf_register_action(tc_action_ops *ops)
{
	write_lock(&act_mod_lock);
	tc_action_ops **ap;
	for (ap = &act_base; *ap; ap = &(*ap)->next) {
		if (ops->type == (*ap)->type || !strcmp(ops->kind, (*ap)->kind)) {
			write_unlock(&act_mod_lock);
			return -EEXIST;
		}
	}
	ops->next = nullptr;
	*ap = ops;
	write_unlock(&act_mod_lock);
	return 0;
}
EXPORT_SYMBOL(tcf_register_action);

int tcf_unregister_action(tc_action_ops *ops)
{
	int err = -ENOENT;
	write_lock(&act_mod_lock);
	for (tc_action_ops **ap = &act_base; *ap; ap = &(*ap)->next) {
		if (*ap == ops) {
			*ap = ops->next;
			ops->next = nullptr;
			err = 0;
			break;
		}
	}
	write_unlock(&act_mod_lock);
	return err;
}
EXPORT_SYMBOL(tcf_unregister_action);

tc_action_ops *tc_lookup_action_n(const char *kind)
{
	if (!kind)
		return nullptr;
	return find_pinned([kind](tc_action_ops *a) { return strcmp(kind, a->kind) == 0; });
}

tc_action_ops *tc_lookup_action(nlattr *kind)
{
	if (!kind)
		return nullptr;
	return find_pinned([kind](tc_action_ops *a) { return nla_strcmp(kind, a->kind) == 0; });
}

int tcf_action_exec(sk_buff *skb, tc_action *act, tcf_result *res)
{
	if (skb->tc_verd & TC_NCLS) {
		skb->tc_verd &= (u16)~TC_NCLS;
		return TC_ACT_OK;
	}
	int ret = TC_ACT_UNSPEC;
	for (tc_action *a = act; a; a = a->next) {
		if (!a->ops || !a->ops->act)
			continue;
		do {
			ret = a->ops->act(skb, a, res);
			if (skb->tc_verd & TC_MUNGED) {
				skb->tc_verd |= TC_OK2MUNGE;
				skb->tc_verd &= (u16)~TC_MUNGED;
			}
		} while (ret == TC_ACT_REPEAT);
		if (ret != TC_ACT_PIPE)
			return ret;
	}
	return ret;
}

void tcf_action_destroy(tc_action *act, int bind)
{
	while (tc_action *a = act) {
		act = a->next;
		if (a->ops && a->ops->cleanup) {
			if (a->ops->cleanup(a, bind) == ACT_P_DELETED)
				module_put(a->ops->owner);
		} else {
			printk("tcf_action_destroy: BUG? destroying NULL ops\n");
		}
		kfree(a);
	}
}

tc_action *tcf_action_init_1(nlattr *nla, nlattr *est, const char *name, int ovr, int bind, int *errp)
{
	char act_name[16];
	nlattr *tb[TCA_ACT_MAX + 1] = {};
	int err = -EINVAL;
	if (!name) {
		if (nla_parse(tb, TCA_ACT_MAX, (nlattr *)nla_data(nla), nla_len(nla), nullptr) < 0 || !tb[TCA_ACT_KIND] ||
		    nla_strlcpy(act_name, tb[TCA_ACT_KIND], sizeof(act_name)) >= sizeof(act_name)) {
			*errp = err;
			return nullptr;
		}
	} else if (strlcpy(act_name, name, sizeof(act_name)) >= sizeof(act_name)) {
		*errp = err;
		return nullptr;
	}
	tc_action_ops *a_o = tc_lookup_action_n(act_name);
	if (!a_o) {
		rtnl_unlock();
		request_module("act_%s", act_name);
		rtnl_lock();
		a_o = tc_lookup_action_n(act_name);
		if (a_o) {
			// It came while the lock was dropped: the whole request is replayed.
			module_put(a_o->owner);
			*errp = -EAGAIN;
		} else {
			*errp = -ENOENT;
		}
		return nullptr;
	}
	auto *a = (tc_action *)kzalloc(sizeof(tc_action), GFP_KERNEL);
	if (!a) {
		module_put(a_o->owner);
		*errp = -ENOMEM;
		return nullptr;
	}
	err = a_o->init(name ? nla : tb[TCA_ACT_OPTIONS], est, a, ovr, bind);
	if (err < 0) {
		kfree(a);
		module_put(a_o->owner);
		*errp = err;
		return nullptr;
	}
	// Only a new instance keeps its kind's module.
	if (err != ACT_P_CREATED)
		module_put(a_o->owner);
	a->ops = a_o;
	*errp = 0;
	return a;
}

tc_action *tcf_action_init(nlattr *nla, nlattr *est, const char *name, int ovr, int bind, int *errp)
{
	nlattr *tb[TCA_ACT_MAX_PRIO + 1];
	*errp = parse_entries(nla, tb);
	if (*errp)
		return nullptr;
	tc_action *head = nullptr, **tail = &head;
	for (int i = 1; i <= TCA_ACT_MAX_PRIO && tb[i]; i++) {
		tc_action *a = tcf_action_init_1(tb[i], est, name, ovr, bind, errp);
		if (!a) {
			tcf_action_destroy(head, bind);
			return nullptr;
		}
		a->order = (u32)i;
		*tail = a;
		tail = &a->next;
	}
	return head;
}

int tcf_action_copy_stats(sk_buff *skb, tc_action *a, int compat_mode)
{
	auto *p = (tcf_common *)a->priv;
	if (!p)
		return -1;
	gnet_dump d;
	int err;
	if (compat_mode) {
		if (a->type != TCA_OLD_COMPAT)
			return 0;
		err = gnet_stats_start_copy_compat(skb, 0, TCA_STATS, TCA_XSTATS, &p->tcfc_lock, &d);
	} else {
		err = gnet_stats_start_copy(skb, TCA_ACT_STATS, &p->tcfc_lock, &d);
	}
	if (err < 0)
		return -1;
	if (a->ops && a->ops->get_stats && a->ops->get_stats(skb, a) < 0)
		goto fail;
	if (gnet_stats_copy_basic(&d, &p->tcfc_bstats) < 0 || gnet_stats_copy_rate_est(&d, &p->tcfc_rate_est) < 0 ||
	    gnet_stats_copy_queue(&d, &p->tcfc_qstats) < 0)
		return -1;
	return gnet_stats_finish_copy(&d) < 0 ? -1 : 0;
fail:
	gnet_stats_finish_copy(&d);
	return -1;
}

int tcf_action_dump_old(sk_buff *skb, tc_action *a, int bind, int ref) { return a->ops->dump(skb, a, bind, ref); }

int tcf_action_dump_1(sk_buff *skb, tc_action *a, int bind, int ref)
{
	if (!a->ops || !a->ops->dump)
		return -EINVAL;
	unsigned char *b = skb_tail_pointer(skb);
	nlattr *nest;
	if (nla_put_string(skb, TCA_KIND, a->ops->kind) || tcf_action_copy_stats(skb, a, 0))
		goto failure;
	nest = nla_nest_start(skb, TCA_OPTIONS);
	if (!nest)
		goto failure;
	if (int err = tcf_action_dump_old(skb, a, bind, ref); err > 0) {
		nla_nest_end(skb, nest);
		return err;
	}
failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -1;
}

int tcf_action_dump(sk_buff *skb, tc_action *act, int bind, int ref)
{
	unsigned char *b = skb_tail_pointer(skb);
	int err = -EINVAL;
	for (tc_action *a = act; a; a = a->next) {
		nlattr *nest = nla_nest_start(skb, (int)a->order);
		if (!nest) {
			err = -EINVAL;
			goto out;
		}
		err = tcf_action_dump_1(skb, a, bind, ref);
		if (err < 0)
			goto out;
		nla_nest_end(skb, nest);
	}
	return 0;
out:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return err;
}

}  // extern "C"
