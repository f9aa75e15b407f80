// The per-family state operations with their type and mode maps, the registries outside
// modules fill, and the completion of a new state from them.
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/string.h>

#include "xfrm_internal.h"

namespace {

DEFINE_RWLOCK(xfrm_state_afinfo_lock);
xfrm_state_afinfo *xfrm_state_afinfo_table[XFRM_NPROTO];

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

void xfrm_state_unlock_afinfo() { write_unlock_bh(&xfrm_state_afinfo_lock); }

// A registry entry found for use: the getters share the try-then-ask-for-a-module shape.
template <typename T, typename Lookup>
T *get_with_module_request(unsigned int family, Lookup lookup, const char *fmt, int second)
{
	for (int modload_attempted = 0;; modload_attempted = 1) {
		xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
		if (!afinfo)
			return nullptr;
		T *entry = lookup(afinfo);
		if (entry && !try_module_get(entry->owner))
			entry = nullptr;
		xfrm_state_put_afinfo(afinfo);
		if (entry || modload_attempted)
			return entry;
		request_module(fmt, family, second);
	}
}

}  // namespace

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

int xfrm_register_type(const xfrm_type *type, unsigned short family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_lock_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	if (afinfo->type_map[type->proto])
		err = -EEXIST;
	else
		afinfo->type_map[type->proto] = type;
	xfrm_state_unlock_afinfo();
	return err;
}

int xfrm_unregister_type(const xfrm_type *type, unsigned short family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_lock_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	if (afinfo->type_map[type->proto] != type)
		err = -ENOENT;
	else
		afinfo->type_map[type->proto] = nullptr;
	xfrm_state_unlock_afinfo();
	return err;
}

int xfrm_register_mode(xfrm_mode *mode, int family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	xfrm_state_afinfo *afinfo = xfrm_state_lock_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = -EEXIST;
	if (!afinfo->mode_map[mode->encap]) {
		err = -ENOENT;
		if (try_module_get(afinfo->owner)) {
			mode->afinfo = afinfo;
			afinfo->mode_map[mode->encap] = mode;
			err = 0;
		}
	}
	xfrm_state_unlock_afinfo();
	return err;
}

int xfrm_unregister_mode(xfrm_mode *mode, int family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	xfrm_state_afinfo *afinfo = xfrm_state_lock_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = -ENOENT;
	if (afinfo->mode_map[mode->encap] == mode) {
		afinfo->mode_map[mode->encap] = nullptr;
		module_put(mode->afinfo->owner);
		err = 0;
	}
	xfrm_state_unlock_afinfo();
	return err;
}

xfrm_mode *xfrm_get_mode(unsigned int encap, int family)
{
	if (encap >= XFRM_MODE_MAX)
		return nullptr;
	return get_with_module_request<xfrm_mode>(
		family, [encap](xfrm_state_afinfo *a) { return a->mode_map[encap]; }, "xfrm-mode-%d-%d", encap);
}

void xfrm_put_mode(xfrm_mode *mode) { module_put(mode->owner); }

const xfrm_type *xfrm_get_type(u8 proto, unsigned short family)
{
	return get_with_module_request<const xfrm_type>(
		family, [proto](xfrm_state_afinfo *a) { return a->type_map[proto]; }, "xfrm-type-%d-%d", proto);
}

void xfrm_put_type(const xfrm_type *type) { module_put(type->owner); }

int xfrm_init_state(xfrm_state *x)
{
	int family = x->props.family;
	xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = afinfo->init_flags ? afinfo->init_flags(x) : 0;
	xfrm_state_put_afinfo(afinfo);
	if (err)
		return err;

	err = -EPROTONOSUPPORT;
	if (x->sel.family != 0) {
		xfrm_mode *inner = xfrm_get_mode(x->props.mode, x->sel.family);
		if (!inner)
			return err;
		if (!(inner->flags & XFRM_MODE_FLAG_TUNNEL) && family != x->sel.family) {
			xfrm_put_mode(inner);
			return err;
		}
		x->inner_mode = inner;
	} else {
		int iafamily = family == 2 ? 10 : 2;
		xfrm_mode *inner = xfrm_get_mode(x->props.mode, family);
		if (!inner)
			return err;
		if (!(inner->flags & XFRM_MODE_FLAG_TUNNEL)) {
			xfrm_put_mode(inner);
			return err;
		}
		x->inner_mode = inner;
		xfrm_mode *iaf = xfrm_get_mode(x->props.mode, iafamily);
		if (iaf && (iaf->flags & XFRM_MODE_FLAG_TUNNEL))
			x->inner_mode_iaf = iaf;
		else if (iaf)
			xfrm_put_mode(iaf);
	}

	x->type = xfrm_get_type(x->id.proto, family);
	if (!x->type)
		return err;
	err = x->type->init_state(x);
	if (err)
		return err;
	x->outer_mode = xfrm_get_mode(x->props.mode, family);
	if (!x->outer_mode)
		return -EPROTONOSUPPORT;
	x->km.state = XFRM_STATE_VALID;
	return 0;
}

int xfrm_state_sort(xfrm_state **dst, xfrm_state **src, int n, unsigned short family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_lock_bh(&xfrm_state_lock);
	int err = 0;
	if (afinfo->state_sort)
		err = afinfo->state_sort(dst, src, n);
	else
		memcpy(dst, src, n * sizeof(*dst));
	spin_unlock_bh(&xfrm_state_lock);
	xfrm_state_put_afinfo(afinfo);
	return err;
}

int xfrm_tmpl_sort(xfrm_tmpl **dst, xfrm_tmpl **src, int n, unsigned short family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	spin_lock_bh(&xfrm_state_lock);
	int err = 0;
	if (afinfo->tmpl_sort)
		err = afinfo->tmpl_sort(dst, src, n);
	else
		memcpy(dst, src, n * sizeof(*dst));
	spin_unlock_bh(&xfrm_state_lock);
	xfrm_state_put_afinfo(afinfo);
	return err;
}
