// Keeping the route cache small: the collector the destination allocator calls past its
// threshold, the periodic expiry that also sizes the chain-length bound, and the secret timer
// and emergency rebuilds that move a namespace to a new generation.
#include <quorv/bottom_half.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/net.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rtnetlink.h>
#include <quorv/task_state.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

#include "route_internal.h"

namespace {

delayed_work expires_work;
unsigned long expires_ljiffies;

// Whether an unreferenced entry may go after tmo1 of disuse (tmo2: even when valuable).
bool rt_may_expire(const rtable *rth, unsigned long tmo1, unsigned long tmo2)
{
	if (rt_refcnt(rth))
		return false;
	unsigned long age = jiffies - rth->u.dst.lastuse;
	if (rth->u.dst.expires && time_after_eq(jiffies, rth->u.dst.expires))
		return true;
	if ((age <= tmo1 && !rt_fast_clean(rth)) || (age <= tmo2 && rt_valuable(rth)))
		return false;
	return true;
}

// Entries of one chain that differ only in TOS or mark count once.
bool has_noalias(const rtable *head, const rtable *rth)
{
	for (const rtable *aux = head; aux != rth; aux = rt_next(aux)) {
		if (aux->fl.fl4_dst == rth->fl.fl4_dst && aux->fl.fl4_src == rth->fl.fl4_src &&
		    aux->fl.iif == rth->fl.iif)
			return false;
	}
	return true;
}

void rt_worker_func(work_struct *)
{
	rt_check_expire();
	schedule_delayed_work(&expires_work, ip_rt_gc_interval);
}

void rt_secret_rebuild(unsigned long data)
{
	net *net = (struct net *)data;
	rt_cache_invalidate(net);
	mod_timer(&net->ipv4.rt_secret_timer, jiffies + ip_rt_secret_interval);
}

// A namespace starts its generation from the memory size and the clock, and its timer.
int rt_secret_timer_init(net *net)
{
	unsigned long j = jiffies;
	u32 genid = (u32)((num_physpages ^ (num_physpages >> 8)) ^ (j ^ (j >> 7)));
	__atomic_store_n(&net->ipv4.rt_genid.counter, (int)genid, __ATOMIC_SEQ_CST);
	init_timer_deferrable(&net->ipv4.rt_secret_timer);
	net->ipv4.rt_secret_timer.function = rt_secret_rebuild;
	net->ipv4.rt_secret_timer.data = (unsigned long)net;
	if (ip_rt_secret_interval) {
		unsigned long rand = random32() % ip_rt_secret_interval;
		net->ipv4.rt_secret_timer.expires = jiffies + rand + ip_rt_secret_interval;
		add_timer(&net->ipv4.rt_secret_timer);
	}
	return 0;
}

void rt_secret_timer_exit(net *net) { del_timer_sync(&net->ipv4.rt_secret_timer); }

pernet_operations rt_secret_timer_ops = {{}, rt_secret_timer_init, rt_secret_timer_exit};

} // namespace

extern "C" {

void rt_check_expire(void)
{
	static unsigned int rover;
	unsigned long now = jiffies;
	unsigned long samples = 0;
	unsigned long sum = 0, sum2 = 0;

	u64 mult = (u64)(now - expires_ljiffies) << rt_hash_log;
	if (ip_rt_gc_timeout > 1)
		mult = div_u64(mult, (u32)ip_rt_gc_timeout);
	unsigned long goal = (unsigned long)mult;
	if (goal > rt_hash_mask)
		goal = rt_hash_mask + 1;
	expires_ljiffies = now;
	unsigned int i = rover;

	for (; goal > 0; goal--) {
		unsigned long tmo = ip_rt_gc_timeout;
		unsigned long length = 0;
		i = (i + 1) & rt_hash_mask;
		rtable **rthp = &rt_hash_table[i].chain;
		if (need_resched())
			cond_resched();
		samples++;
		if (!*rthp)
			continue;
		spin_lock_bh(rt_hash_lock_addr(i));
		while (rtable *rth = *rthp) {
			if (rt_is_expired(rth)) {
				*rthp = rt_next(rth);
				rt_free(rth);
				continue;
			}
			if (rth->u.dst.expires) {
				// Entries with an expiry time go once it passes, even while referenced.
				if (time_before_eq(now, rth->u.dst.expires)) {
nofree:
					tmo >>= 1;
					rthp = (rtable **)&rth->u.dst.next;
					// Chains count in units of 8, aliases once.
					if (has_noalias(rt_hash_table[i].chain, rth))
						length += 1 << 3;
					continue;
				}
			} else if (!rt_may_expire(rth, tmo, ip_rt_gc_timeout)) {
				goto nofree;
			}
			*rthp = rt_next(rth);
			rt_free(rth);
		}
		spin_unlock_bh(rt_hash_lock_addr(i));
		sum += length;
		sum2 += length * length;
	}
	if (samples) {
		unsigned long avg = sum / samples;
		unsigned long sd = int_sqrt(sum2 / samples - avg * avg);
		int max = (int)((avg + 4 * sd) >> 3);
		rt_chain_length_max = max > ip_rt_gc_elasticity ? max : ip_rt_gc_elasticity;
	}
	rover = i;
}

void rt_worker_start(void)
{
	INIT_DELAYED_WORK(&expires_work, rt_worker_func);
	expires_ljiffies = jiffies;
	schedule_delayed_work(&expires_work, random32() % ip_rt_gc_interval + ip_rt_gc_interval);
}

int rt_secret_timer_net_init(void) { return register_pernet_subsys(&rt_secret_timer_ops); }

// A new generation now, with the timer's next run one interval later than planned.
void rt_secret_rebuild_oneshot(net *net)
{
	del_timer_sync(&net->ipv4.rt_secret_timer);
	rt_cache_invalidate(net);
	if (ip_rt_secret_interval) {
		unsigned long expires = net->ipv4.rt_secret_timer.expires + ip_rt_secret_interval;
		mod_timer(&net->ipv4.rt_secret_timer, expires);
	}
}

void rt_emergency_hash_rebuild(net *net)
{
	if (net_ratelimit()) {
		printk(KERN_WARNING "Route hash chain too long!\n");
		printk(KERN_WARNING "Adjust your secret_interval!\n");
	}
	rt_secret_rebuild_oneshot(net);
}

int rt_garbage_collect(dst_ops *)
{
	static unsigned long expire = RT_GC_TIMEOUT;
	static unsigned long last_gc;
	static int rover;
	static int equilibrium;
	unsigned long now = jiffies;
	int goal;
	int entries = __atomic_load_n(&ipv4_dst_ops.entries.counter, __ATOMIC_SEQ_CST);

	RT_CACHE_STAT_INC(gc_total);
	if (now - last_gc < (unsigned long)ip_rt_gc_min_interval && entries < ip_rt_max_size) {
		RT_CACHE_STAT_INC(gc_ignored);
		goto out;
	}

	// The goal: down to elasticity per bucket, or to the equilibrium.
	goal = entries - (ip_rt_gc_elasticity << rt_hash_log);
	if (goal <= 0) {
		if (equilibrium < (int)ipv4_dst_ops.gc_thresh)
			equilibrium = (int)ipv4_dst_ops.gc_thresh;
		goal = entries - equilibrium;
		if (goal > 0) {
			int half = goal / 2, buckets = (int)rt_hash_mask + 1;
			equilibrium += half < buckets ? half : buckets;
			goal = entries - equilibrium;
		}
	} else {
		int half = goal / 2, buckets = (int)rt_hash_mask + 1;
		goal = half > buckets ? half : buckets;
		equilibrium = entries - goal;
	}

	if (now - last_gc >= (unsigned long)ip_rt_gc_min_interval)
		last_gc = now;
	if (goal <= 0) {
		equilibrium += goal;
		goto work_done;
	}

	do {
		int k = rover;
		unsigned long tmo = expire;
		for (unsigned int i = rt_hash_mask; i != (unsigned int)-1; i--) {
			k = (k + 1) & (int)rt_hash_mask;
			tmo = expire;
			rtable **rthp = &rt_hash_table[k].chain;
			spin_lock_bh(rt_hash_lock_addr(k));
			while (rtable *rth = *rthp) {
				if (!rt_is_expired(rth) && !rt_may_expire(rth, tmo, expire)) {
					tmo >>= 1;
					rthp = (rtable **)&rth->u.dst.next;
					continue;
				}
				*rthp = rt_next(rth);
				rt_free(rth);
				goal--;
			}
			spin_unlock_bh(rt_hash_lock_addr(k));
			if (goal <= 0)
				break;
		}
		rover = k;
		if (goal <= 0)
			goto work_done;

		// The goal was missed: shorten the timeout and try again while that may help.
		RT_CACHE_STAT_INC(gc_goal_miss);
		if (expire == 0)
			break;
		expire >>= 1;
		if (__atomic_load_n(&ipv4_dst_ops.entries.counter, __ATOMIC_SEQ_CST) < ip_rt_max_size)
			goto out;
	} while (!in_softirq() && time_before_eq(jiffies, now));

	if (__atomic_load_n(&ipv4_dst_ops.entries.counter, __ATOMIC_SEQ_CST) < ip_rt_max_size)
		goto out;
	if (net_ratelimit())
		printk(KERN_WARNING "dst cache overflow\n");
	RT_CACHE_STAT_INC(gc_dst_overflow);
	return 1;

work_done:
	expire += ip_rt_gc_min_interval;
	if (expire > (unsigned long)ip_rt_gc_timeout ||
	    __atomic_load_n(&ipv4_dst_ops.entries.counter, __ATOMIC_SEQ_CST) < (int)ipv4_dst_ops.gc_thresh)
		expire = ip_rt_gc_timeout;
out:
	return 0;
}

} // extern "C"
