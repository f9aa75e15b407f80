// Fragment reassembly queues shared by the protocol families: a keyed hash of queues per
// family, an age list and a memory budget per namespace, eviction down to the low mark.
#pragma once

#include <quorv/ktime.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct sk_buff;
struct ve_struct;

extern "C" {
// One per namespace and family.
struct netns_frags {
	int nqueues;
	atomic_t mem;  // bytes of queues and their buffers
	list_head lru_list;  // oldest first
	int timeout;  // jiffies
	int high_thresh;
	int low_thresh;
};

// last_in bits.
#define INET_FRAG_LAST_IN 1
#define INET_FRAG_FIRST_IN 2
#define INET_FRAG_COMPLETE 4  // glued or killed: no longer hashed

struct inet_frag_queue {
	hlist_node list;  // hash chain
	netns_frags *net;
	ve_struct *owner_ve;
	list_head lru_list;
	spinlock_t lock;
	atomic_t refcnt;
	timer_list timer;
	sk_buff *fragments;  // sorted by offset, linked by next
	ktime_t stamp;
	int len;   // end of the furthest byte known
	int meat;  // bytes received
	u8 last_in;
};

#define INETFRAGS_HASHSZ 64

struct inet_frags {
	hlist_head hash[INETFRAGS_HASHSZ];
	rwlock_t lock;
	u32 rnd;
	int qsize;
	int secret_interval;
	timer_list secret_timer;
	unsigned int (*hashfn)(inet_frag_queue *q);
	void (*constructor)(inet_frag_queue *q, void *arg);
	void (*destructor)(inet_frag_queue *q);
	void (*skb_free)(sk_buff *skb);
	int (*match)(inet_frag_queue *q, void *arg);
	void (*frag_expire)(unsigned long data);
};

void inet_frags_init(inet_frags *f);
void inet_frags_fini(inet_frags *f);
void inet_frags_init_net(netns_frags *nf);
void inet_frags_exit_net(netns_frags *nf, inet_frags *f);
void inet_frag_kill(inet_frag_queue *q, inet_frags *f);
void inet_frag_destroy(inet_frag_queue *q, inet_frags *f, int *work);
int inet_frag_evictor(netns_frags *nf, inet_frags *f);
// Called with f->lock read-held, which it releases; the queue with a reference, or none.
inet_frag_queue *inet_frag_find(netns_frags *nf, inet_frags *f, void *key, unsigned int hash);
}

// Drops a reference; the last one destroys the queue.
inline void inet_frag_put(inet_frag_queue *q, inet_frags *f)
{
	if (__atomic_sub_fetch(&q->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		inet_frag_destroy(q, f, nullptr);
}
