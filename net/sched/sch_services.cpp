// What classful disciplines use: the class hash, the watchdog that wakes a throttled
// discipline, queue lengths carried up the tree, the root's lock, and the filter chains'
// classification and destruction.
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/bottom_half.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/hrtimer.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/netdevice.h>
#include <quorv/pkt_sched.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

// Supplies the shared parts that classful disciplines build on. Classes sit in a hash whose bucket
// count is a power of two and which grows under the root's lock. A throttled discipline sets a
// timer that clears its flag and reschedules the active root, and queue lengths lost in a child
// are taken off its ancestors. Packets run down a filter chain until a classifier answers, with a
// counter kept in the packet to limit restarts.
Qdisc *root_sleeping(Qdisc *qdisc) { return qdisc->dev_queue->qdisc_sleeping; }
Qdisc *root_active(Qdisc *qdisc) { return qdisc->dev_queue->qdisc; }

hlist_head *class_hash_alloc(unsigned int n)
{
	unsigned int size = n * sizeof(hlist_head);
	if (size <= PAGE_SIZE)
		return (hlist_head *)kzalloc(size, GFP_KERNEL);
	return (hlist_head *)__get_free_pages(GFP_KERNEL | GFP_ZERO, (unsigned int)get_order(size));
}

// n must be the count the buckets were allocated with, because the size decides between kfree and
// free_pages.
void class_hash_free(hlist_head *h, unsigned int n)
{
	unsigned int size = n * sizeof(hlist_head);
	if (size <= PAGE_SIZE)
		kfree(h);
	else
		free_pages((unsigned long)h, (unsigned int)get_order(size));
}

hrtimer_restart qdisc_watchdog_fire(hrtimer *timer)
{
	qdisc_watchdog *wd = container_of(timer, qdisc_watchdog, timer);
	// The flag is cleared before the root is scheduled, so the discipline is no longer marked
	// throttled when it is next run. The timer does not repeat; the next wait needs a new
	// qdisc_watchdog_schedule.
	wd->qdisc->flags &= ~TCQ_F_THROTTLED;
	__netif_schedule(root_active(wd->qdisc));
	return HRTIMER_NORESTART;
}

// Bits 2 to 5 of tc_verd count reclassifications.
constexpr u16 verd_rtl_mask = 0x3c;
int verd_rtl(const sk_buff *skb) { return (skb->tc_verd & verd_rtl_mask) >> 2; }
// The count has four bits, so it holds 0 to 15, and the other bits of tc_verd are kept.
void set_verd_rtl(sk_buff *skb, int n) { skb->tc_verd = (u16)((skb->tc_verd & ~verd_rtl_mask) | ((n << 2) & verd_rtl_mask)); }

}  // namespace

extern "C" {

int qdisc_class_hash_init(Qdisc_class_hash *clhash)
{
	// The size must stay a power of two, since size - 1 serves as the mask: 4 buckets give mask 3.
	unsigned int size = 4;
	clhash->hash = class_hash_alloc(size);
	if (!clhash->hash)
		return -ENOMEM;
	clhash->hashsize = size;
	clhash->hashmask = size - 1;
	clhash->hashelems = 0;
	return 0;
}

Qdisc_class_common *qdisc_class_find(Qdisc_class_hash *hash, u32 id)
{
	for (hlist_node *n = hash->hash[qdisc_class_hash(id, hash->hashmask)].first; n; n = n->next) {
		auto *cl = container_of(n, Qdisc_class_common, hnode);
		if (cl->classid == id)
			return cl;
	}
	return nullptr;
}

// Does not look for an existing class with the same id; a duplicate would hide the older one from
// qdisc_class_find, as new entries go to the front.
void qdisc_class_hash_insert(Qdisc_class_hash *clhash, Qdisc_class_common *cl)
{
	INIT_HLIST_NODE(&cl->hnode);
	hlist_add_head(&cl->hnode, &clhash->hash[qdisc_class_hash(cl->classid, clhash->hashmask)]);
	clhash->hashelems++;
}

void qdisc_class_hash_remove(Qdisc_class_hash *clhash, Qdisc_class_common *cl)
{
	hlist_del_init(&cl->hnode);
	clhash->hashelems--;
}

// Doubles the buckets once three quarters are used; a failed allocation keeps the old ones.
void qdisc_class_hash_grow(Qdisc *sch, Qdisc_class_hash *clhash)
{
	// With 4 buckets, 3 classes give 12 <= 12 and nothing happens; a fourth gives 16 > 12 and the
	// table goes to 8.
	if (clhash->hashelems * 4 <= clhash->hashsize * 3)
		return;
	unsigned int nsize = clhash->hashsize * 2;
	unsigned int nmask = nsize - 1;
	// Allocated before the lock is taken, because GFP_KERNEL may sleep.
	hlist_head *nhash = class_hash_alloc(nsize);
	if (!nhash)
		return;

	hlist_head *ohash = clhash->hash;
	unsigned int osize = clhash->hashsize;
	spinlock_t *lock = qdisc_root_sleeping_lock(sch);
	// The move and the switch of hash, size and mask happen under one lock, so code holding it
	// never sees a half-filled table or a mask that does not fit the buckets.
	spin_lock_bh(lock);
	for (unsigned int i = 0; i < osize; i++) {
		while (ohash[i].first) {
			auto *cl = container_of(ohash[i].first, Qdisc_class_common, hnode);
			hlist_del_init(&cl->hnode);
			hlist_add_head(&cl->hnode, &nhash[qdisc_class_hash(cl->classid, nmask)]);
		}
	}
	clhash->hash = nhash;
	clhash->hashsize = nsize;
	clhash->hashmask = nmask;
	spin_unlock_bh(lock);
	// The old buckets are empty and no longer reachable through clhash, so they can be freed
	// outside the lock.
	class_hash_free(ohash, osize);
}

void qdisc_class_hash_destroy(Qdisc_class_hash *clhash)
{
	class_hash_free(clhash->hash, clhash->hashsize);
}

void qdisc_watchdog_init(qdisc_watchdog *wd, Qdisc *qdisc)
{
	hrtimer_init(&wd->timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	wd->timer.function = qdisc_watchdog_fire;
	wd->qdisc = qdisc;
}

// expires is in scheduler ticks of 64 ns.
void qdisc_watchdog_schedule(qdisc_watchdog *wd, u64 expires)
{
	// No timer is started on a deactivated root, which would otherwise be woken after it was shut
	// down.
	if (test_bit(__QDISC_STATE_DEACTIVATED, &root_sleeping(wd->qdisc)->state))
		return;
	wd->qdisc->flags |= TCQ_F_THROTTLED;
	// Shifting by 6 multiplies by 64: 1000 ticks become 64000 ns, an absolute time on the
	// monotonic clock.
	hrtimer_start(&wd->timer, (ktime_t)(expires << 6), HRTIMER_MODE_ABS);
}

void qdisc_watchdog_cancel(qdisc_watchdog *wd)
{
	// hrtimer_cancel also waits for a callback that is running, so the timer is idle when the flag
	// is cleared.
	hrtimer_cancel(&wd->timer);
	wd->qdisc->flags &= ~TCQ_F_THROTTLED;
}

// Takes n packets off every ancestor's length after a child has dropped them. The child's own
// length is left alone, so the caller must have corrected it.
void qdisc_tree_decrease_qlen(Qdisc *sch, unsigned int n)
{
	if (n == 0)
		return;
	for (;;) {
		u32 parentid = sch->parent;
		// This also ends the walk at the top, since TC_H_ROOT shares the ingress major.
		if (TC_H_MAJ(parentid) == TC_H_MAJ(TC_H_INGRESS))
			return;
		sch = qdisc_lookup(qdisc_dev(sch), TC_H_MAJ(parentid));
		if (!sch) {
			WARN_ON(parentid != TC_H_ROOT);
			return;
		}
		const Qdisc_class_ops *cops = sch->ops->cl_ops;
		if (cops && cops->qlen_notify) {
			// The child's parent id names the class it hangs from; get and put bracket the
			// notification so that a counted reference is returned.
			unsigned long cl = cops->get(sch, parentid);
			cops->qlen_notify(sch, cl);
			cops->put(sch, cl);
		}
		sch->q.qlen -= n;
	}
}
EXPORT_SYMBOL(qdisc_tree_decrease_qlen);

void qdisc_warn_nonwc(const char *txt, Qdisc *qdisc)
{
	// The flag limits the warning to once per discipline, so a repeated fault does not flood the
	// log.
	if (qdisc->flags & TCQ_F_WARN_NONWC)
		return;
	printk(KERN_WARNING "%s: %s qdisc %X: is non-work-conserving?\n", txt, qdisc->ops->id,
	       qdisc->handle >> 16);
	qdisc->flags |= TCQ_F_WARN_NONWC;
}

spinlock_t *qdisc_root_sleeping_lock(Qdisc *qdisc)
{
	// The caller must hold the rtnl lock, which keeps qdisc_sleeping from being swapped while its
	// lock is looked up.
	if (!rtnl_is_locked())
		rtnl_assert_failed("net/sched/sch_services", __LINE__);
	return qdisc_lock(root_sleeping(qdisc));
}
EXPORT_SYMBOL(qdisc_root_sleeping_lock);

// The first classifier of the chain that takes the packet's protocol and answers 0 or more.
int tc_classify_compat(sk_buff *skb, tcf_proto *tp, tcf_result *res)
{
	__be16 protocol = skb->protocol;
	for (; tp; tp = tp->next) {
		if (tp->protocol != protocol && tp->protocol != htons(ETH_P_ALL))
			continue;
		int err = tp->classify(skb, tp, res);
		if (err >= 0) {
			// Any final answer clears the count, so a later classification of this packet starts
			// from 0; a reclassify keeps it for tc_classify to check.
			if (err != TC_ACT_RECLASSIFY)
				set_verd_rtl(skb, 0);
			return err;
		}
	}
	return -1;
}

int tc_classify(sk_buff *skb, tcf_proto *tp, tcf_result *res)
{
	tcf_proto *head = tp;
	for (;;) {
		int err = tc_classify_compat(skb, tp, res);
		if (err != TC_ACT_RECLASSIFY)
			return err;
		int verd = verd_rtl(skb);
		// The count travels in the packet, so it also bounds restarts spread over several calls.
		// At the limit the packet is reported as to be dropped.
		if (verd >= MAX_REC_LOOP) {
			printk("rule prio %u protocol %02x reclassify loop, packet dropped\n",
			       head->prio & 0xffff, ntohs(head->protocol));
			return TC_ACT_SHOT;
		}
		set_verd_rtl(skb, verd + 1);
		// A restart goes back to the first filter, since the classifier may have changed what
		// earlier filters match on.
		tp = head;
	}
}
EXPORT_SYMBOL(tc_classify);

void tcf_destroy(tcf_proto *tp)
{
	tp->ops->destroy(tp);
	// The module is released only after its destroy function has returned, and tp is freed last
	// because its ops are still read here.
	module_put(tp->ops->owner);
	kfree(tp);
}

void tcf_destroy_chain(tcf_proto **fl)
{
	tcf_proto *tp;
	// The head is moved to the next filter before each one is destroyed, so the chain never points
	// at freed memory and ends up null.
	while ((tp = *fl) != nullptr) {
		*fl = tp->next;
		tcf_destroy(tp);
	}
}
EXPORT_SYMBOL(tcf_destroy_chain);

}  // extern "C"
