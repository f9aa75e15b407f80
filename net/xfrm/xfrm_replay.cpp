// The input replay window of a state (at most 32 packets wide whatever is configured) and
// the replay notifications to key managers.
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/netlink.h>
#include <quorv/timer.h>

#include "xfrm_state_internal.h"

namespace {

constexpr u32 replay_bits = 32;

u32 window(const xfrm_state *x) { return x->props.replay_window < replay_bits ? x->props.replay_window : replay_bits; }

bool replay_events_on(xfrm_state *x)
{
	sock *nlsk = xs_net(x)->xfrm.nlsk;
	return nlsk && netlink_has_listeners(nlsk, XFRMNLGRP_AEVENTS);
}

}  // namespace

int xfrm_replay_check(xfrm_state *x, sk_buff *skb, __be32 net_seq)
{
	u32 seq = ntohl(net_seq);
	if (seq == 0)
		goto err;
	if (seq > x->replay.seq)
		return 0;
	{
		u32 diff = x->replay.seq - seq;
		if (diff >= window(x)) {
			x->stats.replay_window++;
			goto err;
		}
		if (x->replay.bitmap & (1u << diff)) {
			x->stats.replay++;
			goto err;
		}
	}
	return 0;
err:
	xfrm_audit_state_replay(x, skb, net_seq);
	return -EINVAL;
}

void xfrm_replay_advance(xfrm_state *x, __be32 net_seq)
{
	u32 seq = ntohl(net_seq);
	if (seq > x->replay.seq) {
		u32 diff = seq - x->replay.seq;
		if (diff < window(x))
			x->replay.bitmap = (x->replay.bitmap << diff) | 1;
		else
			x->replay.bitmap = 1;
		x->replay.seq = seq;
	} else if (x->replay.seq - seq < window(x)) {
		// A packet checked before a later one moved the window on may now lie outside it:
		// it has no bit to mark (a shift by its distance would mark another number).
		x->replay.bitmap |= 1u << (x->replay.seq - seq);
	}
	if (replay_events_on(x))
		xfrm_replay_notify(x, XFRM_AE_CR);
}

void xfrm_replay_notify(xfrm_state *x, int event)
{
	if (event == XFRM_AE_CR) {
		if (x->replay_maxdiff && x->replay.seq - x->preplay.seq < x->replay_maxdiff &&
		    x->replay.oseq - x->preplay.oseq < x->replay_maxdiff) {
			if (!(x->xflags & XFRM_TIME_DEFER))
				return;
			event = XFRM_AE_CE;
		}
	} else if (event == XFRM_AE_CE) {
		if (x->replay.seq == x->preplay.seq && x->replay.bitmap == x->preplay.bitmap &&
		    x->replay.oseq == x->preplay.oseq) {
			x->xflags |= XFRM_TIME_DEFER;
			return;
		}
	}
	x->preplay = x->replay;
	km_event c = {};
	c.event = XFRM_MSG_NEWAE;
	c.data = event;
	km_state_notify(x, &c);
	if (x->replay_maxage && !mod_timer(&x->rtimer, jiffies + x->replay_maxage))
		x->xflags &= ~XFRM_TIME_DEFER;
}

void xfrm_replay_timer_handler(unsigned long data)
{
	auto *x = reinterpret_cast<xfrm_state *>(data);
	spin_lock(&x->lock);
	if (x->km.state == XFRM_STATE_VALID) {
		if (replay_events_on(x))
			xfrm_replay_notify(x, XFRM_AE_CE);
		else
			x->xflags |= XFRM_TIME_DEFER;
	}
	spin_unlock(&x->lock);
}
