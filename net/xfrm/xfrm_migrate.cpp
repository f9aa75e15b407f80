// Moving the end points of a policy and its states to new addresses without new keys: the
// states are copied under their new addresses, the policy's tunnel templates rewritten, the old
// states deleted and the key managers told. Always on the host namespace's databases.
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "xfrm_state_internal.h"

namespace {

// xfrm_migrate drives the move: it checks the moves, finds and holds the policy, then looks up the
// old state of each move and inserts a copy under the new addresses. The policy's templates are
// rewritten after that, so the states that were found already have their copies when the policy
// switches. The old states are deleted last, which keeps them in place when a step fails; the
// copies are deleted instead. The references collected on the way sit in pol and x_cur and are
// dropped on both paths.
bool move_is_valid(const struct xfrm_migrate *m)
{
	// One changed address is enough; a move that changes neither has nothing to do and is refused.
	if (xfrm_addr_equal(&m->old_daddr, &m->new_daddr, m->old_family) &&
	    xfrm_addr_equal(&m->old_saddr, &m->new_saddr, m->old_family))
		return false;
	return !xfrm_addr_any(&m->new_daddr, m->new_family) && !xfrm_addr_any(&m->new_saddr, m->new_family);
}

// Addresses compare in their family: bytes an IPv4 address does not use say nothing.
bool same_move(const struct xfrm_migrate *a, const struct xfrm_migrate *b)
{
	return a->old_family == b->old_family && xfrm_addr_equal(&a->old_daddr, &b->old_daddr, a->old_family) &&
	       xfrm_addr_equal(&a->old_saddr, &b->old_saddr, a->old_family) && a->proto == b->proto &&
	       a->mode == b->mode && a->reqid == b->reqid;
}

int migrate_check(const struct xfrm_migrate *m, int num_migrate)
{
	// The upper bound also protects x_cur and x_new in xfrm_migrate, which take at most one entry
	// per move and are filled without a check of their own.
	if (num_migrate < 1 || num_migrate > XFRM_MAX_DEPTH)
		return -EINVAL;
	for (int i = 0; i < num_migrate; i++) {
		if (!move_is_valid(&m[i]))
			return -EINVAL;
		// Each pair is compared once: three moves give 0-1, 0-2 and 1-2. Two moves with the same
		// old side would leave open which new addresses apply.
		for (int j = i + 1; j < num_migrate; j++)
			if (same_move(&m[i], &m[j]))
				return -EINVAL;
	}
	return 0;
}

// The arguments are not interchangeable: sel_cmp is the request. For any protocol it is matched on
// family, addresses and prefix lengths alone, so it also finds a policy whose selector is narrower
// in protocol or ports; with a protocol given, the selectors must agree byte for byte.
bool selector_match_for_migrate(const xfrm_selector *sel_cmp, const xfrm_selector *sel_tgt)
{
	if (sel_cmp->proto == IPSEC_PROTO_ANY)
		return sel_tgt->family == sel_cmp->family &&
		       xfrm_addr_equal(&sel_tgt->daddr, &sel_cmp->daddr, sel_cmp->family) &&
		       xfrm_addr_equal(&sel_tgt->saddr, &sel_cmp->saddr, sel_cmp->family) &&
		       sel_tgt->prefixlen_d == sel_cmp->prefixlen_d && sel_tgt->prefixlen_s == sel_cmp->prefixlen_s;
	return !memcmp(sel_tgt, sel_cmp, sizeof(*sel_tgt));
}

xfrm_policy *migrate_policy_find(xfrm_selector *sel, u8 dir, u8 type)
{
	net *net = &init_net;
	xfrm_policy *ret = nullptr;
	u32 priority = ~0u;
	read_lock_bh(&xfrm_policy_lock);
	hlist_head *chain = policy_hash_direct(net, &sel->daddr, &sel->saddr, sel->family, dir);
	for (hlist_node *n = chain->first; n; n = n->next) {
		xfrm_policy *pol = container_of(n, xfrm_policy, bydst);
		// Insertion keeps a chain in ascending priority, so the first match is the best one in it.
		if (selector_match_for_migrate(sel, &pol->selector) && pol->type == type) {
			ret = pol;
			priority = pol->priority;
			break;
		}
	}
	for (hlist_node *n = net->xfrm.policy_inexact[dir].first; n; n = n->next) {
		xfrm_policy *pol = container_of(n, xfrm_policy, bydst);
		// An inexact policy wins only with a strictly smaller number: against a hashed match at
		// 100, one at 50 replaces it and another at 100 does not.
		if (selector_match_for_migrate(sel, &pol->selector) && pol->type == type && pol->priority < priority) {
			ret = pol;
			break;
		}
	}
	// The hold is taken before the lock goes, since a deletion could otherwise give up the
	// database's reference first.
	xfrm_pol_hold(ret);
	read_unlock_bh(&xfrm_policy_lock);
	return ret;
}

bool template_matches(const struct xfrm_migrate *m, const xfrm_tmpl *t)
{
	if (t->mode != m->mode || t->id.proto != m->proto)
		return false;
	// A move with reqid 0 accepts templates of whatever reqid.
	if (m->reqid && t->reqid != m->reqid)
		return false;
	// End points are compared for tunnel and BEET templates; in other modes protocol, mode and
	// reqid decide alone.
	if (t->mode == XFRM_MODE_TUNNEL || t->mode == XFRM_MODE_BEET)
		return xfrm_addr_equal(&t->id.daddr, &m->old_daddr, m->old_family) &&
		       xfrm_addr_equal(&t->saddr, &m->old_saddr, m->old_family);
	return true;
}

// Rewrites the templates the moves name; -ENOENT for a policy killed meanwhile, -ENODATA when
// no template is named.
int xfrm_policy_migrate(xfrm_policy *pol, struct xfrm_migrate *m, int num_migrate)
{
	int n = 0;
	dst_entry *stale = nullptr;
	write_lock_bh(&pol->lock);
	if (pol->walk.dead) {
		write_unlock_bh(&pol->lock);
		return -ENOENT;
	}
	for (int i = 0; i < pol->xfrm_nr; i++) {
		xfrm_tmpl *t = &pol->xfrm_vec[i];
		for (int j = 0; j < num_migrate; j++) {
			if (!template_matches(&m[j], t))
				continue;
			// A match in another mode counts too, though no address is rewritten: a policy with
			// just such templates yields 0, not -ENODATA.
			n++;
			if (t->mode != XFRM_MODE_TUNNEL && t->mode != XFRM_MODE_BEET)
				continue;
			t->id.daddr = m[j].new_daddr;
			t->saddr = m[j].new_saddr;
			t->encap_family = m[j].new_family;
			// Bundles built on the old end points go.
			if (pol->bundles) {
				// The bundles are detached under the lock and freed after it. The list taken now
				// goes in front of what was collected before, so stale keeps them all.
				dst_entry *list = pol->bundles;
				pol->bundles = nullptr;
				dst_entry **tail = &list;
				while (*tail)
					tail = &(*tail)->next;
				*tail = stale;
				stale = list;
			}
		}
	}
	write_unlock_bh(&pol->lock);
	xfrm_bundles_free(stale);
	return n ? 0 : -ENODATA;
}

template <typename T>
T *copy_algo(const T *orig)
{
	if (!orig)
		return nullptr;
	// The key follows the structure and its length is in bits, rounded up to whole bytes: 160 bits
	// add 20 bytes, 161 add 21.
	return static_cast<T *>(kmemdup(orig, sizeof(*orig) + (orig->alg_key_len + 7) / 8, GFP_KERNEL));
}

// The copy's descriptors and their numbers, its encapsulation and care-of address; false when
// memory is short (what was copied stays on the state for its destruction).
bool copy_holdings(xfrm_state *x, const xfrm_state *orig)
{
	if ((orig->aalg && !(x->aalg = copy_algo(orig->aalg))) || (orig->ealg && !(x->ealg = copy_algo(orig->ealg))) ||
	    (orig->calg && !(x->calg = copy_algo(orig->calg))) || (orig->aead && !(x->aead = copy_algo(orig->aead))))
		return false;
	x->props.aalgo = orig->props.aalgo;
	x->props.ealgo = orig->props.ealgo;
	x->props.calgo = orig->props.calgo;
	if (orig->encap &&
	    !(x->encap = static_cast<xfrm_encap_tmpl *>(kmemdup(orig->encap, sizeof(*orig->encap), GFP_KERNEL))))
		return false;
	if (orig->coaddr &&
	    !(x->coaddr = static_cast<xfrm_address_t *>(kmemdup(orig->coaddr, sizeof(*orig->coaddr), GFP_KERNEL))))
		return false;
	return true;
}

// Discards a copy that never reached the database, with all it holds.
void discard_copy(xfrm_state *x)
{
	// The mark comes first, because the put may drop the last reference and destroy the state.
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

xfrm_state *xfrm_state_clone(xfrm_state *orig)
{
	xfrm_state *x = xfrm_state_alloc(xs_net(orig));
	if (!x)
		return nullptr;
	memcpy(&x->id, &orig->id, sizeof(x->id));
	memcpy(&x->sel, &orig->sel, sizeof(x->sel));
	memcpy(&x->lft, &orig->lft, sizeof(x->lft));
	x->props.mode = orig->props.mode;
	x->props.replay_window = orig->props.replay_window;
	x->props.reqid = orig->props.reqid;
	x->props.family = orig->props.family;
	x->props.saddr = orig->props.saddr;
	// xfrm_init_state builds on the protocol, mode, family and algorithms, so these have to be
	// copied before it runs.
	if (!copy_holdings(x, orig) || xfrm_init_state(x) < 0) {
		discard_copy(x);
		return nullptr;
	}
	x->props.flags = orig->props.flags;
	// The age is carried over, so a time limit counted from creation runs on instead of starting
	// again.
	x->curlft.add_time = orig->curlft.add_time;
	x->km.state = orig->km.state;
	x->km.seq = orig->km.seq;
	return x;
}

}  // namespace

// The destination table hashes on the reqid as well, so it can be searched only when the move
// names one; otherwise the source table, hashed on the addresses and family, is used. The state
// comes back held, or null.
xfrm_state *xfrm_migrate_state_find(struct xfrm_migrate *m)
{
	net *net = &init_net;
	xfrm_state *found = nullptr;
	spin_lock_bh(&xfrm_state_lock);
	if (m->reqid) {
		unsigned int h = xfrm_dst_hash(net, &m->old_daddr, &m->old_saddr, m->reqid, m->old_family);
		for (hlist_node *n = net->xfrm.state_bydst[h].first; n && !found; n = n->next) {
			xfrm_state *x = state_bydst_entry(n);
			if (x->props.mode == m->mode && x->id.proto == m->proto && x->props.reqid == m->reqid &&
			    xfrm_addr_equal(&x->id.daddr, &m->old_daddr, m->old_family) &&
			    xfrm_addr_equal(&x->props.saddr, &m->old_saddr, m->old_family))
				found = x;
		}
	} else {
		unsigned int h = xfrm_src_hash(net, &m->old_daddr, &m->old_saddr, m->old_family);
		for (hlist_node *n = net->xfrm.state_bysrc[h].first; n && !found; n = n->next) {
			xfrm_state *x = state_bysrc_entry(n);
			if (x->props.mode == m->mode && x->id.proto == m->proto &&
			    xfrm_addr_equal(&x->id.daddr, &m->old_daddr, m->old_family) &&
			    xfrm_addr_equal(&x->props.saddr, &m->old_saddr, m->old_family))
				found = x;
		}
	}
	if (found)
		xfrm_state_hold(found);
	spin_unlock_bh(&xfrm_state_lock);
	return found;
}

xfrm_state *xfrm_state_migrate(xfrm_state *x, struct xfrm_migrate *m)
{
	xfrm_state *xc = xfrm_state_clone(x);
	if (!xc)
		return nullptr;
	// The clone still has the old addresses. Both are changed before insertion, as the tables hash
	// on them.
	xc->id.daddr = m->new_daddr;
	xc->props.saddr = m->new_saddr;
	if (xfrm_addr_equal(&x->id.daddr, &m->new_daddr, m->new_family)) {
		// Same destination: the copy takes the old state's place (same SPI).
		xfrm_state_insert(xc);
	} else if (xfrm_state_add(xc) < 0) {
		discard_copy(xc);
		return nullptr;
	}
	return xc;
}

int xfrm_migrate(xfrm_selector *sel, u8 dir, u8 type, struct xfrm_migrate *m, int num_migrate, xfrm_kmaddress *k)
{
	int err = migrate_check(m, num_migrate);
	if (err)
		return err;
	xfrm_policy *pol = migrate_policy_find(sel, dir, type);
	if (!pol)
		return -ENOENT;
	xfrm_state *x_cur[XFRM_MAX_DEPTH], *x_new[XFRM_MAX_DEPTH];
	int nx_cur = 0, nx_new = 0;
	for (int i = 0; i < num_migrate; i++) {
		xfrm_state *x = xfrm_migrate_state_find(&m[i]);
		if (!x)
			continue;
		// A state an earlier move already copied is not copied twice.
		bool taken = false;
		for (int j = 0; j < nx_cur; j++)
			taken |= x_cur[j] == x;
		if (taken) {
			// The lookup took a second reference on this state; the one recorded in x_cur stays.
			xfrm_state_put(x);
			continue;
		}
		// Recorded before the copy is tried, so the failure path gives this reference back too.
		x_cur[nx_cur++] = x;
		xfrm_state *xc = xfrm_state_migrate(x, &m[i]);
		if (!xc) {
			err = -ENODATA;
			goto restore_state;
		}
		x_new[nx_new++] = xc;
	}
	err = xfrm_policy_migrate(pol, m, num_migrate);
	if (err)
		goto restore_state;
	// The copies' references are the database's.
	for (int i = 0; i < nx_cur; i++) {
		// The delete takes the old state out of the database; the put returns the reference from
		// xfrm_migrate_state_find.
		xfrm_state_delete(x_cur[i]);
		xfrm_state_put(x_cur[i]);
	}
	km_migrate(sel, dir, type, m, num_migrate, k);
	xfrm_pol_put(pol);
	return 0;

// xfrm_policy_migrate fails only when it has matched no template, so the policy still names the
// old end points here and just the copies have to go.
restore_state:
	xfrm_pol_put(pol);
	for (int i = 0; i < nx_cur; i++)
		xfrm_state_put(x_cur[i]);
	for (int i = 0; i < nx_new; i++)
		xfrm_state_delete(x_new[i]);
	return err;
}
