// Neighbour tables: entries keyed by (device, protocol address), their reachability state
// machine and timer, resolution queues, cached link headers, proxy entries and collection.
#include <quorv/neighbour.h>

#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/net_namespace.h>
#include <quorv/panic.h>
#include <quorv/slub_def.h>
#include <quorv/netdevice.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "neighbour_internal.h"

extern "C" {
// Finds or creates the entry for an address, sends packets through it and tracks whether the peer
// still answers. neigh_resolve_output asks __neigh_event_send, which may keep the packet and start
// the timer; the timer probes and finally fails the entry, while neigh_update stores an answer and
// sends what waited. References are held by the hash, by a pending timer and by users, and garbage
// collection takes only entries that the hash alone holds. The table lock covers chains and
// parameter sets, the entry lock covers state; where both are needed, the table lock is taken
// first.
neigh_table *neigh_tables;
DEFINE_RWLOCK(neigh_tbl_lock);
}


namespace {
constexpr int PNEIGH_CHAINS = PNEIGH_HASHMASK + 1;

int refs(const neighbour *n) { return __atomic_load_n(&n->refcnt.counter, __ATOMIC_SEQ_CST); }

// Ends an entry's life in the table: the caller has already unlinked it, and the reference dropped
// here is the one the hash held.
void neigh_cleanup_and_release(neighbour *neigh)
{
	if (neigh->parms->neigh_cleanup)
		neigh->parms->neigh_cleanup(neigh);
	__neigh_notify(neigh, RTM_DELNEIGH, 0);
	neigh_release(neigh);
}

// Sends packets back through the slow path, so that the next one goes through the state machine.
// The cached headers carry their own output pointer and must be switched along with the entry.
void neigh_suspect(neighbour *neigh)
{
	neigh->output = neigh->ops->output;
	for (hh_cache *hh = neigh->hh; hh; hh = hh->hh_next)
		hh->hh_output = neigh->ops->output;
}

// The reverse of neigh_suspect: with a confirmed address, packets may skip the state check, and
// cached headers get their own fast output.
void neigh_connect(neighbour *neigh)
{
	neigh->output = neigh->ops->connected_output;
	for (hh_cache *hh = neigh->hh; hh; hh = hh->hh_next)
		hh->hh_output = neigh->ops->hh_output;
}

int neigh_max_probes(const neighbour *n)
{
	const neigh_parms *p = n->parms;
	// A probe of a known address only asks by unicast. A first resolution starts its counter at
	// ucast_probes, so only the other kinds are left to it: with 3 unicast, 0 application and 3
	// multicast probes it counts from 3 and fails at 6.
	return n->nud_state & NUD_PROBE ? p->ucast_probes
					: p->ucast_probes + p->app_probes + p->mcast_probes;
}

void neigh_add_timer(neighbour *n, unsigned long when)
{
	// The pending timer owns a reference, which neigh_timer_handler drops at its end. If the timer
	// was already pending, this reference is one too many, hence the report.
	neigh_hold(n);
	if (mod_timer(&n->timer, when)) {
		printk("NEIGH: BUG, double timer add, state is %x\n", n->nud_state);
		dump_stack();
	}
}

// Picks slab or whole pages by size. neigh_hash_free repeats the same test, so both must change
// together and be given the same entry count. The allocation is atomic because the table grows
// under its lock.
neighbour **neigh_hash_alloc(unsigned int entries)
{
	unsigned long size = entries * sizeof(neighbour *);
	if (size <= PAGE_SIZE)
		return (neighbour **)kzalloc(size, GFP_ATOMIC);
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return (neighbour **)__get_free_pages(GFP_ATOMIC | GFP_ZERO, order);
}

void neigh_hash_free(neighbour **hash, unsigned int entries)
{
	unsigned long size = entries * sizeof(neighbour *);
	if (size <= PAGE_SIZE) {
		kfree(hash);
		return;
	}
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	free_pages((unsigned long)hash, order);
}

// Called with the table lock held for writing. If memory is short the old hash simply stays, with
// longer chains.
void neigh_hash_grow(neigh_table *tbl, unsigned long new_entries)
{
	NEIGH_CACHE_STAT_INC(tbl, hash_grows);
	// The mask new_entries - 1 reaches every bucket only for a power of two.
	BUG_ON(new_entries & (new_entries - 1));
	neighbour **new_hash = neigh_hash_alloc(new_entries);
	if (!new_hash)
		return;
	unsigned int old_entries = tbl->hash_mask + 1;
	unsigned int new_mask = new_entries - 1;
	neighbour **old_hash = tbl->hash_buckets;
	get_random_bytes(&tbl->hash_rnd, sizeof(tbl->hash_rnd));
	for (unsigned int i = 0; i < old_entries; i++) {
		neighbour *next;
		for (neighbour *n = old_hash[i]; n; n = next) {
			// Hashed afresh, since both the seed and the mask have changed. next is read first
			// because the entry's link is about to point into the new chain.
			unsigned int h = tbl->hash(n->primary_key, n->dev) & new_mask;
			next = n->next;
			n->next = new_hash[h];
			new_hash[h] = n;
		}
		old_hash[i] = nullptr;
	}
	tbl->hash_buckets = new_hash;
	tbl->hash_mask = new_mask;
	neigh_hash_free(old_hash, old_entries);
}

// Frees what it can at once, whatever its age, and returns 1 if at least one entry went.
int neigh_forced_gc(neigh_table *tbl)
{
	int shrunk = 0;
	NEIGH_CACHE_STAT_INC(tbl, forced_gc_runs);
	write_lock_bh(&tbl->lock);
	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		neighbour **np = &tbl->hash_buckets[i];
		while (neighbour *n = *np) {
			write_lock(&n->lock);
			// A count of 1 is the hash's own reference. An entry with a pending timer has at least
			// 2 and is left alone.
			if (refs(n) == 1 && !(n->nud_state & NUD_PERMANENT)) {
				*np = n->next;
				n->dead = 1;
				shrunk = 1;
				write_unlock(&n->lock);
				neigh_cleanup_and_release(n);
				continue;
			}
			write_unlock(&n->lock);
			np = &n->next;
		}
	}
	tbl->last_flush = jiffies;
	write_unlock_bh(&tbl->lock);
	return shrunk;
}

neighbour *neigh_alloc(neigh_table *tbl)
{
	// Counts the new entry in before it exists, so that parallel callers see each other; entries
	// is the number before this one. The failure path takes the count back.
	int entries = __atomic_fetch_add(&tbl->entries.counter, 1, __ATOMIC_SEQ_CST);
	// Above gc_thresh2 a collection runs only if the last one is over five seconds old; from
	// gc_thresh3 on it runs every time. Only there does an unsuccessful collection refuse the
	// entry; if something was freed, the allocation goes on.
	if (entries >= tbl->gc_thresh3 ||
	    (entries >= tbl->gc_thresh2 && time_after(jiffies, tbl->last_flush + 5 * HZ))) {
		if (!neigh_forced_gc(tbl) && entries >= tbl->gc_thresh3)
			goto out_entries;
	}
	{
		neighbour *n = (neighbour *)kmem_cache_zalloc(tbl->kmem_cachep, GFP_ATOMIC);
		if (!n)
			goto out_entries;
		skb_queue_head_init(&n->arp_queue);
		rwlock_init(&n->lock);
		n->updated = n->used = jiffies;
		n->nud_state = NUD_NONE;
		n->output = neigh_blackhole;
		n->parms = &tbl->parms;
		// Each entry holds a reference on its parameter set, so a set released from the table's
		// list lasts as long as its entries need it.
		__atomic_add_fetch(&n->parms->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		setup_timer(&n->timer, neigh_timer_handler, (unsigned long)n);
		NEIGH_CACHE_STAT_INC(tbl, allocs);
		n->tbl = tbl;
		n->refcnt.counter = 1;
		// Dead until neigh_create links it into the hash, so an entry that is given up before that
		// can just be released.
		n->dead = 1;
		return n;
	}
out_entries:
	__atomic_sub_fetch(&tbl->entries.counter, 1, __ATOMIC_SEQ_CST);
	return nullptr;
}

// Moves every entry of dev (all when null) out of the hash.
void neigh_flush_dev(neigh_table *tbl, net_device *dev)
{
	// Needs the table lock held for writing by the caller.
	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		neighbour **np = &tbl->hash_buckets[i];
		while (neighbour *n = *np) {
			if (dev && n->dev != dev) {
				np = &n->next;
				continue;
			}
			*np = n->next;
			write_lock(&n->lock);
			// Stopped before the count is read, so that a pending timer isn't mistaken for a user.
			neigh_del_timer(n);
			n->dead = 1;
			if (refs(n) != 1) {
				// Someone still holds it: make it harmless.
				skb_queue_purge(&n->arp_queue);
				n->output = neigh_blackhole;
				// Neither state runs a timer, so the entry no longer changes by itself while its
				// last users let go.
				n->nud_state = n->nud_state & NUD_VALID ? NUD_NOARP : NUD_NONE;
			}
			write_unlock(&n->lock);
			neigh_cleanup_and_release(n);
		}
	}
}

u32 pneigh_hash(const void *pkey, int key_len)
{
	u32 h;
	// Takes the last four bytes of the key, so keys must be at least that long. The shifts below
	// fold the high bits into the low ones that the mask keeps.
	memcpy(&h, (const u8 *)pkey + key_len - 4, 4);
	h ^= h >> 16;
	h ^= h >> 8;
	h ^= h >> 4;
	return h & PNEIGH_HASHMASK;
}

pneigh_entry *pneigh_find(pneigh_entry *n, net *net, const void *pkey, int key_len, net_device *dev)
{
	for (; n; n = n->next)
		if (!memcmp(n->key, pkey, key_len) && n->net == net && (n->dev == dev || !n->dev))
			return n;
	return nullptr;
}

void pneigh_ifdown(neigh_table *tbl, net_device *dev)
{
	for (int h = 0; h < PNEIGH_CHAINS; h++) {
		pneigh_entry **np = &tbl->phash_buckets[h];
		while (pneigh_entry *n = *np) {
			// A given device removes only its own entries; those without a device go only when dev
			// is null. The table lock is held by the caller, so pdestructor runs under it here,
			// unlike in pneigh_delete.
			if (!dev || n->dev == dev) {
				*np = n->next;
				if (tbl->pdestructor)
					tbl->pdestructor(n);
				if (n->dev)
					dev_put(n->dev);
				kfree(n);
				continue;
			}
			np = &n->next;
		}
	}
}

void pneigh_queue_purge(sk_buff_head *list)
{
	while (sk_buff *skb = skb_dequeue(list)) {
		// Returns the device reference that pneigh_enqueue took for the queued packet.
		dev_put(skb->dev);
		kfree_skb(skb);
	}
}

void neigh_proxy_process(unsigned long arg)
{
	neigh_table *tbl = (neigh_table *)arg;
	long sched_next = 0;
	unsigned long now = jiffies;

	spin_guard guard(&tbl->proxy_queue.lock);
	sk_buff *skb = tbl->proxy_queue.next;
	while (skb != (sk_buff *)&tbl->proxy_queue) {
		sk_buff *back = skb;
		// The signed difference stays right when jiffies wraps: zero or less means the packet is
		// due.
		long tdif = (long)(NEIGH_CB(back)->sched_next - now);
		// Stepped on before the packet can be unlinked and handed away.
		skb = skb->next;
		if (tdif <= 0) {
			net_device *dev = back->dev;
			__skb_unlink(back, &tbl->proxy_queue);
			if (tbl->proxy_redo && netif_running(dev)) {
				exec_env_guard env(dev->owner_env, "neigh_proxy_process", "dev->owner_env",
						   "env");
				exec_ub_guard<> charge(dev->dev_bc.owner_ub);
				tbl->proxy_redo(back);
			} else {
				kfree_skb(back);
			}
			// Dropped only after the block above has ended, so the device outlives the guards that
			// were set up from it.
			dev_put(dev);
		} else if (!sched_next || tdif < sched_next) {
			// Keeps the shortest wait left: with packets due in 5 and 2 ticks, the timer is set
			// for 2. Zero means nothing is left and the timer stays off.
			sched_next = tdif;
		}
	}
	del_timer(&tbl->proxy_timer);
	if (sched_next)
		mod_timer(&tbl->proxy_timer, jiffies + sched_next);
}

// Runs again and again, half a base_reachable_time apart, and collects entries that went unused
// for gc_staletime or that failed.
void neigh_periodic_work(work_struct *work)
{
	neigh_table *tbl = container_of((delayed_work *)work, neigh_table, gc_work);
	NEIGH_CACHE_STAT_INC(tbl, periodic_gc_runs);
	write_lock_bh(&tbl->lock);

	// Every five minutes each parameter set draws a new reachable time, so that entries don't all
	// expire in step.
	if (time_after(jiffies, tbl->last_rand + 300 * HZ)) {
		tbl->last_rand = jiffies;
		for (neigh_parms *p = &tbl->parms; p; p = p->next)
			p->reachable_time = (int)neigh_rand_reach_time(p->base_reachable_time);
	}

	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		neighbour **np = &tbl->hash_buckets[i];
		while (neighbour *n = *np) {
			write_lock(&n->lock);
			unsigned int state = n->nud_state;
			// Permanent entries are never collected, and states with a timer are moved on by
			// neigh_timer_handler.
			if (state & (NUD_PERMANENT | NUD_IN_TIMER)) {
				write_unlock(&n->lock);
				np = &n->next;
				continue;
			}
			// A confirmation counts as use, so an entry that was confirmed lately isn't taken for
			// idle.
			if (time_before(n->used, n->confirmed))
				n->used = n->confirmed;
			// Both tests are needed: an entry still held by someone stays, however old, and a
			// failed one goes without waiting for gc_staletime.
			if (refs(n) == 1 &&
			    (state == NUD_FAILED || time_after(jiffies, n->used + n->parms->gc_staletime))) {
				*np = n->next;
				n->dead = 1;
				write_unlock(&n->lock);
				exec_env_guard env(n->dev->owner_env, "neigh_periodic_work",
						   "dev->owner_env", "ve");
				exec_ub_guard<> charge(n->dev->dev_bc.owner_ub);
				neigh_cleanup_and_release(n);
				continue;
			}
			write_unlock(&n->lock);
			np = &n->next;
		}
		// The hash may grow while the lock is dropped: the loop reads its mask afresh.
		write_unlock_bh(&tbl->lock);
		// No pointer into a chain is kept across this gap; the next round starts from a bucket
		// head.
		cond_resched();
		write_lock_bh(&tbl->lock);
	}
	schedule_delayed_work(&tbl->gc_work, tbl->parms.base_reachable_time >> 1);
	write_unlock_bh(&tbl->lock);
}

// Back to the network header, where the link header is built in front of.
void neigh_pull_to_network(sk_buff *skb)
{
	// Moves forward only: an unset header, or one before the data, leaves the packet as it is.
	if (skb->network_header && skb->network_header >= skb->data) {
		unsigned int off = (unsigned int)(skb->network_header - skb->data);
		skb->data += off;
		skb->len -= off;
	}
}

} // namespace

extern "C" {

unsigned long neigh_rand_reach_time(unsigned long base)
{
	// Spreads the result evenly from half to one and a half times base: 30000 gives 15000 to
	// 44999. Zero is answered separately because it can't be a divisor.
	return base ? (random32() % base) + (base >> 1) : 0;
}

neighbour *neigh_lookup(neigh_table *tbl, const void *pkey, net_device *dev)
{
	int key_len = tbl->key_len;
	NEIGH_CACHE_STAT_INC(tbl, lookups);
	read_lock_bh(&tbl->lock);
	u32 h = tbl->hash(pkey, dev) & tbl->hash_mask;
	neighbour *n;
	for (n = tbl->hash_buckets[h]; n; n = n->next) {
		if (n->dev == dev && !memcmp(n->primary_key, pkey, key_len)) {
			// Taken while the table lock is still held; after it is released, a collection could
			// free the entry. The caller must release it.
			neigh_hold(n);
			NEIGH_CACHE_STAT_INC(tbl, hits);
			break;
		}
	}
	read_unlock_bh(&tbl->lock);
	return n;
}

neighbour *neigh_lookup_nodev(neigh_table *tbl, net *net, const void *pkey)
{
	int key_len = tbl->key_len;
	NEIGH_CACHE_STAT_INC(tbl, lookups);
	read_lock_bh(&tbl->lock);
	// Hashed without a device, so an entry is found only if the table's hash puts the key in the
	// same bucket with and without one.
	u32 h = tbl->hash(pkey, nullptr) & tbl->hash_mask;
	neighbour *n;
	for (n = tbl->hash_buckets[h]; n; n = n->next) {
		if (!memcmp(n->primary_key, pkey, key_len) && dev_net(n->dev) == net) {
			neigh_hold(n);
			NEIGH_CACHE_STAT_INC(tbl, hits);
			break;
		}
	}
	read_unlock_bh(&tbl->lock);
	return n;
}

// Returns a held entry, either the new one or one that another caller linked first, or an ERR_PTR,
// never null. The entry is prepared without the table lock, and the chain is searched only once it
// is ready.
neighbour *neigh_create(neigh_table *tbl, const void *pkey, net_device *dev)
{
	int key_len = tbl->key_len;
	neighbour *n = neigh_alloc(tbl);
	if (!n)
		return (neighbour *)ERR_PTR(-ENOBUFS);

	memcpy(n->primary_key, pkey, key_len);
	n->dev = dev;
	dev_hold(dev);

	int error;
	if (tbl->constructor && (error = tbl->constructor(n)) < 0)
		goto out_release;
	if (n->parms->neigh_setup && (error = n->parms->neigh_setup(n)) < 0)
		goto out_release;
	// Sets the last confirmation back by two base times, more than the longest random reachable
	// time of one and a half, so a new entry doesn't pass as confirmed.
	n->confirmed = jiffies - (n->parms->base_reachable_time << 1);

	write_lock_bh(&tbl->lock);
	// More entries than buckets doubles the hash: with 2 buckets, the third entry makes it 4. The
	// bucket is worked out afterwards because growing changes it.
	if ((unsigned)__atomic_load_n(&tbl->entries.counter, __ATOMIC_SEQ_CST) > tbl->hash_mask + 1)
		neigh_hash_grow(tbl, (tbl->hash_mask + 1) << 1);
	{
		u32 h = tbl->hash(pkey, dev) & tbl->hash_mask;
		// neigh_parms_release sets dead under this same lock, so no entry is linked with a set
		// that has already been taken away.
		if (n->parms->dead) {
			error = -EINVAL;
			write_unlock_bh(&tbl->lock);
			goto out_release;
		}
		// Someone may have created the same entry in the meantime. Theirs wins and ours is
		// released, which keeps a key from being in the chain twice.
		for (neighbour *n1 = tbl->hash_buckets[h]; n1; n1 = n1->next) {
			if (n1->dev == dev && !memcmp(n1->primary_key, pkey, key_len)) {
				neigh_hold(n1);
				write_unlock_bh(&tbl->lock);
				neigh_release(n);
				return n1;
			}
		}
		n->next = tbl->hash_buckets[h];
		tbl->hash_buckets[h] = n;
		n->dead = 0;
		// The count of 1 from neigh_alloc now belongs to the hash; this one is the caller's.
		neigh_hold(n);
		write_unlock_bh(&tbl->lock);
		return n;
	}

out_release:
	neigh_release(n);
	return (neighbour *)ERR_PTR(error);
}

void neigh_invalidate(neighbour *neigh)
{
	NEIGH_CACHE_STAT_INC(neigh->tbl, res_failed);
	neigh->updated = jiffies;
	sk_buff *skb;
	// The lock is dropped for each report, as error_report may come back to this same entry. The
	// state is therefore read again on each pass, and the loop stops if the entry has been
	// revived.
	while (neigh->nud_state == NUD_FAILED && (skb = __skb_dequeue(&neigh->arp_queue))) {
		write_unlock(&neigh->lock);
		neigh->ops->error_report(neigh, skb);
		write_lock(&neigh->lock);
	}
	skb_queue_purge(&neigh->arp_queue);
}

void neigh_timer_handler(unsigned long arg)
{
	neighbour *neigh = (neighbour *)arg;
	int notify = 0;
	// The entry's work runs in the container of its device's owner.
	exec_env_guard env(neigh->dev->owner_env, "neigh_timer_handler", "neigh->dev->owner_env",
			   "env");
	exec_ub_guard<> charge(neigh->dev->dev_bc.exec_ub);

	write_lock(&neigh->lock);
	unsigned int state = neigh->nud_state;
	unsigned long now = jiffies;
	unsigned long next = now + HZ;

	// The state may have changed between the timer firing and the lock being taken. The timer's
	// reference is still dropped at the end.
	if (!(state & NUD_IN_TIMER)) {
		write_unlock(&neigh->lock);
		goto out;
	}

	if (state & NUD_REACHABLE) {
		// Confirmed recently enough: just wait for the rest of the time. Otherwise an entry in
		// recent use goes to delay, which leads to probing, and an unused one turns stale and
		// needs no timer.
		if (time_before_eq(now, neigh->confirmed + neigh->parms->reachable_time)) {
			next = neigh->confirmed + neigh->parms->reachable_time;
		} else if (time_before_eq(now, neigh->used + neigh->parms->delay_probe_time)) {
			neigh->nud_state = NUD_DELAY;
			neigh->updated = jiffies;
			neigh_suspect(neigh);
			next = now + neigh->parms->delay_probe_time;
		} else {
			neigh->nud_state = NUD_STALE;
			neigh->updated = jiffies;
			neigh_suspect(neigh);
			notify = 1;
		}
	} else if (state & NUD_DELAY) {
		// A confirmation that came in during the delay makes the entry reachable again without a
		// probe.
		if (time_before_eq(now, neigh->confirmed + neigh->parms->delay_probe_time)) {
			neigh->nud_state = NUD_REACHABLE;
			neigh->updated = jiffies;
			neigh_connect(neigh);
			notify = 1;
			next = neigh->confirmed + neigh->parms->reachable_time;
		} else {
			neigh->nud_state = NUD_PROBE;
			neigh->updated = jiffies;
			neigh->probes.counter = 0;
			next = now + neigh->parms->retrans_time;
		}
	} else {
		next = now + neigh->parms->retrans_time;
	}

	// Reads nud_state, not state, so an entry that has just moved to probe is covered too, now
	// with its counter at zero.
	if ((neigh->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) &&
	    __atomic_load_n(&neigh->probes.counter, __ATOMIC_SEQ_CST) >= neigh_max_probes(neigh)) {
		neigh->nud_state = NUD_FAILED;
		notify = 1;
		neigh_invalidate(neigh);
	}

	if (neigh->nud_state & NUD_IN_TIMER) {
		// However short the configured times, the timer fires no sooner than half a second from
		// now.
		if (time_before(next, jiffies + HZ / 2))
			next = jiffies + HZ / 2;
		// mod_timer returns 0 if the timer was not pending, and only then is there a new reference
		// to take.
		if (!mod_timer(&neigh->timer, next))
			neigh_hold(neigh);
	}
	if (neigh->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) {
		sk_buff *skb = skb_peek(&neigh->arp_queue);
		// solicit runs without the lock, when the queued packet might be dropped or sent, so it
		// gets a copy. A null copy is passed on as it is.
		if (skb)
			skb = skb_copy(skb, GFP_ATOMIC);
		write_unlock(&neigh->lock);
		neigh->ops->solicit(neigh, skb);
		__atomic_add_fetch(&neigh->probes.counter, 1, __ATOMIC_SEQ_CST);
		kfree_skb(skb);
	} else {
		write_unlock(&neigh->lock);
	}

out:
	if (notify)
		neigh_update_notify(neigh);
	neigh_release(neigh);
}

// Returns 0 if the caller may send the packet now, or 1 if the packet was queued or freed here and
// must not be touched again.
int __neigh_event_send(neighbour *neigh, sk_buff *skb)
{
	int rc = 0;
	write_lock_bh(&neigh->lock);
	if (neigh->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE))
		goto out_unlock;

	// Nothing is known about the address yet, or the last attempt failed. Resolution starts if
	// multicast or application probes are allowed; without them it fails right away and the packet
	// is lost.
	if (!(neigh->nud_state & (NUD_STALE | NUD_INCOMPLETE))) {
		if (neigh->parms->mcast_probes + neigh->parms->app_probes) {
			neigh->probes.counter = neigh->parms->ucast_probes;
			neigh->nud_state = NUD_INCOMPLETE;
			neigh->updated = jiffies;
			neigh_add_timer(neigh, jiffies + 1);
		} else {
			neigh->nud_state = NUD_FAILED;
			neigh->updated = jiffies;
			write_unlock_bh(&neigh->lock);
			kfree_skb(skb);
			return 1;
		}
	} else if (neigh->nud_state & NUD_STALE) {
		neigh->nud_state = NUD_DELAY;
		neigh->updated = jiffies;
		neigh_add_timer(neigh, jiffies + neigh->parms->delay_probe_time);
	}

	if (neigh->nud_state == NUD_INCOMPLETE) {
		if (skb) {
			// A full queue loses its oldest packet: with a length of 3, the fourth arrival pushes
			// out the first.
			if (skb_queue_len(&neigh->arp_queue) >= (u32)neigh->parms->queue_len) {
				sk_buff *old = __skb_dequeue(&neigh->arp_queue);
				kfree_skb(old);
				NEIGH_CACHE_STAT_INC(neigh->tbl, unres_discards);
			}
			__skb_queue_tail(&neigh->arp_queue, skb);
		}
		rc = 1;
	}
out_unlock:
	write_unlock_bh(&neigh->lock);
	return rc;
}

void neigh_update_notify(neighbour *neigh)
{
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, neigh);
	__neigh_notify(neigh, RTM_NEWNEIGH, 0);
}

// Applies news about a neighbour, from the network or an administrator. The flags decide whether a
// different address may replace a known one, and whether fixed entries may be changed at all.
int neigh_update(neighbour *neigh, const u8 *lladdr, u8 new_state, u32 flags)
{
	int err = 0;
	int notify = 0;
	int update_isrouter = 0;
	net_device *dev = neigh->dev;

	write_lock_bh(&neigh->lock);
	u8 old = neigh->nud_state;

	if (!(flags & NEIGH_UPDATE_F_ADMIN) && (old & (NUD_NOARP | NUD_PERMANENT))) {
		err = -EPERM;
		goto out;
	}

	// The new state carries no usable address, so lladdr is ignored and only the timer, the output
	// path and the waiting packets are dealt with.
	if (!(new_state & NUD_VALID)) {
		neigh_del_timer(neigh);
		if (old & NUD_CONNECTED)
			neigh_suspect(neigh);
		neigh->nud_state = new_state;
		notify = old & NUD_VALID;
		if ((old & (NUD_INCOMPLETE | NUD_PROBE)) && (new_state & NUD_FAILED)) {
			neigh_invalidate(neigh);
			notify = 1;
		}
		goto out;
	}

	if (!dev->addr_len) {
		// From here on, lladdr pointing at neigh->ha itself means that the address is unchanged;
		// the code below compares pointers, not bytes.
		lladdr = neigh->ha;
	} else if (lladdr) {
		if ((old & NUD_VALID) && !memcmp(lladdr, neigh->ha, dev->addr_len))
			lladdr = neigh->ha;
	} else {
		err = -EINVAL;
		// Without an address the call can only confirm one that is already known.
		if (!(old & NUD_VALID))
			goto out;
		lladdr = neigh->ha;
	}

	if (new_state & NUD_CONNECTED)
		neigh->confirmed = jiffies;
	neigh->updated = jiffies;

	err = 0;
	update_isrouter = flags & NEIGH_UPDATE_F_OVERRIDE_ISROUTER;
	if (old & NUD_VALID) {
		if (lladdr != neigh->ha && !(flags & NEIGH_UPDATE_F_OVERRIDE)) {
			update_isrouter = 0;
			// A weak override doesn't replace a connected address; it keeps the old one but marks
			// it stale, so that it gets checked. With neither flag the news is dropped.
			if ((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) && (old & NUD_CONNECTED)) {
				lladdr = neigh->ha;
				new_state = NUD_STALE;
			} else {
				goto out;
			}
		} else if (lladdr == neigh->ha && new_state == NUD_STALE &&
			   ((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) || (old & NUD_CONNECTED))) {
			// Hearing the same address again is no reason to lower a connected entry to stale.
			new_state = old;
		}
	}

	if (new_state != old) {
		// The old timer goes first, or neigh_add_timer would find it pending. States other than
		// reachable get a timer that is due at once.
		neigh_del_timer(neigh);
		if (new_state & NUD_IN_TIMER)
			neigh_add_timer(neigh, jiffies + (new_state & NUD_REACHABLE ? neigh->parms->reachable_time : 0));
		neigh->nud_state = new_state;
	}

	if (lladdr != neigh->ha) {
		memcpy(&neigh->ha, lladdr, dev->addr_len);
		if (dev->header_ops && dev->header_ops->cache_update) {
			for (hh_cache *hh = neigh->hh; hh; hh = hh->hh_next) {
				// Cached headers hold the old address. The sequence lock lets a reader notice that
				// it copied one in mid-change and try again.
				write_seqlock(&hh->hh_lock);
				dev->header_ops->cache_update(hh, dev, neigh->ha);
				write_sequnlock(&hh->hh_lock);
			}
		}
		// The new address was not confirmed, so the time is set back as in neigh_create and the
		// old confirmation can't vouch for it.
		if (!(new_state & NUD_CONNECTED))
			neigh->confirmed = jiffies - (neigh->parms->base_reachable_time << 1);
		notify = 1;
	}
	if (new_state == old)
		goto out;
	if (new_state & NUD_CONNECTED)
		neigh_connect(neigh);
	else
		neigh_suspect(neigh);
	if (!(old & NUD_VALID)) {
		sk_buff *skb;
		// The address has just become known, so the waiting packets go out. The lock is dropped
		// for each one because output takes it again, and the state is read afresh in case the
		// entry was lost meanwhile.
		while ((neigh->nud_state & NUD_VALID) && (skb = __skb_dequeue(&neigh->arp_queue))) {
			dst_entry *dst = skb_dst(skb);
			// The packet's route may point at a neighbour other than this one, in which case that
			// one's output must send it.
			neighbour *n1 = dst && dst->neighbour ? dst->neighbour : neigh;
			write_unlock_bh(&neigh->lock);
			n1->output(skb);
			write_lock_bh(&neigh->lock);
		}
		skb_queue_purge(&neigh->arp_queue);
	}
out:
	if (update_isrouter) {
		neigh->flags = (flags & NEIGH_UPDATE_F_ISROUTER) ? (u8)(neigh->flags | NTF_ROUTER)
								 : (u8)(neigh->flags & ~NTF_ROUTER);
	}
	write_unlock_bh(&neigh->lock);
	// Sent after the lock is released, so listeners are free to look at the entry.
	if (notify)
		neigh_update_notify(neigh);
	return err;
}

neighbour *neigh_event_ns(neigh_table *tbl, u8 *lladdr, void *saddr, net_device *dev)
{
	// Creates an entry only when there is an address to store or the device uses none; otherwise
	// an unknown sender gives null. The entry comes back held.
	neighbour *neigh = __neigh_lookup(tbl, saddr, dev, lladdr || !dev->addr_len);
	if (neigh)
		neigh_update(neigh, lladdr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	return neigh;
}

int neigh_resolve_output(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	neighbour *neigh;
	if (!dst || !(neigh = dst->neighbour)) {
		printk("neigh_resolve_output: dst=%p neigh=%p\n", dst, dst ? dst->neighbour : nullptr);
		kfree_skb(skb);
		return -EINVAL;
	}
	neigh_pull_to_network(skb);
	// Nonzero means the packet has been queued or freed, so success is reported without touching
	// it.
	if (neigh_event_send(neigh, skb))
		return 0;

	net_device *dev = neigh->dev;
	int err;
	if (dev->header_ops && dev->header_ops->cache && !dst->hh) {
		write_lock_bh(&neigh->lock);
		// Looked at again under the lock, as another CPU may have attached a header since the
		// first test.
		if (!dst->hh) {
			__be16 protocol = dst->ops->protocol;
			hh_cache *hh;
			// One cached header per protocol is shared by all routes through this neighbour.
			for (hh = neigh->hh; hh; hh = hh->hh_next)
				if (hh->hh_type == protocol)
					break;
			if (!hh && (hh = (hh_cache *)kzalloc(sizeof(*hh), GFP_ATOMIC))) {
				seqlock_init(&hh->hh_lock);
				hh->hh_type = protocol;
				hh->hh_refcnt.counter = 0;
				hh->hh_next = nullptr;
				if (dev->header_ops->cache(neigh, hh)) {
					kfree(hh);
					hh = nullptr;
				} else {
					// One reference is for the neighbour's list; the route takes its own below. If
					// the allocation or the fill fails, the packet is still sent, with a header
					// built for it alone.
					hh->hh_refcnt.counter = 1;
					hh->hh_next = neigh->hh;
					neigh->hh = hh;
					hh->hh_output = neigh->nud_state & NUD_CONNECTED ? neigh->ops->hh_output
											 : neigh->ops->output;
				}
			}
			if (hh) {
				__atomic_add_fetch(&hh->hh_refcnt.counter, 1, __ATOMIC_SEQ_CST);
				dst->hh = hh;
			}
		}
		err = dev_hard_header(skb, dev, ntohs(skb->protocol), neigh->ha, nullptr, skb->len);
		write_unlock_bh(&neigh->lock);
	} else {
		// The lock keeps neigh_update from changing the address while it is being copied into the
		// header.
		read_lock_bh(&neigh->lock);
		err = dev_hard_header(skb, dev, ntohs(skb->protocol), neigh->ha, nullptr, skb->len);
		read_unlock_bh(&neigh->lock);
	}
	if (err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return neigh->ops->queue_xmit(skb);
}

// The fast path, set by neigh_connect: no state check and no header caching. It relies on the
// packet having a route with a neighbour, which is not tested here.
int neigh_connected_output(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	neighbour *neigh = dst->neighbour;
	net_device *dev = neigh->dev;
	neigh_pull_to_network(skb);
	read_lock_bh(&neigh->lock);
	int err = dev_hard_header(skb, dev, ntohs(skb->protocol), neigh->ha, nullptr, skb->len);
	read_unlock_bh(&neigh->lock);
	if (err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return neigh->ops->queue_xmit(skb);
}

int neigh_compat_output(sk_buff *skb)
{
	net_device *dev = skb->dev;
	neigh_pull_to_network(skb);
	// The header is built without a destination address. If that fails and rebuild returns
	// nonzero, the packet is no longer ours to send.
	if (dev_hard_header(skb, dev, ntohs(skb->protocol), nullptr, nullptr, skb->len) < 0 &&
	    dev->header_ops && dev->header_ops->rebuild && dev->header_ops->rebuild(skb))
		return 0;
	return dev_queue_xmit(skb);
}

// The callback runs under the table's read lock: it may not sleep, nor call anything that takes
// the lock for writing.
void neigh_for_each(neigh_table *tbl, void (*cb)(neighbour *, void *), void *cookie)
{
	read_lock_bh(&tbl->lock);
	for (unsigned int i = 0; i <= tbl->hash_mask; i++)
		for (neighbour *n = tbl->hash_buckets[i]; n; n = n->next)
			cb(n, cookie);
	read_unlock_bh(&tbl->lock);
}

// The caller holds the table lock for writing, with bottom halves off. The callback runs under the
// entry's lock, and a nonzero return removes the entry.
void __neigh_for_each_release(neigh_table *tbl, int (*cb)(neighbour *))
{
	for (unsigned int i = 0; i <= tbl->hash_mask; i++) {
		neighbour **np = &tbl->hash_buckets[i];
		while (neighbour *n = *np) {
			write_lock(&n->lock);
			int release = cb(n);
			if (release) {
				*np = n->next;
				n->dead = 1;
			} else {
				np = &n->next;
			}
			write_unlock(&n->lock);
			if (release)
				neigh_cleanup_and_release(n);
		}
	}
}

// Forgets the learned entries of the device but, unlike neigh_ifdown, keeps its proxy entries.
void neigh_changeaddr(neigh_table *tbl, net_device *dev)
{
	write_lock_bh(&tbl->lock);
	neigh_flush_dev(tbl, dev);
	write_unlock_bh(&tbl->lock);
}

int neigh_ifdown(neigh_table *tbl, net_device *dev)
{
	write_lock_bh(&tbl->lock);
	neigh_flush_dev(tbl, dev);
	pneigh_ifdown(tbl, dev);
	write_unlock_bh(&tbl->lock);
	// Waits for a running handler, which is why the queue is purged only afterwards. The purge
	// takes the packets of all devices, not just this one.
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	return 0;
}

pneigh_entry *__pneigh_lookup(neigh_table *tbl, net *net, const void *pkey, net_device *dev)
{
	int key_len = tbl->key_len;
	return pneigh_find(tbl->phash_buckets[pneigh_hash(pkey, key_len)], net, pkey, key_len, dev);
}

pneigh_entry *pneigh_lookup(neigh_table *tbl, net *net, const void *pkey, net_device *dev, int creat)
{
	int key_len = tbl->key_len;
	u32 h = pneigh_hash(pkey, key_len);
	read_lock_bh(&tbl->lock);
	pneigh_entry *n = pneigh_find(tbl->phash_buckets[h], net, pkey, key_len, dev);
	read_unlock_bh(&tbl->lock);
	if (n || !creat)
		return n;

	if (!rtnl_is_locked()) {
		printk("RTNL: assertion failed at %s (%d)\n", "net/core/neighbour", __LINE__);
		dump_stack();
	}
	// This may sleep, so the table lock is not held. RTNL keeps a second creator from adding the
	// same key between the search and the insert.
	n = (pneigh_entry *)kmalloc(sizeof(*n) + key_len, GFP_KERNEL);
	if (!n)
		return nullptr;
	n->net = net;
	n->flags = 0;
	memcpy(n->key, pkey, key_len);
	n->dev = dev;
	if (dev)
		dev_hold(dev);
	if (tbl->pconstructor && tbl->pconstructor(n)) {
		if (dev)
			dev_put(dev);
		kfree(n);
		return nullptr;
	}
	write_lock_bh(&tbl->lock);
	// h is still good here: the number of proxy chains is fixed, unlike the main hash.
	n->next = tbl->phash_buckets[h];
	tbl->phash_buckets[h] = n;
	write_unlock_bh(&tbl->lock);
	return n;
}

int pneigh_delete(neigh_table *tbl, net *net, const void *pkey, net_device *dev)
{
	int key_len = tbl->key_len;
	u32 h = pneigh_hash(pkey, key_len);
	write_lock_bh(&tbl->lock);
	for (pneigh_entry **np = &tbl->phash_buckets[h]; *np; np = &(*np)->next) {
		pneigh_entry *n = *np;
		if (!memcmp(n->key, pkey, key_len) && n->dev == dev && n->net == net) {
			*np = n->next;
			// Once unlinked, the entry can't be found any more, so the rest is done without the
			// lock.
			write_unlock_bh(&tbl->lock);
			if (tbl->pdestructor)
				tbl->pdestructor(n);
			if (n->dev)
				dev_put(n->dev);
			kfree(n);
			return 0;
		}
	}
	write_unlock_bh(&tbl->lock);
	return -ENOENT;
}

void pneigh_enqueue(neigh_table *tbl, neigh_parms *p, sk_buff *skb)
{
	unsigned long now = jiffies;
	// A proxy delay of 0 answers at once: it is no divisor.
	unsigned long sched_next = now + (p->proxy_delay > 0 ? random32() % (u32)p->proxy_delay : 0);

	if (tbl->proxy_queue.qlen > (u32)p->proxy_qlen) {
		kfree_skb(skb);
		return;
	}
	NEIGH_CB(skb)->sched_next = sched_next;
	NEIGH_CB(skb)->flags |= LOCALLY_ENQUEUED;

	spin_guard guard(&tbl->proxy_queue.lock);
	// A stopped timer's earlier time is taken over: with one pending for tick 100 and this packet
	// due at 130, it is set for 100 again and the handler then sets the rest.
	if (del_timer(&tbl->proxy_timer)) {
		if (time_before(tbl->proxy_timer.expires, sched_next))
			sched_next = tbl->proxy_timer.expires;
	}
	// The packet may wait for a while, so it gives up its route and pins its device instead.
	skb_dst_drop(skb);
	dev_hold(skb->dev);
	__skb_queue_tail(&tbl->proxy_queue, skb);
	mod_timer(&tbl->proxy_timer, sched_next);
}

neigh_parms *neigh_parms_alloc(net_device *dev, neigh_table *tbl)
{
	net *net = dev_net(dev);
	// The template: the table's default (it has no device), whatever namespace the device is
	// in, or a set for index 0 of the device's namespace.
	neigh_parms *ref = nullptr;
	for (neigh_parms *q = &tbl->parms; q && !ref; q = q->next)
		if (!q->dev || (q->dev->ifindex == 0 && q->net == net))
			ref = q;
	if (!ref)
		return nullptr;
	neigh_parms *p = (neigh_parms *)kmalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	// Copies the template's settings along with its link, count and device, so these are all
	// overwritten before the set is put on the list.
	memcpy(p, ref, sizeof(*p));
	p->tbl = tbl;
	p->refcnt.counter = 1;
	p->reachable_time = (int)neigh_rand_reach_time(p->base_reachable_time);
	if (dev->netdev_ops->ndo_neigh_setup && dev->netdev_ops->ndo_neigh_setup(dev, p)) {
		kfree(p);
		return nullptr;
	}
	dev_hold(dev);
	p->dev = dev;
	p->net = net;
	p->sysctl_table = nullptr;
	p->dead = 0;
	write_lock_bh(&tbl->lock);
	p->next = tbl->parms.next;
	tbl->parms.next = p;
	write_unlock_bh(&tbl->lock);
	return p;
}

void neigh_parms_release(neigh_table *tbl, neigh_parms *parms)
{
	// The table's own default set is part of the table and is never released.
	if (!parms || parms == &tbl->parms)
		return;
	write_lock_bh(&tbl->lock);
	for (neigh_parms **p = &tbl->parms.next; *p; p = &(*p)->next) {
		if (*p == parms) {
			*p = parms->next;
			// Set under the table lock, where neigh_create tests it. Entries made earlier keep the
			// set alive through their own references.
			parms->dead = 1;
			write_unlock_bh(&tbl->lock);
			if (parms->dev)
				dev_put(parms->dev);
			// Readers walk the list under the table lock, which is now released.
			neigh_parms_put(parms);
			return;
		}
	}
	write_unlock_bh(&tbl->lock);
	printk("neigh_parms_release: not found\n");
}

void neigh_table_init_no_netlink(neigh_table *tbl)
{
	unsigned long now = jiffies;
	tbl->parms.net = &init_net;
	tbl->parms.refcnt.counter = 1;
	tbl->parms.reachable_time = (int)neigh_rand_reach_time(tbl->parms.base_reachable_time);

	if (!tbl->kmem_cachep)
		tbl->kmem_cachep = kmem_cache_create(tbl->id, tbl->entry_size, 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!tbl->kmem_cachep)
		panic("cannot create neighbour cache");
	tbl->stats = alloc_percpu(neigh_statistics);
	if (!tbl->stats)
		panic("cannot create neighbour cache statistics");
	if (neigh_stat_proc_create(tbl))
		panic("cannot create neighbour proc dir entry");

	// Starts with two buckets; neigh_create doubles them as entries arrive.
	tbl->hash_mask = 1;
	tbl->hash_buckets = neigh_hash_alloc(tbl->hash_mask + 1);
	tbl->phash_buckets = (pneigh_entry **)kzalloc(PNEIGH_CHAINS * sizeof(pneigh_entry *), GFP_KERNEL);
	if (!tbl->hash_buckets || !tbl->phash_buckets)
		panic("cannot allocate neighbour cache hashes");
	get_random_bytes(&tbl->hash_rnd, sizeof(tbl->hash_rnd));
	rwlock_init(&tbl->lock);
	INIT_DELAYED_WORK(&tbl->gc_work, neigh_periodic_work);
	schedule_delayed_work(&tbl->gc_work, tbl->parms.reachable_time);
	setup_timer(&tbl->proxy_timer, neigh_proxy_process, (unsigned long)tbl);
	skb_queue_head_init(&tbl->proxy_queue);
	tbl->last_flush = now;
	// Lies in the future, so the first new draw of reachable times comes later than the usual five
	// minutes.
	tbl->last_rand = now + tbl->parms.reachable_time * 20;
}

void neigh_table_init(neigh_table *tbl)
{
	neigh_table_init_no_netlink(tbl);
	write_lock(&neigh_tbl_lock);
	neigh_table *tmp;
	// Searched before the table is linked, or it would find itself. A second table of the same
	// family is reported but still added.
	for (tmp = neigh_tables; tmp; tmp = tmp->next)
		if (tmp->family == tbl->family)
			break;
	tbl->next = neigh_tables;
	neigh_tables = tbl;
	write_unlock(&neigh_tbl_lock);
	if (tmp && tmp->family == tbl->family) {
		printk(KERN_ERR "NEIGH: Registering multiple tables for family %d\n", tbl->family);
		dump_stack();
	}
}

int neigh_table_clear(neigh_table *tbl)
{
	// The garbage collection and the proxy timer are stopped before the entries go, as both work
	// on the table.
	cancel_delayed_work(&tbl->gc_work);
	flush_scheduled_work();
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	neigh_ifdown(tbl, nullptr);
	// All entries have left the hash by now, so a remaining count means that someone still holds
	// one.
	if (__atomic_load_n(&tbl->entries.counter, __ATOMIC_SEQ_CST))
		printk(KERN_CRIT "neighbour leakage\n");
	write_lock(&neigh_tbl_lock);
	for (neigh_table **tp = &neigh_tables; *tp; tp = &(*tp)->next) {
		if (*tp == tbl) {
			*tp = tbl->next;
			break;
		}
	}
	write_unlock(&neigh_tbl_lock);
	// Given the current bucket count, so that the memory goes back the way neigh_hash_alloc got
	// it.
	neigh_hash_free(tbl->hash_buckets, tbl->hash_mask + 1);
	tbl->hash_buckets = nullptr;
	kfree(tbl->phash_buckets);
	tbl->phash_buckets = nullptr;
	neigh_stat_proc_remove(tbl);
	free_percpu(tbl->stats);
	tbl->stats = nullptr;
	kmem_cache_destroy(tbl->kmem_cachep);
	tbl->kmem_cachep = nullptr;
	return 0;
}
}
