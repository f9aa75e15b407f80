// Fragment reassembly queues shared by the protocol families: a keyed hash of queues per
// family, an age list and a memory budget per namespace, eviction down to the low mark.
#pragma once

#include <quorv/ktime.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct ctl_path;
struct ctl_table;
struct ctl_table_header;
struct net;
struct net_device;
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
	unsigned int cb_offset;  // where a queued buffer keeps its offset in the datagram, in skb->cb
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

// The steps of reassembly both families take alike; each family keeps its header, its
// addresses and its counters.

// Drops the first len bytes, making them linear first; null when the buffer is shorter.
unsigned char *inet_frag_pull(sk_buff *skb, unsigned int len);
// Data the buffer's complete checksum covered is gone: its sum is unknown unless not needed.
void inet_frag_csum_unknown(sk_buff *skb);
// Trims to len bytes; a complete checksum no longer covers what is left.
int inet_frag_trim_rcsum(sk_buff *skb, unsigned int len);
// Frees a queued buffer, its truesize leaving the namespace's budget.
void inet_frag_free_skb(netns_frags *nf, sk_buff *skb);
// Runs the evictor when the namespace is over its high mark: the number of queues evicted.
int inet_frag_evict_over_budget(netns_frags *nf, inet_frags *f);

// Takes a fragment ending at end (last: the final one) into the datagram's length; -EINVAL
// when it contradicts what the queue knows or carries no data.
int inet_frag_set_end(inet_frag_queue *q, int offset, int end, bool last);
// Links skb (trimmed to its data, from offset to end) in offset order, newer data winning
// over overlaps, and records the index of its device in *iif. 0 or -EINVAL / -ENOMEM, skb
// not consumed; *prevp is the fragment it follows.
int inet_frag_insert(inet_frag_queue *q, const inet_frags *f, sk_buff *skb, int offset, int end, int *iif,
		     sk_buff **prevp);
// Whether both ends came and nothing between them is missing.
inline bool inet_frag_whole(const inet_frag_queue *q)
{
	return q->last_in == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && q->meat == q->len;
}
// A queue that took a fragment becomes the namespace's youngest.
void inet_frag_lru_move(inet_frag_queue *q, inet_frags *f);

// Gluing a whole (killed) queue, in three steps around the family's header work.
// The head of the datagram: prev's next, the fragment just added, takes the head's place and
// contents so the caller's buffer becomes the result; null when out of memory.
sk_buff *inet_frag_reasm_head(inet_frag_queue *q, const inet_frags *f, sk_buff *prev);
// Makes the head private and hands a frag list it already has to a new buffer after it.
int inet_frag_reasm_unshare(inet_frag_queue *q, sk_buff *head);
// Chains the fragments after the head into its frag list, pushed back to its network header;
// the queue no longer owns them. dev and the queue's stamp go to the head.
void inet_frag_reasm_chain(inet_frag_queue *q, sk_buff *head, net_device *dev);

// The queue timer's frame: in the queue's container and under its lock, a queue not yet dead is
// killed and handed to timed_out; then the timer's reference goes. func and what name the
// caller in the message of a missing container.
void inet_frag_expire(inet_frag_queue *q, inet_frags *f, const char *func, const char *what,
		      void (*timed_out)(inet_frag_queue *q));

// A namespace's thresholds and timeout table: the initial namespace registers table itself,
// others a copy pointed at their own fields (high, low, timeout first). Null when out of memory.
ctl_table_header *inet_frags_ns_sysctl_register(net *net, netns_frags *nf, const ctl_path *path, ctl_table *table,
						 unsigned int size);
void inet_frags_ns_sysctl_unregister(ctl_table_header *hdr, const ctl_table *table);
