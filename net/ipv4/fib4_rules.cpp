// The IPv4 rule set of policy routing: rules that match on source, destination and TOS and
// select a routing table, with the three default rules of every namespace.
#include <quorv/errno.h>
#include <quorv/ip_fib.h>
#include <quorv/kernel.h>
#include <quorv/net_namespace.h>
#include <quorv/route.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// Supplies the callbacks through which the generic rule code handles IPv4. fib_lookup starts a
// walk over the namespace's rules: the match callback tests the flow, and the action callback
// searches the rule's table or answers with an error. Configure, compare and fill translate
// between a rule and its netlink message. fib4_rules_init gives each namespace its own copy of the
// template, adds the default rules and only then registers it; fib4_rules_exit takes it down
// again.
fib4_rule *rule4(fib_rule *rule) { return (fib4_rule *)rule; }

// FRA_SRC and FRA_DST have no length in the policy: a missing or short one is refused before
// its four bytes are read.
int addr_attr(nlattr *nla, __be32 *out)
{
	if (!nla || nla_len(nla) < 4)
		return -EINVAL;
	memcpy(out, nla_data(nla), 4);
	return 0;
}

u32 nla_u32(const nlattr *nla)
{
	u32 v;
	memcpy(&v, nla_data(nla), 4);
	return v;
}

// -EAGAIN sends the walk on to the next rule. It stands for a missing table as well as for a table
// without a matching route, which the lookup reports as a positive number. Other results end the
// walk.
int fib4_rule_action(fib_rule *rule, flowi *flp, int, fib_lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	default:
		return -EINVAL;
	}
	fib_table *tbl = fib_get_table(rule->fr_net, rule->table);
	if (!tbl)
		return -EAGAIN;
	int err = tbl->tb_lookup(tbl, flp, (fib_result *)arg->result);
	if (err > 0)
		return -EAGAIN;
	return err;
}

int fib4_rule_match(fib_rule *rule, flowi *fl, int)
{
	fib4_rule *r = rule4(rule);
	__be32 daddr = fl->fl4_dst, saddr = fl->fl4_src;
	if (((saddr ^ r->src) & r->srcmask) || ((daddr ^ r->dst) & r->dstmask))
		return 0;
	if (r->tos && r->tos != fl->fl4_tos)
		return 0;
	return 1;
}

// Indexed by attribute number, so the empty entries hold places and must stay.
constinit const nla_policy fib4_rule_policy[FRA_MAX + 1] = {
	{},
	{},                          // FRA_DST
	{},                          // FRA_SRC
	{NLA_STRING, IFNAMSIZ - 1},  // FRA_IFNAME
	{NLA_U32, 0},                // FRA_GOTO
	{},
	{NLA_U32, 0},                // FRA_PRIORITY
	{}, {}, {},
	{NLA_U32, 0},                // FRA_FWMARK
	{NLA_U32, 0},                // FRA_FLOW
	{}, {}, {},
	{NLA_U32, 0},                // FRA_TABLE
	{NLA_U32, 0},                // FRA_FWMASK
};

int fib4_rule_configure(fib_rule *rule, sk_buff *, fib_rule_hdr *frh, nlattr **tb)
{
	fib4_rule *r = rule4(rule);
	net *net = rule->fr_net;
	// Only bits 1 to 4 may be set: 0x10 is accepted, 0x01 and 0x20 are refused.
	if (frh->tos & ~0x1E)
		return -EINVAL;
	__be32 src = 0, dst = 0;
	if (frh->src_len && addr_attr(tb[FRA_SRC], &src))
		return -EINVAL;
	if (frh->dst_len && addr_attr(tb[FRA_DST], &dst))
		return -EINVAL;
	// The addresses were checked first so that a refused request leaves no new table behind.
	if (rule->table == RT_TABLE_UNSPEC && rule->action == FR_ACT_TO_TBL) {
		// The first unused table id counting from 1.
		u32 id;
		for (id = 1; id <= RT_TABLE_MAX - 1; id++)
			if (!fib_get_table(net, id))
				break;
		if (!fib_new_table(net, id))
			return -ENOBUFS;
		rule->table = id;
	}
	r->src = src;
	r->dst = dst;
	if (tb[FRA_FLOW])
		r->tclassid = nla_u32(tb[FRA_FLOW]);
	r->src_len = frh->src_len;
	r->srcmask = inet_make_mask(r->src_len);
	r->dst_len = frh->dst_len;
	r->dstmask = inet_make_mask(r->dst_len);
	r->tos = frh->tos;
	return 0;
}

// A field absent from the request (length or TOS 0, no flow attribute) matches anything: a request
// with only TOS 0x10 fits a rule for that TOS whatever its prefixes.
int fib4_rule_compare(fib_rule *rule, fib_rule_hdr *frh, nlattr **tb)
{
	fib4_rule *r = rule4(rule);
	if (frh->src_len && r->src_len != frh->src_len)
		return 0;
	if (frh->dst_len && r->dst_len != frh->dst_len)
		return 0;
	if (frh->tos && r->tos != frh->tos)
		return 0;
	if (tb[FRA_FLOW] && r->tclassid != nla_u32(tb[FRA_FLOW]))
		return 0;
	__be32 a;
	if (frh->src_len && (addr_attr(tb[FRA_SRC], &a) || r->src != a))
		return 0;
	if (frh->dst_len && (addr_attr(tb[FRA_DST], &a) || r->dst != a))
		return 0;
	return 1;
}

int fib4_rule_fill(fib_rule *rule, sk_buff *skb, fib_rule_hdr *frh)
{
	fib4_rule *r = rule4(rule);
	frh->family = AF_INET;
	frh->dst_len = r->dst_len;
	frh->src_len = r->src_len;
	frh->tos = r->tos;
	if ((r->dst_len && nla_put_u32(skb, FRA_DST, r->dst)) || (r->src_len && nla_put_u32(skb, FRA_SRC, r->src)) ||
	    (r->tclassid && nla_put_u32(skb, FRA_FLOW, r->tclassid)))
		return -ENOBUFS;
	return 0;
}

// Places a rule without a preference just before the second one. With only the defaults at 0,
// 0x7FFE and 0x7FFF it gets 0x7FFD, and the next one 0x7FFC.
u32 fib4_rule_default_pref(fib_rules_ops *ops)
{
	list_head *pos = ops->rules_list.next;
	if (pos != &ops->rules_list) {
		pos = pos->next;
		if (pos != &ops->rules_list) {
			fib_rule *rule = container_of(pos, fib_rule, list);
			if (rule->pref)
				return rule->pref - 1;
		}
	}
	return 0;
}

// Room for the three attributes fib4_rule_fill may add, each 4 bytes of header and 4 of data, 24
// in all.
size_t fib4_rule_nlmsg_payload(fib_rule *) { return (size_t)nla_total_size(4) * 3; }

void fib4_rule_flush_cache(fib_rules_ops *ops) { rt_cache_flush(ops->fro_net, -1); }

const fib_rules_ops fib4_rules_ops_template = {
	.family = AF_INET,
	.list = {},
	.rule_size = sizeof(fib4_rule),
	.addr_size = sizeof(u32),
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.action = fib4_rule_action,
	.match = fib4_rule_match,
	.configure = fib4_rule_configure,
	.compare = fib4_rule_compare,
	.fill = fib4_rule_fill,
	.default_pref = fib4_rule_default_pref,
	.nlmsg_payload = fib4_rule_nlmsg_payload,
	.flush_cache = fib4_rule_flush_cache,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = fib4_rule_policy,
	.rules_list = {},
	.owner = nullptr,
	.fro_net = nullptr,
};

// Added in ascending preference, so the local table is asked first, then main, then default.
int fib_default_rules_init(fib_rules_ops *ops)
{
	int err = fib_default_rule_add(ops, 0, RT_TABLE_LOCAL, FIB_RULE_PERMANENT);
	if (err < 0)
		return err;
	err = fib_default_rule_add(ops, 0x7FFE, RT_TABLE_MAIN, 0);
	if (err < 0)
		return err;
	return fib_default_rule_add(ops, 0x7FFF, RT_TABLE_DEFAULT, 0);
}

}  // namespace

extern "C" {

int fib_lookup(net *net, const flowi *flp, fib_result *res)
{
	fib_lookup_arg arg = {nullptr, res, nullptr};
	int err = fib_rules_lookup(net->ipv4.rules_ops, (flowi *)flp, 0, &arg);
	// A rule that answers with an error (unreachable, prohibit, blackhole) was held too, but
	// callers release only results: let it go here, or it outlives its deletion.
	if (err && arg.rule) {
		fib_rule_put(arg.rule);
		arg.rule = nullptr;
	}
	// Null after an error; on success the caller gives the reference back with fib_res_put.
	res->r = arg.rule;
	return err;
}

u32 fib_rules_tclass(const fib_result *res) { return res->r ? rule4(res->r)->tclassid : 0; }

int fib4_rules_init(net *net)
{
	auto *ops = (fib_rules_ops *)kmemdup(&fib4_rules_ops_template, sizeof(fib_rules_ops), GFP_KERNEL);
	if (!ops)
		return -ENOMEM;
	// An empty list head points to itself, so it can only be set up after the copy, at its final
	// address.
	INIT_LIST_HEAD(&ops->rules_list);
	ops->fro_net = net;
	int err = fib_default_rules_init(ops);
	if (err < 0)
		goto fail;
	err = fib_rules_register(ops);
	if (err < 0)
		goto fail;
	net->ipv4.rules_ops = ops;
	return 0;
fail:
	// Also frees the default rules added before the failure.
	fib_rules_cleanup_ops(ops);
	kfree(ops);
	return err;
}

void fib4_rules_exit(net *net)
{
	fib_rules_ops *ops = net->ipv4.rules_ops;
	if (!ops)
		return;
	fib_rules_unregister(ops);
	kfree(ops);
	net->ipv4.rules_ops = nullptr;
}
}
