// The IPv6 rule set of policy routing: rules that match on source and destination prefixes and
// traffic class and choose a table, or refuse with the prohibit, unreachable or blackhole route.
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/fib_rules.h>
#include <quorv/flow.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>

// Plugs IPv6 matching, actions and netlink handling into the generic rule engine through a table
// of callbacks. Each namespace gets its own copy of that table with two default rules.
// fib6_rule_lookup passes the caller's table lookup through the engine to fib6_rule_action, which
// runs it on the table of a matching rule. Routes travel with a reference held, so a route that is
// dropped on the way must be released, and the caller of fib6_rule_lookup owns the one it gets.
#define RTNLGRP_IPV6_RULE 19
// A source-prefix rule whose lookup has no source: the action picks one and checks it.
#define FIB_RULE_FIND_SADDR 0x00010000

extern "C" {
struct fib6_rule {
	// Must stay first: rule6 casts a fib_rule pointer straight to the whole struct.
	fib_rule common;
	rt6key src;
	rt6key dst;
	u8 tclass;
};
}

namespace {

fib6_rule *rule6(fib_rule *rule) { return (fib6_rule *)rule; }

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

// Wraps the function pointer in an object, so that its address can travel through the engine's
// lookup_ptr.
struct lookup_call {
	pol_lookup_t lookup;
};

rt6_info *held(rt6_info *rt)
{
	dst_hold(&rt->dst);
	return rt;
}

// Whether a source chosen for the route's device lies in the rule's prefix (and becomes the
// flow's source).
bool find_source(fib6_rule *r, rt6_info *rt, flowi *flp, int flags)
{
	in6_addr saddr;
	// A non-zero return means no address was found. The flow's source is written only after the
	// prefix test below, so a failed try leaves the flow unchanged.
	if (ipv6_dev_get_saddr(rt->rt6i_idev ? dev_net(rt->rt6i_idev->dev) : r->common.fr_net,
			       rt->rt6i_idev ? rt->rt6i_idev->dev : nullptr, flow_daddr(flp),
			       (unsigned)(flags >> 3) & 7, &saddr))
		return false;
	if (!ipv6_prefix_equal(&saddr, &r->src.addr, r->src.plen))
		return false;
	*flow_saddr(flp) = saddr;
	return true;
}

int fib6_rule_action(fib_rule *rule, flowi *flp, int flags, fib_lookup_arg *arg)
{
	rt6_info *rt = nullptr;
	netns_ipv6 *ns = &rule->fr_net->ipv6;
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		arg->result = held(ns->ip6_null_entry);
		return 0;
	case FR_ACT_PROHIBIT:
		arg->result = held(ns->ip6_prohibit_entry);
		return 0;
	default:
		arg->result = held(ns->ip6_blk_hole_entry);
		return 0;
	}
	fib6_table *table = fib6_get_table(rule->fr_net, rule->table);
	if (table)
		rt = ((lookup_call *)arg->lookup_ptr)->lookup(rule->fr_net, table, flp, flags);
	// Here the null entry means a miss in this table, so its reference is dropped and the rule
	// yields nothing; an unreachable rule above returns the same entry as its final answer.
	if (rt == ns->ip6_null_entry) {
		dst_release(&rt->dst);
		rt = nullptr;
	}
	fib6_rule *r = rule6(rule);
	if (rt && (rule->flags & FIB_RULE_FIND_SADDR) && r->src.plen && !(flags & RT6_LOOKUP_F_HAS_SADDR) &&
	    !find_source(r, rt, flp, flags)) {
		dst_release(&rt->dst);
		rt = nullptr;
	}
	arg->result = rt;
	// -EAGAIN with a null result tells the engine that this rule gave no route.
	return rt ? 0 : -EAGAIN;
}

int fib6_rule_match(fib_rule *rule, flowi *fl, int flags)
{
	fib6_rule *r = rule6(rule);
	if (r->dst.plen && !ipv6_prefix_equal(flow_daddr(fl), &r->dst.addr, r->dst.plen))
		return 0;
	if (r->src.plen) {
		if (flags & RT6_LOOKUP_F_HAS_SADDR) {
			if (!ipv6_prefix_equal(flow_saddr(fl), &r->src.addr, r->src.plen))
				return 0;
		} else if (!(rule->flags & FIB_RULE_FIND_SADDR)) {
			// Without a source the prefix cannot be tested, so the rule fails unless
			// FIB_RULE_FIND_SADDR leaves the test to fib6_rule_action.
			return 0;
		}
	}
	// Zero matches any class. The class sits above the 20 flow label bits: 0x6B812345 shifted
	// gives 0x6B8, and the mask drops the version, leaving 0xB8.
	if (r->tclass && r->tclass != ((ntohl(fl->nl_u.ip6_u.flowlabel) >> 20) & 0xFF))
		return 0;
	return 1;
}

// Indexed by attribute number, so the blank entries hold the later ones in their slots.
constinit const nla_policy fib6_rule_policy[FRA_MAX + 1] = {
	{},
	{},                          // FRA_DST
	{},                          // FRA_SRC
	{NLA_STRING, IFNAMSIZ - 1},  // FRA_IFNAME
	{NLA_U32, 0},                // FRA_GOTO
	{},
	{NLA_U32, 0},                // FRA_PRIORITY
	{}, {}, {},
	{NLA_U32, 0},                // FRA_FWMARK
	{},
	{}, {}, {},
	{NLA_U32, 0},                // FRA_TABLE
	{NLA_U32, 0},                // FRA_FWMASK
};

int fib6_rule_configure(fib_rule *rule, sk_buff *, fib_rule_hdr *frh, nlattr **tb)
{
	fib6_rule *r = rule6(rule);
	// These checks come before any IPv6 field is written, so a refused rule keeps its old prefixes
	// and class.
	if (rule->action == FR_ACT_TO_TBL) {
		if (rule->table == 0)
			return -EINVAL;
		if (!fib6_new_table(rule->fr_net, rule->table))
			return -ENOBUFS;
	}
	// The generic checks made both attributes 16 bytes when their lengths are non-zero.
	if (frh->src_len)
		memcpy(&r->src.addr, nla_data(tb[FRA_SRC]), 16);
	if (frh->dst_len)
		memcpy(&r->dst.addr, nla_data(tb[FRA_DST]), 16);
	r->src.plen = frh->src_len;
	r->dst.plen = frh->dst_len;
	r->tclass = frh->tos;
	return 0;
}

int fib6_rule_compare(fib_rule *rule, fib_rule_hdr *frh, nlattr **tb)
{
	fib6_rule *r = rule6(rule);
	// Zero lengths and a zero class in the request act as wildcards: one giving only a destination
	// matches rules with any source.
	if (frh->src_len && r->src.plen != frh->src_len)
		return 0;
	if (frh->dst_len && r->dst.plen != frh->dst_len)
		return 0;
	if (frh->tos && r->tclass != frh->tos)
		return 0;
	// All 16 bytes are compared, including bits beyond the prefix length.
	if (frh->src_len && memcmp(nla_data(tb[FRA_SRC]), &r->src.addr, 16))
		return 0;
	if (frh->dst_len && memcmp(nla_data(tb[FRA_DST]), &r->dst.addr, 16))
		return 0;
	return 1;
}

int fib6_rule_fill(fib_rule *rule, sk_buff *skb, fib_rule_hdr *frh)
{
	fib6_rule *r = rule6(rule);
	frh->family = AF_INET6;
	frh->dst_len = (u8)r->dst.plen;
	frh->src_len = (u8)r->src.plen;
	frh->tos = r->tclass;
	// A zero-length prefix is left out, mirroring fib6_rule_configure, which reads no address for
	// it.
	if ((r->dst.plen && nla_put(skb, FRA_DST, 16, &r->dst.addr)) ||
	    (r->src.plen && nla_put(skb, FRA_SRC, 16, &r->src.addr)))
		return -ENOBUFS;
	return 0;
}

u32 fib6_rule_default_pref(fib_rules_ops *) { return 0x3FFF; }

// Sized for the worst case, both prefixes present: two attributes of 20 bytes each, 40 in all.
size_t fib6_rule_nlmsg_payload(fib_rule *) { return (size_t)nla_total_size(16) * 2; }

const fib_rules_ops fib6_rules_ops_template = {
	.family = AF_INET6,
	.list = {},
	.rule_size = sizeof(fib6_rule),
	.addr_size = sizeof(in6_addr),
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.action = fib6_rule_action,
	.match = fib6_rule_match,
	.configure = fib6_rule_configure,
	.compare = fib6_rule_compare,
	.fill = fib6_rule_fill,
	.default_pref = fib6_rule_default_pref,
	.nlmsg_payload = fib6_rule_nlmsg_payload,
	.flush_cache = nullptr,
	.nlgroup = RTNLGRP_IPV6_RULE,
	.policy = fib6_rule_policy,
	.rules_list = {},
	.owner = nullptr,
	.fro_net = nullptr,
};

int fib6_rules_net_init(net *net)
{
	auto *ops = (fib_rules_ops *)kmemdup(&fib6_rules_ops_template, sizeof(fib_rules_ops), GFP_KERNEL);
	if (!ops)
		return -ENOMEM;
	// An empty list head points to itself, so it has to be set up in the copy, not in the
	// template.
	INIT_LIST_HEAD(&ops->rules_list);
	ops->fro_net = net;
	// The local table is consulted first, at preference 0, and main at 0x7FFE (32766); the default
	// preference 0x3FFF (16383) falls between them.
	int err = fib_default_rule_add(ops, 0, RT6_TABLE_LOCAL, FIB_RULE_PERMANENT);
	if (!err)
		err = fib_default_rule_add(ops, 0x7FFE, RT6_TABLE_MAIN, 0);
	if (!err)
		err = fib_rules_register(ops);
	if (err) {
		fib_rules_cleanup_ops(ops);
		kfree(ops);
		return err;
	}
	// Published only once everything has succeeded; until then fib6_rule_lookup sees null and
	// skips the rules.
	net->ipv6.fib6_rules_ops = ops;
	return 0;
}

void fib6_rules_net_exit(net *net)
{
	fib_rules_ops *ops = net->ipv6.fib6_rules_ops;
	if (!ops)
		return;
	// Unregistering comes before the free, as the engine still refers to ops until then.
	fib_rules_unregister(ops);
	kfree(ops);
	net->ipv6.fib6_rules_ops = nullptr;
}

pernet_operations fib6_rules_net_ops = {
	.list = {},
	.init = fib6_rules_net_init,
	.exit = fib6_rules_net_exit,
};

}  // namespace

extern "C" {

dst_entry *fib6_rule_lookup(net *net, flowi *fl, int flags, pol_lookup_t lookup)
{
	lookup_call call = {lookup};
	fib_lookup_arg arg = {&call, nullptr, nullptr};
	if (net->ipv6.fib6_rules_ops)
		fib_rules_lookup(net->ipv6.fib6_rules_ops, fl, flags, &arg);
	if (arg.rule)
		fib_rule_put(arg.rule);
	if (arg.result)
		return &((rt6_info *)arg.result)->dst;
	// The fallback takes its own reference, so the caller gets a non-null entry to release on
	// either path.
	dst_hold(&net->ipv6.ip6_null_entry->dst);
	return &net->ipv6.ip6_null_entry->dst;
}

int fib6_rules_init(void) { return register_pernet_subsys(&fib6_rules_net_ops); }

void fib6_rules_cleanup(void) { unregister_pernet_subsys(&fib6_rules_net_ops); }

}  // extern "C"
