// What the route cache's files share: the hash table and its locks, the per-CPU counters, the
// tunables, and the steps the lookups, the collector and the message handlers have in common.
#pragma once

#include <quorv/inetdevice.h>
#include <quorv/jhash.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/percpu.h>
#include <quorv/route.h>
#include <quorv/spinlock.h>

struct fib_result;

struct rt_hash_bucket {
	rtable *chain;
};

#define RT_GC_TIMEOUT (300 * HZ)

// Buckets share 4096 locks: bucket i takes lock i & 4095.
#define RT_HASH_LOCK_SZ 4096

extern rt_hash_bucket *rt_hash_table;
extern unsigned int rt_hash_mask;
extern unsigned int rt_hash_log;
extern spinlock_t *rt_hash_locks;
extern int rt_chain_length_max;
extern unsigned long rhash_entries;

inline spinlock_t *rt_hash_lock_addr(unsigned int slot) { return &rt_hash_locks[slot & (RT_HASH_LOCK_SZ - 1)]; }

// The per-CPU counters of /proc/net/stat/rt_cache, in the file's order.
struct rt_cache_stat {
	unsigned int in_hit;
	unsigned int in_slow_tot;
	unsigned int in_slow_mc;
	unsigned int in_no_route;
	unsigned int in_brd;
	unsigned int in_martian_dst;
	unsigned int in_martian_src;
	unsigned int out_hit;
	unsigned int out_slow_tot;
	unsigned int out_slow_mc;
	unsigned int gc_total;
	unsigned int gc_ignored;
	unsigned int gc_goal_miss;
	unsigned int gc_dst_overflow;
	unsigned int in_hlist_search;
	unsigned int out_hlist_search;
};
DECLARE_PER_CPU(rt_cache_stat, rt_cache_stat);
#define RT_CACHE_STAT_INC(field) (__get_cpu_var(rt_cache_stat).field++)

// Tunables of net.ipv4.route (jiffies where a time).
extern int ip_rt_max_size;
extern int ip_rt_gc_timeout;
extern int ip_rt_gc_interval;
extern int ip_rt_gc_min_interval;
extern int ip_rt_redirect_number;
extern int ip_rt_redirect_load;
extern int ip_rt_redirect_silence;
extern int ip_rt_error_cost;
extern int ip_rt_error_burst;
extern int ip_rt_gc_elasticity;
extern int ip_rt_mtu_expires;
extern int ip_rt_min_pmtu;
extern int ip_rt_min_advmss;
extern int ip_rt_secret_interval;
extern int ip_rt_src_check;

inline rtable *rt_next(const rtable *rt) { return (rtable *)rt->u.dst.next; }
inline rtable *rt_next_rcu(const rtable *rt) { return (rtable *)rcu_dereference(rt->u.dst.next); }
inline int rt_refcnt(const rtable *rt) { return __atomic_load_n(&rt->u.dst.__refcnt.counter, __ATOMIC_SEQ_CST); }

inline int rt_genid(const net *net) { return __atomic_load_n(&net->ipv4.rt_genid.counter, __ATOMIC_SEQ_CST); }
inline bool rt_is_expired(const rtable *rth) { return rth->rt_genid != rt_genid(dev_net(rth->u.dst.dev)); }
inline bool rt_caching(const net *net)
{
	return net->ipv4.current_rt_cache_rebuild_count <= net->ipv4.sysctl_rt_cache_rebuild_count;
}

inline unsigned int rt_hash(__be32 daddr, __be32 saddr, int idx, int genid)
{
	return jhash_3words((u32)daddr, (u32)saddr, (u32)idx, (u32)genid) & rt_hash_mask;
}

// Same key: destination, source, mark, interfaces, and TOS with scope as one 16-bit word.
inline bool compare_keys(const flowi *fl1, const flowi *fl2)
{
	u16 ts1, ts2;
	__builtin_memcpy(&ts1, &fl1->fl4_tos, 2);
	__builtin_memcpy(&ts2, &fl2->fl4_tos, 2);
	return ((fl1->fl4_dst ^ fl2->fl4_dst) | (fl1->fl4_src ^ fl2->fl4_src) | (fl1->mark ^ fl2->mark) |
		(u32)(ts1 ^ ts2) | (u32)(fl1->oif ^ fl2->oif) | (u32)(fl1->iif ^ fl2->iif)) == 0;
}
inline bool compare_netns(const rtable *rt1, const rtable *rt2)
{
	return dev_net(rt1->u.dst.dev) == dev_net(rt2->u.dst.dev);
}

inline bool rt_valuable(const rtable *rth)
{
	return (rth->rt_flags & (RTCF_REDIRECTED | RTCF_NOTIFY)) || rth->u.dst.expires;
}
// Broadcast and multicast input entries that are not last in their chain go first.
inline bool rt_fast_clean(const rtable *rth)
{
	return (rth->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) && rth->fl.iif && rt_next(rth);
}

// 224.0.0.0/24: groups that never leave the link.
inline bool rt_local_multicast(__be32 addr) { return (ntohl(addr) & 0xffffff00u) == 0xe0000000u; }

extern "C" {
// The slow paths behind the two lookups.
int ip_route_input_slow(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev);
int ip_route_input_mc_check(sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev);
int ip_route_output_slow(net *net, rtable **rp, const flowi *oldflp);
// Freeing after the readers of the chain are done; rt_drop also gives up the caller's reference.
void rt_free(rtable *rt);
void rt_drop(rtable *rt);
// Hands rt out through *rp or attaches it to skb, interning it first while the cache is in use.
int rt_intern_hash(unsigned int hash, rtable *rt, rtable **rp, sk_buff *skb);
void rt_del(unsigned int hash, rtable *rt);
// A new generation for net: every entry made before is stale.
void rt_cache_invalidate(net *net);
void rt_do_flush(int process_context);
void rt_set_nexthop(rtable *rt, fib_result *res, u32 itag);
void rt_secret_rebuild_oneshot(net *net);
void rt_emergency_hash_rebuild(net *net);
int rt_garbage_collect(dst_ops *ops);
void rt_check_expire(void);
void rt_worker_start(void);
void dst_set_expires(dst_entry *dst, int timeout);
int ip_rt_bug(sk_buff *skb);
int ip_error(sk_buff *skb);
int rt_sysctl_init(void);
int rt_proc_net_init(void);
void rt_netlink_init(void);
int rt_secret_timer_net_init(void);
}
