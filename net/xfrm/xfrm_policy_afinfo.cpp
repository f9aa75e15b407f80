// The per-family operations the policy lookups use, one slot per address family.
#include <quorv/errno.h>

#include "xfrm_bundle.h"
#include "xfrm_internal.h"

namespace {

DEFINE_RWLOCK(xfrm_policy_afinfo_lock);
xfrm_policy_afinfo *xfrm_policy_afinfo_table[XFRM_NPROTO];

// The bundle operations a family's entries share, where the family left them empty.
void fill_bundle_ops(xfrm_policy_afinfo *afinfo)
{
	dst_ops *ops = afinfo->dst_ops;
	if (!ops->kmem_cachep)
		ops->kmem_cachep = xfrm_bundle_cache();
	if (!ops->check)
		ops->check = xfrm_dst_check;
	if (!ops->negative_advice)
		ops->negative_advice = xfrm_negative_advice;
	if (!ops->link_failure)
		ops->link_failure = xfrm_link_failure;
	if (!afinfo->garbage_collect)
		afinfo->garbage_collect = __xfrm_garbage_collect;
}

void clear_bundle_ops(xfrm_policy_afinfo *afinfo)
{
	dst_ops *ops = afinfo->dst_ops;
	ops->kmem_cachep = nullptr;
	ops->check = nullptr;
	ops->negative_advice = nullptr;
	ops->link_failure = nullptr;
	afinfo->garbage_collect = nullptr;
}

}  // namespace

int xfrm_policy_register_afinfo(xfrm_policy_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_policy_afinfo_lock);
	if (xfrm_policy_afinfo_table[afinfo->family]) {
		err = -ENOBUFS;
	} else {
		fill_bundle_ops(afinfo);
		xfrm_policy_afinfo_table[afinfo->family] = afinfo;
	}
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
	else if (cur) {
		xfrm_policy_afinfo_table[afinfo->family] = nullptr;
		clear_bundle_ops(afinfo);
	}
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
