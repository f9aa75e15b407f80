// What the state database's files share: the namespace's bucket functions, the unlocked
// lookups and the timers.
#pragma once

#include <quorv/net_namespace.h>

#include "xfrm_internal.h"

// Turns chain nodes back into states and computes bucket numbers for the three state tables. Each
// table has its own node in xfrm_state, so a node must go through the function of the table it
// came from. The node must not be null; the walks test it first. The bucket functions differ in
// their keys but share the namespace's state_hmask.
inline xfrm_state *state_bydst_entry(hlist_node *n) { return container_of(n, xfrm_state, bydst); }
inline xfrm_state *state_bysrc_entry(hlist_node *n) { return container_of(n, xfrm_state, bysrc); }
inline xfrm_state *state_byspi_entry(hlist_node *n) { return container_of(n, xfrm_state, byspi); }

// The result holds only while state_hmask stays the same, so compute it and use it under one hold
// of xfrm_state_lock.
inline unsigned int xfrm_dst_hash(net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				  u32 reqid, unsigned short family)
{
	return __xfrm_state_dst_hash(daddr, saddr, reqid, family, net->xfrm.state_hmask);
}

inline unsigned int xfrm_src_hash(net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				  unsigned short family)
{
	return __xfrm_src_hash(daddr, saddr, family, net->xfrm.state_hmask);
}

inline unsigned int xfrm_spi_hash(net *net, const xfrm_address_t *daddr, __be32 spi, u8 proto,
				  unsigned short family)
{
	return __xfrm_spi_hash(daddr, spi, proto, family, net->xfrm.state_hmask);
}

// A protocol filter of a flush or walk: 0 takes every state.
inline bool xfrm_state_proto_match(u8 proto, u8 filter)
{
	// The zero test comes first, so xfrm_id_proto_match only sees a real filter.
	return !filter || xfrm_id_proto_match(proto, filter);
}

extern "C" {
// Called with xfrm_state_lock held; results are held.
xfrm_state *__xfrm_state_lookup(net *net, xfrm_address_t *daddr, __be32 spi, u8 proto,
				unsigned short family);
xfrm_state *__xfrm_state_lookup_byaddr(net *net, xfrm_address_t *daddr, xfrm_address_t *saddr,
				       u8 proto, unsigned short family);
xfrm_state *__xfrm_find_acq_byseq(net *net, u32 seq);
xfrm_state *__find_acq_core(net *net, unsigned short family, u8 mode, u32 reqid, u8 proto,
			    xfrm_address_t *daddr, xfrm_address_t *saddr, int create);
void xfrm_hash_grow_check(net *net, int have_hash_collision);
void xfrm_timer_handler(unsigned long data);
void xfrm_replay_timer_handler(unsigned long data);
}
