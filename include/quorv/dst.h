// Destination cache entries: cached routing decisions that families embed in their route
// records, with reference counts, a deferred-free collector and the net-event chain.
#pragma once

#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

struct dst_ops;
struct hh_cache;
struct kmem_cache;
struct neighbour;
struct notifier_block;
struct sock;
struct flowi;
struct xfrm_state;

extern "C" {

#define DST_HOST 1
#define DST_NOXFRM 2
#define DST_NOPOLICY 4
#define DST_NOHASH 8

// Metric slots: RTAX_LOCK - 1 ... RTAX_RTO_MIN - 1.
#define DST_METRICS 13

struct dst_entry {
	rcu_head rcu_head;
	dst_entry *child;
	net_device *dev;
	short error;
	short obsolete;
	int flags;
	unsigned long expires;
	unsigned short header_len;
	unsigned short trailer_len;
	unsigned int rate_tokens;
	unsigned long rate_last;
	dst_entry *path;
	neighbour *neighbour;
	hh_cache *hh;
	xfrm_state *xfrm;
	int (*input)(sk_buff *skb);
	int (*output)(sk_buff *skb);
	dst_ops *ops;
	u32 metrics[DST_METRICS];
	u32 tclassid;
	long __pad_to_align_refcnt[1];
	atomic_t __refcnt;
	int __use;
	unsigned long lastuse;
	union {
		dst_entry *next;
	};
};

struct dst_ops {
	unsigned short family;
	__be16 protocol;
	unsigned int gc_thresh;
	int (*gc)(dst_ops *ops);
	dst_entry *(*check)(dst_entry *dst, u32 cookie);
	void (*destroy)(dst_entry *dst);
	void (*ifdown)(dst_entry *dst, net_device *dev, int how);
	dst_entry *(*negative_advice)(dst_entry *dst);
	void (*link_failure)(sk_buff *skb);
	void (*update_pmtu)(dst_entry *dst, u32 mtu);
	int (*local_out)(sk_buff *skb);
	atomic_t entries;
	kmem_cache *kmem_cachep;
};

// The collector's state; exposed so that its intervals can be watched.
struct dst_garbage_state {
	spinlock_t lock;
	dst_entry *list;
	unsigned long timer_inc;
	unsigned long timer_expires;
};
extern dst_garbage_state dst_garbage;
extern dst_entry *dst_busy_list;
extern delayed_work dst_gc_work;

#define DST_GC_MIN (HZ / 10)
#define DST_GC_INC (HZ / 2)
#define DST_GC_MAX (120 * HZ)

void *dst_alloc(dst_ops *ops);
void __dst_free(dst_entry *dst);
dst_entry *dst_destroy(dst_entry *dst);
void dst_release(dst_entry *dst);
int dst_discard(sk_buff *skb);
void dst_gc_task(work_struct *work);
int dst_dev_event(notifier_block *nb, unsigned long event, void *ptr);
void dst_init(void);

#define NETEVENT_NEIGH_UPDATE 1
#define NETEVENT_PMTU_UPDATE 2
#define NETEVENT_REDIRECT 3

struct netevent_redirect {
	dst_entry *old;
	dst_entry *new_;
};

int register_netevent_notifier(notifier_block *nb);
int unregister_netevent_notifier(notifier_block *nb);
int call_netevent_notifiers(unsigned long val, void *v);
}

inline void dst_hold(dst_entry *dst)
{
	__atomic_add_fetch(&dst->__refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

inline dst_entry *dst_clone(dst_entry *dst)
{
	if (dst)
		dst_hold(dst);
	return dst;
}

inline void dst_use(dst_entry *dst, unsigned long time)
{
	dst_hold(dst);
	dst->__use++;
	dst->lastuse = time;
}

inline void dst_free(dst_entry *dst)
{
	if (dst->obsolete > 1)
		return;
	if (!__atomic_load_n(&dst->__refcnt.counter, __ATOMIC_SEQ_CST)) {
		dst = dst_destroy(dst);
		if (!dst)
			return;
	}
	__dst_free(dst);
}

inline u32 dst_metric(const dst_entry *dst, int metric) { return dst->metrics[metric - 1]; }

inline dst_entry *skb_dst(const sk_buff *skb) { return (dst_entry *)skb->_skb_dst; }
inline void skb_dst_set(sk_buff *skb, dst_entry *dst) { skb->_skb_dst = (unsigned long)dst; }
inline void skb_dst_drop(sk_buff *skb)
{
	dst_release(skb_dst(skb));
	skb->_skb_dst = 0;
}

inline int dst_output(sk_buff *skb) { return skb_dst(skb)->output(skb); }
inline int dst_input(sk_buff *skb) { return skb_dst(skb)->input(skb); }
