// Multicast routing's shared state and the steps its files call in one another.
#pragma once

#include <quorv/jiffies.h>
#include <quorv/mroute.h>
#include <quorv/net_namespace.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>

struct kmem_cache;
struct net_device;

// Wrong-vif upcalls of one entry are this far apart at least.
constexpr unsigned long MFC_ASSERT_THRESH = 3 * HZ;

extern "C" {
// Over every namespace's vif table, cache chains and daemon socket.
extern rwlock_t mrt_lock;
// Entries waiting for the daemon, of every namespace, and their shared timer.
extern spinlock_t mfc_unres_lock;
extern mfc_cache *mfc_unres_queue;
extern timer_list ipmr_expire_timer;
extern kmem_cache *mrt_cachep;

int vif_add(net *net, const vifctl *vifc, bool mrtsock);
int vif_delete(net *net, int vifi, int notify);
// The slot whose device is dev, highest first; -1 when none.
int ipmr_find_vif(net *net, const net_device *dev);
net_device *ipmr_reg_vif(net *net);

mfc_cache *ipmr_cache_find(net *net, __be32 origin, __be32 mcastgrp);
int ipmr_mfc_add(net *net, const mfcctl *mfc, bool mrtsock);
int ipmr_mfc_delete(net *net, const mfcctl *mfc);
int ipmr_cache_unresolved(net *net, int vifi, sk_buff *skb);
int ipmr_cache_report(net *net, sk_buff *pkt, int vifi, int type);
void ipmr_destroy_unres(mfc_cache *c);
void ipmr_expire_process(unsigned long);
// Drops the daemon's vifs and entries and the namespace's waiting entries.
void mroute_clean_tables(net *net);

int ip_mr_forward(sk_buff *skb, mfc_cache *cache, int local);
int ipmr_fill_mroute(net *net, sk_buff *skb, mfc_cache *c, rtmsg *rtm);

int ipmr_proc_init(net *net);
void ipmr_proc_exit(net *net);
}

// The namespace's count of waiting entries.
inline int unres_count(const net *net) { return __atomic_load_n(&net->ipv4.cache_resolve_queue_len.counter, __ATOMIC_SEQ_CST); }
inline void unres_count_add(net *net, int delta)
{
	__atomic_add_fetch(&net->ipv4.cache_resolve_queue_len.counter, delta, __ATOMIC_SEQ_CST);
}
inline bool vif_exists(const net *net, int vifi) { return net->ipv4.vif_table[vifi].dev != nullptr; }
