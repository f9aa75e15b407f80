// Host beancounter charging of slab objects: one stand-in beancounter takes every charge and
// is recorded in the object's slot, as the real owner would be.
#include "host_kernel.h"
#include "ub_kmem_host.h"

#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/slab.h>

namespace {
alignas(8) char host_beancounter[64];
long charged;
int charges, uncharges;
bool refuse;

void ub_kmem_host_reset() { host_ub_reset(); }
HOST_RESET_HOOK(ub_kmem_host_reset);
}

void host_ub_reset()
{
	charged = 0;
	charges = uncharges = 0;
	refuse = false;
}

user_beancounter *host_ub() { return (user_beancounter *)host_beancounter; }
long host_ub_charged() { return charged; }
int host_ub_charges() { return charges; }
int host_ub_uncharges() { return uncharges; }
void host_ub_refuse(bool r) { refuse = r; }

extern "C" {
int ub_slab_charge(kmem_cache *cachep, void *objp, gfp_t)
{
	if (refuse)
		return -ENOMEM;
	user_beancounter **slot = ub_slab_ptr(cachep, objp);
	BUG_ON(*slot);
	*slot = host_ub();
	charged += kmem_cache_objuse(cachep);
	charges++;
	return 0;
}

void ub_slab_uncharge(kmem_cache *cachep, void *objp)
{
	user_beancounter **slot = ub_slab_ptr(cachep, objp);
	if (!*slot)
		return;
	charged -= kmem_cache_objuse(cachep);
	uncharges++;
	*slot = nullptr;
}
}
