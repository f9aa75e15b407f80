// TIME_WAIT sockets: the small records that replace closed connections in the established
// table, and the death row that kills them: a calendar of 32-jiffy slots for short waits and a
// wheel of eight coarse slots for the full 60 s, with per-container counts.
#include <quorv/beancounter.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/module.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>

namespace {
// Turns a closing sock into a TIME_WAIT record, hashes the record in the sock's place, and kills
// it by timer, work item or namespace purge. The record's creator, the established table and the
// death row hold one reference each; whoever takes a record off the table or the row drops that
// reference, and the last inet_twsk_put frees it. death_lock guards the slots, hands and counts.
// The calendar's timer takes chain locks inside it, so nobody may schedule or deschedule with a
// chain lock held.
const timewait_sock_ops *twsk_ops(const proto *prot) { return (const timewait_sock_ops *)prot->twsk_prot; }

// The beancounter a TIME_WAIT record was charged to when it was made.
user_beancounter *tw_ub(inet_timewait_sock *tw) { return slab_ub(tw); }

// The sum is a plain one, so callers hold death_lock and pair each change with a move on or off
// the row.
void tw_ub_count(inet_timewait_death_row *twdr, inet_timewait_sock *tw, int delta)
{
	if (!twdr->ub_managed)
		return;
	if (user_beancounter *ub = tw_ub(tw))
		ub->spriv.ubp_tw_count += delta;
}

// Off the death row: whether it was on it.
bool del_dead_node(inet_timewait_sock *tw)
{
	// Only the caller that gets true may drop the death row's reference; a second one finds the
	// node unhashed.
	if (hlist_unhashed(&tw->tw_death_node))
		return false;
	__hlist_del(&tw->tw_death_node);
	INIT_HLIST_NODE(&tw->tw_death_node);
	return true;
}

// Drops the table's reference, so the caller must hold another. Two killers may meet here: the
// second finds tw_node unhashed and changes nothing.
void __inet_twsk_kill(inet_timewait_sock *tw, inet_hashinfo *hashinfo)
{
	spinlock_t *lock = inet_ehash_lockp(hashinfo, tw->tw_hash);
	spin_lock(lock);
	if (hlist_nulls_unhashed(&tw->tw_node)) {
		spin_unlock(lock);
		return;
	}
	hlist_nulls_del_rcu(&tw->tw_node);
	// Readers may still stand on this node, so its next pointer stays; a null pprev marks it
	// unhashed.
	tw->tw_node.pprev = nullptr;
	spin_unlock(lock);

	inet_bind_hashbucket *bhead = &hashinfo->bhash[inet_bhashfn(twsk_net(tw), tw->tw_num, hashinfo->bhash_size)];
	spin_lock(&bhead->lock);
	if (inet_bind_bucket *tb = tw->tw_tb) {
		__hlist_del(&tw->tw_bind_node);
		INIT_HLIST_NODE(&tw->tw_bind_node);
		tw->tw_tb = nullptr;
		inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	}
	spin_unlock(&bhead->lock);
	inet_twsk_put(tw);
}

// Kills the sockets of one wheel slot with death_lock held (released around each kill): 1 when
// the quota stopped it with sockets left, 0 when the slot is empty.
int inet_twdr_do_twkill_work(inet_timewait_death_row *twdr, const int slot)
{
	unsigned int killed = 0;
	int ret = 0;
	while (hlist_node *first = twdr->cells[slot].first) {
		inet_timewait_sock *tw = container_of(first, inet_timewait_sock, tw_death_node);
		del_dead_node(tw);
		tw_ub_count(twdr, tw, -1);
		spin_unlock(&twdr->death_lock);
		__inet_twsk_kill(tw, twdr->hashinfo);
		// The row's reference, dropped only below, keeps tw alive for this use after the kill.
		NET_INC_STATS_BH(twsk_net(tw), QUORV_MIB_TIMEWAITED);
		inet_twsk_put(tw);
		killed++;
		spin_lock(&twdr->death_lock);
		if (killed > INET_TWDR_TWKILL_QUOTA) {
			ret = 1;
			break;
		}
	}
	// Settled in one step: until here tw_count still includes the killed, so inet_twsk_deschedule
	// can't bring it to 0 midway and stop the timer.
	twdr->tw_count -= (int)killed;
	return ret;
}
}  // namespace

extern "C" {
void inet_twsk_put(inet_timewait_sock *tw)
{
	if (__atomic_sub_fetch(&tw->tw_refcnt.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	// Read before the free, because the module is let go after tw is gone.
	proto *prot = tw->tw_prot;
	const timewait_sock_ops *ops = twsk_ops(prot);
	if (ops->twsk_destructor)
		ops->twsk_destructor((sock *)tw);
	kmem_cache_free(ops->twsk_slab, tw);
	if (prot->owner)
		module_put(prot->owner);
}

// Returns an unhashed record with one reference, the caller's, or null with nothing to undo.
inet_timewait_sock *inet_twsk_alloc(const sock *sk, const int state)
{
	const timewait_sock_ops *ops = twsk_ops(sk->sk_prot_creator);
	// Charged to the socket's own beancounter, whatever context closes it.
	user_beancounter *saved = current->exec_ub;
	if (user_beancounter *ub = sk->sk_bc.ub)
		current->exec_ub = ub;
	inet_timewait_sock *tw = (inet_timewait_sock *)kmem_cache_alloc(ops->twsk_slab, GFP_ATOMIC);
	current->exec_ub = saved;
	if (!tw)
		return nullptr;

	const inet_sock *inet = inet_sk(sk);
	tw->tw_daddr = inet->daddr;
	tw->tw_rcv_saddr = inet->rcv_saddr;
	tw->tw_bound_dev_if = sk->__sk_common.skc_bound_dev_if;
	tw->tw_num = inet->num;
	tw->tw_state = TCP_TIME_WAIT;
	tw->tw_substate = (u8)state;
	tw->tw_sport = inet->sport;
	tw->tw_dport = inet->dport;
	tw->tw_family = sk->sk_family;
	tw->tw_reuse = sk->__sk_common.skc_reuse;
	tw->tw_hash = sk->sk_hash;
	tw->tw_ipv6only = 0;
	tw->tw_transparent = inet->transparent;
	// The slab above came from the creator's ops, and inet_twsk_put frees through tw_prot, so the
	// two must agree.
	tw->tw_prot = sk->sk_prot_creator;
	// Not a counted reference: the namespace's exit purges its TIME_WAIT sockets.
	tw->tw_net = sock_net(sk);
	tw->tw_node.pprev = nullptr;
	INIT_HLIST_NODE(&tw->tw_bind_node);
	tw->tw_tb = nullptr;
	__atomic_store_n(&tw->tw_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	INIT_HLIST_NODE(&tw->tw_death_node);
	if (tw->tw_prot->owner)
		__module_get(tw->tw_prot->owner);
	return tw;
}

// Puts tw in sk's place in the table. sk must still have its bind bucket; without one this warns
// and tw joins no port's owners.
void __inet_twsk_hashdance(inet_timewait_sock *tw, sock *sk, inet_hashinfo *hashinfo)
{
	const inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	inet_ehash_bucket *ehead = inet_ehash_bucket_of(hashinfo, sk->sk_hash);
	spinlock_t *lock = inet_ehash_lockp(hashinfo, sk->sk_hash);
	inet_bind_hashbucket *bhead = &hashinfo->bhash[inet_bhashfn(twsk_net(tw), inet->num, hashinfo->bhash_size)];

	// Take a place among the port's owners, so that the port stays taken.
	spin_lock(&bhead->lock);
	tw->tw_tb = icsk->icsk_bind_hash;
	if (!WARN_ON(!tw->tw_tb))
		hlist_add_head(&tw->tw_bind_node, &tw->tw_tb->owners);
	spin_unlock(&bhead->lock);

	// In the TIME_WAIT chain before leaving the established one: readers look there second.
	spin_lock(lock);
	// The table's reference, counted before readers can find tw; __inet_twsk_kill drops it.
	__atomic_add_fetch(&tw->tw_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	hlist_nulls_add_head_rcu(&tw->tw_node, &ehead->twchain);
	if (!hlist_nulls_unhashed(&sk->sk_nulls_node)) {
		hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	}
	spin_unlock(lock);
}

void inet_twsk_schedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr, const int timeo,
			const int timewait_len)
{
	// Rounded up to 32-jiffy slots: a timeo of 33 gives (33 + 31) >> 5 = 2, so 64 jiffies.
	int slot = (timeo + (1 << INET_TWDR_RECYCLE_TICK) - 1) >> INET_TWDR_RECYCLE_TICK;
	hlist_head *list;

	spin_lock(&twdr->death_lock);
	if (!twdr->tw_timer.function) {
		// A death row is static data: its timers and work item are set up on first use.
		setup_timer(&twdr->twcal_timer, inet_twdr_twcal_tick, (unsigned long)twdr);
		setup_timer(&twdr->tw_timer, inet_twdr_hangman, (unsigned long)twdr);
		INIT_WORK(&twdr->twkill_work, inet_twdr_twkill_work);
	}
	// A record that is only moved keeps the row's reference; a new one takes it.
	if (del_dead_node(tw)) {
		twdr->tw_count--;
		tw_ub_count(twdr, tw, -1);
	} else {
		__atomic_add_fetch(&tw->tw_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	}

	if (slot >= INET_TWDR_RECYCLE_SLOTS) {
		// The slow wheel: a slot per period, the last for the full wait.
		if (timeo >= timewait_len) {
			slot = INET_TWDR_TWKILL_SLOTS - 1;
		} else {
			// Rounded up, so at least 1: two periods and a jiffy give 3. The current slot dies at
			// the next tick and gets no new records; three ahead dies at the fourth, no sooner
			// than three periods on.
			slot = (timeo + twdr->period - 1) / twdr->period;
			if (slot >= INET_TWDR_TWKILL_SLOTS)
				slot = INET_TWDR_TWKILL_SLOTS - 1;
		}
		tw->tw_ttd = jiffies + (unsigned long)timeo;
		slot = (twdr->slot + slot) & (INET_TWDR_TWKILL_SLOTS - 1);
		list = &twdr->cells[slot];
	} else {
		unsigned long when = (unsigned long)slot << INET_TWDR_RECYCLE_TICK;
		tw->tw_ttd = jiffies + when;
		// A negative hand means an idle calendar, which starts again with slot 0 at the present
		// jiffy.
		if (twdr->twcal_hand < 0) {
			twdr->twcal_hand = 0;
			twdr->twcal_jiffie = jiffies;
			mod_timer(&twdr->twcal_timer, twdr->twcal_jiffie + when);
		} else {
			// The timer only moves earlier here; inet_twdr_twcal_tick sets it for the later slots.
			if (time_after(twdr->twcal_timer.expires, jiffies + when))
				mod_timer(&twdr->twcal_timer, jiffies + when);
			slot = (twdr->twcal_hand + slot) & (INET_TWDR_RECYCLE_SLOTS - 1);
		}
		list = &twdr->twcal_row[slot];
	}

	hlist_add_head(&tw->tw_death_node, list);
	tw_ub_count(twdr, tw, 1);
	// The count covers calendar and wheel alike, and the first record of either starts the wheel's
	// timer.
	if (twdr->tw_count++ == 0)
		mod_timer(&twdr->tw_timer, jiffies + (unsigned long)twdr->period);
	spin_unlock(&twdr->death_lock);
}

// Kills tw before its time, on the row or not. The caller needs its own reference, since the row's
// and the table's are both dropped here.
void inet_twsk_deschedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr)
{
	spin_lock(&twdr->death_lock);
	if (del_dead_node(tw)) {
		tw_ub_count(twdr, tw, -1);
		inet_twsk_put(tw);
		if (--twdr->tw_count == 0)
			del_timer(&twdr->tw_timer);
	}
	spin_unlock(&twdr->death_lock);
	__inet_twsk_kill(tw, twdr->hashinfo);
}

// Empties the calendar slots that are due and sets the timer for the next one in use. With the
// hand at 3 for jiffy 1000 and now at 1040, slots 3 and 4 (1000 and 1032) are emptied and the hand
// moves to 5 (1064); if 7 is the next in use, the timer is set for 1128.
void inet_twdr_twcal_tick(unsigned long data)
{
	inet_timewait_death_row *twdr = (inet_timewait_death_row *)data;
	unsigned long now = jiffies;
	int killed = 0;
	bool adv = false;

	spin_lock(&twdr->death_lock);
	if (twdr->twcal_hand < 0)
		goto out;
	{
		int slot = twdr->twcal_hand;
		unsigned long j = twdr->twcal_jiffie;
		for (int n = 0; n < INET_TWDR_RECYCLE_SLOTS; n++) {
			if (time_before_eq(j, now)) {
				while (hlist_node *first = twdr->twcal_row[slot].first) {
					inet_timewait_sock *tw = container_of(first, inet_timewait_sock, tw_death_node);
					del_dead_node(tw);
					tw_ub_count(twdr, tw, -1);
					__inet_twsk_kill(tw, twdr->hashinfo);
					NET_INC_STATS_BH(twsk_net(tw), QUORV_MIB_TIMEWAITKILLED);
					inet_twsk_put(tw);
					killed++;
				}
			} else {
				// The first slot still to come becomes the hand even when empty, so hand and
				// twcal_jiffie stay in step.
				if (!adv) {
					adv = true;
					twdr->twcal_jiffie = j;
					twdr->twcal_hand = slot;
				}
				if (twdr->twcal_row[slot].first) {
					mod_timer(&twdr->twcal_timer, j);
					goto out;
				}
			}
			j += 1UL << INET_TWDR_RECYCLE_TICK;
			slot = (slot + 1) & (INET_TWDR_RECYCLE_SLOTS - 1);
		}
		twdr->twcal_hand = -1;
	}
out:
	twdr->tw_count -= killed;
	if (twdr->tw_count == 0)
		del_timer(&twdr->tw_timer);
	spin_unlock(&twdr->death_lock);
}

// One tick of the wheel. The timer is set again only while records remain; after that
// inet_twsk_schedule restarts it.
void inet_twdr_hangman(unsigned long data)
{
	inet_timewait_death_row *twdr = (inet_timewait_death_row *)data;
	spin_lock(&twdr->death_lock);
	if (twdr->tw_count) {
		bool need_timer = false;
		if (inet_twdr_do_twkill_work(twdr, twdr->slot)) {
			// Over the quota: the rest of the slot goes to process context.
			twdr->thread_slots |= 1u << twdr->slot;
			schedule_work(&twdr->twkill_work);
			// The hand stays: new records go at least one slot ahead, so none joins this slot
			// while it is current.
			need_timer = true;
		} else {
			if (twdr->tw_count)
				need_timer = true;
			twdr->slot = (twdr->slot + 1) & (INET_TWDR_TWKILL_SLOTS - 1);
		}
		if (need_timer)
			mod_timer(&twdr->tw_timer, jiffies + (unsigned long)twdr->period);
	}
	spin_unlock(&twdr->death_lock);
}

// Drains the slots marked by inet_twdr_hangman. Bottom halves are off under the lock because the
// timers take it too.
void inet_twdr_twkill_work(work_struct *work)
{
	inet_timewait_death_row *twdr = container_of(work, inet_timewait_death_row, twkill_work);
	while (__atomic_load_n(&twdr->thread_slots, __ATOMIC_RELAXED)) {
		spin_lock_bh(&twdr->death_lock);
		for (int i = 0; i < INET_TWDR_TWKILL_SLOTS; i++) {
			if (!(twdr->thread_slots & (1u << i)))
				continue;
			while (inet_twdr_do_twkill_work(twdr, i) != 0) {
				// The slot's bit is still set while the lock is free, so the rest isn't forgotten.
				if (need_resched()) {
					spin_unlock_bh(&twdr->death_lock);
					schedule();
					spin_lock_bh(&twdr->death_lock);
				}
			}
			twdr->thread_slots &= ~(1u << i);
		}
		spin_unlock_bh(&twdr->death_lock);
	}
}

void inet_twsk_purge(net *net, inet_hashinfo *hashinfo, inet_timewait_death_row *twdr, int family)
{
	local_bh_disable();
	for (unsigned int h = 0; h < hashinfo->ehash_size; h++) {
		inet_ehash_bucket *head = &hashinfo->ehash[h];
		spinlock_t *lock = inet_ehash_lockp(hashinfo, h);
	restart:
		spin_lock(lock);
		sock *sk;
		hlist_nulls_node *node;
		// Records linked by tw_node are walked as socks, so tw_node must lie where sk_nulls_node
		// does.
		hlist_nulls_for_each_entry(sk, node, &head->twchain, sk_nulls_node) {
			inet_timewait_sock *tw = inet_twsk(sk);
			if (twsk_net(tw) != net || tw->tw_family != family)
				continue;
			// Held across the unlock, which is needed because inet_twsk_deschedule takes this
			// chain lock itself.
			__atomic_add_fetch(&tw->tw_refcnt.counter, 1, __ATOMIC_SEQ_CST);
			spin_unlock(lock);
			inet_twsk_deschedule(tw, twdr);
			inet_twsk_put(tw);
			// tw has left the chain and others may have changed it, so the walk starts over.
			goto restart;
		}
		spin_unlock(lock);
	}
	local_bh_enable();
}
}
