// Finding states: by SPI, by address pair, for an output template (making a larval acquire
// state when none fits), acquire states by sequence number, and SPI allocation.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/random.h>
#include <quorv/string.h>

#include "xfrm_state_internal.h"

namespace {

// Finds states through three hash tables of a namespace (by destination, source and SPI) and
// creates acquire states, which hold a place until a key manager supplies the real one. The
// functions starting with two underscores expect xfrm_state_lock to be held; their plain
// counterparts take it around the call. A returned state carries a reference that the caller must
// drop. For output, xfrm_state_find ranks candidates with judge_chain and falls back on
// acquire_for, whose linked larval state makes later searches report a request in progress.
// xfrm_alloc_spi gives a state its SPI and links it into the SPI table.
u32 acqseq;
DEFINE_SPINLOCK(acqseq_lock);

// Sources fit when equal or when either is the wildcard.
bool xfrm_state_addr_check(xfrm_state *x, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
			   unsigned short family)
{
	if (!xfrm_addr_equal(&x->id.daddr, daddr, family))
		return false;
	return xfrm_addr_any(saddr, family) || xfrm_addr_any(&x->props.saddr, family) ||
	       xfrm_addr_equal(&x->props.saddr, saddr, family);
}

void full_prefix_selector(xfrm_state *x, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
			  unsigned short family)
{
	// Full length means the selector covers exactly one address pair: 128 bits for family 10, 32
	// for any other.
	u8 len = family == 10 ? 128 : 32;
	x->sel.daddr = *daddr;
	x->sel.saddr = *saddr;
	x->sel.prefixlen_d = len;
	x->sel.prefixlen_s = len;
	x->sel.family = family;
}

// Links a new acquire state and starts its lifetime.
void link_acquire(net *net, xfrm_state *x, unsigned int h)
{
	x->km.state = XFRM_STATE_ACQ;
	// The timer handler recomputes the time left from this limit. With no limit set it would
	// neither expire the state nor rearm the timer, so the mod_timer below is not enough by
	// itself.
	x->lft.hard_add_expires_seconds = net->xfrm.sysctl_acq_expires;
	list_add(&x->km.all, &net->xfrm.state_all);
	hlist_add_head(&x->bydst, net->xfrm.state_bydst + h);
	unsigned int hs = xfrm_src_hash(net, &x->id.daddr, &x->props.saddr, x->props.family);
	hlist_add_head(&x->bysrc, net->xfrm.state_bysrc + hs);
	// A state without an SPI stays out of this table; xfrm_alloc_spi links it once it has one.
	if (x->id.spi) {
		hs = xfrm_spi_hash(net, &x->id.daddr, x->id.spi, x->id.proto, x->props.family);
		hlist_add_head(&x->byspi, net->xfrm.state_byspi + hs);
	}
	mod_timer(&x->timer, jiffies + net->xfrm.sysctl_acq_expires * HZ);
	net->xfrm.state_num++;
	// The state was added at the head, so a non-null next means that the bucket already held
	// another one.
	xfrm_hash_grow_check(net, x->bydst.next != nullptr);
}

// Outcome gathered over one or two chains. best is borrowed and only valid under xfrm_state_lock
// until the caller takes a reference.
struct find_result {
	xfrm_state *best = nullptr;
	bool acquire_in_progress = false;
	int error = 0;
};

// Judges the states of one by-destination chain for a template and flow.
void judge_chain(net *net, unsigned int h, xfrm_address_t *daddr, xfrm_address_t *saddr, flowi *fl,
		 xfrm_tmpl *tmpl, unsigned short family, find_result *r)
{
	for (hlist_node *n = net->xfrm.state_bydst[h].first; n; n = n->next) {
		xfrm_state *x = state_bydst_entry(n);
		if (x->props.family != family || x->props.reqid != tmpl->reqid ||
		    (x->props.flags & XFRM_STATE_WILDRECV) || !xfrm_state_addr_check(x, daddr, saddr, family) ||
		    tmpl->mode != x->props.mode || tmpl->id.proto != x->id.proto ||
		    (tmpl->id.spi && tmpl->id.spi != x->id.spi))
			continue;
		if (x->km.state == XFRM_STATE_VALID) {
			// A selector family of 0 means no selector, so the state fits any flow.
			if (x->sel.family && !xfrm_selector_match(&x->sel, fl, x->sel.family))
				continue;
			// A state that is not dying beats a dying one whatever their age; between equals the
			// newer wins. With a dying state added at 100 and a fresh one added at 90, the fresh
			// one is chosen. On equal times the first one met stays.
			if (!r->best || (r->best->km.dying && !x->km.dying) ||
			    (r->best->km.dying == x->km.dying && r->best->curlft.add_time < x->curlft.add_time))
				r->best = x;
		} else if (x->km.state == XFRM_STATE_ACQ) {
			r->acquire_in_progress = true;
		} else if (x->km.state == XFRM_STATE_ERROR || x->km.state == XFRM_STATE_EXPIRED) {
			// A recent failure for this flow blocks a new acquire: expire_state keeps an expired
			// larval state linked for two more seconds, and searches get -ESRCH meanwhile.
			if (xfrm_selector_match(&x->sel, fl, x->sel.family))
				r->error = -ESRCH;
		}
	}
}

// Makes a larval state for the template and asks the key managers for the real one.
xfrm_state *acquire_for(xfrm_policy *pol, flowi *fl, xfrm_tmpl *tmpl, xfrm_address_t *daddr,
			xfrm_address_t *saddr, unsigned short family, unsigned int h, int *err)
{
	net *net = xp_net(pol);
	// A template can name a fixed SPI. If a state already owns it but judge_chain did not accept
	// that state, for example because its mode or reqid differs, a second one would clash, hence
	// -EEXIST.
	xfrm_state *x0 = tmpl->id.spi ? __xfrm_state_lookup(net, daddr, tmpl->id.spi, tmpl->id.proto, family)
				      : nullptr;
	if (x0) {
		xfrm_state_put(x0);
		*err = -EEXIST;
		return nullptr;
	}
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x) {
		*err = -ENOMEM;
		return nullptr;
	}
	xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo) {
		// Dropping the last reference leads to __xfrm_state_destroy, which warns about any state
		// not marked dead.
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		*err = -EAFNOSUPPORT;
		return nullptr;
	}
	afinfo->init_tempsel(x, fl, tmpl, daddr, saddr);
	xfrm_state_put_afinfo(afinfo);
	// The state is linked only after a key manager has accepted the request, so a refused one
	// never shows up in a search.
	if (km_query(x, tmpl, pol) != 0) {
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		*err = -ESRCH;
		return nullptr;
	}
	link_acquire(net, x, h);
	// The allocation's reference now belongs to the tables; this one is for the caller. *err is
	// written only on failure, so go by the returned pointer.
	xfrm_state_hold(x);
	return x;
}

}  // namespace

xfrm_state *__xfrm_state_lookup(net *net, xfrm_address_t *daddr, __be32 spi, u8 proto, unsigned short family)
{
	unsigned int h = xfrm_spi_hash(net, daddr, spi, proto, family);
	for (hlist_node *n = net->xfrm.state_byspi[h].first; n; n = n->next) {
		xfrm_state *x = state_byspi_entry(n);
		if (x->props.family != family || x->id.spi != spi || x->id.proto != proto ||
		    !xfrm_addr_equal(&x->id.daddr, daddr, family))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	return nullptr;
}

// Both addresses must be equal here; unlike xfrm_state_addr_check, a wildcard source gets no
// special treatment.
xfrm_state *__xfrm_state_lookup_byaddr(net *net, xfrm_address_t *daddr, xfrm_address_t *saddr, u8 proto,
				       unsigned short family)
{
	unsigned int h = xfrm_src_hash(net, daddr, saddr, family);
	for (hlist_node *n = net->xfrm.state_bysrc[h].first; n; n = n->next) {
		xfrm_state *x = state_bysrc_entry(n);
		if (x->props.family != family || x->id.proto != proto ||
		    !xfrm_addr_equal(&x->id.daddr, daddr, family) ||
		    !xfrm_addr_equal(&x->props.saddr, saddr, family))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	return nullptr;
}

xfrm_state *xfrm_state_lookup(net *net, xfrm_address_t *daddr, __be32 spi, u8 proto, unsigned short family)
{
	spin_lock_bh(&xfrm_state_lock);
	xfrm_state *x = __xfrm_state_lookup(net, daddr, spi, proto, family);
	spin_unlock_bh(&xfrm_state_lock);
	return x;
}
EXPORT_SYMBOL(xfrm_state_lookup);

xfrm_state *xfrm_state_lookup_byaddr(net *net, xfrm_address_t *daddr, xfrm_address_t *saddr, u8 proto,
				     unsigned short family)
{
	spin_lock_bh(&xfrm_state_lock);
	xfrm_state *x = __xfrm_state_lookup_byaddr(net, daddr, saddr, proto, family);
	spin_unlock_bh(&xfrm_state_lock);
	return x;
}
EXPORT_SYMBOL(xfrm_state_lookup_byaddr);

xfrm_state *xfrm_state_find(xfrm_address_t *daddr, xfrm_address_t *saddr, flowi *fl, xfrm_tmpl *tmpl,
			    xfrm_policy *pol, int *err, unsigned short family)
{
	net *net = xp_net(pol);
	static const xfrm_address_t saddr_wildcard = {};
	find_result r;
	xfrm_state *x = nullptr;
	// Held from the first search to the linking of a new acquire state, so two senders cannot both
	// find nothing and create one each.
	spin_lock_bh(&xfrm_state_lock);
	unsigned int h = xfrm_dst_hash(net, daddr, saddr, tmpl->reqid, family);
	judge_chain(net, h, daddr, saddr, fl, tmpl, family, &r);
	// An acquire or a failed state for this source does not hide one for any source.
	if (!r.best) {
		// The source is part of the hash, so states with the wildcard source sit in another chain.
		// The real saddr is still passed for matching, and r keeps what the first walk saw.
		unsigned int hw = xfrm_dst_hash(net, daddr, &saddr_wildcard, tmpl->reqid, family);
		judge_chain(net, hw, daddr, saddr, fl, tmpl, family, &r);
	}
	if (r.best) {
		x = r.best;
		xfrm_state_hold(x);
		*err = 0;
	} else if (!r.error && !r.acquire_in_progress) {
		// The new state goes into the chain of the exact source, h, which is the first one the
		// next search walks. The caller gets it in state ACQ, not yet usable.
		x = acquire_for(pol, fl, tmpl, daddr, saddr, family, h, err);
	} else {
		*err = r.acquire_in_progress ? -EAGAIN : r.error;
	}
	spin_unlock_bh(&xfrm_state_lock);
	return x;
}

xfrm_state *xfrm_stateonly_find(net *net, xfrm_address_t *daddr, xfrm_address_t *saddr,
				unsigned short family, u8 mode, u8 proto, u32 reqid)
{
	xfrm_state *rx = nullptr;
	spin_lock_bh(&xfrm_state_lock);
	unsigned int h = xfrm_dst_hash(net, daddr, saddr, reqid, family);
	for (hlist_node *n = net->xfrm.state_bydst[h].first; n; n = n->next) {
		xfrm_state *x = state_bydst_entry(n);
		if (x->props.family == family && x->props.reqid == reqid &&
		    !(x->props.flags & XFRM_STATE_WILDRECV) && xfrm_state_addr_check(x, daddr, saddr, family) &&
		    mode == x->props.mode && proto == x->id.proto && x->km.state == XFRM_STATE_VALID) {
			// The first valid match wins: no flow is checked, age and dying do not count, and a
			// miss creates nothing.
			rx = x;
			xfrm_state_hold(rx);
			break;
		}
	}
	spin_unlock_bh(&xfrm_state_lock);
	return rx;
}

xfrm_state *__find_acq_core(net *net, unsigned short family, u8 mode, u32 reqid, u8 proto,
			    xfrm_address_t *daddr, xfrm_address_t *saddr, int create)
{
	unsigned int h = xfrm_dst_hash(net, daddr, saddr, reqid, family);
	for (hlist_node *n = net->xfrm.state_bydst[h].first; n; n = n->next) {
		xfrm_state *x = state_bydst_entry(n);
		// Only a larval state without an SPI qualifies; one that has been given an SPI already
		// belongs to a negotiation.
		if (x->props.reqid != reqid || x->props.mode != mode || x->props.family != family ||
		    x->km.state != XFRM_STATE_ACQ || x->id.spi != 0 || x->id.proto != proto ||
		    !xfrm_addr_equal(&x->id.daddr, daddr, family) ||
		    !xfrm_addr_equal(&x->props.saddr, saddr, family))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	// A null result means either that nothing was found and create was 0, or that the allocation
	// failed.
	if (!create)
		return nullptr;
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	full_prefix_selector(x, daddr, saddr, family);
	x->id.daddr = *daddr;
	x->props.saddr = *saddr;
	x->id.proto = proto;
	x->props.family = family;
	x->props.mode = mode;
	x->props.reqid = reqid;
	xfrm_state_hold(x);
	link_acquire(net, x, h);
	return x;
}

xfrm_state *xfrm_find_acq(net *net, u8 mode, u32 reqid, u8 proto, xfrm_address_t *daddr,
			  xfrm_address_t *saddr, int create, unsigned short family)
{
	spin_lock_bh(&xfrm_state_lock);
	xfrm_state *x = __find_acq_core(net, family, mode, reqid, proto, daddr, saddr, create);
	spin_unlock_bh(&xfrm_state_lock);
	return x;
}

xfrm_state *__xfrm_find_acq_byseq(net *net, u32 seq)
{
	// No table is keyed by sequence number, so this visits every bucket under the lock. The mask
	// is the last index: a mask of 7 means buckets 0 to 7.
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
		for (hlist_node *n = net->xfrm.state_bydst[i].first; n; n = n->next) {
			xfrm_state *x = state_bydst_entry(n);
			if (x->km.seq == seq && x->km.state == XFRM_STATE_ACQ) {
				xfrm_state_hold(x);
				return x;
			}
		}
	}
	return nullptr;
}

xfrm_state *xfrm_find_acq_byseq(net *net, u32 seq)
{
	spin_lock_bh(&xfrm_state_lock);
	xfrm_state *x = __xfrm_find_acq_byseq(net, seq);
	spin_unlock_bh(&xfrm_state_lock);
	return x;
}

u32 xfrm_get_acqseq(void)
{
	spin_lock_bh(&acqseq_lock);
	// 0 is skipped on wrap: after 0xffffffff the first increment gives 0, so the second one runs
	// and 1 is returned.
	u32 res = ++acqseq ? acqseq : ++acqseq;
	spin_unlock_bh(&acqseq_lock);
	return res;
}

int xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high)
{
	net *net = xs_net(x);
	int err = -ENOENT;
	// Lock order is x->lock first, then xfrm_state_lock, which both xfrm_state_lookup and the
	// linking below take. Taking them the other way round elsewhere could deadlock.
	spin_lock_bh(&x->lock);
	if (x->km.state == XFRM_STATE_DEAD)
		goto unlock;
	err = 0;
	// A state that already has an SPI keeps it, and the call succeeds without linking it again.
	if (x->id.spi)
		goto unlock;
	err = -ENOENT;
	if (low == high) {
		xfrm_state *x0 = xfrm_state_lookup(net, &x->id.daddr, htonl(low), x->id.proto, x->props.family);
		if (x0) {
			xfrm_state_put(x0);
			goto unlock;
		}
		x->id.spi = htonl(low);
	} else if (low < high) {
		// The span, not the count: a range of every 32-bit value has 2^32 of them.
		u32 span = high - low;
		// Makes as many random draws as the range has values: 256 to 511 gives a span of 255 and
		// 256 draws. Draws can repeat, so -ENOENT does not prove the range is full. The counter is
		// 64 bits wide because a 32-bit one could never exceed a span of 0xffffffff.
		for (u64 i = 0; i <= span; i++) {
			// For the full span, span + 1 would wrap to 0 and the modulo would divide by zero, so
			// the raw random value is used.
			u32 spi = low + (span == 0xffffffffu ? random32() : random32() % (span + 1));
			if (!spi)
				continue;  // 0 names no SPI at all
			xfrm_state *x0 = xfrm_state_lookup(net, &x->id.daddr, htonl(spi), x->id.proto, x->props.family);
			if (!x0) {
				x->id.spi = htonl(spi);
				break;
			}
			xfrm_state_put(x0);
		}
	}
	// Still 0 when every draw was taken, when low is above high, or when the only value offered
	// was 0; err is then still -ENOENT.
	if (x->id.spi) {
		spin_lock_bh(&xfrm_state_lock);
		unsigned int h = xfrm_spi_hash(net, &x->id.daddr, x->id.spi, x->id.proto, x->props.family);
		hlist_add_head(&x->byspi, net->xfrm.state_byspi + h);
		spin_unlock_bh(&xfrm_state_lock);
		err = 0;
	}
unlock:
	spin_unlock_bh(&x->lock);
	return err;
}
