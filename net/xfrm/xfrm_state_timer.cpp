// A state's lifetime: the timer that warns at the soft limits and deletes at the hard ones,
// and the byte and packet limits checked on each use.
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/timekeeping.h>
#include <quorv/wait.h>

#include "xfrm_state_internal.h"

namespace {

// Ends states by age, by time since first use and by traffic. xfrm_timer_handler works out the
// nearest limit, warns the key managers once at a soft one, and rearms itself or hands over to
// expire_state. xfrm_state_check_expire covers bytes and packets; at a hard limit it only marks
// the state expired and fires the timer at once, so that the handler does the deletion.
struct time_limit {
	u64 limit;
	u64 start;
};

// Seconds left of the limits that are set, smallest first; false when none is set.
bool smallest_left(const time_limit *limits, int n, long now, long *left)
{
	bool any = false;
	for (int i = 0; i < n; i++) {
		if (!limits[i].limit)
			continue;
		long tmo = static_cast<long>(static_cast<s32>(limits[i].limit + limits[i].start - now));
		if (!any || tmo < *left)
			*left = tmo;
		any = true;
	}
	return any;
}

void expire_state(xfrm_state *x)
{
	// A larval state without an SPI is kept for two seconds as expired and waiters are woken. On
	// the next run it is no longer ACQ, so it falls through to deletion.
	if (x->km.state == XFRM_STATE_ACQ && x->id.spi == 0) {
		x->km.state = XFRM_STATE_EXPIRED;
		wake_up(&xs_net(x)->xfrm.km_waitq);
		mod_timer(&x->timer, jiffies + 2 * HZ);
		return;
	}
	int err = __xfrm_state_delete(x);
	if (!err && x->id.spi)
		km_state_expired(x, 1, 0);
	xfrm_audit_state_delete(x, err ? 0 : 1, ~0u, ~0u, 0);
}

}  // namespace

void xfrm_timer_handler(unsigned long data)
{
	auto *x = reinterpret_cast<xfrm_state *>(data);
	long now = get_seconds();
	spin_lock(&x->lock);
	if (x->km.state == XFRM_STATE_DEAD)
		goto out;
	if (x->km.state == XFRM_STATE_EXPIRED)
		goto expired;
	{
		// An unused state counts as first used now, so its use limit is always a full period away.
		// With a limit of 60 and first use 10 seconds after arming, the timer fires at 60, finds
		// 10 left and rearms.
		u64 first_use = x->curlft.use_time ? x->curlft.use_time : now;
		time_limit hard[] = {{x->lft.hard_add_expires_seconds, x->curlft.add_time},
				     {x->lft.hard_use_expires_seconds, first_use}};
		long next = 0;
		bool any = smallest_left(hard, 2, now, &next);
		if (any && next <= 0)
			goto expired;
		if (!x->km.dying) {
			// With add limits of 50 soft and 60 hard, a run at age 50 finds 0 left of the soft
			// one, warns, and rearms for the 10 left of the hard one.
			time_limit soft[] = {{x->lft.soft_add_expires_seconds, x->curlft.add_time},
					     {x->lft.soft_use_expires_seconds, first_use}};
			bool warn = false;
			for (auto &l : soft) {
				long tmo = 0;
				if (!smallest_left(&l, 1, now, &tmo))
					continue;
				if (tmo <= 0) {
					warn = true;
				} else if (!any || tmo < next) {
					next = tmo;
					any = true;
				}
			}
			x->km.dying = warn;
			if (warn)
				km_state_expired(x, 0, 0);
		}
		if (any)
			mod_timer(&x->timer, jiffies + xfrm_secs_to_ticks(next));
		goto out;
	}
expired:
	expire_state(x);
out:
	spin_unlock(&x->lock);
}

int xfrm_state_check_expire(xfrm_state *x)
{
	if (!x->curlft.use_time)
		x->curlft.use_time = get_seconds();
	if (x->km.state != XFRM_STATE_VALID)
		return -EINVAL;
	// Unlike the time limits, a limit of 0 here does not mean unset: it is reached at once.
	if (x->curlft.bytes >= x->lft.hard_byte_limit || x->curlft.packets >= x->lft.hard_packet_limit) {
		x->km.state = XFRM_STATE_EXPIRED;
		mod_timer(&x->timer, jiffies);
		return -EINVAL;
	}
	if (!x->km.dying &&
	    (x->curlft.bytes >= x->lft.soft_byte_limit || x->curlft.packets >= x->lft.soft_packet_limit)) {
		x->km.dying = 1;
		km_state_expired(x, 0, 0);
	}
	return 0;
}
