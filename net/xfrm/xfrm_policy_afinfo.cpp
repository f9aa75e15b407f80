// The per-family operations the policy lookups use, one slot per address family.
#include <quorv/errno.h>

#include "xfrm_internal.h"

namespace {

DEFINE_RWLOCK(xfrm_policy_afinfo_lock);
xfrm_policy_afinfo *xfrm_policy_afinfo_table[XFRM_NPROTO];

}  // namespace

int xfrm_policy_register_afinfo(xfrm_policy_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_policy_afinfo_lock);
	if (xfrm_policy_afinfo_table[afinfo->family])
		err = -ENOBUFS;
	else
		xfrm_policy_afinfo_table[afinfo->family] = afinfo;
	write_unlock_bh(&xfrm_policy_afinfo_lock);
	return err;
}

int xfrm_policy_unregister_afinfo(xfrm_policy_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_policy_afinfo_lock);
	xfrm_policy_afinfo *cur = xfrm_policy_afinfo_table[afinfo->family];
	if (cur && cur != afinfo)
		err = -EINVAL;
	else if (cur)
		xfrm_policy_afinfo_table[afinfo->family] = nullptr;
	write_unlock_bh(&xfrm_policy_afinfo_lock);
	return err;
}

xfrm_policy_afinfo *xfrm_policy_get_afinfo(unsigned short family)
{
	if (family >= XFRM_NPROTO)
		return nullptr;
	read_lock(&xfrm_policy_afinfo_lock);
	xfrm_policy_afinfo *afinfo = xfrm_policy_afinfo_table[family];
	if (!afinfo)
		read_unlock(&xfrm_policy_afinfo_lock);
	return afinfo;
}

void xfrm_policy_put_afinfo(xfrm_policy_afinfo *) { read_unlock(&xfrm_policy_afinfo_lock); }
