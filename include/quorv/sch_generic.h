// Queueing disciplines: what holds a device queue's outgoing packets between the protocols and
// the driver, the run loop that drains one into the driver, and the built-in disciplines.
#pragma once

#include <quorv/bitops.h>
#include <quorv/gen_stats.h>
#include <quorv/list.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/types.h>

struct module;
struct nlattr;

// Flags of Qdisc::flags.
#define TCQ_F_BUILTIN 0x1
#define TCQ_F_THROTTLED 0x2
#define TCQ_F_INGRESS 0x4
#define TCQ_F_CAN_BYPASS 0x8
#define TCQ_F_MQROOT 0x10
#define TCQ_F_WARN_NONWC 0x10000  // the non-work-conserving warning was printed

// Bits of Qdisc::state.
enum { __QDISC_STATE_RUNNING = 0, __QDISC_STATE_SCHED = 1, __QDISC_STATE_DEACTIVATED = 2 };

#define TC_H_ROOT 0xFFFFFFFFU
#define TC_H_INGRESS 0xFFFFFFF1U
#define TC_H_UNSPEC 0U
#define TC_H_MAJ(h) ((h) & 0xFFFF0000U)
#define TC_H_MIN(h) ((h) & 0x0000FFFFU)
#define TC_H_MAKE(maj, min) (TC_H_MAJ(maj) | TC_H_MIN(min))
#define TCA_OPTIONS 2
#define TC_PRIO_MAX 15

extern "C" {
struct Qdisc_ops;
struct qdisc_size_table;
struct Qdisc_class_ops;
struct tcf_proto;

struct Qdisc {
	int (*enqueue)(sk_buff *skb, Qdisc *sch);
	sk_buff *(*dequeue)(Qdisc *sch);
	unsigned int flags;
	int padded;
	const Qdisc_ops *ops;
	qdisc_size_table *stab;
	list_head list;
	u32 handle;
	u32 parent;
	atomic_t refcnt;
	gnet_stats_rate_est rate_est;
	int (*reshape_fail)(sk_buff *skb, Qdisc *q);
	void *u32_node;
	Qdisc *__parent;
	netdev_queue *dev_queue;
	Qdisc *next_sched;
	sk_buff *gso_skb;
	unsigned long state;
	sk_buff_head q;  // its lock is the root lock
	gnet_stats_basic_packed bstats;
	gnet_stats_queue qstats;
};

struct Qdisc_ops {
	Qdisc_ops *next;
	const Qdisc_class_ops *cl_ops;
	char id[16];
	int priv_size;
	int (*enqueue)(sk_buff *skb, Qdisc *sch);
	sk_buff *(*dequeue)(Qdisc *sch);
	sk_buff *(*peek)(Qdisc *sch);
	unsigned int (*drop)(Qdisc *sch);
	int (*init)(Qdisc *sch, nlattr *arg);
	void (*reset)(Qdisc *sch);
	void (*destroy)(Qdisc *sch);
	int (*change)(Qdisc *sch, nlattr *arg);
	void (*attach)(Qdisc *sch);
	int (*dump)(Qdisc *sch, sk_buff *skb);
	int (*dump_stats)(Qdisc *sch, void *d);
	module *owner;
};

// A traffic-control message's fixed header.
struct tcmsg {
	u8 tcm_family;
	u8 tcm__pad1;
	u16 tcm__pad2;
	int tcm_ifindex;
	u32 tcm_handle;
	u32 tcm_parent;
	u32 tcm_info;
};

// A walk over a discipline's classes; fn's negative result stops it.
struct qdisc_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(Qdisc *q, unsigned long cl, qdisc_walker *w);
};

struct Qdisc_class_ops {
	netdev_queue *(*select_queue)(Qdisc *q, tcmsg *tcm);
	int (*graft)(Qdisc *q, unsigned long cl, Qdisc *child, Qdisc **old);
	Qdisc *(*leaf)(Qdisc *q, unsigned long cl);
	void (*qlen_notify)(Qdisc *q, unsigned long cl);
	unsigned long (*get)(Qdisc *q, u32 classid);
	void (*put)(Qdisc *q, unsigned long cl);
	int (*change)(Qdisc *q, u32 classid, u32 parentid, nlattr **tca, unsigned long *cl);
	int (*delete_class)(Qdisc *q, unsigned long cl);  // "delete" is a C++ keyword
	void (*walk)(Qdisc *q, qdisc_walker *w);
	tcf_proto **(*tcf_chain)(Qdisc *q, unsigned long cl);
	unsigned long (*bind_tcf)(Qdisc *q, unsigned long parent, u32 classid);
	void (*unbind_tcf)(Qdisc *q, unsigned long cl);
	int (*dump)(Qdisc *q, unsigned long cl, sk_buff *skb, tcmsg *tcm);
	int (*dump_stats)(Qdisc *q, unsigned long cl, gnet_dump *d);
};

// The discipline's part of a queued packet's control block.
struct qdisc_skb_cb {
	unsigned int pkt_len;
	char data[];
};
inline qdisc_skb_cb *qdisc_skb_cb_of(const sk_buff *skb) { return (qdisc_skb_cb *)skb->cb; }
inline unsigned int qdisc_pkt_len(const sk_buff *skb) { return qdisc_skb_cb_of(skb)->pkt_len; }

struct tc_prio_qopt {
	int bands;
	u8 priomap[TC_PRIO_MAX + 1];
};
static_assert(sizeof(tc_prio_qopt) == 20);

struct tc_fifo_qopt {
	u32 limit;  // packets for pfifo, bytes for bfifo
};

inline void *qdisc_priv(Qdisc *q)
{
	return (char *)q + ((sizeof(Qdisc) + 31) & ~31UL);
}
inline spinlock_t *qdisc_lock(Qdisc *q) { return &q->q.lock; }
inline net_device *qdisc_dev(const Qdisc *q) { return q->dev_queue->dev; }

extern Qdisc noop_qdisc;
extern Qdisc noqueue_qdisc;
extern const Qdisc_ops noop_qdisc_ops;
extern const Qdisc_ops noqueue_qdisc_ops;
extern const Qdisc_ops pfifo_fast_ops;
extern Qdisc_ops mq_qdisc_ops;
extern Qdisc_ops pfifo_qdisc_ops;
extern Qdisc_ops bfifo_qdisc_ops;
extern Qdisc_ops blackhole_qdisc_ops;

// The built-in disciplines' packet operations.
int noop_enqueue(sk_buff *skb, Qdisc *sch);
sk_buff *noop_dequeue(Qdisc *sch);
int pfifo_fast_enqueue(sk_buff *skb, Qdisc *sch);
sk_buff *pfifo_fast_dequeue(Qdisc *sch);
sk_buff *pfifo_fast_peek(Qdisc *sch);

// The plain FIFOs' packet operations, shared by disciplines that keep one list.
sk_buff *qdisc_dequeue_head(Qdisc *sch);
sk_buff *qdisc_peek_head(Qdisc *sch);
unsigned int qdisc_queue_drop(Qdisc *sch);
void qdisc_reset_queue(Qdisc *sch);
// A FIFO child's limit, and a new FIFO child of sch (an ERR_PTR on failure).
int fifo_set_limit(Qdisc *q, unsigned int limit);
Qdisc *fifo_create_dflt(Qdisc *sch, const Qdisc_ops *ops, unsigned int limit);

// Statistics dumps of a discipline or class.

// Life of a discipline.
Qdisc *qdisc_alloc(netdev_queue *dev_queue, const Qdisc_ops *ops);
Qdisc *qdisc_create_dflt(net_device *dev, netdev_queue *dev_queue, const Qdisc_ops *ops,
			 unsigned int parentid);
void qdisc_reset(Qdisc *qdisc);
void qdisc_destroy(Qdisc *qdisc);
Qdisc *dev_graft_qdisc(netdev_queue *dev_queue, Qdisc *qdisc);

// A device's disciplines through its life: set up at registration, the default ones attached
// and made active when it comes up, made inactive when it goes down, gone at unregistration.
void dev_init_scheduler(net_device *dev);
void dev_activate(net_device *dev);
void dev_deactivate(net_device *dev);
void dev_shutdown(net_device *dev);
void __netdev_watchdog_up(net_device *dev);
void dev_watchdog(unsigned long arg);
// The latest transmission of any queue or of the device, stored back in the device.
unsigned long dev_trans_start(net_device *dev);
void netdev_for_each_tx_queue(net_device *dev,
			      void (*f)(net_device *dev, netdev_queue *txq, void *arg), void *arg);

// The run loop, with the root lock held; the transmit path starts it.
void __qdisc_run(Qdisc *q);
int sch_direct_xmit(sk_buff *skb, Qdisc *q, net_device *dev, netdev_queue *txq,
		    spinlock_t *root_lock);
// Asks the transmit softirq to run the discipline on this CPU.
void __netif_schedule(Qdisc *q);
// Records the packet's length for queue accounting and enqueues it: the result's low 16 bits.
int qdisc_enqueue_root(sk_buff *skb, Qdisc *sch);
int net_tx_init(void);
}

inline unsigned int qdisc_qlen(const Qdisc *q) { return q->q.qlen; }

// Starts the run loop unless another CPU runs it already.
inline void qdisc_run(Qdisc *q)
{
	if (!test_and_set_bit(__QDISC_STATE_RUNNING, &q->state))
		__qdisc_run(q);
}
