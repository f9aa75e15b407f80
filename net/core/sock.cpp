// The generic protocol socket: allocation and freeing against the protocol's cache, the
// default initialisation and wake-up callbacks, the two-level socket lock whose owner drains
// the backlog on release, the protocol registry with its per-namespace in-use counters, and
// the operations of families that lack one.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/filter.h>
#include <quorv/init.h>
#include <quorv/file.h>
#include <quorv/ub_net.h>
#include <quorv/percpu_counter.h>
#include <quorv/netdevice.h>
#include <quorv/module.h>
#include <quorv/net_namespace.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/sock.h>
#include <quorv/task_state.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/request_sock.h>
#include <quorv/sprintf.h>
#include <quorv/sock_sysctl.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/proc_fs.h>
#include <quorv/string.h>
#include <quorv/xfrm.h>
#include <quorv/ve.h>

#include <stddef.h>

namespace {
// Carries a protocol socket from creation to its end. proto_register gives a protocol its caches
// and counter slot; sk_alloc or sk_clone then takes a record and pins the module, and
// sock_init_data fills a new one with defaults and callbacks. Users count in sk_refcnt, while
// sk_wmem_alloc decides when __sk_free runs. A task owns a socket through sk_lock.owned; packets
// that arrive meanwhile wait in the backlog until release_sock feeds them to the protocol.
// proto_list_lock guards the registry, which the proc listing reads.
LIST_HEAD(proto_list);
DEFINE_RWLOCK(proto_list_lock);
// A set bit is a counter slot in use; bits change under proto_list_lock held for writing.
unsigned long proto_inuse_idx[PROTO_INUSE_NR / BITS_PER_LONG];

// One CPU's counters, indexed by inuse_idx. A single value can be negative, because a socket may
// be added on one CPU and removed on another; only the sum over the CPUs has a meaning.
struct prot_inuse {
	int val[PROTO_INUSE_NR];
};

prot_inuse *inuse_of(net *ns) { return (prot_inuse *)ns->core.inuse; }

// The last slot is never marked as taken: once the others are gone, each further protocol gets it
// too, and their counts run together.
unsigned int assign_proto_idx(proto *prot)
{
	unsigned int idx = (unsigned int)find_first_zero_bit(proto_inuse_idx, PROTO_INUSE_NR);
	if (idx == PROTO_INUSE_NR - 1) {
		printk(KERN_ERR "PROTO_INUSE_NR exhausted\n");
		return idx;
	}
	__set_bit(idx, proto_inuse_idx);
	return idx;
}

void release_proto_idx(proto *prot)
{
	// The shared last slot has no bit of its own to clear.
	if (prot->inuse_idx != PROTO_INUSE_NR - 1)
		__clear_bit(prot->inuse_idx, proto_inuse_idx);
}

int sock_inuse_init_net(net *ns)
{
	ns->core.inuse = alloc_percpu(prot_inuse);
	return ns->core.inuse ? 0 : -ENOMEM;
}

void sock_inuse_exit_net(net *ns)
{
	free_percpu(ns->core.inuse);
}

pernet_operations net_inuse_ops = {
	.list = {},
	.init = sock_inuse_init_net,
	.exit = sock_inuse_exit_net,
};


// A zeroed record from the protocol's cache with the protocol's module pinned, or none.
sock *sk_prot_alloc(proto *prot, gfp_t priority)
{
	sock *sk;
	if (prot->slab) {
		sk = (sock *)kmem_cache_alloc(prot->slab, priority);
		// Zeroed but for the hash link's first word.
		if (sk)
			memset((char *)sk + sizeof(void *), 0, prot->obj_size - sizeof(void *));
	} else {
		sk = (sock *)kzalloc(prot->obj_size, priority);
	}
	if (!sk)
		return nullptr;
	// The pin lasts as long as the record and is dropped in __sk_free. If the module cannot be
	// pinned, the record goes back to where it came from.
	if (!try_module_get(prot->owner)) {
		if (prot->slab)
			kmem_cache_free(prot->slab, sk);
		else
			kfree(sk);
		return nullptr;
	}
	return sk;
}

// Sleepers on the socket's queue, if it has any.
bool has_sleepers(sock *sk) { return sk->sk_sleep && waitqueue_active(sk->sk_sleep); }

void sock_def_wakeup(sock *sk)
{
	// sk_common_release clears sk_sleep and sk_socket under the write side of this lock, so
	// neither changes during a wake-up.
	read_lock(&sk->sk_callback_lock);
	if (has_sleepers(sk))
		wake_up_interruptible_all(sk->sk_sleep);
	read_unlock(&sk->sk_callback_lock);
}

void sock_def_readable(sock *sk, int)
{
	read_lock(&sk->sk_callback_lock);
	if (has_sleepers(sk))
		__wake_up_sync_key(sk->sk_sleep, TASK_INTERRUPTIBLE, 1,
				   (void *)(unsigned long)(POLLIN | POLLRDNORM | POLLRDBAND));
	if (sk->sk_socket && sk->sk_socket->fasync_list)
		sock_wake_async(sk->sk_socket, SOCK_WAKE_WAITD, POLL_IN);
	read_unlock(&sk->sk_callback_lock);
}

void sock_def_write_space(sock *sk)
{
	read_lock(&sk->sk_callback_lock);
	int wmem = __atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED);
	// Sleepers are woken once at most half the send buffer is in use, while asynchronous users
	// need strictly less: with sk_sndbuf = 1000, wmem = 500 wakes only sleepers and 499 notifies
	// both.
	if (wmem << 1 <= sk->sk_sndbuf) {
		if (has_sleepers(sk))
			__wake_up_sync_key(sk->sk_sleep, TASK_INTERRUPTIBLE, 1,
					   (void *)(unsigned long)(POLLOUT | POLLWRNORM | POLLWRBAND));
		if (wmem < sk->sk_sndbuf / 2 && sk->sk_socket && sk->sk_socket->fasync_list)
			sock_wake_async(sk->sk_socket, SOCK_WAKE_SPACE, POLL_OUT);
	}
	read_unlock(&sk->sk_callback_lock);
}

void sock_def_error_report(sock *sk)
{
	read_lock(&sk->sk_callback_lock);
	if (has_sleepers(sk))
		__wake_up(sk->sk_sleep, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)POLLERR);
	if (sk->sk_socket && sk->sk_socket->fasync_list)
		sock_wake_async(sk->sk_socket, SOCK_WAKE_IO, POLL_ERR);
	read_unlock(&sk->sk_callback_lock);
}

void sock_def_destruct(sock *sk)
{
	kfree(sk->sk_protinfo);
}

void init_sock_lock(sock *sk)
{
	// slock guards owned and the backlog; wq holds the tasks that wait for owned to clear.
	spin_lock_init(&sk->sk_lock.slock);
	sk->sk_lock.owned = 0;
	init_waitqueue_head(&sk->sk_lock.wq);
}

// Hands the buffers queued while the socket was owned to the protocol, in arrival order.
void __release_sock(sock *sk)
{
	sk_buff *skb = sk->sk_backlog.head;
	do {
		// The list is detached so that the spinlock can be dropped while the protocol works. The
		// socket is still owned, so packets arriving now start a new list, which the outer loop
		// picks up.
		sk->sk_backlog.head = sk->sk_backlog.tail = nullptr;
		spin_unlock(&sk->sk_lock.slock);
		do {
			sk_buff *next = skb->next;
			skb->next = nullptr;
			sk->sk_backlog_rcv(sk, skb);
			// The list is ours alone: a long one must not hold off the rest of the system.
			cond_resched_softirq();
			skb = next;
		} while (skb);
		spin_lock(&sk->sk_lock.slock);
	} while ((skb = sk->sk_backlog.head) != nullptr);
	// Reset only after the last round: buffers already handled go on counting against the limit,
	// so a steady sender runs into it and the loop comes to an end.
	sk->sk_backlog_len = 0;
}

// A core initcall, so the counters exist before proto_init runs at the later subsys level.
int init_net_inuse(void)
{
	if (net_inuse_init())
		panic("Cannot initialize net inuse counters");
	return 0;
}
core_initcall(init_net_inuse);
}

extern "C" {
// The caller holds slock and has found the socket owned: the owner's release_sock is what empties
// this list.
void sk_add_backlog(sock *sk, sk_buff *skb)
{
	if (!sk->sk_backlog.tail)
		sk->sk_backlog.head = skb;
	else
		sk->sk_backlog.tail->next = skb;
	sk->sk_backlog.tail = skb;
	skb->next = nullptr;
}

int net_inuse_init(void)
{
	return register_pernet_subsys(&net_inuse_ops);
}

// With alloc_slab set, the protocol is published only after all the caches it needs exist; a
// failure undoes the earlier ones and returns -ENOBUFS. Without it no cache is made here, and a
// protocol whose slab is null gets its records from kzalloc.
int proto_register(proto *prot, int alloc_slab)
{
	request_sock_ops *rsk = (request_sock_ops *)prot->rsk_prot;
	timewait_sock_ops *twsk = (timewait_sock_ops *)prot->twsk_prot;
	if (alloc_slab) {
		// A container pays for its socket records as for its other kernel objects.
		prot->slab = kmem_cache_create(prot->name, prot->obj_size, 0,
					       SLAB_HWCACHE_ALIGN | SLAB_UBC | (unsigned long)prot->slab_flags,
					       nullptr);
		if (!prot->slab) {
			printk(KERN_CRIT "%s: Can't create sock SLAB cache!\n", prot->name);
			return -ENOBUFS;
		}
		// Open requests and TIME_WAIT records are charged to the container they serve.
		if (rsk) {
			rsk->slab_name = kasprintf(GFP_KERNEL, "request_sock_%s", prot->name);
			if (rsk->slab_name)
				rsk->slab = kmem_cache_create(rsk->slab_name, (size_t)rsk->obj_size, 0,
							      SLAB_HWCACHE_ALIGN | SLAB_UBC, nullptr);
			if (!rsk->slab) {
				printk(KERN_CRIT "%s: Can't create request sock SLAB cache!\n", prot->name);
				goto out_free_request_sock_slab_name;
			}
		}
		if (twsk) {
			twsk->twsk_slab_name = kasprintf(GFP_KERNEL, "tw_sock_%s", prot->name);
			if (twsk->twsk_slab_name)
				twsk->twsk_slab = kmem_cache_create(twsk->twsk_slab_name, twsk->twsk_obj_size, 0,
								    SLAB_HWCACHE_ALIGN | SLAB_UBC |
									    (unsigned long)prot->slab_flags,
								    nullptr);
			if (!twsk->twsk_slab)
				goto out_free_timewait_sock_slab_name;
		}
	}
	write_lock(&proto_list_lock);
	list_add(&prot->node, &proto_list);
	// Chosen under the write lock, so two registrations cannot pick the same free bit.
	prot->inuse_idx = assign_proto_idx(prot);
	write_unlock(&proto_list_lock);
	return 0;

// The labels fall through in reverse order of creation: a failed TIME_WAIT cache also undoes the
// request cache and the main one. Names are freed after the caches that were created with them.
out_free_timewait_sock_slab_name:
	kfree(twsk->twsk_slab_name);
	twsk->twsk_slab_name = nullptr;
	if (rsk && rsk->slab) {
		kmem_cache_destroy(rsk->slab);
		rsk->slab = nullptr;
	}
out_free_request_sock_slab_name:
	if (rsk) {
		kfree(rsk->slab_name);
		rsk->slab_name = nullptr;
	}
	kmem_cache_destroy(prot->slab);
	prot->slab = nullptr;
	return -ENOBUFS;
}

// The protocol leaves the list first, so the proc listing cannot reach it while its caches go. Its
// sockets must all be freed by then, since their memory belongs to those caches.
void proto_unregister(proto *prot)
{
	write_lock(&proto_list_lock);
	release_proto_idx(prot);
	list_del(&prot->node);
	write_unlock(&proto_list_lock);
	if (prot->slab) {
		kmem_cache_destroy(prot->slab);
		prot->slab = nullptr;
	}
	if (request_sock_ops *rsk = (request_sock_ops *)prot->rsk_prot; rsk && rsk->slab) {
		kmem_cache_destroy(rsk->slab);
		rsk->slab = nullptr;
		kfree(rsk->slab_name);
		rsk->slab_name = nullptr;
	}
	if (timewait_sock_ops *twsk = (timewait_sock_ops *)prot->twsk_prot; twsk && twsk->twsk_slab) {
		kmem_cache_destroy(twsk->twsk_slab);
		twsk->twsk_slab = nullptr;
		kfree(twsk->twsk_slab_name);
		twsk->twsk_slab_name = nullptr;
	}
}

// The caller must not move to another CPU during the call, because the addition is a plain read
// and write of one CPU's slot.
void sock_prot_inuse_add(net *ns, proto *prot, int val)
{
	per_cpu_ptr(inuse_of(ns), smp_processor_id())->val[prot->inuse_idx] += val;
}

int sock_prot_inuse_get(net *ns, proto *prot)
{
	int res = 0;
	int cpu;
	// No lock is taken, so the sum is a snapshot: +3 on one CPU and -1 on another give 2. Changes
	// seen halfway can make it negative, which is reported as 0.
	for_each_possible_cpu(cpu)
		res += per_cpu_ptr(inuse_of(ns), cpu)->val[prot->inuse_idx];
	return res >= 0 ? res : 0;
}

// Runs when sk_wmem_alloc reaches zero. The destructor comes first, while the record is still
// whole; then the things the socket holds are given back, and the memory goes last but for the
// module.
void __sk_free(sock *sk)
{
	if (sk->sk_destruct)
		sk->sk_destruct(sk);
	xfrm_sk_free_policy(sk);
	struct sk_filter *filter = rcu_dereference(sk->sk_filter);
	if (filter) {
		sk_filter_uncharge(sk, filter);
		rcu_assign_pointer(sk->sk_filter, nullptr);
	}
	sock_disable_timestamp(sk, SOCK_TIMESTAMP);
	sock_disable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	// Option memory still charged here is only reported, not reclaimed.
	if (__atomic_load_n(&sk->sk_omem_alloc.counter, __ATOMIC_RELAXED))
		printk(KERN_DEBUG "%s: optmem leakage (%d bytes) detected.\n", "__sk_free",
		       sk->sk_omem_alloc.counter);
	put_net(sock_net(sk));
	ub_sock_uncharge(sk);
	proto *prot = sk->sk_prot_creator;
	// The module reference is dropped after the last use of prot, which may itself live in that
	// module.
	module *owner = prot->owner;
	if (prot->slab)
		kmem_cache_free(prot->slab, sk);
	else
		kfree(sk);
	module_put(owner);
}

// Sets up only the lock, family, protocol, namespace, environment and the first write unit.
// sock_init_data has to follow for the queues, callbacks and sk_refcnt.
sock *sk_alloc(net *ns, int family, gfp_t priority, proto *prot)
{
	sock *sk = sk_prot_alloc(prot, priority);
	if (!sk)
		return nullptr;
	sk->sk_family = (unsigned short)family;
	sk->sk_prot = sk->sk_prot_creator = prot;
	init_sock_lock(sk);
	sk->owner_env = get_exec_env();
	sk->__sk_common.skc_net = get_net(ns);
	// This unit stands for the socket itself and is the one that sk_free takes away.
	__atomic_store_n(&sk->sk_wmem_alloc.counter, 1, __ATOMIC_RELAXED);
	return sk;
}

void sk_free(sock *sk)
{
	// The socket's own unit: buffers still in flight free it with their last one.
	if (__atomic_sub_fetch(&sk->sk_wmem_alloc.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__sk_free(sk);
}

// On success the clone comes back with its slock held, and the caller must unlock it. The record
// is first copied from the parent, then whatever belongs to the parent alone is reset: queues,
// backlog, memory counts, cached route, wait queue and user socket.
sock *sk_clone(const sock *sk, gfp_t priority)
{
	proto *prot = sk->sk_prot;
	sock *newsk = sk_prot_alloc(prot, priority);
	if (!newsk)
		return nullptr;
	// The clone keeps its own hash link and reference count.
	const size_t from = offsetof(sock, __sk_common.skc_hash);
	memcpy((char *)newsk + from, (const char *)sk + from, prot->obj_size - from);
	// The copy brought the namespace pointer but no reference for it.
	get_net(sock_net(newsk));
	newsk->sk_node.pprev = nullptr;
	init_sock_lock(newsk);
	spin_lock(&newsk->sk_lock.slock);
	newsk->sk_backlog.head = newsk->sk_backlog.tail = nullptr;
	newsk->sk_backlog_len = 0;
	__atomic_store_n(&newsk->sk_rmem_alloc.counter, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&newsk->sk_wmem_alloc.counter, 1, __ATOMIC_RELAXED);
	__atomic_store_n(&newsk->sk_omem_alloc.counter, 0, __ATOMIC_RELAXED);
	skb_queue_head_init(&newsk->sk_receive_queue);
	skb_queue_head_init(&newsk->sk_write_queue);
	skb_queue_head_init(&newsk->sk_async_wait_queue);
	skb_queue_head_init(&newsk->sk_error_queue);
	rwlock_init(&newsk->sk_dst_lock);
	rwlock_init(&newsk->sk_callback_lock);
	newsk->sk_dst_cache = nullptr;
	newsk->sk_wmem_queued = 0;
	newsk->sk_forward_alloc = 0;
	newsk->sk_send_head = nullptr;
	newsk->sk_userlocks = sk->sk_userlocks & ~SOCK_BINDPORT_LOCK;
	sock_reset_flag(newsk, SOCK_DONE);
	// Both sockets use the same filter, so the clone takes its own charge, which __sk_free
	// returns.
	if (struct sk_filter *filter = newsk->sk_filter)
		sk_filter_charge(newsk, filter);
	// The clone's IPsec policies are its own copies, never the parent's.
	if ((newsk->sk_policy[0] || newsk->sk_policy[1]) && __xfrm_sk_clone_policy(newsk))
		goto clone_failed;
	if (ub_sock_charge(newsk, newsk->sk_family, newsk->sk_type)) {
clone_failed:
		// Not a socket yet: no destructor, and it never held a stamping user.
		sock_reset_flag(newsk, SOCK_TIMESTAMP);
		sock_reset_flag(newsk, SOCK_TIMESTAMPING_RX_SOFTWARE);
		newsk->sk_destruct = nullptr;
		sk_free(newsk);
		return nullptr;
	}
	newsk->sk_err = 0;
	newsk->sk_priority = 0;
	// Two references from the start, so one sock_put does not end the clone.
	__atomic_store_n(&newsk->sk_refcnt.counter, 2, __ATOMIC_RELAXED);
	newsk->sk_socket = nullptr;
	newsk->sk_sleep = nullptr;
	if (prot->sockets_allocated)
		percpu_counter_inc(prot->sockets_allocated);
	// A clone that inherited either flag is a user of packet stamping in its own right and counts
	// once, even with both flags set.
	if (sock_flag(newsk, SOCK_TIMESTAMP) || sock_flag(newsk, SOCK_TIMESTAMPING_RX_SOFTWARE))
		net_enable_timestamp();
	return newsk;
}

// Expects a record fresh from sk_alloc. bsd may be null for a socket without a user side; it then
// has no sk_sleep, which the default callbacks check before they wake anyone.
void sock_init_data(socket *bsd, sock *sk)
{
	skb_queue_head_init(&sk->sk_receive_queue);
	skb_queue_head_init(&sk->sk_write_queue);
	skb_queue_head_init(&sk->sk_error_queue);
	skb_queue_head_init(&sk->sk_async_wait_queue);
	sk->sk_send_head = nullptr;
	init_timer(&sk->sk_timer);
	sk->sk_allocation = GFP_KERNEL;
	sk->sk_rcvbuf = sysctl_rmem_default;
	sk->sk_sndbuf = sysctl_wmem_default;
	// sk_receive_skb uses the larger of this and twice the current sk_rcvbuf, so a later increase
	// of sk_rcvbuf raises the limit but a decrease does not lower it.
	sk->sk_backlog_limit = sk->sk_rcvbuf << 1;
	sk->sk_state = SOCK_STATE_CLOSE;
	sk->sk_socket = bsd;
	sock_set_flag(sk, SOCK_ZAPPED);
	if (bsd) {
		sk->sk_type = (unsigned short)bsd->type;
		sk->sk_sleep = &bsd->wait;
		bsd->sk = sk;
	} else {
		sk->sk_sleep = nullptr;
	}
	rwlock_init(&sk->sk_dst_lock);
	rwlock_init(&sk->sk_callback_lock);
	sk->sk_state_change = sock_def_wakeup;
	sk->sk_data_ready = sock_def_readable;
	sk->sk_write_space = sock_def_write_space;
	sk->sk_error_report = sock_def_error_report;
	sk->sk_destruct = sock_def_destruct;
	sk->sk_sndmsg_page = nullptr;
	sk->sk_sndmsg_off = 0;
	sk->sk_peercred = {0, (u32)-1, (u32)-1};
	sk->sk_write_pending = 0;
	sk->sk_rcvlowat = 1;
	sk->sk_rcvtimeo = sk->sk_sndtimeo = 0x7fffffffL;
	sk->sk_stamp = -1000000000LL;  // -1 s: the stamp of a socket that has read no packet
	__atomic_store_n(&sk->sk_refcnt.counter, 1, __ATOMIC_RELAXED);
	__atomic_store_n(&sk->sk_drops.counter, 0, __ATOMIC_RELAXED);
}

// The socket leaves the protocol's lookups before it is marked dead and cut off from its user
// side. sock_put is last because it may free the record.
void sk_common_release(sock *sk)
{
	if (sk->sk_prot->destroy)
		sk->sk_prot->destroy(sk);
	if (sk->sk_prot->unhash)
		sk->sk_prot->unhash(sk);
	write_lock_bh(&sk->sk_callback_lock);
	sock_set_flag(sk, SOCK_DEAD);
	sk->sk_socket = nullptr;
	sk->sk_sleep = nullptr;
	write_unlock_bh(&sk->sk_callback_lock);
	// A late reference must not keep the socket's own policies in the lookups.
	xfrm_sk_free_policy(sk);
	sock_put(sk);
}

// Makes the caller the owner and may sleep for it, so it is for process context only. slock is
// held just to test and set owned; the owner then works with the spinlock free and relies on
// others to check the flag.
void lock_sock_nested(sock *sk, int)
{
	spin_lock_bh(&sk->sk_lock.slock);
	while (sk->sk_lock.owned) {
		DEFINE_WAIT(wait);
		for (;;) {
			// The task is queued before slock is dropped, so a release that comes before
			// schedule() already finds it and wakes it. The wait is exclusive so that a release
			// does not wake every waiter for a single place.
			prepare_to_wait_exclusive(&sk->sk_lock.wq, &wait, TASK_UNINTERRUPTIBLE);
			spin_unlock_bh(&sk->sk_lock.slock);
			schedule();
			spin_lock_bh(&sk->sk_lock.slock);
			// A wake-up is no handover: another task may have become owner first, and then the
			// wait goes on.
			if (!sk->sk_lock.owned)
				break;
		}
		finish_wait(&sk->sk_lock.wq, &wait);
	}
	sk->sk_lock.owned = 1;
	spin_unlock_bh(&sk->sk_lock.slock);
}

void release_sock(sock *sk)
{
	spin_lock_bh(&sk->sk_lock.slock);
	// Drained while still owned, so that queued packets reach the protocol before newer ones,
	// which are handled directly as soon as owned is clear.
	if (sk->sk_backlog.tail)
		__release_sock(sk);
	sk->sk_lock.owned = 0;
	if (waitqueue_active(&sk->sk_lock.wq))
		wake_up(&sk->sk_lock.wq);
	spin_unlock_bh(&sk->sk_lock.slock);
}

// Uses up the caller's reference on sk on every path, and the buffer too: it is handled, queued or
// freed. slock is taken without disabling softirqs, so the caller must run with them off.
int sk_receive_skb(sock *sk, sk_buff *skb, const int nested)
{
	int rc = 0;
	if (sk_filter(sk, skb)) {
		kfree_skb(skb);
		sock_put(sk);
		return 0;
	}
	// The buffer may wait in the backlog, and it holds no reference that would keep the device
	// there.
	skb->dev = nullptr;
	if (nested)
		spin_lock_nested(&sk->sk_lock.slock, 1);
	else
		spin_lock(&sk->sk_lock.slock);
	if (!sock_owned_by_user(sk)) {
		rc = sk->sk_backlog_rcv(sk, skb);
	} else {
		int limit = sk->sk_backlog_limit > sk->sk_rcvbuf << 1 ? sk->sk_backlog_limit
								      : sk->sk_rcvbuf << 1;
		// The test comes before the addition, so the backlog can pass its limit by one buffer:
		// with limit 1000 and 900 queued, a buffer of 500 is accepted and makes 1400, and the next
		// one is dropped and counted.
		if (sk->sk_backlog_len < limit) {
			sk->sk_backlog_len += (int)skb->truesize;
			sk_add_backlog(sk, skb);
		} else {
			__atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_SEQ_CST);
			kfree_skb(skb);
		}
	}
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
	return rc;
}

void sk_reset_timer(sock *sk, timer_list *timer, unsigned long expires)
{
	// A pending timer holds one reference on the socket. mod_timer returns 0 if the timer was
	// idle, so only then is one added; moving a pending timer keeps the one it has. The timer's
	// handler has to drop it.
	if (!mod_timer(timer, expires))
		sock_hold(sk);
}

void sk_stop_timer(sock *sk, timer_list *timer)
{
	// Only a timer that was still pending gives its reference back here. The count is lowered
	// without a test for zero, so the caller must hold a reference of its own.
	if (del_timer(timer))
		__atomic_sub_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

// Called by the socket's owner, who owns it again on return. *timeo becomes the time left, and a
// zero result means that the queue is still empty, after a timeout, a signal or some other
// wake-up.
int sk_wait_data(sock *sk, long *timeo)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
	set_bit(SOCK_ASYNC_WAITDATA, &sk->sk_socket->flags);
	release_sock(sk);
	// Looked at only after release_sock, since draining the backlog may have filled the queue. The
	// task was put on the wait queue before that, so a wake-up in between keeps schedule_timeout
	// from sleeping.
	if (skb_queue_empty(&sk->sk_receive_queue))
		*timeo = schedule_timeout(*timeo);
	else
		__set_current_state(TASK_RUNNING);
	lock_sock(sk);
	clear_bit(SOCK_ASYNC_WAITDATA, &sk->sk_socket->flags);
	finish_wait(sk->sk_sleep, &wait);
	return !skb_queue_empty(&sk->sk_receive_queue);
}

int sock_common_getsockopt(socket *bsd, int level, int optname, char __user *optval,
			   int __user *optlen)
{
	sock *sk = bsd->sk;
	return sk->sk_prot->getsockopt(sk, level, optname, optval, optlen);
}

int sock_common_setsockopt(socket *bsd, int level, int optname, char __user *optval,
			   unsigned int optlen)
{
	sock *sk = bsd->sk;
	return sk->sk_prot->setsockopt(sk, level, optname, optval, optlen);
}

int sock_common_recvmsg(kiocb *iocb, socket *bsd, msghdr *msg, size_t size, int flags)
{
	sock *sk = bsd->sk;
	int addr_len = 0;
	// The protocol takes the non-blocking wish as an argument of its own, so MSG_DONTWAIT is
	// removed from the flags. addr_len stays 0 if the protocol reports no address, and on an error
	// msg_namelen is left alone.
	int err = sk->sk_prot->recvmsg(iocb, sk, msg, size, flags & MSG_DONTWAIT,
				       flags & ~MSG_DONTWAIT, &addr_len);
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

// Fillers for a family's operation table. They refuse with -EOPNOTSUPP, except that poll reports
// no events and mmap gives -ENODEV.
int sock_no_bind(socket *, sockaddr *, int) { return -EOPNOTSUPP; }
int sock_no_connect(socket *, sockaddr *, int, int) { return -EOPNOTSUPP; }
int sock_no_socketpair(socket *, socket *) { return -EOPNOTSUPP; }
int sock_no_accept(socket *, socket *, int) { return -EOPNOTSUPP; }
int sock_no_getname(socket *, sockaddr *, int *, int) { return -EOPNOTSUPP; }
unsigned int sock_no_poll(file *, socket *, poll_table_struct *) { return 0; }
int sock_no_ioctl(socket *, unsigned int, unsigned long) { return -EOPNOTSUPP; }
int sock_no_listen(socket *, int) { return -EOPNOTSUPP; }
int sock_no_shutdown(socket *, int) { return -EOPNOTSUPP; }
int sock_no_setsockopt(socket *, int, int, char __user *, unsigned int) { return -EOPNOTSUPP; }
int sock_no_getsockopt(socket *, int, int, char __user *, int __user *) { return -EOPNOTSUPP; }
int sock_no_sendmsg(kiocb *, socket *, msghdr *, size_t) { return -EOPNOTSUPP; }
int sock_no_recvmsg(kiocb *, socket *, msghdr *, size_t, int) { return -EOPNOTSUPP; }
int sock_no_mmap(file *, socket *, vm_area_struct *) { return -ENODEV; }
}

// /proc/net/protocols: every registered protocol with its sockets in the reader's namespace.
namespace {
// The lock taken here is held over a whole batch of rows and dropped in proto_seq_stop, so
// registration waits for a reader. Position 0 is the list head itself, which becomes the title
// row.
void *proto_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock(&proto_list_lock);
	return seq_list_start_head(&proto_list, *pos);
}

void *proto_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	return seq_list_next(v, &proto_list, pos);
}

void proto_seq_stop(seq_file *, void *) { read_unlock(&proto_list_lock); }

char proto_method_implemented(const void *method) { return method ? 'y' : 'n'; }

void proto_seq_printf(seq_file *seq, proto *p)
{
	// -1 and "NI" mark a protocol that keeps no memory count or pressure flag. The y/n columns
	// follow the order of the two-letter titles in proto_seq_show, so both must change together.
	seq_printf(seq,
		   "%-9s %4u %6d  %6d   %-3s %6u   %-3s  %-10s %2c %2c %2c %2c %2c %2c %2c %2c %2c "
		   "%2c %2c %2c %2c %2c %2c %2c %2c %2c %2c\n",
		   p->name, p->obj_size, sock_prot_inuse_get(seq_file_net(seq), p),
		   p->memory_allocated ? __atomic_load_n(&p->memory_allocated->counter, __ATOMIC_RELAXED)
				       : -1,
		   p->memory_pressure ? (*p->memory_pressure ? "yes" : "no") : "NI", p->max_header,
		   p->slab ? "yes" : "no", p->owner ? p->owner->name : "kernel",
		   proto_method_implemented((const void *)p->close),
		   proto_method_implemented((const void *)p->connect),
		   proto_method_implemented((const void *)p->disconnect),
		   proto_method_implemented((const void *)p->accept),
		   proto_method_implemented((const void *)p->ioctl),
		   proto_method_implemented((const void *)p->init),
		   proto_method_implemented((const void *)p->destroy),
		   proto_method_implemented((const void *)p->shutdown),
		   proto_method_implemented((const void *)p->setsockopt),
		   proto_method_implemented((const void *)p->getsockopt),
		   proto_method_implemented((const void *)p->sendmsg),
		   proto_method_implemented((const void *)p->recvmsg),
		   proto_method_implemented((const void *)p->sendpage),
		   proto_method_implemented((const void *)p->bind),
		   proto_method_implemented((const void *)p->backlog_rcv),
		   proto_method_implemented((const void *)p->hash),
		   proto_method_implemented((const void *)p->unhash),
		   proto_method_implemented((const void *)p->get_port),
		   proto_method_implemented((const void *)p->enter_memory_pressure));
}

int proto_seq_show(seq_file *seq, void *v)
{
	// The list head is no protocol and must not go through list_entry.
	if (v == &proto_list)
		seq_printf(seq, "%-9s %-4s %-8s %-6s %-5s %-7s %-4s %-10s %s", "protocol", "size",
			   "sockets", "memory", "press", "maxhdr", "slab", "module",
			   "cl co di ac io in de sh ss gs se re sp bi br ha uh gp em\n");
	else
		proto_seq_printf(seq, list_entry((list_head *)v, proto, node));
	return 0;
}

const seq_operations proto_seq_ops = {
	.start = proto_seq_start,
	.stop = proto_seq_stop,
	.next = proto_seq_next,
	.show = proto_seq_show,
};

int proto_seq_open(inode *inode, file *file)
{
	// Ties the open file to a network namespace, which seq_file_net later returns to choose the
	// counters.
	return seq_open_net(inode, file, &proto_seq_ops, sizeof(seq_net_private));
}

const file_operations proto_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proto_seq_open,
	.release = seq_release_net,
};

// Each namespace gets its own entry. All of them list the same protocols and differ in the socket
// counts.
int proto_init_net(net *ns)
{
	return proc_net_fops_create(ns, "protocols", 0444, &proto_seq_fops) ? 0 : -ENOMEM;
}

void proto_exit_net(net *ns) { proc_net_remove(ns, "protocols"); }

pernet_operations proto_net_ops = {
	.list = {},
	.init = proto_init_net,
	.exit = proto_exit_net,
};

int proto_init(void) { return register_pernet_subsys(&proto_net_ops); }
subsys_initcall(proto_init);
}  // namespace
