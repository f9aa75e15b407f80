// Per-socket policies: a socket's inbound and outbound slots, linked into directions 3 and 4 of
// its namespace, copied when the socket is cloned and removed when it is released.
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

#include "xfrm_internal.h"

namespace {

xfrm_policy *&sk_slot(sock *sk, int dir) { return reinterpret_cast<xfrm_policy *&>(sk->sk_policy[dir]); }

xfrm_policy *clone_policy(xfrm_policy *old, int dir)
{
	xfrm_policy *newp = xfrm_policy_alloc(xp_net(old), GFP_ATOMIC);
	if (!newp)
		return nullptr;
	newp->selector = old->selector;
	newp->lft = old->lft;
	newp->curlft = old->curlft;
	newp->action = old->action;
	newp->flags = old->flags;
	newp->xfrm_nr = old->xfrm_nr;
	newp->index = old->index;
	newp->type = old->type;
	memcpy(newp->xfrm_vec, old->xfrm_vec, newp->xfrm_nr * sizeof(xfrm_tmpl));
	write_lock_bh(&xfrm_policy_lock);
	__xfrm_policy_link(newp, XFRM_POLICY_MAX + dir);
	write_unlock_bh(&xfrm_policy_lock);
	xfrm_pol_put(newp);
	return newp;
}

}  // namespace

int xfrm_sk_policy_insert(sock *sk, int dir, xfrm_policy *pol)
{
	if (pol && pol->type != XFRM_POLICY_TYPE_MAIN)
		return -EINVAL;
	write_lock_bh(&xfrm_policy_lock);
	xfrm_policy *old = sk_slot(sk, dir);
	sk_slot(sk, dir) = pol;
	if (pol) {
		pol->curlft.add_time = get_seconds();
		pol->index = xfrm_gen_index(xp_net(pol), XFRM_POLICY_MAX + dir);
		__xfrm_policy_link(pol, XFRM_POLICY_MAX + dir);
	}
	if (old)
		__xfrm_policy_unlink(old, XFRM_POLICY_MAX + dir);
	write_unlock_bh(&xfrm_policy_lock);
	if (old)
		xfrm_policy_kill(old);
	return 0;
}

int __xfrm_sk_clone_policy(sock *sk)
{
	xfrm_policy *p0 = sk_slot(sk, 0), *p1 = sk_slot(sk, 1);
	sk_slot(sk, 0) = sk_slot(sk, 1) = nullptr;
	if (p0 && !(sk_slot(sk, 0) = clone_policy(p0, 0)))
		return -ENOMEM;
	if (p1 && !(sk_slot(sk, 1) = clone_policy(p1, 1)))
		return -ENOMEM;
	return 0;
}

void xfrm_sk_free_policy(sock *sk)
{
	for (int dir = 0; dir < 2; dir++) {
		xfrm_policy *pol = sk_slot(sk, dir);
		if (!pol)
			continue;
		xfrm_policy_delete(pol, XFRM_POLICY_MAX + dir);
		sk_slot(sk, dir) = nullptr;
	}
}
