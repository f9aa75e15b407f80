// The instance hash an action kind keeps: lookups by index, creation with an optional rate
// estimator, the bind and reference counts that free an instance, and the generic walker that
// dumps or flushes every instance of a kind.
#include <quorv/act_api.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/module.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

namespace {

// Releases every instance of the kind, in one entry naming the kind and the count.
int tcf_del_walker(sk_buff *skb, tc_action *a, tcf_hashinfo *hinfo)
{
	nlattr *nest = nla_nest_start(skb, (int)a->order);
	if (!nest)
		return -EINVAL;
	if (nla_put_string(skb, TCA_KIND, a->ops->kind)) {
		nla_nest_cancel(skb, nest);
		return -EINVAL;
	}
	u32 n_i = 0;
	for (unsigned int i = 0; i <= hinfo->hmask; i++) {
		tcf_common *p = hinfo->htab[tcf_hash(i, hinfo->hmask)];
		while (p) {
			tcf_common *next = p->tcfc_next;
			if (tcf_hash_release(p, 0, hinfo) == ACT_P_DELETED)
				module_put(a->ops->owner);
			n_i++;
			p = next;
		}
	}
	if (nla_put_u32(skb, TCA_FCNT, n_i)) {
		nla_nest_cancel(skb, nest);
		return -EINVAL;
	}
	nla_nest_end(skb, nest);
	return (int)n_i;
}

// Dumps the kind's instances from the saved position, at most TCA_ACT_MAX_PRIO at a time.
int tcf_dump_walker(sk_buff *skb, netlink_callback *cb, tc_action *a, tcf_hashinfo *hinfo)
{
	int index = -1, n_i = 0;
	long s_i = cb->args[0];
	read_lock_bh(hinfo->lock);
	for (unsigned int i = 0; i <= hinfo->hmask; i++) {
		for (tcf_common *p = hinfo->htab[tcf_hash(i, hinfo->hmask)]; p; p = p->tcfc_next) {
			index++;
			if (index < s_i)
				continue;
			a->priv = p;
			a->order = (u32)n_i;
			nlattr *nest = nla_nest_start(skb, (int)a->order);
			if (!nest)
				goto done;
			if (tcf_action_dump_1(skb, a, 0, 0) < 0) {
				nla_nest_cancel(skb, nest);
				goto done;
			}
			nla_nest_end(skb, nest);
			if (++n_i >= TCA_ACT_MAX_PRIO)
				goto done;
		}
	}
done:
	read_unlock_bh(hinfo->lock);
	cb->args[0] += n_i;
	return n_i;
}

}  // namespace

extern "C" {

tcf_common *tcf_hash_lookup(u32 index, tcf_hashinfo *hinfo)
{
	read_lock_bh(hinfo->lock);
	tcf_common *p = hinfo->htab[tcf_hash(index, hinfo->hmask)];
	while (p && p->tcfc_index != index)
		p = p->tcfc_next;
	read_unlock_bh(hinfo->lock);
	return p;
}
EXPORT_SYMBOL(tcf_hash_lookup);

tcf_common *tcf_hash_check(u32 index, tc_action *a, int bind, tcf_hashinfo *hinfo)
{
	tcf_common *p = index ? tcf_hash_lookup(index, hinfo) : nullptr;
	if (p) {
		// A filter binding to it holds it; a plain request only looks.
		if (bind) {
			p->tcfc_bindcnt++;
			p->tcfc_refcnt++;
		}
		a->priv = p;
	}
	return p;
}
EXPORT_SYMBOL(tcf_hash_check);

int tcf_hash_search(tc_action *a, u32 index)
{
	tcf_common *p = tcf_hash_lookup(index, a->ops->hinfo);
	if (!p)
		return 0;
	a->priv = p;
	return 1;
}
EXPORT_SYMBOL(tcf_hash_search);

u32 tcf_hash_new_index(u32 *idx_gen, tcf_hashinfo *hinfo)
{
	u32 val = *idx_gen;
	do {
		if (++val == 0)
			val = 1;
	} while (tcf_hash_lookup(val, hinfo));
	*idx_gen = val;
	return val;
}
EXPORT_SYMBOL(tcf_hash_new_index);

tcf_common *tcf_hash_create(u32 index, nlattr *est, tc_action *a, int size, int bind, u32 *idx_gen,
			    tcf_hashinfo *hinfo)
{
	auto *p = (tcf_common *)kzalloc((size_t)size, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	p->tcfc_refcnt = 1;
	if (bind)
		p->tcfc_bindcnt = 1;
	spin_lock_init(&p->tcfc_lock);
	p->tcfc_index = index ? index : tcf_hash_new_index(idx_gen, hinfo);
	p->tcfc_tm.install = p->tcfc_tm.lastuse = jiffies;
	if (est) {
		int err = gen_new_estimator(&p->tcfc_bstats, &p->tcfc_rate_est, &p->tcfc_lock, est);
		if (err) {
			kfree(p);
			return ERR_PTR(err);
		}
	}
	a->priv = p;
	return p;
}
EXPORT_SYMBOL(tcf_hash_create);

void tcf_hash_insert(tcf_common *p, tcf_hashinfo *hinfo)
{
	unsigned int h = tcf_hash(p->tcfc_index, hinfo->hmask);
	write_lock_bh(hinfo->lock);
	p->tcfc_next = hinfo->htab[h];
	hinfo->htab[h] = p;
	write_unlock_bh(hinfo->lock);
}
EXPORT_SYMBOL(tcf_hash_insert);

void tcf_hash_destroy(tcf_common *p, tcf_hashinfo *hinfo)
{
	for (tcf_common **pp = &hinfo->htab[tcf_hash(p->tcfc_index, hinfo->hmask)]; *pp; pp = &(*pp)->tcfc_next) {
		if (*pp == p) {
			write_lock_bh(hinfo->lock);
			*pp = p->tcfc_next;
			write_unlock_bh(hinfo->lock);
			gen_kill_estimator(&p->tcfc_bstats, &p->tcfc_rate_est);
			kfree(p);
			return;
		}
	}
	WARN_ON(1);
}
EXPORT_SYMBOL(tcf_hash_destroy);

int tcf_hash_release(tcf_common *p, int bind, tcf_hashinfo *hinfo)
{
	if (!p)
		return 0;
	if (bind)
		p->tcfc_bindcnt--;
	p->tcfc_refcnt--;
	if (p->tcfc_bindcnt <= 0 && p->tcfc_refcnt <= 0) {
		tcf_hash_destroy(p, hinfo);
		return ACT_P_DELETED;
	}
	return 0;
}
EXPORT_SYMBOL(tcf_hash_release);

int tcf_generic_walker(sk_buff *skb, netlink_callback *cb, int type, tc_action *a)
{
	tcf_hashinfo *hinfo = a->ops->hinfo;
	if (type == RTM_DELACTION)
		return tcf_del_walker(skb, a, hinfo);
	if (type == RTM_GETACTION)
		return tcf_dump_walker(skb, cb, a, hinfo);
	printk("tcf_generic_walker: unknown action %d\n", type);
	return -EINVAL;
}
EXPORT_SYMBOL(tcf_generic_walker);

}  // extern "C"
