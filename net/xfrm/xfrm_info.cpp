// The host namespace's database counts, for key-management interfaces that report them.
#include <quorv/net_namespace.h>

#include "xfrm_internal.h"

void xfrm_spd_getinfo(xfrmk_spdinfo *si)
{
	read_lock_bh(&xfrm_policy_lock);
	netns_xfrm *x = &init_net.xfrm;
	si->incnt = x->policy_count[XFRM_POLICY_IN];
	si->outcnt = x->policy_count[XFRM_POLICY_OUT];
	si->fwdcnt = x->policy_count[XFRM_POLICY_FWD];
	si->inscnt = x->policy_count[XFRM_POLICY_IN + XFRM_POLICY_MAX];
	si->outscnt = x->policy_count[XFRM_POLICY_OUT + XFRM_POLICY_MAX];
	si->fwdscnt = x->policy_count[XFRM_POLICY_FWD + XFRM_POLICY_MAX];
	si->spdhcnt = x->policy_idx_hmask;
	si->spdhmcnt = XFRM_HASH_MAX;
	read_unlock_bh(&xfrm_policy_lock);
}

void xfrm_sad_getinfo(xfrmk_sadinfo *si)
{
	spin_lock_bh(&xfrm_state_lock);
	si->sadcnt = init_net.xfrm.state_num;
	si->sadhcnt = init_net.xfrm.state_hmask;
	si->sadhmcnt = XFRM_HASH_MAX;
	spin_unlock_bh(&xfrm_state_lock);
}
