// Beancounters: the container resource accounting that other subsystems charge to.
#pragma once

#include <quorv/gfp.h>

extern "C" {
struct kmem_cache;
struct user_beancounter;

// Charges one object of a charged cache to the current task's beancounter and records the
// owner in the object's slot; 0, or -ENOMEM when the charge is refused.
int ub_slab_charge(kmem_cache *cachep, void *objp, gfp_t flags);
// Returns the object's charge to the owner its slot records, if any, and clears the slot.
void ub_slab_uncharge(kmem_cache *cachep, void *objp);
}
