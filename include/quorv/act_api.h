// Traffic-control actions: the kinds a module registers, the instances each kind keeps in its
// hash, the lists a filter runs on a match, and the extensions a classifier keeps them in.
#pragma once

#include <quorv/gen_stats.h>
#include <quorv/pkt_sched.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct module;
struct netlink_callback;
struct nlattr;
struct sk_buff;

#define RTM_NEWACTION 48
#define RTM_DELACTION 49
#define RTM_GETACTION 50

// The action-list attribute after a tcamsg, and an entry's attributes.
#define TCA_ACT_TAB 1
#define TCAA_MAX 1
#define TCA_ACT_KIND 1
#define TCA_ACT_OPTIONS 2
#define TCA_ACT_INDEX 3
#define TCA_ACT_STATS 4
#define TCA_ACT_MAX 4
#define TCA_ACT_MAX_PRIO 32
// The type of an old-style policer.
#define TCA_OLD_COMPAT 6

#define TC_ACT_PIPE 3
#define TC_ACT_STOLEN 4
#define TC_ACT_QUEUED 5
#define TC_ACT_REPEAT 6

#define ACT_P_CREATED 1
#define ACT_P_DELETED 1

// Bits of a packet's tc_verd.
#define TC_MUNGED 0x1
#define TC_OK2MUNGE 0x2
#define TC_FROM_INGRESS 0x40  // origin: came from ingress
#define TC_NCLS 0x100
#define TC_RTTL_SHIFT 9  // redirect count, bits 9-11
#define TC_RTTL_MASK 0xe00
#define TC_AT_MASK 0x3000  // where the packet is
#define TC_AT_INGRESS 0x1000
#define TC_AT_EGRESS 0x2000

extern "C" {

struct tcamsg {
	unsigned char tca_family;
	unsigned char tca__pad1;
	unsigned short tca__pad2;
};
static_assert(sizeof(tcamsg) == 4);

struct tcf_t {
	u64 install;
	u64 lastuse;
	u64 expires;
};

// One action instance, shared by the filters bound to it.
struct tcf_common {
	tcf_common *tcfc_next;
	u32 tcfc_index;
	int tcfc_refcnt;
	int tcfc_bindcnt;
	u32 tcfc_capab;
	int tcfc_action;
	tcf_t tcfc_tm;
	gnet_stats_basic_packed tcfc_bstats;
	gnet_stats_queue tcfc_qstats;
	gnet_stats_rate_est tcfc_rate_est;
	spinlock_t tcfc_lock;
};

struct tcf_hashinfo {
	tcf_common **htab;
	unsigned int hmask;
	rwlock_t *lock;
};

struct tc_action_ops;

struct tc_action {
	void *priv;  // the instance, a tcf_common
	tc_action_ops *ops;
	u32 type;
	u32 order;  // position in its list, from 1
	tc_action *next;
};

struct tc_action_ops {
	tc_action_ops *next;
	tcf_hashinfo *hinfo;
	char kind[16];
	u32 type;
	u32 capab;
	module *owner;
	int (*act)(sk_buff *skb, tc_action *a, tcf_result *res);
	int (*get_stats)(sk_buff *skb, tc_action *a);
	int (*dump)(sk_buff *skb, tc_action *a, int bind, int ref);
	int (*cleanup)(tc_action *a, int bind);
	int (*lookup)(tc_action *a, u32 index);
	int (*init)(nlattr *opt, nlattr *est, tc_action *a, int ovr, int bind);
	int (*walk)(sk_buff *skb, netlink_callback *cb, int type, tc_action *a);
};

// The actions a filter runs, and the attributes its classifier keeps them in (0: none).
struct tcf_exts {
	tc_action *action;
};
struct tcf_ext_map {
	int action;
	int police;
};

int tcf_register_action(tc_action_ops *ops);
int tcf_unregister_action(tc_action_ops *ops);
tc_action_ops *tc_lookup_action(nlattr *kind);
tc_action_ops *tc_lookup_action_n(const char *kind);

int tcf_action_exec(sk_buff *skb, tc_action *act, tcf_result *res);
// The built list (null for an empty one with *errp 0), or null with the error in *errp.
tc_action *tcf_action_init(nlattr *nla, nlattr *est, const char *name, int ovr, int bind, int *errp);
tc_action *tcf_action_init_1(nlattr *nla, nlattr *est, const char *name, int ovr, int bind, int *errp);
void tcf_action_destroy(tc_action *act, int bind);
int tcf_action_dump(sk_buff *skb, tc_action *act, int bind, int ref);
int tcf_action_dump_1(sk_buff *skb, tc_action *a, int bind, int ref);
int tcf_action_dump_old(sk_buff *skb, tc_action *a, int bind, int ref);
int tcf_action_copy_stats(sk_buff *skb, tc_action *a, int compat_mode);
// Registers the action messages' handlers.
int tc_action_init(void);

tcf_common *tcf_hash_lookup(u32 index, tcf_hashinfo *hinfo);
tcf_common *tcf_hash_check(u32 index, tc_action *a, int bind, tcf_hashinfo *hinfo);
int tcf_hash_search(tc_action *a, u32 index);
u32 tcf_hash_new_index(u32 *idx_gen, tcf_hashinfo *hinfo);
// The new instance, or an error pointer.
tcf_common *tcf_hash_create(u32 index, nlattr *est, tc_action *a, int size, int bind, u32 *idx_gen,
			    tcf_hashinfo *hinfo);
void tcf_hash_insert(tcf_common *p, tcf_hashinfo *hinfo);
int tcf_hash_release(tcf_common *p, int bind, tcf_hashinfo *hinfo);
void tcf_hash_destroy(tcf_common *p, tcf_hashinfo *hinfo);
int tcf_generic_walker(sk_buff *skb, netlink_callback *cb, int type, tc_action *a);

int tcf_exts_validate(tcf_proto *tp, nlattr **tb, nlattr *rate_tlv, tcf_exts *exts, const tcf_ext_map *map);
void tcf_exts_change(tcf_proto *tp, tcf_exts *dst, tcf_exts *src);
void tcf_exts_destroy(tcf_proto *tp, tcf_exts *exts);
int tcf_exts_dump(sk_buff *skb, tcf_exts *exts, const tcf_ext_map *map);
int tcf_exts_dump_stats(sk_buff *skb, tcf_exts *exts, const tcf_ext_map *map);
}

inline unsigned int tcf_hash(u32 index, u32 hmask) { return index & hmask; }
inline int tcf_exts_is_available(const tcf_exts *exts) { return exts->action != nullptr; }
// Runs a filter's actions; a filter without any accepts.
inline int tcf_exts_exec(sk_buff *skb, tcf_exts *exts, tcf_result *res)
{
	if (exts->action)
		return tcf_action_exec(skb, exts->action, res);
	return 0;
}
