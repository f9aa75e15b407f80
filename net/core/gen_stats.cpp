// Writing counters into a netlink dump: a nested statistics attribute with the basic counters,
// the rate estimate, the queue counters and application data, optionally mirrored into the
// older flat record and application attribute. The owner's statistics lock is held from start
// to finish; running out of room releases it.
#include <quorv/export.h>
#include <quorv/gen_stats.h>
#include <quorv/nlattr.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

int gnet_stats_put(gnet_dump *d, int type, const void *buf, int size)
{
	if (nla_put(d->skb, type, size, buf) < 0) {
		spin_unlock_bh(d->lock);
		return -1;
	}
	return 0;
}

}  // namespace

extern "C" {

int gnet_stats_start_copy_compat(sk_buff *skb, int type, int tc_stats_type, int xstats_type,
				 spinlock_t *lock, gnet_dump *d)
{
	memset(d, 0, sizeof(*d));
	spin_lock_bh(lock);
	d->lock = lock;
	if (type)
		d->tail = (nlattr *)skb_tail_pointer(skb);
	d->skb = skb;
	d->compat_tc_stats = tc_stats_type;
	d->compat_xstats = xstats_type;
	if (d->tail)
		return gnet_stats_put(d, type, nullptr, 0);
	return 0;
}

int gnet_stats_start_copy(sk_buff *skb, int type, spinlock_t *lock, gnet_dump *d)
{
	return gnet_stats_start_copy_compat(skb, type, 0, 0, lock, d);
}

int gnet_stats_copy_basic(gnet_dump *d, gnet_stats_basic_packed *b)
{
	if (d->compat_tc_stats) {
		d->tc_stats.bytes = b->bytes;
		d->tc_stats.packets = b->packets;
	}
	if (d->tail)
		return gnet_stats_put(d, TCA_STATS_BASIC, b, sizeof(*b));
	return 0;
}
EXPORT_SYMBOL(gnet_stats_copy_basic);

int gnet_stats_copy_rate_est(gnet_dump *d, gnet_stats_rate_est *r)
{
	if (d->compat_tc_stats) {
		d->tc_stats.bps = r->bps;
		d->tc_stats.pps = r->pps;
	}
	if (d->tail)
		return gnet_stats_put(d, TCA_STATS_RATE_EST, r, sizeof(*r));
	return 0;
}

int gnet_stats_copy_queue(gnet_dump *d, gnet_stats_queue *q)
{
	if (d->compat_tc_stats) {
		d->tc_stats.drops = q->drops;
		d->tc_stats.qlen = q->qlen;
		d->tc_stats.backlog = q->backlog;
		d->tc_stats.overlimits = q->overlimits;
	}
	if (d->tail)
		return gnet_stats_put(d, TCA_STATS_QUEUE, q, sizeof(*q));
	return 0;
}
EXPORT_SYMBOL(gnet_stats_copy_queue);

int gnet_stats_copy_app(gnet_dump *d, void *st, int len)
{
	if (d->compat_xstats) {
		d->xstats = st;
		d->xstats_len = len;
	}
	if (d->tail)
		return gnet_stats_put(d, TCA_STATS_APP, st, len);
	return 0;
}

int gnet_stats_finish_copy(gnet_dump *d)
{
	if (d->tail)
		d->tail->nla_len = (u16)(skb_tail_pointer(d->skb) - (unsigned char *)d->tail);
	if (d->compat_tc_stats &&
	    gnet_stats_put(d, d->compat_tc_stats, &d->tc_stats, sizeof(d->tc_stats)) < 0)
		return -1;
	if (d->compat_xstats && d->xstats &&
	    gnet_stats_put(d, d->compat_xstats, d->xstats, d->xstats_len) < 0)
		return -1;
	spin_unlock_bh(d->lock);
	return 0;
}

}  // extern "C"
