// Host beancounter charging of kernel memory: one stand-in beancounter takes every object
// charge and is recorded in the object's slot, as the real owner would be; page charges are
// where tests watch and refuse the page allocator's requests.
#include "host_kernel.h"
#include "ub_kmem_host.h"

#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/mm_types.h>
#include <quorv/slab.h>

namespace {
// Only the address of this block is used here: host_ub casts it to a beancounter pointer, and
// nothing here reads or writes its bytes.
alignas(8) char host_beancounter[64];
long charged;
int charges, uncharges;
bool refuse;
// Counts down to 0 and stays there: after host_pages_fail_after(2), two requests succeed and the
// third and later ones get -ENOMEM.
int pages_left;
int max_order;
gfp_t last_gfp;
unsigned last_order;
void (*on_request)();

void ub_kmem_host_reset()
{
	host_ub_reset();
	pages_left = -1;
	max_order = -1;
	last_gfp = 0;
	last_order = 0;
	on_request = nullptr;
}
HOST_RESET_HOOK(ub_kmem_host_reset);
}  // namespace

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

void host_pages_fail_after(int n) { pages_left = n; }
void host_pages_fail_above_order(int order) { max_order = order; }
gfp_t host_last_page_gfp() { return last_gfp; }
unsigned host_last_page_order() { return last_order; }
void host_pages_on_request(void (*fn)()) { on_request = fn; }

extern "C" {
int ub_page_charge(page *pg, int order, gfp_t mask)
{
	// Cleared before the hook and the limits, so that a refused block has no owner recorded
	// either.
	pg->bc.page_ub = nullptr;
	// Runs before the limits are read, so a hook that changes them decides the fate of this same
	// request.
	if (on_request)
		on_request();
	// A refused request leaves pages_left, last_gfp and last_order as they were.
	if (pages_left == 0 || (max_order >= 0 && order > max_order))
		return -ENOMEM;
	if (pages_left > 0)
		pages_left--;
	last_gfp = mask;
	last_order = (unsigned)order;
	return 0;
}

void ub_page_uncharge(page *pg, int) { pg->bc.page_ub = nullptr; }

int ub_slab_charge(kmem_cache *cachep, void *objp, gfp_t)
{
	if (refuse)
		return -ENOMEM;
	user_beancounter **slot = ub_slab_ptr(cachep, objp);
	// An object must be uncharged before it is charged again, or the byte count would include it
	// twice.
	BUG_ON(*slot);
	*slot = host_ub();
	charged += kmem_cache_objuse(cachep);
	charges++;
	return 0;
}

void ub_slab_uncharge(kmem_cache *cachep, void *objp)
{
	user_beancounter **slot = ub_slab_ptr(cachep, objp);
	// An empty slot means no charge was recorded, for example after a refusal, so the counts must
	// not move.
	if (!*slot)
		return;
	// Slots survive host_ub_reset, so freeing an object charged before it can take this total
	// below zero.
	charged -= kmem_cache_objuse(cachep);
	uncharges++;
	*slot = nullptr;
}
}
