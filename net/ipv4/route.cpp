// The route cache's table: one hash of routes for every namespace, keyed by the flow and the
// namespace's generation number, with the lock-free hits of both lookups, interning with
// eviction, deletion, invalidation and flushing, and the start-up that sizes it all.
#include <quorv/arp.h>
#include <quorv/bottom_half.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/inetpeer.h>
#include <quorv/init.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/net.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/xfrm.h>

#include "route_internal.h"

// Lookups walk a bucket's chain without its lock, while changes to a chain are made under the
// spinlock that rt_hash_lock_addr gives for the bucket. A hit takes a reference and returns; a
// miss goes to the slow path, which builds an entry for rt_intern_hash to link or to swap for an
// equal one already there. Entries leave in two steps, first unlinked and then freed after an
// RCU-bh grace period, so a reader still standing on one stays valid. Raising a namespace's
// generation makes its entries stale at once, and later chain walks remove them. ip_rt_init must
// have sized the table and set up the locks before any of this runs.
rt_hash_bucket *rt_hash_table;
unsigned int rt_hash_mask;
unsigned int rt_hash_log;
spinlock_t *rt_hash_locks;
int rt_chain_length_max;
unsigned long rhash_entries;
DEFINE_PER_CPU(rt_cache_stat, rt_cache_stat);

int ip_rt_max_size;
int ip_rt_gc_timeout = RT_GC_TIMEOUT;
int ip_rt_gc_interval = 60 * HZ;
int ip_rt_gc_min_interval = HZ / 2;
int ip_rt_redirect_number = 9;
int ip_rt_redirect_load = HZ / 50;
// With HZ at 1000 this is 20 << 10 = 20480 jiffies, about 20.5 seconds.
int ip_rt_redirect_silence = (HZ / 50) << (9 + 1);
int ip_rt_error_cost = HZ;
int ip_rt_error_burst = 5 * HZ;
int ip_rt_gc_elasticity = 8;
int ip_rt_mtu_expires = 10 * 60 * HZ;
int ip_rt_min_pmtu = 512 + 20 + 20;
int ip_rt_min_advmss = 256;
int ip_rt_secret_interval = 10 * 60 * HZ;
int ip_rt_src_check = 1;

namespace {

void dst_rcu_free(rcu_head *head)
{
	dst_free(container_of(head, dst_entry, rcu_head));
}

} // namespace

extern "C" {

void rt_free(rtable *rt)
{
	// For an entry already out of the table or never in it. The bh flavour of RCU matches the
	// lookups, which run with bottom halves disabled. No reference is dropped here, so holders
	// keep theirs.
	call_rcu_bh(&rt->u.dst.rcu_head, dst_rcu_free);
}

void rt_drop(rtable *rt)
{
	// Unlike rt_free, this also gives up the caller's own reference, for an entry that nobody will
	// be handed.
	ip_rt_put(rt);
	call_rcu_bh(&rt->u.dst.rcu_head, dst_rcu_free);
}

void rt_cache_invalidate(net *net)
{
	unsigned char shuffle;
	get_random_bytes(&shuffle, sizeof(shuffle));
	// The step is 1 to 256, never 0, so the generation changes on each call even when the random
	// byte is 0. The generation also feeds rt_hash, so new lookups spread over the buckets
	// differently. No entry is touched here.
	__atomic_add_fetch(&net->ipv4.rt_genid.counter, shuffle + 1, __ATOMIC_SEQ_CST);
}

// Unlinks every entry of an old generation, bucket by bucket, freeing them after the lock.
void rt_do_flush(int process_context)
{
	for (unsigned int i = 0; i <= rt_hash_mask; i++) {
		if (process_context && need_resched())
			cond_resched();
		rtable *rth = rt_hash_table[i].chain;
		// An unlocked peek, so that empty buckets cost no lock.
		if (!rth)
			continue;
		// tailp points at the link to fill next, which appends in order without a special case for
		// the first entry.
		rtable *list = nullptr, **tailp = &list;
		spin_lock_bh(rt_hash_lock_addr(i));
		rtable **prev = &rt_hash_table[i].chain;
		while (rtable *p = *prev) {
			if (rt_is_expired(p)) {
				*prev = rt_next(p);
				// The chain link was read just before, because this store overwrites it; the same
				// field now threads the private list.
				p->u.dst.next = nullptr;
				*tailp = p;
				tailp = (rtable **)&p->u.dst.next;
			} else {
				prev = (rtable **)&p->u.dst.next;
			}
		}
		spin_unlock_bh(rt_hash_lock_addr(i));
		while (list) {
			rtable *next = rt_next(list);
			rt_free(list);
			list = next;
		}
	}
}

void rt_cache_flush(net *net, int delay)
{
	rt_cache_invalidate(net);
	// A negative delay only invalidates and leaves the stale entries to later walks. Zero or more
	// sweeps the table now; the value is not used as a wait.
	if (delay >= 0)
		rt_do_flush(!in_softirq());
}

// Input routes fix local delivery or multicast forwarding when they are built, so a change here
// has to retire the cached ones.
void ip_rt_multicast_event(in_device *in_dev) { rt_cache_flush(dev_net(in_dev->dev), 0); }

void rt_del(unsigned int hash, rtable *rt)
{
	spin_lock_bh(rt_hash_lock_addr(hash));
	// Consumes the caller's reference even if rt is no longer on the chain. While it is linked,
	// the held lock keeps others from unlinking it, and below it is compared by address.
	ip_rt_put(rt);
	rtable **rthp = &rt_hash_table[hash].chain;
	while (rtable *aux = *rthp) {
		if (aux == rt || rt_is_expired(aux)) {
			*rthp = rt_next(aux);
			rt_free(aux);
			// rthp stays put after an unlink, since it already points at the link to the following
			// entry.
			continue;
		}
		rthp = (rtable **)&aux->u.dst.next;
	}
	spin_unlock_bh(rt_hash_lock_addr(hash));
}

// Lower is evicted first: older entries, and below them those neither valuable nor plain
// forwarding or output routes.
static u32 rt_score(const rtable *rt)
{
	// The low 30 bits hold the inverted idle time: idle for 5 jiffies gives 0x3ffffffa, for 1000
	// gives 0x3ffffc17, so the longer idle entry scores lower. Bits 31 and 30 outweigh any age.
	u32 score = (u32)(jiffies - rt->u.dst.lastuse);
	score = ~score & ~(3u << 30);
	if (rt_valuable(rt))
		score |= 1u << 31;
	if (!rt->fl.iif || !(rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST | RTCF_LOCAL)))
		score |= 1u << 30;
	return score;
}

static int rt_bind_neighbour(rtable *rt)
{
	// Other input routes, such as local or broadcast ones, succeed without a neighbour.
	if (rt->rt_type == RTN_UNICAST || rt->fl.iif == 0)
		return arp_bind_neighbour(&rt->u.dst);
	return 0;
}

static void rt_hand_out(rtable *rt, rtable **rp, sk_buff *skb)
{
	if (rp)
		*rp = rt;
	else
		skb_dst_set(skb, &rt->u.dst);
}

int rt_intern_hash(unsigned int hash, rtable *rt, rtable **rp, sk_buff *skb)
{
	// Set after one forced collection, so a neighbour table that stays full ends in an error and
	// not in an endless loop.
	bool attempted = false;
	net *net = dev_net(rt->u.dst.dev);

	if (!rt_caching(net)) {
		// Not hashed: the entry goes to its one user and dies with its last reference.
		int err = rt_bind_neighbour(rt);
		if (err) {
			if (net_ratelimit())
				printk(KERN_WARNING "Neighbour table failure & not caching routes.\n");
			rt_drop(rt);
			return err;
		}
		// Queued for freeing while the caller's reference is still held; that reference keeps the
		// entry usable until its user lets go.
		rt_free(rt);
		rt_hand_out(rt, rp, skb);
		return 0;
	}

// The lock was dropped before coming back here, so the scan starts afresh: an equal entry may have
// been added and the old candidate may be gone.
restart:
	unsigned long now = jiffies;
	rtable *cand = nullptr;
	rtable **candp = nullptr;
	u32 min_score = ~0u;
	int chain_length = 0;

	rtable **rthp = &rt_hash_table[hash].chain;
	spin_lock_bh(rt_hash_lock_addr(hash));
	while (rtable *rth = *rthp) {
		if (rt_is_expired(rth)) {
			*rthp = rt_next(rth);
			rt_free(rth);
			continue;
		}
		if (compare_keys(&rth->fl, &rt->fl) && compare_netns(rth, rt)) {
			// Already there: move it to the head and use it instead.
			*rthp = rt_next(rth);
			rtable *head = rt_hash_table[hash].chain;  // empty when rth was alone
			rth->u.dst.next = head ? &head->u.dst : nullptr;
			// The next link must be visible before the new head, or a lock-free reader could
			// follow a stale link.
			__atomic_thread_fence(__ATOMIC_RELEASE);
			rt_hash_table[hash].chain = rth;
			dst_use(&rth->u.dst, now);
			spin_unlock_bh(rt_hash_lock_addr(hash));
			// The caller's new entry loses to the cached one, which has just gained a reference
			// for the caller.
			rt_drop(rt);
			rt_hand_out(rth, rp, skb);
			return 0;
		}
		// Referenced entries are never candidates. On equal scores the later one in the chain
		// wins, because of the <=.
		if (!rt_refcnt(rth)) {
			u32 score = rt_score(rth);
			if (score <= min_score) {
				cand = rth;
				// candp stays valid to the end of the scan: the lock is held, and later unlinks
				// change only links behind the candidate.
				candp = rthp;
				min_score = score;
			}
		}
		chain_length++;
		rthp = (rtable **)&rth->u.dst.next;
	}

	if (cand) {
		// One eviction per insertion, only once the chain is longer than the elasticity.
		if (chain_length > ip_rt_gc_elasticity) {
			*candp = rt_next(cand);
			rt_free(cand);
		}
	} else if (chain_length > rt_chain_length_max) {
		int num = ++net->ipv4.current_rt_cache_rebuild_count;
		if (!rt_caching(net))
			printk(KERN_WARNING "%s: %d rebuilds is over limit, route caching disabled\n",
			       rt->u.dst.dev->name, num);
		rt_emergency_hash_rebuild(net);
	}

	// Output routes and unicast forwarding need the next hop's link-layer entry.
	int err = rt_bind_neighbour(rt);
	if (err) {
		// The collector takes bucket locks itself, so this one has to be released first.
		spin_unlock_bh(rt_hash_lock_addr(hash));
		if (err != -ENOBUFS) {
			rt_drop(rt);
			return err;
		}
		// A full neighbour table: shrink the cache hard once, when this context may.
		if (!attempted && !in_softirq()) {
			int saved_elasticity = ip_rt_gc_elasticity;
			int saved_int = ip_rt_gc_min_interval;
			// An elasticity of 1 aims the collector at one entry per bucket, and a minimum
			// interval of 0 turns off its too-soon test. Both are global settings, put back right
			// after the call.
			ip_rt_gc_elasticity = 1;
			ip_rt_gc_min_interval = 0;
			rt_garbage_collect(&ipv4_dst_ops);
			ip_rt_gc_min_interval = saved_int;
			ip_rt_gc_elasticity = saved_elasticity;
			attempted = true;
			goto restart;
		}
		if (net_ratelimit())
			printk(KERN_WARNING "Neighbour table overflow.\n");
		rt_drop(rt);
		return -ENOBUFS;
	}

	// An empty chain has no entry to take a member of.
	rtable *head = rt_hash_table[hash].chain;
	rt->u.dst.next = head ? &head->u.dst : nullptr;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	rt_hash_table[hash].chain = rt;
	spin_unlock_bh(rt_hash_lock_addr(hash));
	rt_hand_out(rt, rp, skb);
	return 0;
}

int ip_route_input(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev)
{
	int iif = dev->ifindex;
	net *net = dev_net(dev);

	if (rt_caching(net)) {
		tos &= IPTOS_RT_MASK;
		// Has to match the hash used at insertion: same argument order, incoming interface and
		// current generation.
		unsigned int hash = rt_hash(daddr, saddr, iif, rt_genid(net));
		// Entries are freed through call_rcu_bh, so disabled bottom halves are what hold off the
		// freeing during the walk.
		local_bh_disable();
		rcu_read_lock();
		for (rtable *rth = rcu_dereference(rt_hash_table[hash].chain); rth;
		     rth = rt_next_rcu(rth)) {
			// Each XOR is 0 only for equal fields, so the OR is 0 when all match. The bare oif
			// term demands 0, as rt_alloc_input sets it, which keeps out routes tied to an output
			// device.
			if (((rth->fl.fl4_dst ^ daddr) | (rth->fl.fl4_src ^ saddr) | (u32)(rth->fl.iif ^ iif) |
			     (u32)rth->fl.oif | (u32)(rth->fl.fl4_tos ^ tos)) == 0 &&
			    rth->fl.mark == skb->mark && dev_net(rth->u.dst.dev) == net && !rt_is_expired(rth)) {
				// The reference must be taken before the read section ends; after that it alone
				// keeps the entry alive for the skb.
				dst_use(&rth->u.dst, jiffies);
				RT_CACHE_STAT_INC(in_hit);
				rcu_read_unlock();
				local_bh_enable();
				skb_dst_set(skb, &rth->u.dst);
				return 0;
			}
			RT_CACHE_STAT_INC(in_hlist_search);
		}
		rcu_read_unlock();
		local_bh_enable();
	}

	if (ipv4_is_multicast(daddr))
		return ip_route_input_mc_check(skb, daddr, saddr, tos, dev);
	return ip_route_input_slow(skb, daddr, saddr, tos, dev);
}

int __ip_route_output_key(net *net, rtable **rp, const flowi *flp)
{
	if (rt_caching(net)) {
		// Output routes hash the requested output interface where input routes hash the incoming
		// one.
		unsigned int hash = rt_hash(flp->fl4_dst, flp->fl4_src, flp->oif, rt_genid(net));
		local_bh_disable();
		rcu_read_lock();
		for (rtable *rth = rcu_dereference(rt_hash_table[hash].chain); rth;
		     rth = rt_next_rcu(rth)) {
			// An iif of 0 marks an output route. The TOS comparison includes RTO_ONLINK, so
			// on-link requests never share an entry with ordinary ones.
			if (rth->fl.fl4_dst == flp->fl4_dst && rth->fl.fl4_src == flp->fl4_src &&
			    rth->fl.iif == 0 && rth->fl.oif == flp->oif && rth->fl.mark == flp->mark &&
			    !((rth->fl.fl4_tos ^ flp->fl4_tos) & (IPTOS_RT_MASK | RTO_ONLINK)) &&
			    dev_net(rth->u.dst.dev) == net && !rt_is_expired(rth)) {
				dst_use(&rth->u.dst, jiffies);
				RT_CACHE_STAT_INC(out_hit);
				rcu_read_unlock();
				local_bh_enable();
				*rp = rth;
				return 0;
			}
			RT_CACHE_STAT_INC(out_hlist_search);
		}
		rcu_read_unlock();
		local_bh_enable();
	}
	return ip_route_output_slow(net, rp, flp);
}

int ip_rt_init(void)
{
	// The per-class accounting of the receive path.
	ip_rt_acct = (rt_acct *)__alloc_percpu(256 * sizeof(rt_acct), __alignof__(rt_acct));
	if (!ip_rt_acct)
		panic("IP: failed to allocate ip_rt_acct\n");

	ipv4_dst_ops.kmem_cachep =
		kmem_cache_create("ip_dst_cache", sizeof(rtable), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	// Both kinds of entry come from one slab cache. SLAB_PANIC makes its creation stop the boot on
	// failure, hence no null check.
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;

	// Without a boot value, the size follows memory at one bucket per 2^15 bytes, or per 2^17 on
	// smaller machines, with at most 512 * 1024 buckets.
	rt_hash_table = (rt_hash_bucket *)alloc_large_system_hash(
		"IP route cache", sizeof(rt_hash_bucket), rhash_entries,
		(totalram_pages >= 128 * 1024) ? 15 : 17, 0, &rt_hash_log, &rt_hash_mask,
		rhash_entries ? 0 : 512 * 1024);
	memset(rt_hash_table, 0, (rt_hash_mask + 1) * sizeof(rt_hash_bucket));

	rt_hash_locks = (spinlock_t *)kmalloc(RT_HASH_LOCK_SZ * sizeof(spinlock_t), GFP_KERNEL);
	if (!rt_hash_locks)
		panic("IP: failed to allocate rt_hash_locks\n");
	for (int i = 0; i < RT_HASH_LOCK_SZ; i++)
		spin_lock_init(&rt_hash_locks[i]);

	// Limits follow the table size: 65536 buckets give a collection threshold of 65536 entries and
	// a maximum of 1048576.
	ipv4_dst_ops.gc_thresh = rt_hash_mask + 1;
	ip_rt_max_size = (int)(rt_hash_mask + 1) * 16;
	rt_chain_length_max = ip_rt_gc_elasticity;

	devinet_init();
	ip_fib_init();

	// The table, locks and limits above must be ready, because the worker walks the chains.
	rt_worker_start();
	if (rt_secret_timer_net_init())
		printk(KERN_ERR "Unable to setup rt_secret_timer\n");
	if (rt_proc_net_init())
		printk(KERN_ERR "Unable to create route proc files\n");
	xfrm_init();
	xfrm4_init(ip_rt_max_size);
	rt_netlink_init();
	return rt_sysctl_init();
}

} // extern "C"

static int set_rhash_entries(char *str)
{
	if (!str)
		return 0;
	// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. A result of 0 leaves the
	// automatic sizing in place.
	rhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("rhash_entries=", set_rhash_entries);
