// Sending through IPsec: the packet walks its bundle, one state per entry (room, mode, sequence
// number, lifetime, transformation), until a tunnel leaves through the ordinary route.
#include <quorv/err.h>
#include <quorv/ip_steps.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/netlink.h>
#include <quorv/xfrm_dst.h>

#include "xfrm_internal.h"

namespace {

// xfrm_output splits GSO packets, completes a pending checksum and hands each packet to
// xfrm_output_resume, which alternates passes of xfrm_output_one with the local output and
// post-routing steps. An err of 1 starts a pass at the current state; 0 or less re-enters behind
// that state's transformation, with its result. The skb's dst marks how far the packet has come in
// its bundle. A failure inside a pass frees the packet.
int xfrm_state_check_space(xfrm_state *x, sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	int nhead = dst->header_len + LL_RESERVED_SPACE(dst->dev) - skb_headroom(skb);
	int ntail = dst->dev->needed_tailroom - (skb_is_nonlinear(skb) ? 0 : (int)skb_tailroom(skb));
	// Positive values are missing room: 80 bytes needed with 64 free gives nhead 16. A surplus at
	// one end is set to 0, so that growing the other end does not shrink it.
	if (nhead <= 0) {
		if (ntail <= 0)
			return 0;
		nhead = 0;
	} else if (ntail < 0) {
		ntail = 0;
	}
	return pskb_expand_head(skb, nhead, ntail, GFP_ATOMIC);
}

bool replay_events_on(xfrm_state *x)
{
	sock *nlsk = xs_net(x)->xfrm.nlsk;
	return nlsk && netlink_has_listeners(nlsk, XFRMNLGRP_AEVENTS);
}

// One pass: applies states until the bundle reaches a tunnel mode or its end.
int xfrm_output_one(sk_buff *skb, int err)
{
	dst_entry *dst = skb_dst(skb);
	auto *x = dst->xfrm;
	if (err <= 0)
		goto resume;
	do {
		err = xfrm_state_check_space(x, skb);
		if (err)
			goto error_nolock;
		err = x->outer_mode->output(x, skb);
		if (err)
			goto error_nolock;
		spin_lock_bh(&x->lock);
		err = xfrm_state_check_expire(x);
		if (err)
			goto error;
		if (x->type->flags & XFRM_TYPE_REPLAY_PROT) {
			XFRM_SKB_CB(skb)->seq.output.low = ++x->replay.oseq;
			XFRM_SKB_CB(skb)->seq.output.hi = 0;
			// After 0xffffffff the increment wraps to 0. Stepping back keeps the counter at its
			// maximum, so later packets fail here too instead of reusing numbers.
			if (x->replay.oseq == 0) {
				x->replay.oseq--;
				xfrm_audit_state_replay_overflow(x, skb);
				err = -EOVERFLOW;
				goto error;
			}
			if (replay_events_on(x))
				xfrm_replay_notify(x, XFRM_AE_CR);
		}
		x->curlft.bytes += skb->len;
		x->curlft.packets++;
		spin_unlock_bh(&x->lock);

		err = x->type->output(x, skb);
		// The operation now owns the packet, which must be neither touched nor freed here.
		if (err == -EINPROGRESS)
			goto out_exit;
	resume:
		if (err) {
			goto error_nolock;
		}
		{
			// The child is held before the drop, which may release the parent that keeps it alive.
			dst_entry *child = dst_clone(dst->child);
			skb_dst_drop(skb);
			dst = child;
			if (!dst) {
				err = -EHOSTUNREACH;
				goto error_nolock;
			}
			skb_dst_set(skb, dst);
		}
		// A following tunnel state ends the pass unapplied; it is applied in the next pass, after
		// local_out and the hook.
		x = dst->xfrm;
	} while (x && !(x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL));
	err = 0;
out_exit:
	return err;
error:
	spin_unlock_bh(&x->lock);
error_nolock:
	kfree_skb(skb);
	goto out_exit;
}

int xfrm_output2(sk_buff *skb) { return xfrm_output_resume(skb, 1); }

int xfrm_output_gso(sk_buff *skb)
{
	sk_buff *segs = skb_gso_segment(skb, 0);
	kfree_skb(skb);
	if (IS_ERR(segs))
		return PTR_ERR(segs);
	do {
		sk_buff *nskb = segs->next;
		segs->next = nullptr;
		int err = xfrm_output2(segs);
		if (err) {
			// The failed segment is already disposed of; those not yet sent are freed here.
			while ((segs = nskb)) {
				nskb = segs->next;
				segs->next = nullptr;
				kfree_skb(segs);
			}
			return err;
		}
		segs = nskb;
	} while (segs);
	return 0;
}

}  // namespace

int xfrm_output_resume(sk_buff *skb, int err)
{
	while ((err = xfrm_output_one(skb, err)) == 0) {
		ip_nf_reset(skb);
		err = skb_dst(skb)->ops->local_out(skb);
		// Only 1 leaves the packet with this loop; otherwise it has been sent, queued or dropped.
		if (err != 1)
			goto out;
		if (!skb_dst(skb)->xfrm)
			return dst_output(skb);
		err = nf_hook_thresh(skb_dst(skb)->ops->family, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev,
				     xfrm_output2, NF_IP_PRI_FIRST);
		if (err != 1)
			goto out;
	}
	if (err == -EINPROGRESS)
		err = 0;
out:
	return err;
}

int xfrm_output(sk_buff *skb)
{
	if (skb_is_gso(skb))
		return xfrm_output_gso(skb);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		int err = skb_checksum_help(skb);
		if (err) {
			kfree_skb(skb);
			return err;
		}
	}
	return xfrm_output2(skb);
}

int xfrm_inner_extract_output(xfrm_state *x, sk_buff *skb)
{
	xfrm_mode *inner = x->inner_mode;
	// A selector without a family leaves the choice to the packet: the state's own family takes
	// inner_mode, another one inner_mode_iaf.
	if (x->sel.family == 0) {
		unsigned short family = skb_dst(skb)->ops->family;
		bool own = (family == 2 && x->props.family == 2) || (family == 10 && x->props.family == 10);
		inner = own ? x->inner_mode : x->inner_mode_iaf;
	}
	if (!inner)
		return -EAFNOSUPPORT;
	return inner->afinfo->extract_output(x, skb);
}
