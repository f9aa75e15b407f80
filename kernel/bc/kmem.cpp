// Charging kernel pages and slab objects to beancounters (placeholder until the beancounter
// engine exists: every charge succeeds and nothing is recorded, so nothing is uncharged either).
#include <quorv/beancounter.h>
#include <quorv/mm_types.h>

extern "C" {
int ub_page_charge(page *pg, int, gfp_t)
{
	pg->bc.page_ub = nullptr;
	return 0;
}

void ub_page_uncharge(page *pg, int) { pg->bc.page_ub = nullptr; }

int ub_slab_charge(kmem_cache *, void *, gfp_t) { return 0; }

void ub_slab_uncharge(kmem_cache *, void *) {}
}
