// What the pieces of IPv6 multicast routing share: the locks, the unresolved queue, the
// lookups and the register interface.
#pragma once

#include <quorv/mroute6.h>
#include <quorv/spinlock.h>

struct seq_file;

extern "C" {
// Over every namespace's MIF table and cache: read by forwarding, written by configuration.
extern rwlock_t mrt6_lock;
// The unresolved entries of all namespaces, each tagged with its own.
extern mfc6_cache *mfc6_unres_queue;
extern spinlock_t mfc6_unres_lock;

// The chain of an origin and group.
u32 mfc6_hash(const in6_addr *mcastgrp, const in6_addr *origin);
// The resolved entry of an origin and group, under mrt6_lock.
mfc6_cache *ip6mr_cache_find(net *net, const in6_addr *origin, const in6_addr *mcastgrp);
bool mif_exists(net *net, int mifi);
// An upcall to the daemon about the packet: 0 or a negative error.
int ip6mr_cache_report(net *net, sk_buff *pkt, int mifi, int assert);

// The register interface of a namespace, named "pim6reg": none on failure.
net_device *ip6mr_reg_vif(net *net);
int pim6_protocol_init(void);
void pim6_protocol_exit(void);
int ip6mr_proc_init(net *net);
void ip6mr_proc_exit(net *net);
}
