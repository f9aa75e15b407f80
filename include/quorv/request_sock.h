// Open requests: connections a listener has answered but not yet turned into sockets, the
// table they wait in, and the queue of children ready for accept.
#pragma once

#include <quorv/spinlock.h>
#include <quorv/types.h>

struct dst_entry;
struct kmem_cache;
struct request_sock;
struct sk_buff;
struct sock;
struct tcp_request_sock_ops;

extern "C" {
struct request_sock_ops {
	int family;
	int obj_size;
	kmem_cache *slab;
	char *slab_name;
	int (*rtx_syn_ack)(sock *sk, request_sock *req);
	void (*send_ack)(sock *sk, sk_buff *skb, request_sock *req);
	void (*send_reset)(sock *sk, sk_buff *skb);
	void (*destructor)(request_sock *req);
};

struct request_sock {
	request_sock *dl_next;
	u16 mss;
	u8 retrans;
	u8 cookie_ts;
	u32 window_clamp;
	u32 rcv_wnd;
	u32 ts_recent;
	unsigned long expires;
	const request_sock_ops *rsk_ops;
	sock *sk;
	u32 secid;
	u32 peer_secid;
};

struct listen_sock {
	u8 max_qlen_log;
	int qlen;
	int qlen_young;
	int clock_hand;
	u32 hash_rnd;
	u32 nr_table_entries;
	request_sock *syn_table[0];
};

struct request_sock_queue {
	request_sock *rskq_accept_head;
	request_sock *rskq_accept_tail;
	rwlock_t syn_wait_lock;
	u8 rskq_defer_accept;
	listen_sock *listen_opt;
};

// 0 or -ENOMEM; entries is bounded by net.ipv4.tcp_max_syn_backlog and rounded up.
int reqsk_queue_alloc(request_sock_queue *queue, unsigned int nr_table_entries);
void reqsk_queue_destroy(request_sock_queue *queue);
void __reqsk_queue_destroy(request_sock_queue *queue);

// A request from ops's cache (its ops set), and its release (reqsk_free runs the destructor).
request_sock *reqsk_alloc(const request_sock_ops *ops);
void __reqsk_free(request_sock *req);
void reqsk_free(request_sock *req);
}

inline bool reqsk_queue_empty(const request_sock_queue *queue) { return queue->rskq_accept_head == nullptr; }
inline int reqsk_queue_len(const request_sock_queue *queue)
{
	return queue->listen_opt != nullptr ? queue->listen_opt->qlen : 0;
}
inline int reqsk_queue_len_young(const request_sock_queue *queue) { return queue->listen_opt->qlen_young; }
inline bool reqsk_queue_is_full(const request_sock_queue *queue)
{
	return (queue->listen_opt->qlen >> queue->listen_opt->max_qlen_log) != 0;
}
