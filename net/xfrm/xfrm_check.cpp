// The inbound check: the states applied to a received packet (its security path) against the
// templates of the policy for its flow; and the forwarding check through the output lookup.
#include <quorv/err.h>
#include <quorv/netfilter.h>
#include <quorv/timekeeping.h>
#include <quorv/xfrm_dst.h>

#include "xfrm_internal.h"
#include "xfrm_lookup.h"

namespace {

bool xfrm_state_ok(const xfrm_tmpl *tmpl, const xfrm_state *x, unsigned short family)
{
	if (xfrm_state_kern(x))
		return tmpl->optional && (xfrm_addr_any(&tmpl->saddr, tmpl->encap_family) ||
					  xfrm_addr_equal(&tmpl->saddr, &x->props.saddr, tmpl->encap_family));
	return x->id.proto == tmpl->id.proto && (x->id.spi == tmpl->id.spi || !tmpl->id.spi) &&
	       (x->props.reqid == tmpl->reqid || !tmpl->reqid) && x->props.mode == tmpl->mode &&
	       (tmpl->allalgs || (tmpl->aalgos & (1u << x->props.aalgo)) ||
		!(x->id.proto == 50 || x->id.proto == 51 || x->id.proto == 108)) &&
	       (x->props.mode == XFRM_MODE_TRANSPORT || xfrm_addr_any(&tmpl->saddr, family) ||
		xfrm_addr_equal(&tmpl->saddr, &x->props.saddr, family));
}

// The position after the entry that satisfies the template; -1 when a mandatory template is
// not satisfied, -2 - position when it failed at a tunnel-mode entry (remembered for reject).
int xfrm_policy_ok(const xfrm_tmpl *tmpl, const sec_path *sp, int start, unsigned short family)
{
	int idx = start;
	if (tmpl->optional) {
		if (tmpl->mode == XFRM_MODE_TRANSPORT)
			return start;
	} else {
		start = -1;
	}
	for (; idx < sp->len; idx++) {
		if (xfrm_state_ok(tmpl, sp->xvec[idx], family))
			return ++idx;
		if (sp->xvec[idx]->props.mode != XFRM_MODE_TRANSPORT) {
			if (start == -1)
				start = -2 - idx;
			break;
		}
	}
	return start;
}

// The first non-transport entry at or after k, or -1.
int secpath_has_nontransport(const sec_path *sp, int k, int *idxp)
{
	for (; k < sp->len; k++) {
		if (sp->xvec[k]->props.mode != XFRM_MODE_TRANSPORT) {
			*idxp = k;
			return 1;
		}
	}
	return 0;
}

void xfrm_secpath_reject(int idx, sk_buff *skb, flowi *fl)
{
	if (!skb->sp || idx < 0 || idx >= skb->sp->len)
		return;
	xfrm_state *x = skb->sp->xvec[idx];
	if (!x->type->reject)
		return;
	x->type->reject(x, skb, fl);
}

}  // namespace

int __xfrm_decode_session(sk_buff *skb, flowi *fl, unsigned int family, int reverse)
{
	xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	afinfo->decode_session(skb, fl, reverse);
	xfrm_policy_put_afinfo(afinfo);
	return 0;
}

int __xfrm_policy_check(sock *sk, int dir, sk_buff *skb, unsigned short family)
{
	net *net = dev_net(skb->dev);
	xfrm_policy *pol = nullptr;
	xfrm_policy *pols[XFRM_POLICY_TYPE_SUB + 1];
	int npols = 0, xfrm_nr, pi;
	int reverse = dir & ~3;
	int xerr_idx = -1;
	flowi fl{};
	dir &= 3;
	if (__xfrm_decode_session(skb, &fl, family, reverse) < 0)
		return 0;
	if (family == AF_INET) {
		void (*decode)(sk_buff *, flowi *) = ip_nat_decode_session;
		if (decode)
			decode(skb, &fl);
	}
	// Every applied state must admit the flow.
	if (skb->sp) {
		for (int i = skb->sp->len - 1; i >= 0; i--) {
			xfrm_state *x = skb->sp->xvec[i];
			if (!xfrm_selector_match(&x->sel, &fl, family))
				return 0;
		}
	}
	if (sk && sk->sk_policy[dir]) {
		pol = xfrm_sk_policy_lookup(sk, dir, &fl);
		if (IS_ERR(pol))
			return 0;
	}
	if (!pol) {
		pol = static_cast<xfrm_policy *>(flow_cache_lookup(net, &fl, family, dir, xfrm_policy_lookup));
		if (IS_ERR(pol))
			return 0;
	}
	if (!pol) {
		int idx;
		if (skb->sp && secpath_has_nontransport(skb->sp, 0, &idx)) {
			xfrm_secpath_reject(idx, skb, &fl);
			return 0;
		}
		return 1;
	}
	pol->curlft.use_time = get_seconds();
	pols[0] = pol;
	npols++;
	if (pols[0]->type != XFRM_POLICY_TYPE_MAIN) {
		pols[1] = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, &fl, family, XFRM_POLICY_IN);
		if (pols[1]) {
			pols[1]->curlft.use_time = get_seconds();
			npols++;
		}
	}
	if (pol->action == XFRM_POLICY_ALLOW) {
		sec_path nosp{};
		sec_path *sp = skb->sp ? skb->sp : &nosp;
		xfrm_tmpl *tp[XFRM_MAX_DEPTH], *stp[XFRM_MAX_DEPTH];
		xfrm_tmpl **tpp = tp;
		int ti = 0, i, k;
		for (pi = 0; pi < npols; pi++) {
			if (pols[pi] != pol && pols[pi]->action != XFRM_POLICY_ALLOW)
				goto reject;
			if (ti + pols[pi]->xfrm_nr >= XFRM_MAX_DEPTH)
				goto reject_error;
			for (i = 0; i < pols[pi]->xfrm_nr; i++)
				tpp[ti++] = &pols[pi]->xfrm_vec[i];
		}
		xfrm_nr = ti;
		if (npols > 1) {
			xfrm_tmpl_sort(stp, tpp, xfrm_nr, family);
			tpp = stp;
		}
		// Templates from the last to the first; the path may hold optional transport states
		// the policy does not name.
		for (i = xfrm_nr - 1, k = 0; i >= 0; i--) {
			k = xfrm_policy_ok(tpp[i], sp, k, family);
			if (k < 0) {
				if (k < -1)
					xerr_idx = -(2 + k);
				goto reject;
			}
		}
		if (secpath_has_nontransport(sp, k, &xerr_idx))
			goto reject;
		xfrm_pols_put(pols, npols);
		return 1;
	}
reject:
	xfrm_secpath_reject(xerr_idx, skb, &fl);
reject_error:
	xfrm_pols_put(pols, npols);
	return 0;
}

int __xfrm_route_forward(sk_buff *skb, unsigned short family)
{
	net *net = dev_net(skb->dev);
	flowi fl{};
	if (__xfrm_decode_session(skb, &fl, family, 0) < 0)
		return 0;
	dst_entry *dst = skb_dst(skb);
	int res = xfrm_lookup(net, &dst, &fl, nullptr, 0) == 0;
	skb_dst_set(skb, dst);
	return res;
}
