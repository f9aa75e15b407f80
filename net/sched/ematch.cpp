// Extended matches: the registry of match kinds, trees built from a classifier's attribute
// (containers only point forward, so a tree cannot loop), their evaluation with a bounded
// stack of containers, their dump and their destruction.
#include <quorv/ematch.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/net.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

LIST_HEAD(ematch_ops);
DEFINE_RWLOCK(ematch_mod_lock);

tcf_ematch_ops *tcf_em_lookup(u16 kind)
{
	tcf_ematch_ops *found = nullptr;
	read_lock(&ematch_mod_lock);
	tcf_ematch_ops *e;
	list_for_each_entry(e, &ematch_ops, link) {
		if (e->kind == kind) {
			if (try_module_get(e->owner))
				found = e;
			break;
		}
	}
	read_unlock(&ematch_mod_lock);
	return found;
}

// A node of a kind: found (asking for its module once), its data taken.
int validate_kind(tcf_proto *tp, tcf_ematch *em, const tcf_ematch_hdr *em_hdr, void *data, int data_len)
{
	em->ops = tcf_em_lookup(em_hdr->kind);
	if (!em->ops) {
		rtnl_unlock();
		request_module("ematch-kind-%u", em_hdr->kind);
		rtnl_lock();
		tcf_ematch_ops *ops = tcf_em_lookup(em_hdr->kind);
		if (!ops)
			return -ENOENT;
		// It came while the lock was dropped: the whole request is replayed.
		module_put(ops->owner);
		return -EAGAIN;
	}
	int err = -EINVAL;
	if (em->ops->datalen && data_len < em->ops->datalen)
		goto fail;
	if (em->ops->change) {
		err = em->ops->change(tp, data, data_len, em);
		if (err < 0)
			goto fail;
	} else if (data_len > 0) {
		if (em_hdr->flags & TCF_EM_SIMPLE) {
			if (data_len < (int)sizeof(u32))
				goto fail;
			u32 v;
			memcpy(&v, data, sizeof(v));
			em->data = v;
		} else {
			void *copy = kmalloc((size_t)data_len, GFP_KERNEL);
			if (!copy) {
				err = -ENOBUFS;
				goto fail;
			}
			memcpy(copy, data, (size_t)data_len);
			em->data = (unsigned long)copy;
		}
	}
	return 0;
fail:
	// A node left half-built holds nothing for the tree's destruction to release.
	module_put(em->ops->owner);
	em->ops = nullptr;
	return err;
}

int tcf_em_validate(tcf_proto *tp, const tcf_ematch_tree_hdr *tree_hdr, tcf_ematch *em, nlattr *nla, int idx)
{
	auto *em_hdr = (tcf_ematch_hdr *)nla_data(nla);
	int data_len = nla_len(nla) - (int)sizeof(*em_hdr);
	void *data = (char *)em_hdr + sizeof(*em_hdr);
	if ((em_hdr->flags & TCF_EM_REL_MASK) == TCF_EM_REL_MASK)
		return -EINVAL;
	if (em_hdr->kind == TCF_EM_CONTAINER) {
		if (data_len < (int)sizeof(u32))
			return -EINVAL;
		u32 ref;
		memcpy(&ref, data, sizeof(ref));
		// Forward only: no container reaches itself or an earlier node.
		if (ref >= tree_hdr->nmatches || ref <= (u32)idx)
			return -EINVAL;
		em->data = ref;
	} else if (int err = validate_kind(tp, em, em_hdr, data, data_len)) {
		return err;
	}
	em->matchid = em_hdr->matchid;
	em->flags = em_hdr->flags;
	em->datalen = (unsigned int)data_len;
	return 0;
}

const nla_policy em_policy[TCA_EMATCH_TREE_MAX + 1] = {
	{},
	{NLA_UNSPEC, sizeof(tcf_ematch_tree_hdr)},
	{NLA_NESTED, 0},
};

int tcf_em_match(sk_buff *skb, tcf_ematch *em, tcf_pkt_info *info)
{
	int r = em->ops->match(skb, em, info);
	return tcf_em_is_inverted(em) ? !r : r;
}

}  // namespace

extern "C" {

int tcf_em_register(tcf_ematch_ops *ops)
{
	if (!ops->match)
		return -EINVAL;
	write_lock(&ematch_mod_lock);
	tcf_ematch_ops *e;
	list_for_each_entry(e, &ematch_ops, link) {
		if (ops->kind == e->kind) {
			write_unlock(&ematch_mod_lock);
			return -EEXIST;
		}
	}
	list_add_tail(&ops->link, &ematch_ops);
	write_unlock(&ematch_mod_lock);
	return 0;
}
EXPORT_SYMBOL(tcf_em_register);

void tcf_em_unregister(tcf_ematch_ops *ops)
{
	write_lock(&ematch_mod_lock);
	list_del(&ops->link);
	write_unlock(&ematch_mod_lock);
}
EXPORT_SYMBOL(tcf_em_unregister);

int tcf_em_tree_validate(tcf_proto *tp, nlattr *nla, tcf_ematch_tree *tree)
{
	memset(tree, 0, sizeof(*tree));
	if (!nla)
		return 0;
	nlattr *tb[TCA_EMATCH_TREE_MAX + 1] = {};
	if (nla_len(nla) < 0 || nla_parse(tb, TCA_EMATCH_TREE_MAX, (nlattr *)nla_data(nla), nla_len(nla), em_policy) < 0)
		return -EINVAL;
	nlattr *rt_hdr = tb[TCA_EMATCH_TREE_HDR], *rt_list = tb[TCA_EMATCH_TREE_LIST];
	if (!rt_hdr || !rt_list)
		return -EINVAL;
	tcf_ematch_tree_hdr hdr;
	memcpy(&hdr, nla_data(rt_hdr), sizeof(hdr));
	if (hdr.nmatches) {
		tree->matches = (tcf_ematch *)kzalloc(hdr.nmatches * sizeof(tcf_ematch), GFP_KERNEL);
		if (!tree->matches)
			return -EINVAL;
	}
	tree->hdr = hdr;
	int idx = 0, err = 0, rem = nla_len(rt_list);
	// The list is walked by hand: its length is the tree's, not a fixed maximum.
	for (nlattr *m = (nlattr *)nla_data(rt_list); nla_ok(m, rem); m = nla_next(m, &rem), idx++) {
		err = -EINVAL;
		if (m->nla_type != idx + 1 || idx >= hdr.nmatches || nla_len(m) < (int)sizeof(tcf_ematch_hdr))
			goto abort;
		err = tcf_em_validate(tp, &hdr, &tree->matches[idx], m, idx);
		if (err < 0)
			goto abort;
	}
	if (idx == hdr.nmatches)
		return 0;
	err = -EINVAL;
abort:
	tcf_em_tree_destroy(tp, tree);
	return err;
}
EXPORT_SYMBOL(tcf_em_tree_validate);

void tcf_em_tree_destroy(tcf_proto *tp, tcf_ematch_tree *tree)
{
	if (tree->matches) {
		for (int i = 0; i < tree->hdr.nmatches; i++) {
			tcf_ematch *em = &tree->matches[i];
			if (!em->ops)
				continue;
			if (em->ops->destroy)
				em->ops->destroy(tp, em);
			else if (!tcf_em_is_simple(em))
				kfree((void *)em->data);
			module_put(em->ops->owner);
		}
		kfree(tree->matches);
	}
	tree->hdr.nmatches = 0;
	tree->matches = nullptr;
}
EXPORT_SYMBOL(tcf_em_tree_destroy);

int tcf_em_tree_dump(sk_buff *skb, tcf_ematch_tree *tree, int tlv)
{
	unsigned char *b = skb_tail_pointer(skb);
	nlattr *top = nla_nest_start(skb, tlv), *list;
	if (!top || nla_put(skb, TCA_EMATCH_TREE_HDR, sizeof(tree->hdr), &tree->hdr))
		goto failure;
	list = nla_nest_start(skb, TCA_EMATCH_TREE_LIST);
	if (!list)
		goto failure;
	for (int i = 0; i < tree->hdr.nmatches; i++) {
		tcf_ematch *em = &tree->matches[i];
		auto *start = (nlattr *)skb_tail_pointer(skb);
		tcf_ematch_hdr em_hdr = {em->matchid, (u16)(em->ops ? em->ops->kind : TCF_EM_CONTAINER), em->flags, 0};
		if (nla_put(skb, i + 1, sizeof(em_hdr), &em_hdr))
			goto failure;
		if (em->ops && em->ops->dump) {
			if (em->ops->dump(skb, em) < 0)
				goto failure;
		} else if (tcf_em_is_container(em) || tcf_em_is_simple(em)) {
			u32 u = (u32)em->data;
			if (nla_put_nohdr(skb, sizeof(u), &u))
				goto failure;
		} else if (em->datalen > 0 && nla_put_nohdr(skb, (int)em->datalen, (void *)em->data)) {
			goto failure;
		}
		start->nla_len = (u16)(skb_tail_pointer(skb) - (unsigned char *)start);
	}
	nla_nest_end(skb, list);
	nla_nest_end(skb, top);
	return 0;
failure:
	skb_trim(skb, (unsigned int)(b - skb->data));
	return -1;
}
EXPORT_SYMBOL(tcf_em_tree_dump);

int __tcf_em_tree_match(sk_buff *skb, tcf_ematch_tree *tree, tcf_pkt_info *info)
{
	int stack[CONFIG_NET_EMATCH_STACK];
	int stackp = 0, match_idx = 0, res = 0;
	for (;;) {
		while (match_idx < tree->hdr.nmatches) {
			tcf_ematch *cur = &tree->matches[match_idx];
			if (tcf_em_is_container(cur)) {
				if (stackp >= CONFIG_NET_EMATCH_STACK) {
					if (net_ratelimit())
						printk(KERN_WARNING "Local stack overflow, increase NET_EMATCH_STACK\n");
					return -1;
				}
				stack[stackp++] = match_idx;
				match_idx = (int)cur->data;
				continue;
			}
			res = tcf_em_match(skb, cur, info);
			if (tcf_em_early_end(cur, res))
				break;
			match_idx++;
		}
		// Back in the enclosing sequence: go on after the container unless it ends there too.
		for (;;) {
			if (stackp == 0)
				return res;
			match_idx = stack[--stackp];
			if (!tcf_em_early_end(&tree->matches[match_idx], res))
				break;
		}
		match_idx++;
	}
}
EXPORT_SYMBOL(__tcf_em_tree_match);

}  // extern "C"
