// Traffic control's registry and services: the discipline kinds that can be asked for by name,
// size and rate tables, the class hash, the watchdog of throttled disciplines, queue-length
// propagation and the filter chains' classification.
#pragma once

#include <quorv/hrtimer.h>
#include <quorv/list.h>
#include <quorv/sch_generic.h>
#include <quorv/types.h>

struct rtattr;

// Attributes of a traffic-control message, after its tcmsg.
#define TCA_KIND 1
#define TCA_STATS 3
#define TCA_XSTATS 4
#define TCA_RATE 5
#define TCA_FCNT 6
#define TCA_STATS2 7
#define TCA_STAB 8
#define TCA_MAX 8

#define TCA_STAB_BASE 1
#define TCA_STAB_DATA 2
#define TCA_STAB_MAX 2

#define RTM_NEWTCLASS 40
#define RTM_DELTCLASS 41
#define RTM_GETTCLASS 42

// The classifiers' verdicts.
#define TC_ACT_UNSPEC (-1)
#define TC_ACT_OK 0
#define TC_ACT_RECLASSIFY 1
#define TC_ACT_SHOT 2
#define MAX_REC_LOOP 4

extern "C" {
struct tc_sizespec {
	unsigned char cell_log;
	unsigned char size_log;
	short cell_align;
	int overhead;
	unsigned int linklayer;
	unsigned int mpu;
	unsigned int mtu;
	unsigned int tsize;
};
static_assert(sizeof(tc_sizespec) == 24);

struct qdisc_size_table {
	list_head list;
	tc_sizespec szopts;
	int refcnt;
	u16 data[];
};

struct tc_ratespec {
	unsigned char cell_log;
	unsigned char __reserved;
	unsigned short overhead;
	short cell_align;
	unsigned short mpu;
	u32 rate;
};
static_assert(sizeof(tc_ratespec) == 12);

struct qdisc_rate_table {
	tc_ratespec rate;
	u32 data[256];
	qdisc_rate_table *next;
	int refcnt;
};

struct Qdisc_class_common {
	u32 classid;
	hlist_node hnode;
};

struct Qdisc_class_hash {
	hlist_head *hash;
	unsigned int hashsize;
	unsigned int hashmask;
	unsigned int hashelems;
};

struct qdisc_watchdog {
	hrtimer timer;
	Qdisc *qdisc;
};

struct tcf_result {
	unsigned long class_;  // "class" is a C++ keyword
	u32 classid;
};

struct tcf_proto;
struct tcf_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(tcf_proto *tp, unsigned long fh, tcf_walker *w);
};

// A classifier kind.
struct tcf_proto_ops {
	tcf_proto_ops *next;
	char kind[16];
	int (*classify)(sk_buff *skb, tcf_proto *tp, tcf_result *res);
	int (*init)(tcf_proto *tp);
	void (*destroy)(tcf_proto *tp);
	unsigned long (*get)(tcf_proto *tp, u32 handle);
	void (*put)(tcf_proto *tp, unsigned long fh);
	int (*change)(tcf_proto *tp, unsigned long base, u32 handle, nlattr **tca, unsigned long *fh);
	int (*delete_filter)(tcf_proto *tp, unsigned long fh);  // "delete" is a C++ keyword
	void (*walk)(tcf_proto *tp, tcf_walker *w);
	int (*dump)(tcf_proto *tp, unsigned long fh, sk_buff *skb, tcmsg *tcm);
	module *owner;
};

struct tcf_proto {
	tcf_proto *next;
	void *root;
	int (*classify)(sk_buff *skb, tcf_proto *tp, tcf_result *res);
	__be16 protocol;
	u32 prio;
	u32 classid;
	Qdisc *q;
	void *data;
	const tcf_proto_ops *ops;
};

int register_qdisc(Qdisc_ops *qops);
int unregister_qdisc(Qdisc_ops *qops);
Qdisc_ops *qdisc_lookup_ops(nlattr *kind);
Qdisc *qdisc_lookup(net_device *dev, u32 handle);
Qdisc *qdisc_leaf(Qdisc *p, u32 classid);
void qdisc_list_del(Qdisc *q);

void qdisc_calculate_pkt_len(sk_buff *skb, const qdisc_size_table *stab);
qdisc_size_table *qdisc_get_stab(nlattr *opt);
void qdisc_put_stab(qdisc_size_table *tab);
qdisc_rate_table *qdisc_get_rtab(tc_ratespec *r, nlattr *tab);
void qdisc_put_rtab(qdisc_rate_table *tab);

int qdisc_class_hash_init(Qdisc_class_hash *clhash);
void qdisc_class_hash_insert(Qdisc_class_hash *clhash, Qdisc_class_common *cl);
void qdisc_class_hash_remove(Qdisc_class_hash *clhash, Qdisc_class_common *cl);
void qdisc_class_hash_grow(Qdisc *sch, Qdisc_class_hash *clhash);
void qdisc_class_hash_destroy(Qdisc_class_hash *clhash);
Qdisc_class_common *qdisc_class_find(Qdisc_class_hash *hash, u32 id);

void qdisc_watchdog_init(qdisc_watchdog *wd, Qdisc *qdisc);
void qdisc_watchdog_schedule(qdisc_watchdog *wd, u64 expires);
void qdisc_watchdog_cancel(qdisc_watchdog *wd);

void qdisc_tree_decrease_qlen(Qdisc *sch, unsigned int n);
void qdisc_warn_nonwc(const char *txt, Qdisc *qdisc);
spinlock_t *qdisc_root_sleeping_lock(Qdisc *qdisc);

int tc_classify_compat(sk_buff *skb, tcf_proto *tp, tcf_result *res);
int tc_classify(sk_buff *skb, tcf_proto *tp, tcf_result *res);
void tcf_destroy(tcf_proto *tp);
void tcf_destroy_chain(tcf_proto **fl);

int pktsched_init(void);
}

// A class id's bucket: both bytes of the minor folded into a few bits.
inline unsigned int qdisc_class_hash(u32 id, u32 mask)
{
	id ^= id >> 8;
	id ^= id >> 4;
	return id & mask;
}
