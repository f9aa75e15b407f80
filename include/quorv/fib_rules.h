// Policy routing rules: the family-independent rule record, the per-namespace rule sets and
// their netlink messages.
#pragma once

#include <quorv/if.h>
#include <quorv/list.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rcupdate.h>
#include <quorv/types.h>

// Describes policy routing rules as reference-counted records, with the parts that differ by
// address family reached through the callbacks in fib_rules_ops. Rule messages carry a fixed
// fib_rule_hdr plus netlink attributes, which configure and compare receive as an array indexed by
// FRA_ number. The inline helpers count references, leave the end of a rule's life to RCU, and
// settle which table number a message means.
struct module;
struct net;
struct flowi;

#define FIB_RULE_PERMANENT 0x1
#define FIB_RULE_INVERT 0x2
#define FIB_RULE_UNRESOLVED 0x4
#define FIB_RULE_DEV_DETACHED 0x8

enum {
	FR_ACT_UNSPEC,
	FR_ACT_TO_TBL,
	FR_ACT_GOTO,
	FR_ACT_NOP,
	FR_ACT_RES3,
	FR_ACT_RES4,
	FR_ACT_BLACKHOLE,
	FR_ACT_UNREACHABLE,
	FR_ACT_PROHIBIT,
};

// Positions are the attribute numbers in the messages, so the unused names must stay: without them
// FRA_TABLE would no longer be 15. An array indexed by these needs FRA_MAX + 1, that is 17,
// entries.
enum {
	FRA_UNSPEC,
	FRA_DST,
	FRA_SRC,
	FRA_IFNAME,
	FRA_GOTO,
	FRA_UNUSED2,
	FRA_PRIORITY,
	FRA_UNUSED3,
	FRA_UNUSED4,
	FRA_UNUSED5,
	FRA_FWMARK,
	FRA_FLOW,
	FRA_UNUSED6,
	FRA_UNUSED7,
	FRA_UNUSED8,
	FRA_TABLE,
	FRA_FWMASK,
};
#define FRA_MAX FRA_FWMASK

extern "C" {
struct fib_rule_hdr {
	u8 family;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	u8 table;
	u8 res1;
	u8 res2;
	u8 action;
	u32 flags;
};
// Eight single bytes and one u32 make 12 with no padding; a new field would shift the attributes
// that follow the header.
static_assert(sizeof(fib_rule_hdr) == 12);

struct fib_rule {
	list_head list;
	atomic_t refcnt;
	int ifindex;
	char ifname[IFNAMSIZ];
	u32 mark;
	u32 mark_mask;
	u32 pref;
	u32 flags;
	u32 table;
	u8 action;
	u32 target;
	fib_rule *ctarget;
	// Embedded so that the last put can queue the callback without allocating memory.
	rcu_head rcu;
	net *fr_net;
};

struct fib_lookup_arg {
	void *lookup_ptr;
	void *result;
	fib_rule *rule;
};

struct fib_rules_ops {
	int family;
	list_head list;
	int rule_size;
	int addr_size;
	int unresolved_rules;
	int nr_goto_rules;
	int (*action)(fib_rule *rule, flowi *flp, int flags, fib_lookup_arg *arg);
	int (*match)(fib_rule *rule, flowi *flp, int flags);
	int (*configure)(fib_rule *rule, sk_buff *skb, fib_rule_hdr *frh, nlattr **tb);
	int (*compare)(fib_rule *rule, fib_rule_hdr *frh, nlattr **tb);
	int (*fill)(fib_rule *rule, sk_buff *skb, fib_rule_hdr *frh);
	u32 (*default_pref)(fib_rules_ops *ops);
	size_t (*nlmsg_payload)(fib_rule *rule);
	void (*flush_cache)(fib_rules_ops *ops);
	int nlgroup;
	const nla_policy *policy;
	list_head rules_list;
	module *owner;
	net *fro_net;
};

int fib_rules_register(fib_rules_ops *ops);
void fib_rules_unregister(fib_rules_ops *ops);
void fib_rules_cleanup_ops(fib_rules_ops *ops);
int fib_default_rule_add(fib_rules_ops *ops, u32 pref, u32 table, u32 flags);
int fib_rules_lookup(fib_rules_ops *ops, flowi *flp, int flags, fib_lookup_arg *arg);
fib_rules_ops *lookup_rules_ops(net *net, int family);
void rules_ops_put(fib_rules_ops *ops);
int fib_nl_newrule(sk_buff *skb, nlmsghdr *nlh, void *arg);
int fib_nl_delrule(sk_buff *skb, nlmsghdr *nlh, void *arg);
int fib_nl_dumprule(sk_buff *skb, netlink_callback *cb);
void fib_rule_put_rcu(rcu_head *head);
// Start-up: the rule messages, the per-namespace lists and the device tracking.
int fib_rules_init(void);
}

// The caller must already hold a reference or otherwise know the count is above zero: raising it
// from zero does not cancel a queued callback.
inline void fib_rule_get(fib_rule *rule) { __atomic_add_fetch(&rule->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void fib_rule_put(fib_rule *rule)
{
	// Only the put that takes the count from 1 to 0 queues the callback, which waits for RCU
	// readers that may still be on the rule.
	if (__atomic_sub_fetch(&rule->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		call_rcu(&rule->rcu, fib_rule_put_rcu);
}
inline u32 frh_get_table(const fib_rule_hdr *frh, nlattr **tb)
{
	// The attribute wins because the header field has eight bits: table 1000 fits only in the u32.
	// Its payload must hold at least four bytes, as no length is checked here.
	if (tb[FRA_TABLE])
		return *(u32 *)nla_data(tb[FRA_TABLE]);
	return frh->table;
}
