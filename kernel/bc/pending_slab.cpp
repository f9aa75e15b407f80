// Until the beancounter engine exists no task has an execution beancounter, so there is
// nobody to charge: every charge succeeds without recording an owner.
#include <quorv/beancounter.h>

extern "C" {
int ub_slab_charge(kmem_cache *, void *, gfp_t) { return 0; }
void ub_slab_uncharge(kmem_cache *, void *) {}
}
