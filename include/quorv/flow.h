// The flow key of every route lookup: interfaces, mark, the addresses and the upper protocol.
#pragma once

#include <quorv/types.h>

struct ve_struct;

#define FLOWI_FLAG_ANYSRC 0x01

extern "C" {
struct flowi {
	int oif;
	int iif;
	u32 mark;
	union {
		struct {
			__be32 daddr;
			__be32 saddr;
			u8 tos;
			u8 scope;
		} ip4_u;
		struct {
			u8 daddr[16];
			u8 saddr[16];
			__be32 flowlabel;
		} ip6_u;
		struct {
			u16 daddr;
			u16 saddr;
			u8 scope;
		} dn_u;
	} nl_u;
	u8 proto;
	u8 flags;
	union {
		struct {
			__be16 sport;
			__be16 dport;
		} ports;
		struct {
			u8 type;
			u8 code;
		} icmpt;
		__be32 spi;
	} uli_u;
	ve_struct *owner_env;
	u32 secid;
};
}

#define fl4_dst nl_u.ip4_u.daddr
#define fl4_src nl_u.ip4_u.saddr
#define fl4_tos nl_u.ip4_u.tos
#define fl4_scope nl_u.ip4_u.scope

struct net;

// The per-CPU cache of per-flow answers (the policy lookups'): a hit returns the cached object
// with a reference, a miss asks the resolver. Raising flow_cache_genid makes every cached answer
// stale at once.
#define FLOW_DIR_IN 0
#define FLOW_DIR_OUT 1
#define FLOW_DIR_FWD 2

typedef int (*flow_resolve_t)(net *net, flowi *key, u16 family, u8 dir, void **objp,
			      atomic_t **obj_refp);

extern "C" {
extern atomic_t flow_cache_genid;
// Re-seeds every CPU's hash every ten minutes.
extern struct timer_list flow_hash_rnd_timer;
void *flow_cache_lookup(net *net, flowi *key, u16 family, u8 dir, flow_resolve_t resolver);
void flow_cache_flush(void);
int flow_cache_init(void);
}
