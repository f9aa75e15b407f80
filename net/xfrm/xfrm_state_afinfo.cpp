// The per-family state operations: one record per address family, read under the registry's
// lock while in use; and the family's orderings of templates and states.
#include <quorv/errno.h>
#include <quorv/string.h>

#include "xfrm_internal.h"

namespace {

DEFINE_RWLOCK(xfrm_state_afinfo_lock);
xfrm_state_afinfo *xfrm_state_afinfo_table[XFRM_NPROTO];

}  // namespace

xfrm_state_afinfo *xfrm_state_lock_afinfo(unsigned int family)
{
	if (family >= XFRM_NPROTO)
		return nullptr;
	write_lock_bh(&xfrm_state_afinfo_lock);
	xfrm_state_afinfo *afinfo = xfrm_state_afinfo_table[family];
	if (!afinfo)
		write_unlock_bh(&xfrm_state_afinfo_lock);
	return afinfo;
}

void xfrm_state_unlock_afinfo(void) { write_unlock_bh(&xfrm_state_afinfo_lock); }

int xfrm_state_register_afinfo(xfrm_state_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_state_afinfo_lock);
	if (xfrm_state_afinfo_table[afinfo->family])
		err = -ENOBUFS;
	else
		xfrm_state_afinfo_table[afinfo->family] = afinfo;
	write_unlock_bh(&xfrm_state_afinfo_lock);
	return err;
}

int xfrm_state_unregister_afinfo(xfrm_state_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_state_afinfo_lock);
	xfrm_state_afinfo *cur = xfrm_state_afinfo_table[afinfo->family];
	if (cur && cur != afinfo)
		err = -EINVAL;
	else if (cur)
		xfrm_state_afinfo_table[afinfo->family] = nullptr;
	write_unlock_bh(&xfrm_state_afinfo_lock);
	return err;
}

xfrm_state_afinfo *xfrm_state_get_afinfo(unsigned int family)
{
	if (family >= XFRM_NPROTO)
		return nullptr;
	read_lock(&xfrm_state_afinfo_lock);
	xfrm_state_afinfo *afinfo = xfrm_state_afinfo_table[family];
	if (!afinfo)
		read_unlock(&xfrm_state_afinfo_lock);
	return afinfo;
}

void xfrm_state_put_afinfo(xfrm_state_afinfo *) { read_unlock(&xfrm_state_afinfo_lock); }

namespace {

// Orders n entries by the family's rule under the state lock; a family without one keeps the
// given order.
template <typename T>
int sort_by_family(T **dst, T **src, int n, unsigned short family, int (*xfrm_state_afinfo::*sort)(T **, T **, int))
{
	xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_lock_bh(&xfrm_state_lock);
	int err = 0;
	if (afinfo->*sort)
		err = (afinfo->*sort)(dst, src, n);
	else
		memcpy(dst, src, n * sizeof(*dst));
	spin_unlock_bh(&xfrm_state_lock);
	xfrm_state_put_afinfo(afinfo);
	return err;
}

}  // namespace

int xfrm_state_sort(xfrm_state **dst, xfrm_state **src, int n, unsigned short family)
{
	return sort_by_family(dst, src, n, family, &xfrm_state_afinfo::state_sort);
}

int xfrm_tmpl_sort(xfrm_tmpl **dst, xfrm_tmpl **src, int n, unsigned short family)
{
	return sort_by_family(dst, src, n, family, &xfrm_state_afinfo::tmpl_sort);
}
