// Queueing disciplines: what holds a device queue's outgoing packets between the protocols and
// the driver, the run loop that drains one into the driver, and the built-in disciplines.
#pragma once

#include <quorv/bitops.h>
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

// Bits of Qdisc::state.
enum { __QDISC_STATE_RUNNING = 0, __QDISC_STATE_SCHED = 1, __QDISC_STATE_DEACTIVATED = 2 };

#define TC_H_ROOT 0xFFFFFFFFU
#define TC_H_MAJ(h) ((h) & 0xFFFF0000U)
#define TC_H_MIN(h) ((h) & 0x0000FFFFU)
#define TC_H_MAKE(maj, min) (TC_H_MAJ(maj) | TC_H_MIN(min))
#define TCA_OPTIONS 2
#define TC_PRIO_MAX 15

extern "C" {
struct gnet_stats_rate_est {
	u32 bps;
	u32 pps;
};

struct gnet_stats_basic_packed {
	u64 bytes;
	u32 packets;
} __attribute__((packed));

struct gnet_stats_queue {
	u32 qlen;
	u32 backlog;
	u32 drops;
	u32 requeues;
	u32 overlimits;
};

struct Qdisc_ops;
struct Qdisc_class_ops;

struct Qdisc {
	int (*enqueue)(sk_buff *skb, Qdisc *sch);
	sk_buff *(*dequeue)(Qdisc *sch);
	unsigned int flags;
	int padded;
	const Qdisc_ops *ops;
	void *stab;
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

// The built-in disciplines' packet operations.
int noop_enqueue(sk_buff *skb, Qdisc *sch);
sk_buff *noop_dequeue(Qdisc *sch);
int pfifo_fast_enqueue(sk_buff *skb, Qdisc *sch);
sk_buff *pfifo_fast_dequeue(Qdisc *sch);
sk_buff *pfifo_fast_peek(Qdisc *sch);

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
