// The policy database of a namespace: insertion in priority order with replacement, lookups by
// index and selector, deletion, flushing, walking, lifetime timers and deferred destruction.
#include <quorv/bug.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/mutex.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/workqueue.h>

#include "xfrm_internal.h"

// xfrm_policy_lock guards the chains, the index table, the list of all policies and the counts; a
// policy's own lock guards its dead flag and bundles. Insertion gives a policy one reference for
// the database and one for its pending timer. Removal has two steps: unlinking under the write
// lock, then xfrm_policy_kill once that lock is dropped. The kill marks the policy dead and queues
// it for a work item, which frees its bundles, stops the timer and gives up the database's
// reference. Insertion, deletion and flushing bump the flow generation, so that cached lookups are
// made again.
DEFINE_RWLOCK(xfrm_policy_lock);
DEFINE_MUTEX(xfrm_cfg_mutex);

namespace {

u32 idx_generator;
DEFINE_SPINLOCK(xfrm_policy_gc_lock);
// Killed policies wait here linked through bydst, so a policy must have left its chain before it
// is queued.
hlist_head xfrm_policy_gc_list;

void xfrm_policy_gc_task(work_struct *);
work_struct xfrm_policy_gc_work = {.data = {}, .entry = {&xfrm_policy_gc_work.entry, &xfrm_policy_gc_work.entry},
				   .func = xfrm_policy_gc_task};

xfrm_policy *bydst_entry(hlist_node *n) { return container_of(n, xfrm_policy, bydst); }
xfrm_policy *byidx_entry(hlist_node *n) { return container_of(n, xfrm_policy, byidx); }

bool selector_equal(const xfrm_selector *a, const xfrm_selector *b)
{
	// Padding and address bytes the family does not use count as well, so equal selectors must
	// have been filled in the same way.
	return memcmp(a, b, sizeof(*a)) == 0;
}

void hlist_link_after(hlist_node *prev, hlist_node *n)
{
	n->next = prev->next;
	prev->next = n;
	n->pprev = &prev->next;
	if (n->next)
		n->next->pprev = &n->next;
}

void bump_flow_genid() { __atomic_add_fetch(&flow_cache_genid.counter, 1, __ATOMIC_SEQ_CST); }

// The low three bits of an index are the direction: index 17 belongs to direction 1.
int policy_dir(const xfrm_policy *pol) { return pol->index & 7; }

// Takes the whole bundle list of a policy.
dst_entry *policy_take_bundles(xfrm_policy *pol)
{
	write_lock_bh(&pol->lock);
	dst_entry *list = pol->bundles;
	pol->bundles = nullptr;
	write_unlock_bh(&pol->lock);
	return list;
}

void xfrm_policy_gc_kill(xfrm_policy *policy)
{
	xfrm_bundles_free(policy_take_bundles(policy));
	// A pending timer that is stopped will not run to return its own reference. The plain
	// decrement cannot reach 0, as the database's reference is still held.
	if (del_timer(&policy->timer))
		__atomic_sub_fetch(&policy->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	// Whatever exceeds the database's reference may sit in the flow cache, and the flush makes it
	// let go.
	if (__atomic_load_n(&policy->refcnt.counter, __ATOMIC_SEQ_CST) > 1)
		flow_cache_flush();
	xfrm_pol_put(policy);
}

void xfrm_policy_gc_task(work_struct *)
{
	spin_lock_bh(&xfrm_policy_gc_lock);
	hlist_node *n = xfrm_policy_gc_list.first;
	xfrm_policy_gc_list.first = nullptr;
	spin_unlock_bh(&xfrm_policy_gc_lock);
	while (n) {
		// Read before the kill, which may free the policy and the link inside it.
		hlist_node *next = n->next;
		xfrm_policy_gc_kill(bydst_entry(n));
		n = next;
	}
}

// Seconds left of one time limit counted from a start; 0 means the limit is not set.
long policy_time_left(u64 limit, u64 start, long now, bool *set)
{
	if (!limit)
		return 0;
	*set = true;
	// A limit of 60 from start 1000 leaves 15 at time 1045 and -10 at 1070. The set flag tells a
	// limit that has just run out from one that is absent.
	return static_cast<long>(static_cast<s32>(limit + start - now));
}

// Runs on the reference taken when the timer was armed and returns it on every way out; rearming
// takes a new one.
void xfrm_policy_timer(unsigned long data)
{
	auto *xp = reinterpret_cast<xfrm_policy *>(data);
	long now = get_seconds();
	long next = 0x7fffffff;
	bool warn = false;
	read_lock(&xp->lock);
	if (xp->walk.dead) {
		read_unlock(&xp->lock);
		xfrm_pol_put(xp);
		return;
	}
	int dir = policy_dir(xp);
	// A policy that has not been used counts its use limits from the time it was added.
	u64 used = xp->curlft.use_time ? xp->curlft.use_time : xp->curlft.add_time;
	struct {
		u64 limit;
		u64 start;
		bool hard;
	} limits[] = {
		{xp->lft.hard_add_expires_seconds, xp->curlft.add_time, true},
		{xp->lft.hard_use_expires_seconds, used, true},
		{xp->lft.soft_add_expires_seconds, xp->curlft.add_time, false},
		{xp->lft.soft_use_expires_seconds, used, false},
	};
	bool any = false;
	for (auto &l : limits) {
		bool set = false;
		long left = policy_time_left(l.limit, l.start, now, &set);
		if (!set)
			continue;
		any = true;
		if (left <= 0) {
			if (l.hard) {
				// The lock is dropped first because the deletion takes it for writing. The expiry
				// is reported only if this call did the removal, not when another remover was
				// faster.
				read_unlock(&xp->lock);
				if (!xfrm_policy_delete(xp, dir))
					km_policy_expired(xp, dir, 1, 0);
				xfrm_pol_put(xp);
				return;
			}
			// A passed soft limit warns and keeps the policy, checking again after 30 seconds.
			// With 100 seconds left of a hard limit as well, next becomes 30.
			warn = true;
			left = 30;  // XFRM_KM_TIMEOUT
		}
		if (left < next)
			next = left;
	}
	if (warn)
		km_policy_expired(xp, dir, 0, 0);
	// mod_timer returns 0 when the timer was not pending, and only then does the new run need a
	// reference; a pending one already has it.
	if (any && !mod_timer(&xp->timer, jiffies + xfrm_secs_to_ticks(next)))
		xfrm_pol_hold(xp);
	read_unlock(&xp->lock);
	xfrm_pol_put(xp);
}

// Collects the bundles of every policy after pol in its chain: pol may now shadow their flows.
void flush_later_bundles(xfrm_policy *pol)
{
	dst_entry *gc = nullptr;
	read_lock_bh(&xfrm_policy_lock);
	for (hlist_node *n = pol->bydst.next; n; n = n->next) {
		dst_entry *list = policy_take_bundles(bydst_entry(n));
		while (list) {
			dst_entry *next = list->next;
			list->next = gc;
			gc = list;
			list = next;
		}
	}
	read_unlock_bh(&xfrm_policy_lock);
	xfrm_bundles_free(gc);
}

// After the lock: a policy taken out by a lookup is killed, and cached flows forget it.
xfrm_policy *policy_found(xfrm_policy *ret, int delete_it)
{
	if (ret && delete_it) {
		bump_flow_genid();
		xfrm_policy_kill(ret);
	}
	return ret;
}

xfrm_policy *policy_lookup_done(xfrm_policy *pol, int dir, int delete_it)
{
	if (!pol)
		return nullptr;
	// This reference is the caller's. It keeps the policy usable after a deleting lookup has
	// killed it.
	xfrm_pol_hold(pol);
	if (delete_it)
		__xfrm_policy_unlink(pol, dir);
	return pol;
}

}  // namespace

xfrm_policy *xfrm_policy_alloc(net *net, gfp_t gfp)
{
	auto *policy = static_cast<xfrm_policy *>(kzalloc(sizeof(xfrm_policy), gfp));
	if (!policy)
		return nullptr;
	INIT_LIST_HEAD(&policy->walk.all);
	INIT_HLIST_NODE(&policy->bydst);
	INIT_HLIST_NODE(&policy->byidx);
	rwlock_init(&policy->lock);
	policy->refcnt.counter = 1;
	setup_timer(&policy->timer, xfrm_policy_timer, reinterpret_cast<unsigned long>(policy));
	policy->xp_net = net;
	return policy;
}
EXPORT_SYMBOL(xfrm_policy_alloc);

void xfrm_policy_destroy(xfrm_policy *policy)
{
	// The kill and the collector bring these conditions about. A policy that never entered the
	// database has to be marked dead by its owner before it gets here.
	BUG_ON(!policy->walk.dead);
	BUG_ON(policy->bundles);
	BUG_ON(timer_pending(&policy->timer));
	kfree(policy);
}
EXPORT_SYMBOL(xfrm_policy_destroy);

// The policy must be unlinked already and xfrm_policy_lock not held. The flag is read and set in
// one locked step, so of two callers just one queues the policy.
void xfrm_policy_kill(xfrm_policy *policy)
{
	write_lock_bh(&policy->lock);
	int dead = policy->walk.dead;
	policy->walk.dead = 1;
	write_unlock_bh(&policy->lock);
	if (dead) {
		WARN_ON(1);
		return;
	}
	spin_lock_bh(&xfrm_policy_gc_lock);
	hlist_add_head(&policy->bydst, &xfrm_policy_gc_list);
	spin_unlock_bh(&xfrm_policy_gc_lock);
	schedule_work(&xfrm_policy_gc_work);
}

// Waits for a queued or running collection to end, so it may sleep and must not be called from the
// work itself.
void xfrm_policy_gc_flush(void) { flush_work(&xfrm_policy_gc_work); }

hlist_head *policy_hash_bysel(net *net, const xfrm_selector *sel, unsigned short family, int dir)
{
	unsigned int hmask = net->xfrm.policy_bydst[dir].hmask;
	unsigned int hash = __sel_hash(sel, family, hmask);
	// One past the last bucket stands for a selector that cannot be hashed: with hmask 7 the
	// buckets are 0 to 7, and 8 means the inexact list.
	if (hash == hmask + 1)
		return &net->xfrm.policy_inexact[dir];
	return net->xfrm.policy_bydst[dir].table + hash;
}

// Hashes complete addresses and has no inexact result, so a caller that also wants those policies
// must search that list itself, as migrate_policy_find does.
hlist_head *policy_hash_direct(net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
			       unsigned short family, int dir)
{
	unsigned int hmask = net->xfrm.policy_bydst[dir].hmask;
	return net->xfrm.policy_bydst[dir].table + __xfrm_dst_hash(daddr, saddr, family, hmask);
}

u32 xfrm_gen_index(net *net, int dir)
{
	for (;;) {
		// The generator moves in steps of 8, which keeps the direction bits free. Starting from 0
		// in direction 0, the index 0 becomes 8; the next call tries 8 again, finds it taken and
		// returns 16.
		u32 idx = idx_generator | dir;
		idx_generator += 8;
		if (idx == 0)
			idx = 8;
		hlist_head *list = net->xfrm.policy_byidx + __idx_hash(idx, net->xfrm.policy_idx_hmask);
		bool found = false;
		for (hlist_node *n = list->first; n; n = n->next) {
			if (byidx_entry(n)->index == idx) {
				found = true;
				break;
			}
		}
		if (!found)
			return idx;
	}
}

void xfrm_policy_schedule_resize(net *net, int dir)
{
	unsigned int hmask = net->xfrm.policy_bydst[dir].hmask;
	// The table grows once there are more policies than hmask: with 8 buckets, from the eighth
	// policy on.
	if (hmask + 1 < XFRM_HASH_MAX && net->xfrm.policy_count[dir] > hmask)
		schedule_work(&net->xfrm.policy_hash_work);
}

// Goes to the head of its chain whatever its priority. The index must be set beforehand, as it
// picks the byidx chain.
void __xfrm_policy_link(xfrm_policy *pol, int dir)
{
	net *net = xp_net(pol);
	list_add(&pol->walk.all, &net->xfrm.policy_all);
	hlist_add_head(&pol->bydst, policy_hash_bysel(net, &pol->selector, pol->family, dir));
	hlist_add_head(&pol->byidx, net->xfrm.policy_byidx + __idx_hash(pol->index, net->xfrm.policy_idx_hmask));
	net->xfrm.policy_count[dir]++;
	xfrm_pol_hold(pol);
	xfrm_policy_schedule_resize(net, dir);
}

// Needs the write lock. The database's reference is not dropped but passes to the caller, who
// hands it on to xfrm_policy_kill. Null means the policy was already taken out, so only one
// remover goes on to kill it.
xfrm_policy *__xfrm_policy_unlink(xfrm_policy *pol, int dir)
{
	// A killed policy's chain link holds it on the garbage list: it is no longer linked.
	if (hlist_unhashed(&pol->bydst) || pol->walk.dead)
		return nullptr;
	hlist_del_init(&pol->bydst);
	hlist_del_init(&pol->byidx);
	list_del_init(&pol->walk.all);
	xp_net(pol)->xfrm.policy_count[dir]--;
	return pol;
}

int xfrm_policy_insert(int dir, xfrm_policy *policy, int excl)
{
	net *net = xp_net(policy);
	xfrm_policy *delpol = nullptr;
	hlist_node *newpos = nullptr;
	write_lock_bh(&xfrm_policy_lock);
	hlist_head *chain = policy_hash_bysel(net, &policy->selector, policy->family, dir);
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *pol = bydst_entry(n);
		if (pol->type == policy->type && selector_equal(&pol->selector, &policy->selector)) {
			if (excl) {
				write_unlock_bh(&xfrm_policy_lock);
				return -EEXIST;
			}
			if (!delpol) {
				delpol = pol;
				// The replaced policy is skipped as an insert position, since it is about to leave
				// the chain. With a higher number than it had, the new policy's place lies further
				// on and the search continues.
				if (policy->priority > pol->priority)
					continue;
				break;
			}
			WARN_ON(1);
		}
		// Equal priorities keep their order of arrival: 20 put into 10, 20, 30 lands between 20
		// and 30. Past that place the loop runs on until a policy to replace is found.
		if (policy->priority >= pol->priority)
			newpos = &pol->bydst;
		else if (delpol)
			break;
	}
	if (newpos)
		hlist_link_after(newpos, &policy->bydst);
	else
		hlist_add_head(&policy->bydst, chain);
	xfrm_pol_hold(policy);
	net->xfrm.policy_count[dir]++;
	bump_flow_genid();
	if (delpol)
		__xfrm_policy_unlink(delpol, dir);
	// A replacement inherits the index, so holders of the old index reach the new policy.
	policy->index = delpol ? delpol->index : xfrm_gen_index(net, dir);
	hlist_add_head(&policy->byidx, net->xfrm.policy_byidx + __idx_hash(policy->index, net->xfrm.policy_idx_hmask));
	policy->curlft.add_time = get_seconds();
	policy->curlft.use_time = 0;
	// The first check comes after a second; the timer's handler then works out the real delay from
	// the limits.
	if (!mod_timer(&policy->timer, jiffies + HZ))
		xfrm_pol_hold(policy);
	list_add(&policy->walk.all, &net->xfrm.policy_all);
	write_unlock_bh(&xfrm_policy_lock);

	// The kill waits until the database lock is dropped. A replacement leaves the count as it was,
	// so only a real addition can call for a larger table.
	if (delpol)
		xfrm_policy_kill(delpol);
	else
		xfrm_policy_schedule_resize(net, dir);
	flush_later_bundles(policy);
	return 0;
}
EXPORT_SYMBOL(xfrm_policy_insert);

int xfrm_policy_delete(xfrm_policy *pol, int dir)
{
	write_lock_bh(&xfrm_policy_lock);
	pol = __xfrm_policy_unlink(pol, dir);
	write_unlock_bh(&xfrm_policy_lock);
	if (!pol)
		return -ENOENT;
	if (dir < XFRM_POLICY_MAX)
		bump_flow_genid();
	xfrm_policy_kill(pol);
	return 0;
}
EXPORT_SYMBOL(xfrm_policy_delete);

xfrm_policy *xfrm_policy_byid(net *net, u8 type, int dir, u32 id, int delete_it, int *err)
{
	*err = -ENOENT;
	// A direction that contradicts the index gives -ENOENT, while an index that is merely not
	// found gives null with *err at 0. Callers must test the pointer too.
	if (static_cast<int>(id & 7) != dir)
		return nullptr;
	*err = 0;
	xfrm_policy *ret = nullptr;
	write_lock_bh(&xfrm_policy_lock);
	hlist_head *chain = net->xfrm.policy_byidx + __idx_hash(id, net->xfrm.policy_idx_hmask);
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *pol = byidx_entry(n);
		if (pol->type == type && pol->index == id) {
			ret = policy_lookup_done(pol, dir, delete_it);
			break;
		}
	}
	write_unlock_bh(&xfrm_policy_lock);
	return policy_found(ret, delete_it);
}

xfrm_policy *xfrm_policy_bysel_ctx(net *net, u8 type, int dir, xfrm_selector *sel, void *,
				   int delete_it, int *err)
{
	*err = 0;
	xfrm_policy *ret = nullptr;
	write_lock_bh(&xfrm_policy_lock);
	hlist_head *chain = policy_hash_bysel(net, sel, sel->family, dir);
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *pol = bydst_entry(n);
		if (pol->type == type && selector_equal(sel, &pol->selector)) {
			ret = policy_lookup_done(pol, dir, delete_it);
			break;
		}
	}
	write_unlock_bh(&xfrm_policy_lock);
	return policy_found(ret, delete_it);
}

namespace {

// Unlinks and kills the first policy of the type in one chain; false when there is none.
// Called and returns with the write lock held, dropping it around the kill.
bool flush_one(hlist_head *chain, u8 type, int dir, xfrm_audit *audit_info)
{
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *pol = bydst_entry(n);
		if (pol->type != type)
			continue;
		// The unlink keeps the database's reference, so the policy stays valid for the audit
		// record after the lock is dropped.
		__xfrm_policy_unlink(pol, dir);
		write_unlock_bh(&xfrm_policy_lock);
		xfrm_audit_policy_delete(pol, 1, audit_info->loginuid, audit_info->sessionid,
					 audit_info->secid);
		xfrm_policy_kill(pol);
		write_lock_bh(&xfrm_policy_lock);
		return true;
	}
	return false;
}

}  // namespace

int xfrm_policy_flush(net *net, u8 type, xfrm_audit *audit_info)
{
	write_lock_bh(&xfrm_policy_lock);
	for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
		// Each call searches from the head again, because the chain may have changed while the
		// lock was dropped.
		while (flush_one(&net->xfrm.policy_inexact[dir], type, dir, audit_info)) {
		}
		for (int i = net->xfrm.policy_bydst[dir].hmask; i >= 0; i--) {
			while (flush_one(net->xfrm.policy_bydst[dir].table + i, type, dir, audit_info)) {
			}
		}
	}
	bump_flow_genid();
	write_unlock_bh(&xfrm_policy_lock);
	return 0;
}
EXPORT_SYMBOL(xfrm_policy_flush);

int xfrm_policy_walk_init(struct xfrm_policy_walk *walk, u8 type)
{
	INIT_LIST_HEAD(&walk->walk.all);
	// The walker's own entry may stand in the list of all policies; the dead mark makes walks pass
	// over it.
	walk->walk.dead = 1;
	walk->type = type;
	walk->seq = 0;
	return 0;
}

int xfrm_policy_walk(net *net, struct xfrm_policy_walk *walk, int (*func)(xfrm_policy *, int, int, void *),
		     void *data)
{
	if (walk->type > XFRM_POLICY_TYPE_SUB && walk->type != XFRM_POLICY_TYPE_ANY)
		return -EINVAL;
	// An unlinked walker that has already counted policies is finished; without this test it would
	// start over.
	if (list_empty(&walk->walk.all) && walk->seq != 0)
		return 0;
	int error = 0;
	write_lock_bh(&xfrm_policy_lock);
	list_head *start = list_empty(&walk->walk.all) ? &net->xfrm.policy_all : &walk->walk.all;
	list_head *pos = start->next;
	for (; pos != &net->xfrm.policy_all; pos = pos->next) {
		auto *x = container_of(pos, xfrm_policy_walk_entry, all);
		if (x->dead)
			continue;
		xfrm_policy *pol = container_of(x, xfrm_policy, walk);
		if (walk->type != XFRM_POLICY_TYPE_ANY && walk->type != pol->type)
			continue;
		error = func(pol, policy_dir(pol), walk->seq, data);
		if (error) {
			list_del_init(&walk->walk.all);
			// The walker is parked before the policy that func refused, so the next call offers
			// that same policy again with the same seq.
			list_add_tail(&walk->walk.all, &x->all);
			goto out;
		}
		walk->seq++;
	}
	// Nothing reported at all is -ENOENT; otherwise the walker leaves the list, which marks the
	// walk as finished.
	if (walk->seq == 0)
		error = -ENOENT;
	else
		list_del_init(&walk->walk.all);
out:
	write_unlock_bh(&xfrm_policy_lock);
	return error;
}

// Must follow a walk that is given up halfway, or the list would keep pointing into the caller's
// walker.
void xfrm_policy_walk_done(struct xfrm_policy_walk *walk)
{
	if (list_empty(&walk->walk.all))
		return;
	write_lock_bh(&xfrm_policy_lock);
	list_del_init(&walk->walk.all);
	write_unlock_bh(&xfrm_policy_lock);
}

