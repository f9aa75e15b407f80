// Security paths: the states applied to a received packet, shared between clones until one
// of them is extended.
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

namespace {

kmem_cache *secpath_cachep;

}  // namespace

int xfrm_secpath_init(void)
{
	secpath_cachep = kmem_cache_create("secpath_cache", sizeof(sec_path), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					   nullptr);
	return secpath_cachep ? 0 : -ENOMEM;
}

void __secpath_destroy(sec_path *sp)
{
	for (int i = 0; i < sp->len; i++)
		xfrm_state_put(sp->xvec[i]);
	kmem_cache_free(secpath_cachep, sp);
}

sec_path *secpath_dup(sec_path *src)
{
	auto *sp = static_cast<sec_path *>(kmem_cache_alloc(secpath_cachep, GFP_ATOMIC));
	if (!sp)
		return nullptr;
	sp->len = 0;
	if (src) {
		memcpy(sp, src, sizeof(*sp));
		for (int i = 0; i < sp->len; i++)
			xfrm_state_hold(sp->xvec[i]);
	}
	sp->refcnt.counter = 1;
	return sp;
}
