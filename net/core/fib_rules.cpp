// Policy routing rules, independent of the address family: each namespace keeps one ordered
// rule set per family; lookups walk it, and routing netlink adds, deletes and lists rules.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/fib_rules.h>
#include <quorv/flow.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

// Keeps rule sets sorted by ascending priority and picks the first rule whose action settles a
// flow. An address family fills in a fib_rules_ops with callbacks and registers it in its
// namespace; the netlink handlers then find it by family, holding a reference on its owner module
// until they finish. Adding and deleting rules also maintain the links between goto rules and
// their targets, with two counters on the set saying whether any links need work. Lookups walk the
// list under the RCU read lock, while device events rewrite the interface index that rules match
// on. Per-namespace setup has to run before sets are registered or device events arrive, since
// both use the namespace's list.
#define ASSERT_RTNL_RULES()                                                \
	do {                                                               \
		if (!rtnl_is_locked())                                     \
			rtnl_assert_failed("net/core/fib_rules", __LINE__); \
	} while (0)

fib_rule *rule_of(list_head *pos) { return container_of(pos, fib_rule, list); }

// The bytes are copied out, so the payload needs no particular alignment. A payload shorter than 4
// bytes leaves the output untouched.
bool nla_u32_of(const nlattr *nla, u32 *out)
{
	if (nla_len(nla) < 4)
		return false;
	memcpy(out, nla_data(nla), 4);
	return true;
}

// A too short attribute reads as 0, because v is set before the copy is tried.
u32 nla_u32(const nlattr *nla)
{
	u32 v = 0;
	nla_u32_of(nla, &v);
	return v;
}

int fib_rule_match(fib_rule *rule, fib_rules_ops *ops, flowi *fl, int flags)
{
	int ret = 0;
	// An ifindex of 0 accepts any input device. A named but absent device has -1, so the test
	// fails for ordinary flows.
	if (rule->ifindex && rule->ifindex != fl->iif)
		goto out;
	// Only bits set in the mask count. With mark 0x10 and mask 0xF0, a flow mark of 0x1F gives
	// 0x0F after the xor and 0 after the mask, so it matches. A mask of 0 accepts every mark.
	if ((rule->mark ^ fl->mark) & rule->mark_mask)
		goto out;
	ret = ops->match(rule, fl, flags);
out:
	// Inversion covers the whole result, including the early exits: an inverted rule whose device
	// or mark differs does match.
	return (rule->flags & FIB_RULE_INVERT) ? !ret : ret;
}

// A prefix length needs an address attribute of exactly the family's size and may not exceed its
// bits: with addr_size 4, 32 passes and 33 is refused. A zero length skips the checks, even if an
// address was sent.
int validate_rulemsg(fib_rule_hdr *frh, nlattr **tb, fib_rules_ops *ops)
{
	if (frh->src_len)
		if (!tb[FRA_SRC] || frh->src_len > (ops->addr_size * 8) || nla_len(tb[FRA_SRC]) != ops->addr_size)
			return -EINVAL;
	if (frh->dst_len)
		if (!tb[FRA_DST] || frh->dst_len > (ops->addr_size * 8) || nla_len(tb[FRA_DST]) != ops->addr_size)
			return -EINVAL;
	return 0;
}

size_t fib_rule_nlmsg_size(fib_rules_ops *ops, fib_rule *rule)
{
	// Five 32-bit attributes can be written (table, priority, mark, mark mask, jump target):
	// room for four would cut the notice of a rule that has them all.
	size_t payload = NLMSG_ALIGN(sizeof(fib_rule_hdr)) + nla_total_size(IFNAMSIZ) + nla_total_size(4) * 5;
	if (ops->nlmsg_payload)
		payload += ops->nlmsg_payload(rule);
	return payload;
}

int fib_nl_fill_rule(sk_buff *skb, fib_rule *rule, u32 pid, u32 seq, int type, int flags, fib_rules_ops *ops)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(fib_rule_hdr), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *frh = (fib_rule_hdr *)nlmsg_data(nlh);
	// The header field is one byte, so table 1000 is written there as 252 while FRA_TABLE carries
	// the full number.
	frh->table = rule->table < 256 ? (u8)rule->table : 252;
	if (nla_put_u32(skb, FRA_TABLE, rule->table))
		goto nla_put_failure;
	frh->res1 = 0;
	frh->res2 = 0;
	frh->action = rule->action;
	frh->flags = rule->flags;
	// Unresolved and detached are states worked out at write time and set only in the message,
	// never in rule->flags.
	if (rule->action == FR_ACT_GOTO && !rule->ctarget)
		frh->flags |= FIB_RULE_UNRESOLVED;
	if (rule->ifname[0]) {
		if (nla_put_string(skb, FRA_IFNAME, rule->ifname))
			goto nla_put_failure;
		if (rule->ifindex == -1)
			frh->flags |= FIB_RULE_DEV_DETACHED;
	}
	// Zero values are left out. The mask is also written when only the mark is set, so a mark with
	// mask 0 can be told from one with a full mask.
	if ((rule->pref && nla_put_u32(skb, FRA_PRIORITY, rule->pref)) ||
	    (rule->mark && nla_put_u32(skb, FRA_FWMARK, rule->mark)) ||
	    ((rule->mark_mask || rule->mark) && nla_put_u32(skb, FRA_FWMASK, rule->mark_mask)) ||
	    (rule->target && nla_put_u32(skb, FRA_GOTO, rule->target)))
		goto nla_put_failure;
	if (ops->fill(rule, skb, frh) < 0)
		goto nla_put_failure;
	return nlmsg_end(skb, nlh);

nla_put_failure:
	// Cancelling removes the half-written message, so rules already in the same buffer during a
	// dump stay intact.
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Returns nothing because the rule change already stands; a failure to build the notice is
// reported to the group's listeners as a socket error instead.
void notify_rule_change(int event, fib_rule *rule, fib_rules_ops *ops, nlmsghdr *nlh, u32 pid)
{
	net *net = ops->fro_net;
	int err = -ENOBUFS;
	sk_buff *skb = nlmsg_new(fib_rule_nlmsg_size(ops, rule), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_nl_fill_rule(skb, rule, pid, nlh->nlmsg_seq, event, 0, ops);
	if (err < 0) {
		// Running out of room here means fib_rule_nlmsg_size counted too little, so an attribute
		// added to the fill function must be added there too.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, pid, (u32)ops->nlgroup, nlh, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(net, (u32)ops->nlgroup, err);
}

// Rules are tied to a device by name and matched by index. Only rules at -1 are bound, and
// detach_rules puts them back to -1, so a device registered later under that name is picked up
// again.
void attach_rules(list_head *rules, net_device *dev)
{
	for (fib_rule *rule : list_entries(rules, &fib_rule::list))
		if (rule->ifindex == -1 && !strcmp(dev->name, rule->ifname))
			rule->ifindex = dev->ifindex;
}

void detach_rules(list_head *rules, net_device *dev)
{
	for (fib_rule *rule : list_entries(rules, &fib_rule::list))
		if (rule->ifindex == dev->ifindex)
			rule->ifindex = -1;
}

int fib_rules_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	net *net = dev_net(dev);
	ASSERT_RTNL_RULES();
	switch (event) {
	case NETDEV_REGISTER:
		for (fib_rules_ops *ops : list_entries(&net->rules_ops, &fib_rules_ops::list))
			attach_rules(&ops->rules_list, dev);
		break;
	case NETDEV_UNREGISTER:
		for (fib_rules_ops *ops : list_entries(&net->rules_ops, &fib_rules_ops::list))
			detach_rules(&ops->rules_list, dev);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block fib_rules_notifier = {fib_rules_event, nullptr, 0};

int fib_rules_net_init(net *net)
{
	INIT_LIST_HEAD(&net->rules_ops);
	spin_lock_init(&net->rules_mod_lock);
	return 0;
}

pernet_operations fib_rules_net_ops = {
	.list = {},
	.init = fib_rules_net_init,
	.exit = nullptr,
};

// Writes one set's rules from rule index cb->args[1]; non-zero when the buffer filled.
int dump_rules(sk_buff *skb, netlink_callback *cb, fib_rules_ops *ops)
{
	int idx = 0, err = 0;
	for (fib_rule *rule : list_entries(&ops->rules_list, &fib_rule::list)) {
		// Rules sent by an earlier call are skipped but still counted. If rule 3 does not fit, the
		// break leaves idx at 3 and the next call starts with that rule.
		if (idx < cb->args[1])
			goto skip;
		if (fib_nl_fill_rule(skb, rule, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, RTM_NEWRULE,
				     NLM_F_MULTI, ops) < 0) {
			err = -1;
			break;
		}
	skip:
		idx++;
	}
	cb->args[1] = idx;
	// Drops the module reference the caller took, on both outcomes, so callers must not put the
	// set again.
	rules_ops_put(ops);
	return err;
}

}  // namespace

extern "C" {

void fib_rule_put_rcu(rcu_head *head) { kfree(container_of(head, fib_rule, rcu)); }

// Appends without sorting, so a family must add its defaults in ascending priority; fib_nl_newrule
// relies on that order when it looks for an insertion point.
int fib_default_rule_add(fib_rules_ops *ops, u32 pref, u32 table, u32 flags)
{
	auto *r = (fib_rule *)kzalloc((size_t)ops->rule_size, GFP_KERNEL | GFP_UBC);
	if (!r)
		return -ENOMEM;
	__atomic_store_n(&r->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	r->action = FR_ACT_TO_TBL;
	r->pref = pref;
	r->table = table;
	r->flags = flags;
	r->fr_net = ops->fro_net;
	// The set is not visible yet: no ordering against readers is needed.
	list_add_tail(&r->list, &ops->rules_list);
	return 0;
}

// Returns the set with its owner module pinned, to be released with rules_ops_put. A missing
// family and a module that refuses the reference both give null, which the handlers report as
// -EAFNOSUPPORT.
fib_rules_ops *lookup_rules_ops(net *net, int family)
{
	fib_rules_ops *found = nullptr;
	spin_lock(&net->rules_mod_lock);
	for (fib_rules_ops *ops : list_entries(&net->rules_ops, &fib_rules_ops::list)) {
		if (ops->family == family) {
			if (!ops->owner || try_module_get(ops->owner))
				found = ops;
			break;
		}
	}
	spin_unlock(&net->rules_mod_lock);
	return found;
}

void rules_ops_put(fib_rules_ops *ops)
{
	if (ops->owner)
		module_put(ops->owner);
}

int fib_rules_register(fib_rules_ops *ops)
{
	net *net = ops->fro_net;
	// Rules are allocated with rule_size bytes and used as fib_rule, so a family's own structure
	// must begin with one and be at least as large.
	if ((size_t)ops->rule_size < sizeof(fib_rule))
		return -EINVAL;
	// These callbacks are called without a null test elsewhere; default_pref, flush_cache and
	// nlmsg_payload are tested at each use and may be absent.
	if (!ops->match || !ops->configure || !ops->compare || !ops->fill || !ops->action)
		return -EINVAL;
	int err = -EEXIST;
	spin_lock(&net->rules_mod_lock);
	for (fib_rules_ops *o : list_entries(&net->rules_ops, &fib_rules_ops::list))
		if (o->family == ops->family)
			goto out;
	list_add_tail(&ops->list, &net->rules_ops);
	err = 0;
out:
	spin_unlock(&net->rules_mod_lock);
	return err;
}

void fib_rules_cleanup_ops(fib_rules_ops *ops)
{
	list_head *pos, *n;
	// The safe walk saves the next node first, since the put may release the current rule.
	list_for_each_safe(pos, n, &ops->rules_list) {
		fib_rule *rule = rule_of(pos);
		list_del(&rule->list);
		fib_rule_put(rule);
	}
}

void fib_rules_unregister(fib_rules_ops *ops)
{
	net *net = ops->fro_net;
	spin_lock(&net->rules_mod_lock);
	list_del(&ops->list);
	fib_rules_cleanup_ops(ops);
	spin_unlock(&net->rules_mod_lock);
	synchronize_rcu();
}

int fib_rules_lookup(fib_rules_ops *ops, flowi *fl, int flags, fib_lookup_arg *arg)
{
	int err = -ESRCH;
	rcu_read_lock();
	for (list_head *pos = ops->rules_list.next; pos != &ops->rules_list; pos = pos->next) {
		fib_rule *rule = rule_of(pos);
	jumped:
		if (!fib_rule_match(rule, ops, fl, flags))
			continue;
		// A jump moves both rule and pos, so the target is itself matched and the walk goes on
		// behind it. If rule 10 jumps to 30, rule 20 is skipped, and if 30 does not match, the
		// rule after it is next. A jump without a target is passed over.
		if (rule->action == FR_ACT_GOTO) {
			fib_rule *target = rule->ctarget;
			if (!target)
				continue;
			rule = target;
			pos = &target->list;
			goto jumped;
		}
		if (rule->action == FR_ACT_NOP)
			continue;
		err = ops->action(rule, fl, flags, arg);
		// Only -EAGAIN moves on to the next rule. Any other result, errors included, ends the walk
		// with a reference held on arg->rule, which the caller has to drop.
		if (err != -EAGAIN) {
			fib_rule_get(rule);
			arg->rule = rule;
			goto out;
		}
	}
	// Keeps the -EAGAIN of a last undecided rule from reaching the caller.
	err = -ESRCH;
out:
	rcu_read_unlock();
	return err;
}

int fib_nl_newrule(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[FRA_MAX + 1];
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(fib_rule_hdr)))
		return -EINVAL;
	auto *frh = (fib_rule_hdr *)nlmsg_data(nlh);
	fib_rules_ops *ops = lookup_rules_ops(net, frh->family);
	if (!ops)
		return -EAFNOSUPPORT;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(fib_rule_hdr));
	fib_rule *rule = nullptr, *last = nullptr;
	list_head *pos;
	bool unresolved = false;
	int err = nla_parse(tb, FRA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, ops->policy);
	if (err < 0)
		goto errout;
	err = validate_rulemsg(frh, tb, ops);
	if (err < 0)
		goto errout;
	rule = (fib_rule *)kzalloc((size_t)ops->rule_size, GFP_KERNEL | GFP_UBC);
	if (!rule) {
		err = -ENOMEM;
		goto errout;
	}
	rule->fr_net = net;
	if (tb[FRA_PRIORITY])
		rule->pref = nla_u32(tb[FRA_PRIORITY]);
	if (tb[FRA_IFNAME]) {
		// The rule is accepted even if the device does not exist yet; -1 stays until attach_rules
		// sees the name registered.
		rule->ifindex = -1;
		nla_strlcpy(rule->ifname, tb[FRA_IFNAME], IFNAMSIZ);
		net_device *dev = __dev_get_by_name(net, rule->ifname);
		if (dev)
			rule->ifindex = dev->ifindex;
	}
	if (tb[FRA_FWMARK]) {
		rule->mark = nla_u32(tb[FRA_FWMARK]);
		// A non-zero mark alone means an exact match; FRA_FWMASK, read afterwards, replaces this
		// default.
		if (rule->mark)
			rule->mark_mask = 0xFFFFFFFF;
	}
	if (tb[FRA_FWMASK])
		rule->mark_mask = nla_u32(tb[FRA_FWMASK]);
	rule->action = frh->action;
	rule->flags = frh->flags;
	rule->table = frh_get_table(frh, tb);
	// Must come before the goto check, which compares the target with the final priority.
	if (!rule->pref && ops->default_pref)
		rule->pref = ops->default_pref(ops);

	err = -EINVAL;
	if (tb[FRA_GOTO]) {
		if (rule->action != FR_ACT_GOTO)
			goto errout_free;
		rule->target = nla_u32(tb[FRA_GOTO]);
		// Backward and self jumps could loop for ever.
		if (rule->target <= rule->pref)
			goto errout_free;
		for (fib_rule *r : list_entries(&ops->rules_list, &fib_rule::list)) {
			if (r->pref == rule->target) {
				rule->ctarget = r;
				break;
			}
		}
		// Kept in a local until configure has succeeded, so a refused request leaves the set's
		// counters unchanged.
		unresolved = !rule->ctarget;
	} else if (rule->action == FR_ACT_GOTO) {
		goto errout_free;
	}

	err = ops->configure(rule, skb, frh, tb);
	if (err < 0)
		goto errout_free;

	// Finds the last rule whose priority is not above the new one, so equals keep their order of
	// arrival: a new 20 among 10, 20, 30 goes between 20 and 30. If none is found, the rule goes
	// to the head.
	for (fib_rule *r : list_entries(&ops->rules_list, &fib_rule::list)) {
		if (r->pref > rule->pref)
			break;
		last = r;
	}
	// The count starts at zero from kzalloc; this is the reference the list holds, dropped on
	// deletion or cleanup.
	fib_rule_get(rule);
	if (ops->unresolved_rules) {
		// Jumps waiting for this priority now have their target; one that already has a
		// rule of this priority keeps it (the first of them).
		for (fib_rule *r : list_entries(&ops->rules_list, &fib_rule::list)) {
			if (r->action == FR_ACT_GOTO && r->target == rule->pref && !r->ctarget) {
				r->ctarget = rule;
				ops->unresolved_rules--;
			}
		}
	}
	if (rule->action == FR_ACT_GOTO)
		ops->nr_goto_rules++;
	if (unresolved)
		ops->unresolved_rules++;
	pos = last ? &last->list : &ops->rules_list;
	list_add(&rule->list, pos);
	notify_rule_change(RTM_NEWRULE, rule, ops, nlh, NETLINK_CB(skb)->pid);
	if (ops->flush_cache)
		ops->flush_cache(ops);
	rules_ops_put(ops);
	return 0;

errout_free:
	kfree(rule);
errout:
	rules_ops_put(ops);
	return err;
}

int fib_nl_delrule(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[FRA_MAX + 1];
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(fib_rule_hdr)))
		return -EINVAL;
	auto *frh = (fib_rule_hdr *)nlmsg_data(nlh);
	fib_rules_ops *ops = lookup_rules_ops(net, frh->family);
	if (!ops)
		return -EAFNOSUPPORT;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(fib_rule_hdr));
	int err = nla_parse(tb, FRA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, ops->policy);
	if (err < 0)
		goto errout;
	err = validate_rulemsg(frh, tb, ops);
	if (err < 0)
		goto errout;
	// Deletes only the first rule that agrees with everything the request names; absent attributes
	// and a zero action are wildcards. The table is compared only when the header's table byte is
	// non-zero.
	for (fib_rule *rule : list_entries(&ops->rules_list, &fib_rule::list)) {
		if (frh->action && frh->action != rule->action)
			continue;
		if (frh->table && frh_get_table(frh, tb) != rule->table)
			continue;
		if (tb[FRA_PRIORITY] && rule->pref != nla_u32(tb[FRA_PRIORITY]))
			continue;
		if (tb[FRA_IFNAME] && nla_strcmp(tb[FRA_IFNAME], rule->ifname))
			continue;
		if (tb[FRA_FWMARK] && rule->mark != nla_u32(tb[FRA_FWMARK]))
			continue;
		if (tb[FRA_FWMASK] && rule->mark_mask != nla_u32(tb[FRA_FWMASK]))
			continue;
		if (!ops->compare(rule, frh, tb))
			continue;
		// A permanent rule ends the request with -EPERM, even if a later rule would also match.
		if (rule->flags & FIB_RULE_PERMANENT) {
			err = -EPERM;
			goto errout;
		}
		list_del(&rule->list);
		// Undoes the counts taken when the rule was added; the unresolved one applies only if the
		// jump still has no target.
		if (rule->action == FR_ACT_GOTO) {
			ops->nr_goto_rules--;
			if (!rule->ctarget)
				ops->unresolved_rules--;
		}
		// Jumps to the deleted rule wait for a new target.
		if (ops->nr_goto_rules > 0) {
			for (fib_rule *r : list_entries(&ops->rules_list, &fib_rule::list)) {
				if (r->ctarget == rule) {
					r->ctarget = nullptr;
					ops->unresolved_rules++;
				}
			}
		}
		synchronize_rcu();
		// The notice reads the rule's fields, so it has to be built before the list's reference is
		// dropped.
		notify_rule_change(RTM_DELRULE, rule, ops, nlh, NETLINK_CB(skb)->pid);
		fib_rule_put(rule);
		if (ops->flush_cache)
			ops->flush_cache(ops);
		rules_ops_put(ops);
		return 0;
	}
	err = -ENOENT;
errout:
	rules_ops_put(ops);
	return err;
}

int fib_nl_dumprule(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int family = ((rtgenmsg *)nlmsg_data(cb->nlh))->rtgen_family;
	if (cb->nlh->nlmsg_len >= (u32)NLMSG_LENGTH(1) && family != AF_UNSPEC) {
		fib_rules_ops *ops = lookup_rules_ops(net, family);
		if (!ops)
			return -EAFNOSUPPORT;
		dump_rules(skb, cb, ops);
		return (int)skb->len;
	}
	int idx = 0;
	for (fib_rules_ops *ops : list_entries(&net->rules_ops, &fib_rules_ops::list)) {
		// A set whose module cannot be pinned is skipped but still counted, which keeps the
		// positions in args[0] steady between calls.
		if (idx < cb->args[0] || (ops->owner && !try_module_get(ops->owner)))
			goto skip;
		if (dump_rules(skb, cb, ops) < 0)
			break;
		// Once a set is finished the rule index restarts for the next one. When the buffer fills,
		// the break bypasses this, so args[0] names the set and args[1] the rule to resume at.
		cb->args[1] = 0;
	skip:
		idx++;
	}
	cb->args[0] = idx;
	return (int)skb->len;
}
int fib_rules_init(void)
{
	rtnl_register(AF_UNSPEC, RTM_NEWRULE, fib_nl_newrule, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELRULE, fib_nl_delrule, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETRULE, nullptr, fib_nl_dumprule);
	int err = register_pernet_subsys(&fib_rules_net_ops);
	if (err < 0)
		goto fail;
	// Comes after the per-namespace setup because the event handler walks rules_ops, which that
	// setup initialises. The failure labels undo the steps in reverse.
	err = register_netdevice_notifier(&fib_rules_notifier);
	if (err < 0)
		goto fail_unregister;
	return 0;
fail_unregister:
	unregister_pernet_subsys(&fib_rules_net_ops);
fail:
	rtnl_unregister(AF_UNSPEC, RTM_NEWRULE);
	rtnl_unregister(AF_UNSPEC, RTM_DELRULE);
	rtnl_unregister(AF_UNSPEC, RTM_GETRULE);
	return err;
}

}

subsys_initcall(fib_rules_init);
