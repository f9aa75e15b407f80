// Listen queues of connection sockets: the table of open requests a listener keeps while
// handshakes complete, sized from the backlog, and the requests' own allocation.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/random.h>
#include <quorv/request_sock.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {
// Tables above one page come from vmalloc, so a long backlog does not need contiguous pages.
constexpr unsigned long REQSK_KMALLOC_MAX = 4096;

unsigned long listen_sock_size(u32 entries)
{
	return sizeof(listen_sock) + (unsigned long)entries * sizeof(request_sock *);
}

void listen_sock_free(listen_sock *lopt)
{
	if (listen_sock_size(lopt->nr_table_entries) > REQSK_KMALLOC_MAX)
		vfree(lopt);
	else
		kfree(lopt);
}
}  // namespace

extern "C" {
int reqsk_queue_alloc(request_sock_queue *queue, unsigned int nr_table_entries)
{
	unsigned int limit = sysctl_tcp_max_syn_backlog > 0 ? (unsigned int)sysctl_tcp_max_syn_backlog : 0;
	if (nr_table_entries > limit)
		nr_table_entries = limit;
	if (nr_table_entries < 8)
		nr_table_entries = 8;
	// The next power of two above the count; a setting past 2^30 cannot be had anyway.
	if (nr_table_entries >= (1u << 30))
		return -ENOMEM;
	u32 entries = 1u << get_count_order(nr_table_entries + 1);

	unsigned long size = listen_sock_size(entries);
	listen_sock *lopt;
	if (size > REQSK_KMALLOC_MAX) {
		lopt = (listen_sock *)vmalloc(size);
		if (lopt)
			memset(lopt, 0, size);
	} else {
		lopt = (listen_sock *)kzalloc(size, GFP_KERNEL);
	}
	if (!lopt)
		return -ENOMEM;

	for (lopt->max_qlen_log = 3; (1u << lopt->max_qlen_log) < entries; lopt->max_qlen_log++)
		;
	get_random_bytes(&lopt->hash_rnd, sizeof(lopt->hash_rnd));
	rwlock_init(&queue->syn_wait_lock);
	queue->rskq_accept_head = nullptr;
	queue->rskq_accept_tail = nullptr;
	lopt->nr_table_entries = entries;

	write_lock_bh(&queue->syn_wait_lock);
	queue->listen_opt = lopt;
	write_unlock_bh(&queue->syn_wait_lock);
	return 0;
}

void __reqsk_queue_destroy(request_sock_queue *queue)
{
	listen_sock *lopt = queue->listen_opt;
	queue->listen_opt = nullptr;
	if (lopt)
		listen_sock_free(lopt);
}

void reqsk_queue_destroy(request_sock_queue *queue)
{
	write_lock_bh(&queue->syn_wait_lock);
	listen_sock *lopt = queue->listen_opt;
	queue->listen_opt = nullptr;
	write_unlock_bh(&queue->syn_wait_lock);
	if (!lopt)
		return;

	if (lopt->qlen != 0) {
		for (u32 i = 0; i < lopt->nr_table_entries; i++) {
			request_sock *req;
			while ((req = lopt->syn_table[i]) != nullptr) {
				lopt->syn_table[i] = req->dl_next;
				lopt->qlen--;
				reqsk_free(req);
			}
		}
	}
	WARN_ON(lopt->qlen != 0);
	listen_sock_free(lopt);
}

request_sock *reqsk_alloc(const request_sock_ops *ops)
{
	request_sock *req = (request_sock *)kmem_cache_alloc(ops->slab, GFP_ATOMIC);
	if (req)
		req->rsk_ops = ops;
	return req;
}

void __reqsk_free(request_sock *req)
{
	kmem_cache_free(req->rsk_ops->slab, req);
}

void reqsk_free(request_sock *req)
{
	if (req->rsk_ops->destructor)
		req->rsk_ops->destructor(req);
	__reqsk_free(req);
}
}
