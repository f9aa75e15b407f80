// The output lookup: a flow's policy (socket, sub-policy, main policy), its templates resolved
// into states and a bundle built over the ordinary route, or the route left as it was.
#include <quorv/err.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/timekeeping.h>
#include <quorv/wait.h>

#include "xfrm_bundle.h"
#include "xfrm_internal.h"
#include "xfrm_lookup.h"

namespace {

bool policy_matches(xfrm_policy *pol, flowi *fl, u8 type, u16 family)
{
	return pol->family == family && pol->type == type && xfrm_selector_match(&pol->selector, fl, family);
}

int xfrm_get_saddr(net *net, xfrm_address_t *local, xfrm_address_t *remote, unsigned short family)
{
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return -EINVAL;
	int err = afinfo->get_saddr(net, local, remote);
	xfrm_policy_put_afinfo(afinfo);
	return err;
}

// The states one policy's templates ask for, in order; the count or an error.
int xfrm_tmpl_resolve_one(xfrm_policy *policy, flowi *fl, xfrm_state **xfrm, unsigned short family)
{
	net *net = xp_net(policy);
	xfrm_address_t *daddr = xfrm_flowi_daddr(fl, family);
	xfrm_address_t *saddr = xfrm_flowi_saddr(fl, family);
	xfrm_address_t tmp;
	int nx = 0, error = 0;
	for (int i = 0; i < policy->xfrm_nr; i++) {
		xfrm_tmpl *tmpl = &policy->xfrm_vec[i];
		xfrm_address_t *remote = daddr, *local = saddr;
		unsigned short tfamily = family;
		if (tmpl->mode == XFRM_MODE_TUNNEL || tmpl->mode == XFRM_MODE_BEET) {
			remote = &tmpl->id.daddr;
			local = &tmpl->saddr;
			tfamily = tmpl->encap_family;
			if (xfrm_addr_any(local, tfamily)) {
				error = xfrm_get_saddr(net, &tmp, remote, tfamily);
				if (error)
					goto fail;
				local = &tmp;
			}
		}
		{
			xfrm_state *x = xfrm_state_find(remote, local, fl, tmpl, policy, &error, tfamily);
			if (x && x->km.state == XFRM_STATE_VALID) {
				xfrm[nx++] = x;
				daddr = remote;
				saddr = local;
				continue;
			}
			if (x) {
				error = x->km.state == XFRM_STATE_ERROR ? -EINVAL : -EAGAIN;
				xfrm_state_put(x);
			} else if (error == -ESRCH) {
				error = -EAGAIN;
			}
		}
		if (!tmpl->optional)
			goto fail;
	}
	return nx;
fail:
	for (nx--; nx >= 0; nx--)
		xfrm_state_put(xfrm[nx]);
	return error;
}

}  // namespace

xfrm_policy *xfrm_policy_lookup_bytype(net *net, u8 type, flowi *fl, u16 family, u8 dir)
{
	xfrm_address_t *daddr = xfrm_flowi_daddr(fl, family);
	xfrm_address_t *saddr = xfrm_flowi_saddr(fl, family);
	if (!daddr || !saddr)
		return nullptr;
	xfrm_policy *ret = nullptr;
	u32 priority = ~0u;
	read_lock_bh(&xfrm_policy_lock);
	hlist_head *chain = policy_hash_direct(net, daddr, saddr, family, dir);
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *pol = container_of(n, xfrm_policy, bydst);
		if (policy_matches(pol, fl, type, family)) {
			ret = pol;
			priority = pol->priority;
			break;
		}
	}
	for (hlist_node *n = net->xfrm.policy_inexact[dir].first; n; n = n->next) {
		xfrm_policy *pol = container_of(n, xfrm_policy, bydst);
		if (policy_matches(pol, fl, type, family) && pol->priority < priority) {
			ret = pol;
			break;
		}
	}
	xfrm_pol_hold(ret);
	read_unlock_bh(&xfrm_policy_lock);
	return ret;
}

int xfrm_policy_lookup(net *net, flowi *fl, u16 family, u8 dir, void **objp, atomic_t **obj_refp)
{
	xfrm_policy *pol = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_SUB, fl, family, dir);
	if (!pol)
		pol = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, fl, family, dir);
	*objp = pol;
	*obj_refp = pol ? &pol->refcnt : nullptr;
	return 0;
}

xfrm_policy *xfrm_sk_policy_lookup(sock *sk, int dir, flowi *fl)
{
	read_lock_bh(&xfrm_policy_lock);
	auto *pol = static_cast<xfrm_policy *>(sk->sk_policy[dir]);
	if (pol && xfrm_selector_match(&pol->selector, fl, sk->sk_family))
		xfrm_pol_hold(pol);
	else
		pol = nullptr;
	read_unlock_bh(&xfrm_policy_lock);
	return pol;
}

void xfrm_pols_put(xfrm_policy **pols, int npols)
{
	while (--npols >= 0)
		xfrm_pol_put(pols[npols]);
}

int xfrm_tmpl_resolve(xfrm_policy **pols, int npols, flowi *fl, xfrm_state **xfrm, unsigned short family)
{
	xfrm_state *tp[XFRM_MAX_DEPTH];
	xfrm_state **tpp = npols > 1 ? tp : xfrm;
	int cnx = 0, error = 0;
	for (int i = 0; i < npols; i++) {
		if (cnx + pols[i]->xfrm_nr >= XFRM_MAX_DEPTH) {
			error = -ENOBUFS;
			goto fail;
		}
		int ret = xfrm_tmpl_resolve_one(pols[i], fl, &tpp[cnx], family);
		if (ret < 0) {
			error = ret;
			goto fail;
		}
		cnx += ret;
	}
	if (npols > 1)
		xfrm_state_sort(xfrm, tpp, cnx, family);
	return cnx;
fail:
	for (cnx--; cnx >= 0; cnx--)
		xfrm_state_put(tpp[cnx]);
	return error;
}

namespace {

// Waits for the key managers to add states; false when a signal came first.
bool wait_for_states(net *net)
{
	DECLARE_WAITQUEUE(wait, current);
	__set_current_state(TASK_INTERRUPTIBLE);
	add_wait_queue(&net->xfrm.km_waitq, &wait);
	schedule();
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&net->xfrm.km_waitq, &wait);
	return !signal_pending(current);
}

// Attaches the bundle to its first policy unless that died or the bundle went stale.
int publish_bundle(xfrm_policy **pols, int npols, dst_entry *dst, flowi *fl, unsigned short family)
{
	int dead = 0;
	for (int pi = 0; pi < npols; pi++) {
		read_lock_bh(&pols[pi]->lock);
		dead |= pols[pi]->walk.dead;
		read_unlock_bh(&pols[pi]->lock);
	}
	auto *xdst = reinterpret_cast<xfrm_dst *>(dst);
	write_lock_bh(&pols[0]->lock);
	if (dead || !xfrm_bundle_ok(pols[0], xdst, fl, family, 0)) {
		write_unlock_bh(&pols[0]->lock);
		dst_free(dst);
		return -EHOSTUNREACH;
	}
	if (npols > 1) {
		xdst->partner = static_cast<xfrm_selector *>(kmemdup(&pols[1]->selector, sizeof(xfrm_selector), GFP_ATOMIC));
		if (!xdst->partner)
			goto nomem;
	} else {
		xdst->origin = static_cast<flowi *>(kmemdup(fl, sizeof(*fl), GFP_ATOMIC));
		if (!xdst->origin)
			goto nomem;
	}
	dst->next = pols[0]->bundles;
	pols[0]->bundles = dst;
	dst_hold(dst);
	write_unlock_bh(&pols[0]->lock);
	return 0;
nomem:
	write_unlock_bh(&pols[0]->lock);
	dst_free(dst);
	return -ENOMEM;
}

}  // namespace

int __xfrm_lookup(net *net, dst_entry **dst_p, flowi *fl, sock *sk, int flags)
{
	xfrm_policy *policy;
	xfrm_policy *pols[XFRM_POLICY_TYPE_SUB + 1];
	int npols, xfrm_nr, err = 0;
	xfrm_state *xfrm[XFRM_MAX_DEPTH];
	dst_entry *dst_orig = *dst_p, *dst;
	u16 family = dst_orig->ops->family;
	u8 dir = XFRM_POLICY_OUT;
	u32 genid;
restart:
	genid = __atomic_load_n(&flow_cache_genid.counter, __ATOMIC_SEQ_CST);
	policy = nullptr;
	pols[0] = nullptr;
	npols = 0;
	xfrm_nr = 0;
	if (sk && sk->sk_policy[XFRM_POLICY_OUT]) {
		policy = xfrm_sk_policy_lookup(sk, XFRM_POLICY_OUT, fl);
		err = PTR_ERR(policy);
		if (IS_ERR(policy))
			goto dropdst;
	}
	if (!policy) {
		if ((dst_orig->flags & DST_NOXFRM) || !net->xfrm.policy_count[XFRM_POLICY_OUT])
			goto nopol;
		policy = static_cast<xfrm_policy *>(flow_cache_lookup(net, fl, family, dir, xfrm_policy_lookup));
		err = PTR_ERR(policy);
		if (IS_ERR(policy))
			goto dropdst;
	}
	if (!policy)
		goto nopol;
	pols[0] = policy;
	npols++;
	xfrm_nr += pols[0]->xfrm_nr;
	err = -ENOENT;
	if ((flags & XFRM_LOOKUP_ICMP) && !(policy->flags & XFRM_POLICY_ICMP))
		goto error;
	policy->curlft.use_time = get_seconds();
	switch (policy->action) {
	case XFRM_POLICY_ALLOW:
		break;
	default:
		err = -EPERM;
		goto error;
	}
	{
		xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
		err = -EINVAL;
		if (!afinfo)
			goto error;
		dst = afinfo->find_bundle(fl, policy);
		xfrm_policy_put_afinfo(afinfo);
	}
	if (IS_ERR(dst)) {
		err = PTR_ERR(dst);
		goto error;
	}
	if (dst)
		goto found;
	if (pols[0]->type != XFRM_POLICY_TYPE_MAIN) {
		pols[1] = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, fl, family, XFRM_POLICY_OUT);
		if (pols[1]) {
			if (pols[1]->action == XFRM_POLICY_BLOCK) {
				err = -EPERM;
				npols++;
				goto error;
			}
			npols++;
			xfrm_nr += pols[1]->xfrm_nr;
		}
	}
	if (xfrm_nr == 0) {
		xfrm_pols_put(pols, npols);
		return 0;
	}
	for (;;) {
		int nx = xfrm_tmpl_resolve(pols, npols, fl, xfrm, family);
		if (nx == -EAGAIN && net->xfrm.sysctl_larval_drop) {
			xfrm_pols_put(pols, npols);
			return -EREMOTE;
		}
		if (nx == -EAGAIN && (flags & XFRM_LOOKUP_WAIT)) {
			if (!wait_for_states(net)) {
				err = -ERESTART;
				goto error;
			}
			nx = xfrm_tmpl_resolve(pols, npols, fl, xfrm, family);
			if (nx == -EAGAIN && signal_pending(current)) {
				err = -ERESTART;
				goto error;
			}
			if (nx == -EAGAIN || genid != __atomic_load_n(&flow_cache_genid.counter, __ATOMIC_SEQ_CST)) {
				xfrm_pols_put(pols, npols);
				goto restart;
			}
			err = nx;
		}
		if (nx < 0) {
			err = nx;
			goto error;
		}
		if (nx == 0) {
			xfrm_pols_put(pols, npols);
			return 0;
		}
		dst = xfrm_bundle_create(policy, xfrm, nx, fl, dst_orig);
		err = PTR_ERR(dst);
		if (IS_ERR(dst))
			goto error;
		err = publish_bundle(pols, npols, dst, fl, family);
		if (err)
			goto error;
		break;
	}
found:
	*dst_p = dst;
	dst_release(dst_orig);
	xfrm_pols_put(pols, npols);
	return 0;
error:
	xfrm_pols_put(pols, npols);
dropdst:
	dst_release(dst_orig);
	*dst_p = nullptr;
	return err;
nopol:
	err = -ENOENT;
	if (flags & XFRM_LOOKUP_ICMP)
		goto dropdst;
	return 0;
}

int xfrm_lookup(net *net, dst_entry **dst_p, flowi *fl, sock *sk, int flags)
{
	int err = __xfrm_lookup(net, dst_p, fl, sk, flags);
	if (err == -EREMOTE) {
		dst_release(*dst_p);
		*dst_p = nullptr;
		err = -EAGAIN;
	}
	return err;
}
