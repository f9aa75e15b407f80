// Destination entries: allocation against the family's limit, the deferred-free collector with
// its backing-off interval, and moving dead entries off devices that go down or away.
#include <quorv/bug.h>
#include <quorv/dst.h>
#include <quorv/inet_sock.h>
#include <quorv/mutex.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/task_state.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

#include "dst_internal.h"

extern "C" {
// Frees destination entries once nobody refers to them. __dst_free puts a dead entry on
// dst_garbage.list and makes sure dst_gc_task will run; that task destroys unreferenced entries
// and parks the others on dst_busy_list for the next pass. The garbage list and the timer values
// are guarded by dst_garbage.lock, the busy list by dst_gc_mutex. The pass interval grows while
// little can be freed and drops back when progress is made or new entries arrive.
dst_garbage_state dst_garbage = {__SPIN_LOCK_UNLOCKED(dst_garbage.lock), nullptr, DST_GC_MAX, 0};
dst_entry *dst_busy_list;
delayed_work dst_gc_work;
}

DEFINE_MUTEX(dst_gc_mutex);

// Set once dst_gc_work is initialised, by whichever of dst_gc_schedule and dst_init comes first.
bool dst_gc_ready;

namespace {
ATOMIC_NOTIFIER_HEAD(netevent_notif_chain);

int refcnt(const dst_entry *dst) { return __atomic_load_n(&dst->__refcnt.counter, __ATOMIC_SEQ_CST); }

// Dead entries send nothing once their device is gone or down.
void dst_mark_dead(dst_entry *dst)
{
	if (!dst->dev || !(dst->dev->flags & IFF_UP)) {
		dst->input = dst_discard;
		dst->output = dst_discard;
	}
	dst->obsolete = 2;
}

void dst_gc_schedule(unsigned long delay)
{
	if (!dst_gc_ready) {
		INIT_DELAYED_WORK(&dst_gc_work, dst_gc_task);
		dst_gc_ready = true;
	}
	schedule_delayed_work(&dst_gc_work, delay);
}

// Walks a list of dead entries: referenced ones are kept on *kept, the rest destroyed (with
// the unhashed children their destruction leaves behind).
void dst_walk(dst_entry *list, dst_entry **kept, unsigned *work, unsigned *delayed)
{
	dst_entry *next = list;
	while (dst_entry *dst = next) {
		// Read before the entry is relinked or freed, as either loses the link.
		next = dst->next;
		cond_resched();
		if (refcnt(dst)) {
			dst->next = *kept;
			*kept = dst;
			++*delayed;
			continue;
		}
		++*work;
		dst_entry *child = dst_destroy(dst);
		if (child) {
			// The child stays referenced elsewhere: it becomes dead and is walked next.
			if (child->obsolete <= 1)
				dst_mark_dead(child);
			child->next = next;
			next = child;
		}
	}
}

} // namespace

extern "C" {
int dst_discard(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

void *dst_alloc(dst_ops *ops)
{
	// The collector runs only above the threshold: with gc_thresh 1024, the 1025th existing entry
	// triggers it. A nonzero result from it refuses the allocation.
	if (ops->gc && (unsigned)__atomic_load_n(&ops->entries.counter, __ATOMIC_SEQ_CST) > ops->gc_thresh) {
		if (ops->gc(ops))
			return nullptr;
	}
	dst_entry *dst = (dst_entry *)kmem_cache_zalloc(ops->kmem_cachep, GFP_ATOMIC);
	if (!dst)
		return nullptr;
	dst->ops = ops;
	dst->lastuse = jiffies;
	dst->path = dst;
	// Until the caller installs real handlers, packets reaching the entry are freed. The reference
	// count starts at zero.
	dst->input = dst_discard;
	dst->output = dst_discard;
	__atomic_add_fetch(&ops->entries.counter, 1, __ATOMIC_SEQ_CST);
	return dst;
}

void __dst_free(dst_entry *dst)
{
	spin_lock_bh(&dst_garbage.lock);
	dst_mark_dead(dst);
	dst->next = dst_garbage.list;
	dst_garbage.list = dst;
	// timer_inc exceeds DST_GC_INC when the collector is idle or backing off. The pending work is
	// cancelled first, because scheduling work that is already pending would keep its longer
	// delay.
	if (dst_garbage.timer_inc > DST_GC_INC) {
		dst_garbage.timer_inc = DST_GC_INC;
		dst_garbage.timer_expires = DST_GC_MIN;
		if (dst_gc_ready)
			cancel_delayed_work(&dst_gc_work);
		dst_gc_schedule(dst_garbage.timer_expires);
	}
	spin_unlock_bh(&dst_garbage.lock);
}

// Destroys an entry and then, in a loop rather than by recursion, each unhashed child whose last
// reference this was. Returns an unhashed child that others still hold, or null when nothing is
// left for the caller.
dst_entry *dst_destroy(dst_entry *dst)
{
	for (;;) {
		dst_entry *child = dst->child;
		if (hh_cache *hh = dst->hh) {
			dst->hh = nullptr;
			if (__atomic_sub_fetch(&hh->hh_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
				kfree(hh);
		}
		if (neighbour *neigh = dst->neighbour) {
			dst->neighbour = nullptr;
			neigh_release(neigh);
		}
		__atomic_sub_fetch(&dst->ops->entries.counter, 1, __ATOMIC_SEQ_CST);
		if (dst->ops->destroy)
			dst->ops->destroy(dst);
		if (dst->dev)
			dev_put(dst->dev);
		kmem_cache_free(dst->ops->kmem_cachep, dst);

		if (!child)
			return nullptr;
		int left = __atomic_sub_fetch(&child->__refcnt.counter, 1, __ATOMIC_SEQ_CST);
		// A hashed child only loses this reference and is not destroyed here.
		if (!(child->flags & DST_NOHASH))
			return nullptr;
		if (left)
			return child;
		dst = child;
	}
}

// Only drops the count, even to zero; the memory is reclaimed by dst_destroy, normally from the
// collector.
void dst_release(dst_entry *dst)
{
	if (!dst)
		return;
	int left = __atomic_sub_fetch(&dst->__refcnt.counter, 1, __ATOMIC_SEQ_CST);
	WARN_ON(left < 0);
}

// A socket's cached route, replaced: the new one's reference passes to the socket.
void sk_dst_set(sock *sk, dst_entry *dst)
{
	write_lock(&sk->sk_dst_lock);
	auto *old = (dst_entry *)sk->sk_dst_cache;
	sk->sk_dst_cache = dst;
	write_unlock(&sk->sk_dst_lock);
	dst_release(old);
}

void sk_dst_reset(sock *sk) { sk_dst_set(sk, nullptr); }

void dst_gc_task(work_struct *)
{
	unsigned work = 0, delayed = 0;
	dst_entry *kept = nullptr;

	mutex_lock(&dst_gc_mutex);
	dst_entry *busy = dst_busy_list;
	dst_busy_list = nullptr;
	dst_walk(busy, &kept, &work, &delayed);

	spin_lock_bh(&dst_garbage.lock);
	// The lock is released during the walk, which may reschedule. Entries can be added meanwhile,
	// so the list is checked until it is found empty.
	while (dst_entry *list = dst_garbage.list) {
		dst_garbage.list = nullptr;
		spin_unlock_bh(&dst_garbage.lock);
		dst_walk(list, &kept, &work, &delayed);
		spin_lock_bh(&dst_garbage.lock);
	}
	dst_busy_list = kept;
	// Nothing is left to wait for, so no pass is scheduled; the large timer_inc makes the next
	// __dst_free start one.
	if (!kept) {
		dst_garbage.timer_inc = DST_GC_MAX;
	} else {
		// With 25 entries kept, 25 / 10 is 2: destroying two counts as slow, destroying three
		// resets the interval.
		if (work <= delayed / 10) {
			// The step grows too: from DST_GC_MIN, slow passes wait MIN + INC, then MIN + 3 INC,
			// up to DST_GC_MAX.
			dst_garbage.timer_expires += dst_garbage.timer_inc;
			if (dst_garbage.timer_expires > DST_GC_MAX)
				dst_garbage.timer_expires = DST_GC_MAX;
			dst_garbage.timer_inc += DST_GC_INC;
		} else {
			dst_garbage.timer_inc = DST_GC_INC;
			dst_garbage.timer_expires = DST_GC_MIN;
		}
		unsigned long delay = dst_garbage.timer_expires;
		if (delay > 4 * HZ)
			delay = round_jiffies_relative(delay);
		dst_gc_schedule(delay);
	}
	spin_unlock_bh(&dst_garbage.lock);
	mutex_unlock(&dst_gc_mutex);
}

int register_netevent_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&netevent_notif_chain, nb);
}

int unregister_netevent_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netevent_notif_chain, nb);
}

int call_netevent_notifiers(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&netevent_notif_chain, val, v);
}

}
