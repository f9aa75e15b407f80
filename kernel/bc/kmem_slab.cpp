// Charging slab objects to the beancounter the current task charges to now; the owner is
// recorded in the object's slot.
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

extern "C" {
int ub_slab_charge(kmem_cache *cachep, void *objp, gfp_t flags)
{
	user_beancounter *ub = current->exec_ub;
	if (!ub)
		return 0;
	get_beancounter(ub);
	if (charge_beancounter(ub, UB_KMEMSIZE, (unsigned long)kmem_cache_objuse(cachep), (flags & GFP_SOFT_UBC) ? UB_SOFT : UB_HARD)) {
		put_beancounter(ub);
		return -ENOMEM;
	}
	*ub_slab_ptr(cachep, objp) = ub;
	return 0;
}

void ub_slab_uncharge(kmem_cache *cachep, void *objp)
{
	user_beancounter **slot = ub_slab_ptr(cachep, objp);
	user_beancounter *ub = *slot;
	if (!ub)
		return;
	uncharge_beancounter(ub, UB_KMEMSIZE, (unsigned long)kmem_cache_objuse(cachep));
	put_beancounter(ub);
	*slot = nullptr;
}

}
