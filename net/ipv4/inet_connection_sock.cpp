// The protocol-independent half of a connection socket: binding a local port with its reuse
// rules, listening with the SYN table and its pruning, accept, child cloning, destruction and
// the transmit timers.
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jhash.h>
#include <quorv/net_namespace.h>
#include <quorv/random.h>
#include <quorv/route.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>
#include <quorv/xfrm.h>

namespace {
// Carries a connection socket from binding a port through listening and accepting to destruction.
// Half-open requests wait in the listener's SYN table, where inet_csk_reqsk_queue_prune resends or
// drops them from the keepalive timer's schedule; once a child exists, the request moves to the
// accept queue, from which inet_csk_accept takes the child. Both lists link requests through
// dl_next, so a request must leave the table before it joins the queue. Bind buckets are shared
// between sockets and guarded by the lock of their hash chain.
constexpr u8 CONN_TOS_MASK = 0x1E;

inet_hashinfo *sk_hashinfo(const sock *sk) { return (inet_hashinfo *)sk->sk_prot->h; }

bool sk_reuses(const sock *sk) { return sk->__sk_common.skc_reuse; }

// The receive address of a bucket owner, full or TIME_WAIT.
__be32 owner_rcv_saddr(const sock *sk)
{
	// A TIME_WAIT owner is a smaller structure with its own layout, so its address must not be
	// read through inet_sk.
	return sk->sk_state == TCP_TIME_WAIT ? inet_twsk(sk)->tw_rcv_saddr : inet_sk(sk)->rcv_saddr;
}

u32 inet_synq_hash(__be32 raddr, __be16 rport, u32 rnd, u32 synq_hsize)
{
	// The mask works as a modulo only for a table size that is a power of two: 512 entries give
	// the mask 511.
	return jhash_3words((u32)raddr, (u32)rport, 0, rnd) & (synq_hsize - 1);
}

int wait_for_connect(sock *sk, long timeo)
{
	inet_connection_sock *icsk = inet_csk(sk);
	DEFINE_WAIT(wait);
	int err;
	for (;;) {
		// The task is on the wait queue before the accept queue is tested, so a wakeup between the
		// test and the sleep is not lost. The exclusive wait keeps one new connection from waking
		// every waiting acceptor.
		prepare_to_wait_exclusive(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (reqsk_queue_empty(&icsk->icsk_accept_queue))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		// The order of the tests ranks the outcomes: a ready connection wins over a closed
		// listener, that over a signal, and a signal over an expired timeout.
		err = 0;
		if (!reqsk_queue_empty(&icsk->icsk_accept_queue))
			break;
		err = -EINVAL;
		if (sk->sk_state != TCP_LISTEN)
			break;
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			break;
		err = -EAGAIN;
		if (!timeo)
			break;
	}
	finish_wait(sk->sk_sleep, &wait);
	return err;
}

// The timeout of a request's next SYN-ACK: doubled per retransmission up to max_rto.
unsigned long synack_timeout(unsigned long timeout, unsigned int retrans, unsigned long max_rto)
{
	// Comparing against the shifted-down limit avoids overflow in the shift below. With timeout 3
	// and max_rto 120, five retransmissions give 96, and six give the cap of 120.
	if (retrans >= 8 * sizeof(long) - 1 || timeout > (max_rto >> retrans))
		return max_rto;
	unsigned long t = timeout << retrans;
	return t < max_rto ? t : max_rto;
}

// A wildcard on either side, or the same address.
int ipv4_rcv_addr_clash(const sock *sk, const sock *sk2)
{
	__be32 rcv_saddr = inet_sk(sk)->rcv_saddr;
	__be32 rcv_saddr2 = owner_rcv_saddr(sk2);
	return !rcv_saddr2 || !rcv_saddr || rcv_saddr2 == rcv_saddr;
}
}  // namespace

extern "C" {
// Returns 1 if another owner of the bucket rules the port out for sk. The address comparison is
// passed in, so the device and reuse rules are independent of the address family.
int inet_csk_bind_conflict_by(const sock *sk, const inet_bind_bucket *tb,
			      int (*addr_clash)(const sock *sk, const sock *sk2))
{
	int bound = sk->__sk_common.skc_bound_dev_if;
	for (hlist_node *pos = tb->owners.first; pos; pos = pos->next) {
		const sock *sk2 = (const sock *)container_of(pos, sock_common, skc_bind_node);
		if (sk2 == sk)
			continue;
		int bound2 = sk2->__sk_common.skc_bound_dev_if;
		// Sockets bound to two different devices can share a port; a socket bound to no device is
		// still compared with all of them.
		if (bound && bound2 && bound != bound2)
			continue;
		// Sharing by reuse needs the flag on both sockets and an owner that is not listening.
		if (sk_reuses(sk) && sk_reuses(sk2) && sk2->sk_state != TCP_LISTEN)
			continue;
		if (addr_clash(sk, sk2))
			return 1;
	}
	return 0;
}

int inet_csk_bind_conflict(const sock *sk, const inet_bind_bucket *tb)
{
	return inet_csk_bind_conflict_by(sk, tb, ipv4_rcv_addr_clash);
}

// Returns 0 with the socket linked to the port's bucket, or 1 on failure. An snum of 0 asks for a
// port from the local range. Bottom halves stay disabled throughout, as the chain locks are taken
// with plain spin_lock.
int inet_csk_get_port(sock *sk, unsigned short snum)
{
	inet_hashinfo *hashinfo = sk_hashinfo(sk);
	net *net = sock_net(sk);
	inet_bind_hashbucket *head;
	inet_bind_bucket *tb = nullptr;
	hlist_node *pos;
	int ret, attempts = 5;
	int smallest_size = -1, smallest_rover = 0;
	bool reuse = sk_reuses(sk) && sk->sk_state != TCP_LISTEN;

	local_bh_disable();
	if (!snum) {
		int remaining, rover, low, high;
	again:
		inet_get_local_port_range(&low, &high);
		remaining = high - low + 1;
		ret = 1;
		if (remaining <= 0)
			goto fail;
		// The scan starts at a random port and wraps at the top, so each port is tried at most
		// once. A range of 10000 to 10009 gives remaining 10 and a start between the two ends.
		smallest_rover = rover = (int)(random32() % (u32)remaining) + low;
		smallest_size = -1;
		do {
			head = &hashinfo->bhash[inet_bhashfn(net, (u16)rover, hashinfo->bhash_size)];
			spin_lock(&head->lock);
			for (pos = head->chain.first; pos; pos = pos->next) {
				tb = container_of(pos, inet_bind_bucket, node);
				if (tb->ib_net == net && tb->port == rover)
					break;
			}
			if (!pos)
				break;  // a free port: keep its chain locked
			// While looking for an unused port, the scan remembers the shareable bucket with the
			// fewest owners. Once the bound sockets outnumber the ports in the range, that
			// candidate is taken at once instead of scanning on.
			if (tb->fastreuse > 0 && reuse && (tb->num_owners < smallest_size || smallest_size == -1)) {
				smallest_size = tb->num_owners;
				smallest_rover = rover;
				if (__atomic_load_n(&hashinfo->bsockets.counter, __ATOMIC_RELAXED) > high - low + 1) {
					spin_unlock(&head->lock);
					snum = (unsigned short)smallest_rover;
					goto have_snum;
				}
			}
			spin_unlock(&head->lock);
			if (++rover > high)
				rover = low;
		} while (--remaining > 0);

		if (remaining <= 0) {
			if (smallest_size != -1) {
				snum = (unsigned short)smallest_rover;
				goto have_snum;
			}
			goto fail;
		}
		// The loop left this chain locked, so the jump skips have_snum, which would take the same
		// lock again.
		snum = (unsigned short)rover;
		tb = nullptr;
		goto tb_not_found;
	}
have_snum:
	head = &hashinfo->bhash[inet_bhashfn(net, snum, hashinfo->bhash_size)];
	spin_lock(&head->lock);
	for (pos = head->chain.first; pos; pos = pos->next) {
		tb = container_of(pos, inet_bind_bucket, node);
		if (tb->ib_net == net && tb->port == snum)
			break;
	}
	if (!pos) {
		tb = nullptr;
		goto tb_not_found;
	}
	if (tb->owners.first) {
		// A reuse value above 1 skips the conflict check and leaves fastreuse as it is.
		if (sk->__sk_common.skc_reuse > 1)
			goto success;
		// The shortcut applies to a port the caller named. One picked by the scan for sharing goes
		// through the full conflict check.
		if (tb->fastreuse > 0 && reuse && smallest_size == -1)
			goto success;
		ret = 1;
		if (inet_csk(sk)->icsk_af_ops->bind_conflict(sk, tb)) {
			// A port picked for sharing may still clash, in which case the scan is repeated from a
			// new random start, up to five times. The chain lock is dropped first because the scan
			// takes the locks itself.
			if (reuse && smallest_size != -1 && --attempts >= 0) {
				spin_unlock(&head->lock);
				goto again;
			}
			goto fail_unlock;
		}
	}
tb_not_found:
	ret = 1;
	if (!tb) {
		tb = inet_bind_bucket_create(hashinfo->bind_bucket_cachep, net, head, snum);
		if (!tb)
			goto fail_unlock;
	}
	// The first owner sets fastreuse, and a later one that cannot share clears it, which sends
	// following binds through the conflict check.
	if (!tb->owners.first)
		tb->fastreuse = reuse ? 1 : 0;
	else if (tb->fastreuse && !reuse)
		tb->fastreuse = 0;
success:
	// A socket that starts listening comes here with its bucket already set, so it must not be
	// linked a second time.
	if (!inet_csk(sk)->icsk_bind_hash)
		inet_bind_hash(sk, tb, snum);
	WARN_ON(inet_csk(sk)->icsk_bind_hash != tb);
	ret = 0;
fail_unlock:
	spin_unlock(&head->lock);
fail:
	local_bh_enable();
	return ret;
}

// Returns the oldest established child, or null with the reason in err; err is not written on
// success.
sock *inet_csk_accept(sock *sk, int flags, int *err)
{
	inet_connection_sock *icsk = inet_csk(sk);
	sock *newsk = nullptr;
	int error;

	lock_sock(sk);
	error = -EINVAL;
	if (sk->sk_state != TCP_LISTEN)
		goto out_err;
	if (reqsk_queue_empty(&icsk->icsk_accept_queue)) {
		long timeo = sock_rcvtimeo(sk, flags & O_NONBLOCK);
		error = -EAGAIN;
		if (!timeo)
			goto out_err;
		error = wait_for_connect(sk, timeo);
		if (error)
			goto out_err;
	}
	{
		request_sock_queue *queue = &icsk->icsk_accept_queue;
		request_sock *req = queue->rskq_accept_head;
		WARN_ON(!req);
		// The request is unlinked and freed while its child lives on and passes to the caller. The
		// tail is cleared with the last entry so that it does not point at freed memory.
		queue->rskq_accept_head = req->dl_next;
		if (!queue->rskq_accept_head)
			queue->rskq_accept_tail = nullptr;
		newsk = req->sk;
		WARN_ON(!newsk);
		sk_acceptq_removed(sk);
		reqsk_free(req);
		WARN_ON(newsk->sk_state == TCP_SYN_RECV);
	}
	release_sock(sk);
	return newsk;

out_err:
	*err = error;
	release_sock(sk);
	return nullptr;
}

int inet_csk_listen_start(sock *sk, int nr_table_entries)
{
	inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int rc = reqsk_queue_alloc(&icsk->icsk_accept_queue, (unsigned int)nr_table_entries);
	if (rc)
		return rc;

	sk->sk_max_ack_backlog = 0;
	sk->sk_ack_backlog = 0;
	inet_csk_delack_init(sk);
	// Listening changes what the port may share with, so the port is taken again.
	sk->sk_state = TCP_LISTEN;
	// The state is already TCP_LISTEN, so get_port judges the port by the stricter rule for
	// listeners. Only after it succeeds is the socket hashed and reachable by lookups; on failure
	// the state and the SYN table are taken back.
	if (!sk->sk_prot->get_port(sk, inet->num)) {
		inet->sport = htons(inet->num);
		sk_dst_reset(sk);
		sk->sk_prot->hash(sk);
		return 0;
	}
	sk->sk_state = TCP_CLOSE;
	__reqsk_queue_destroy(&icsk->icsk_accept_queue);
	return -EADDRINUSE;
}

// The socket must be closed, dead and unhashed, and still hold its bucket if it has a port. The
// final put may free it, so a caller that goes on using the socket needs a reference of its own.
void inet_csk_destroy_sock(sock *sk)
{
	WARN_ON(sk->sk_state != TCP_CLOSE);
	WARN_ON(!sock_flag(sk, SOCK_DEAD));
	WARN_ON(!hlist_nulls_unhashed(&sk->sk_nulls_node));
	WARN_ON(inet_sk(sk)->num && !inet_csk(sk)->icsk_bind_hash);

	sk->sk_prot->destroy(sk);
	sk_stream_kill_queues(sk);
	// A late reference must not keep the socket's own policies in the lookups.
	xfrm_sk_free_policy(sk);
	ub_dec_orphan_count(sk);
	sock_put(sk);
}

void inet_csk_listen_stop(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	request_sock_queue *queue = &icsk->icsk_accept_queue;

	inet_csk_delete_keepalive_timer(sk);
	// The accept queue is detached before the request queue is destroyed, because its children
	// need the full teardown below.
	request_sock *acc_req = queue->rskq_accept_head;
	queue->rskq_accept_head = queue->rskq_accept_tail = nullptr;
	reqsk_queue_destroy(queue);

	while (request_sock *req = acc_req) {
		sock *child = req->sk;
		acc_req = req->dl_next;

		local_bh_disable();
		spin_lock(&child->sk_lock.slock);
		WARN_ON(sock_owned_by_user(child));
		// The extra reference keeps the child alive past the put in inet_csk_destroy_sock, so that
		// its lock can still be released.
		sock_hold(child);
		sk->sk_prot->disconnect(child, O_NONBLOCK);
		sock_orphan(child);
		ub_inc_orphan_count(child);
		inet_csk_destroy_sock(child);
		spin_unlock(&child->sk_lock.slock);
		local_bh_enable();
		sock_put(child);

		sk_acceptq_removed(sk);
		reqsk_free(req);
	}
	WARN_ON(sk->sk_ack_backlog);
}

// Copies the listener into a child in TCP_SYN_RECV and then resets what must not be shared or
// inherited: the bind link, the retransmission counters and the accept queue. Returns null if the
// copy fails.
sock *inet_csk_clone(sock *sk, const request_sock *req, gfp_t priority)
{
	sock *newsk = sk_clone(sk, priority);
	if (!newsk)
		return nullptr;
	inet_connection_sock *newicsk = inet_csk(newsk);
	const inet_request_sock *ireq = inet_rsk(req);
	newsk->sk_state = TCP_SYN_RECV;
	newicsk->icsk_bind_hash = nullptr;
	// The listener's bind link was copied with the rest; the child has none of its own yet.
	INIT_HLIST_NODE(&newsk->__sk_common.skc_bind_node);
	inet_sk(newsk)->dport = ireq->rmt_port;
	inet_sk(newsk)->num = ntohs(ireq->loc_port);
	inet_sk(newsk)->sport = ireq->loc_port;
	newsk->sk_write_space = sk_stream_write_space;
	newicsk->icsk_retransmits = 0;
	newicsk->icsk_backoff = 0;
	newicsk->icsk_probes_out = 0;
	// The copied queue still points at the listener's SYN table and waiting requests, which the
	// child must not touch.
	memset(&newicsk->icsk_accept_queue, 0, sizeof(newicsk->icsk_accept_queue));
	return newsk;
}

u8 inet_csk_route_tos(const sock *sk)
{
	return (u8)((inet_sk(sk)->tos & CONN_TOS_MASK) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
}

// Finds the route for answering a request. The route's reference passes to the caller on success;
// null means no usable route and is counted in the statistics.
dst_entry *inet_csk_route_req(sock *sk, const request_sock *req)
{
	const inet_request_sock *ireq = inet_rsk(req);
	const ip_options *opt = ireq->opt;
	net *net = sock_net(sk);
	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.oif = sk->__sk_common.skc_bound_dev_if;
	fl.mark = sk->sk_mark;
	// With source routing the packet goes to the first hop of the route, not directly to the peer.
	fl.fl4_dst = opt && opt->srr ? opt->faddr : ireq->rmt_addr;
	fl.fl4_src = ireq->loc_addr;
	fl.fl4_tos = inet_csk_route_tos(sk);
	fl.proto = sk->sk_protocol;
	fl.flags = inet_sk(sk)->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli_u.ports.sport = inet_sk(sk)->sport;
	fl.uli_u.ports.dport = ireq->rmt_port;

	rtable *rt;
	if (ip_route_output_flow(net, &rt, &fl, sk, 0))
		goto no_route;
	// A strict route demands that the hop be directly reachable, so a route through a gateway is
	// refused.
	if (opt && opt->is_strictroute && rt->rt_dst != rt->rt_gateway) {
		ip_rt_put(rt);
		goto no_route;
	}
	return &rt->u.dst;

no_route:
	IP_INC_STATS_BH(net, IPSTATS_MIB_OUTNOROUTES);
	return nullptr;
}

// Besides the request it hands back the link that points to it, which inet_csk_reqsk_queue_unlink
// needs to take it out of the singly linked chain. On a miss it returns null and prevp is not
// written.
request_sock *inet_csk_search_req(const sock *sk, request_sock ***prevp, __be16 rport, __be32 raddr, __be32 laddr)
{
	const listen_sock *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	request_sock *req, **prev;
	for (prev = (request_sock **)&lopt->syn_table[inet_synq_hash(raddr, rport, lopt->hash_rnd,
								     lopt->nr_table_entries)];
	     (req = *prev) != nullptr; prev = &req->dl_next) {
		const inet_request_sock *ireq = inet_rsk(req);
		if (ireq->rmt_port == rport && ireq->rmt_addr == raddr && ireq->loc_addr == laddr &&
		    req->rsk_ops->family == AF_INET) {
			WARN_ON(req->sk);
			*prevp = prev;
			break;
		}
	}
	return req;
}

void inet_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout)
{
	const listen_sock *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	u32 h = inet_synq_hash(inet_rsk(req)->rmt_addr, inet_rsk(req)->rmt_port, lopt->hash_rnd,
			       lopt->nr_table_entries);
	inet_csk_reqsk_queue_insert(sk, req, h, timeout);
}

void inet_csk_reqsk_queue_insert(sock *sk, request_sock *req, u32 h, unsigned long timeout)
{
	request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	listen_sock *lopt = queue->listen_opt;
	req->expires = jiffies + timeout;
	req->retrans = 0;
	req->sk = nullptr;
	// The request is complete, chain link included, before it becomes visible under the write
	// lock.
	req->dl_next = lopt->syn_table[h];
	write_lock(&queue->syn_wait_lock);
	lopt->syn_table[h] = req;
	write_unlock(&queue->syn_wait_lock);

	int prev_qlen = lopt->qlen;
	lopt->qlen_young++;
	lopt->qlen++;
	// Only the first request starts the timer. While any remain, the prune rearms it, and
	// restarting it for each arrival would keep pushing the prune back.
	if (prev_qlen == 0)
		inet_csk_reset_keepalive_timer(sk, timeout);
}

void inet_csk_reqsk_queue_unlink(sock *sk, request_sock *req, request_sock **prev)
{
	request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	write_lock(&queue->syn_wait_lock);
	*prev = req->dl_next;
	write_unlock(&queue->syn_wait_lock);
}

void inet_csk_reqsk_queue_removed(sock *sk, request_sock *req)
{
	listen_sock *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	// The young count covers requests whose SYN-ACK was never retransmitted, so it must fall only
	// for those.
	if (req->retrans == 0)
		lopt->qlen_young--;
	if (--lopt->qlen == 0)
		inet_csk_delete_keepalive_timer(sk);
}

void inet_csk_reqsk_queue_drop(sock *sk, request_sock *req, request_sock **prev)
{
	inet_csk_reqsk_queue_unlink(sk, req, prev);
	inet_csk_reqsk_queue_removed(sk, req);
	reqsk_free(req);
}

// Appends at the tail, so connections are accepted in the order they completed. The request must
// already be out of the SYN table, as dl_next is overwritten here.
void inet_csk_reqsk_queue_add(sock *sk, request_sock *req, sock *child)
{
	request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	req->sk = child;
	sk_acceptq_added(sk);
	req->dl_next = nullptr;
	if (!queue->rskq_accept_head)
		queue->rskq_accept_head = req;
	else
		queue->rskq_accept_tail->dl_next = req;
	queue->rskq_accept_tail = req;
}

// Runs over part of the SYN table per call, resending SYN-ACKs for requests that are due and
// dropping those that have used up their retries.
void inet_csk_reqsk_queue_prune(sock *parent, unsigned long interval, unsigned long timeout,
				unsigned long max_rto)
{
	inet_connection_sock *icsk = inet_csk(parent);
	request_sock_queue *queue = &icsk->icsk_accept_queue;
	listen_sock *lopt = queue->listen_opt;
	int max_retries = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_synack_retries;
	int thresh = max_retries;
	unsigned long now = jiffies;

	if (!lopt || lopt->qlen == 0)
		return;

	// A queue at least half full drops old requests early so that new ones get a place.
	if (lopt->qlen >> (lopt->max_qlen_log - 1)) {
		// The fewer young requests, the lower the threshold. With 100 queued, 10 young and a
		// threshold of 5, the doubled value runs 20, 40, 80 and the threshold ends at 2; with 40
		// young it stops at 4.
		int young = lopt->qlen_young << 1;
		while (thresh > 2) {
			if (lopt->qlen < young)
				break;
			thresh--;
			young <<= 1;
		}
	}
	int defer = queue->rskq_defer_accept;
	if (defer)
		max_retries = defer;

	unsigned long ratio = interval ? timeout / interval : 0;
	// The budget covers the table about twice per timeout. A timeout of 3000, an interval of 200
	// and 512 entries give a ratio of 15 and 68 chains per call.
	int budget = (int)(2 * (lopt->nr_table_entries / (ratio ? ratio : 1)));
	u32 i = (u32)lopt->clock_hand;

	do {
		request_sock **reqp = &lopt->syn_table[i];
		request_sock *req;
		while ((req = *reqp) != nullptr) {
			if (!time_after_eq(now, req->expires)) {
				reqp = &req->dl_next;
				continue;
			}
			bool acked = inet_rsk(req)->acked;
			bool expire, resend;
			if (!defer) {
				expire = req->retrans >= thresh;
				resend = true;
			} else {
				// With deferred accept, a request whose ACK has arrived outlives the threshold
				// until max_retries, and its SYN-ACK is not resent until the last rounds.
				expire = req->retrans >= thresh && (!acked || req->retrans >= max_retries);
				resend = !acked || req->retrans >= defer - 1;
			}
			// A request that has not expired is dropped only if a needed resend fails and the peer
			// has not acknowledged yet. Otherwise it is rescheduled with a longer timeout.
			if (!expire && (!resend || !req->rsk_ops->rtx_syn_ack(parent, req) || acked)) {
				if (req->retrans++ == 0)
					lopt->qlen_young--;
				req->expires = now + synack_timeout(timeout, req->retrans, max_rto);
				reqp = &req->dl_next;
				continue;
			}
			inet_csk_reqsk_queue_unlink(parent, req, reqp);
			if (req->retrans == 0)
				lopt->qlen_young--;
			lopt->qlen--;
			reqsk_free(req);
		}
		// The position is saved in clock_hand after the loop, so the next call continues where
		// this one stopped.
		i = (i + 1) & (lopt->nr_table_entries - 1);
	} while (--budget > 0);

	lopt->clock_hand = (int)i;
	if (lopt->qlen)
		inet_csk_reset_keepalive_timer(parent, interval);
}

void inet_csk_init_xmit_timers(sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long))
{
	inet_connection_sock *icsk = inet_csk(sk);
	setup_timer(&icsk->icsk_retransmit_timer, retransmit_handler, (unsigned long)sk);
	setup_timer(&icsk->icsk_delack_timer, delack_handler, (unsigned long)sk);
	setup_timer(&sk->sk_timer, keepalive_handler, (unsigned long)sk);
	icsk->icsk_pending = icsk->icsk_ack.pending = 0;
}

// Clears the pending marks together with the three timers, so no event stays recorded for a timer
// that was stopped.
void inet_csk_clear_xmit_timers(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_pending = icsk->icsk_ack.pending = icsk->icsk_ack.blocked = 0;
	sk_stop_timer(sk, &icsk->icsk_retransmit_timer);
	sk_stop_timer(sk, &icsk->icsk_delack_timer);
	sk_stop_timer(sk, &sk->sk_timer);
}

void inet_csk_reset_keepalive_timer(sock *sk, unsigned long len)
{
	sk_reset_timer(sk, &sk->sk_timer, jiffies + len);
}

void inet_csk_delete_keepalive_timer(sock *sk)
{
	sk_stop_timer(sk, &sk->sk_timer);
}

void inet_csk_reset_xmit_timer(sock *sk, int what, unsigned long when, unsigned long max_when)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (when > max_when)
		when = max_when;
	// Retransmission and zero-window probe share one timer, and icsk_pending tells which one it
	// stands for, so arming either replaces the other. The delayed ACK has its own timer, and its
	// flag is added to the pending bits already set.
	if (what == ICSK_TIME_RETRANS || what == ICSK_TIME_PROBE0) {
		icsk->icsk_pending = (u8)what;
		icsk->icsk_timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
	} else if (what == ICSK_TIME_DACK) {
		icsk->icsk_ack.pending |= ICSK_ACK_TIMER;
		icsk->icsk_ack.timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
	}
}

// Fills in the peer's address and port, both already in network byte order.
void inet_csk_addr2sockaddr(sock *sk, sockaddr *uaddr)
{
	sockaddr_in *sin = (sockaddr_in *)uaddr;
	const inet_sock *inet = inet_sk(sk);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = inet->daddr;
	sin->sin_port = inet->dport;
}
}
