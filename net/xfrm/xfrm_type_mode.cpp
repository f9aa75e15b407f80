// The transformation types and encapsulation modes outside modules register per family, and
// the completion of a new state from them (asking once for a module by name when one is missing).
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kmod.h>
#include <quorv/module.h>

#include "xfrm_internal.h"

namespace {

// A registry entry found for use: the getters share the try-then-ask-for-a-module shape.
template <typename T, typename Lookup>
T *get_with_module_request(unsigned int family, Lookup lookup, const char *fmt, int second)
{
	// Runs at most twice: a miss on the first pass asks for the module, and the second pass
	// returns whatever it finds, even null.
	for (int modload_attempted = 0;; modload_attempted = 1) {
		xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(family);
		if (!afinfo)
			return nullptr;
		T *entry = lookup(afinfo);
		// The module reference is taken while the family entry is still held, so the owner cannot
		// go away between lookup and use. The caller gives it back through xfrm_put_mode or
		// xfrm_put_type.
		if (entry && !try_module_get(entry->owner))
			entry = nullptr;
		// Released before request_module, which sleeps while the new module loads and registers
		// itself.
		xfrm_state_put_afinfo(afinfo);
		if (entry || modload_attempted)
			return entry;
		request_module(fmt, family, second);
	}
}

}  // namespace

int xfrm_register_type(const xfrm_type *type, unsigned short family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_lock_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	// The first registration of a protocol stays; a second one gets -EEXIST and changes nothing.
	if (afinfo->type_map[type->proto])
		err = -EEXIST;
	else
		afinfo->type_map[type->proto] = type;
	xfrm_state_unlock_afinfo();
	return err;
}
EXPORT_SYMBOL(xfrm_register_type);

int xfrm_unregister_type(const xfrm_type *type, unsigned short family)
{
	xfrm_state_afinfo *afinfo = xfrm_state_lock_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	// Only the type that holds the slot can clear it, so a module whose registration failed cannot
	// remove another's entry.
	if (afinfo->type_map[type->proto] != type)
		err = -ENOENT;
	else
		afinfo->type_map[type->proto] = nullptr;
	xfrm_state_unlock_afinfo();
	return err;
}
EXPORT_SYMBOL(xfrm_unregister_type);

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
		// A registered mode points at the family entry, so it pins the family's module until
		// xfrm_unregister_mode drops that reference.
		if (try_module_get(afinfo->owner)) {
			mode->afinfo = afinfo;
			afinfo->mode_map[mode->encap] = mode;
			err = 0;
		}
	}
	xfrm_state_unlock_afinfo();
	return err;
}
EXPORT_SYMBOL(xfrm_register_mode);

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
EXPORT_SYMBOL(xfrm_unregister_mode);

xfrm_mode *xfrm_get_mode(unsigned int encap, int family)
{
	// Checked before the lookup, since encap indexes mode_map directly.
	if (encap >= XFRM_MODE_MAX)
		return nullptr;
	return get_with_module_request<xfrm_mode>(
		family, [encap](xfrm_state_afinfo *a) { return a->mode_map[encap]; }, "xfrm-mode-%d-%d", encap);
}


const xfrm_type *xfrm_get_type(u8 proto, unsigned short family)
{
	return get_with_module_request<const xfrm_type>(
		family, [proto](xfrm_state_afinfo *a) { return a->type_map[proto]; }, "xfrm-type-%d-%d", proto);
}


// Completes a state and marks it valid as the last step. On failure, modes and type already stored
// in x stay there, and xfrm_state_gc_destroy releases them with the state.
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
		// Without tunnelling the inner and outer packet share one family, so a selector of another
		// family cannot work.
		if (!(inner->flags & XFRM_MODE_FLAG_TUNNEL) && family != x->sel.family) {
			xfrm_put_mode(inner);
			return err;
		}
		x->inner_mode = inner;
	} else {
		// With no selector family, the inner packet may be of either family. The mode must then be
		// a tunnel, and the one for the other family (10 for 2, 2 for anything else) is optional.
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
	// x->type is already set, so the type's destructor also runs for a state whose init_state
	// failed and must cope with one that is half set up.
	err = x->type->init_state(x);
	if (err)
		return err;
	x->outer_mode = xfrm_get_mode(x->props.mode, family);
	if (!x->outer_mode)
		return -EPROTONOSUPPORT;
	x->km.state = XFRM_STATE_VALID;
	return 0;
}
EXPORT_SYMBOL(xfrm_init_state);

