// Beancounters: their start-up steps.
#pragma once

#include <quorv/types.h>

extern "C" {
// A beancounter: what one user of resources has been charged.
struct user_beancounter {
	atomic_t ub_refcount;
	uid_t ub_uid;
	user_beancounter *parent;
};

// The host's beancounter: what the host and every interrupt are charged to.
extern user_beancounter ub0;

void ub_init_early(void);
void ub_init_late(void);
void ub_init_pbc(void);

struct task_struct;
// Binds a new task to the beancounter its parent's children go to and charges one process;
// the uncharge and the final release of the binding.
int ub_task_charge(task_struct *parent, task_struct *task);
void ub_task_uncharge(task_struct *task);
void ub_task_put(task_struct *task);

struct page;

// 0 when the block may be kept (the beancounter charged is recorded in the page), else
// an error and nothing charged.
int ub_page_charge(page *pg, int order, gfp_t mask);
void ub_page_uncharge(page *pg, int order);

struct kmem_cache;

// Charges one object of a charged cache to the current task's beancounter and records the
// owner in the object's slot; 0, or -ENOMEM when the charge is refused.
int ub_slab_charge(kmem_cache *cachep, void *objp, gfp_t flags);
// Returns the object's charge to the owner its slot records, if any, and clears the slot.
void ub_slab_uncharge(kmem_cache *cachep, void *objp);
}
