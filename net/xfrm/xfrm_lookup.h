// The policy lookups the output and input paths share.
#pragma once

#include <quorv/xfrm.h>

extern "C" {
// The best policy of one type for a flow, held, or none.
xfrm_policy *xfrm_policy_lookup_bytype(net *net, u8 type, flowi *fl, u16 family, u8 dir);
// The flow cache's resolver: sub-policies first, then main policies.
int xfrm_policy_lookup(net *net, flowi *fl, u16 family, u8 dir, void **objp, atomic_t **obj_refp);
xfrm_policy *xfrm_sk_policy_lookup(sock *sk, int dir, flowi *fl);
void xfrm_pols_put(xfrm_policy **pols, int npols);
int xfrm_tmpl_resolve(xfrm_policy **pols, int npols, flowi *fl, xfrm_state **xfrm, unsigned short family);
}
