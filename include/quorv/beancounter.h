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

#define UB_KMEMSIZE 0
#define UB_LOCKEDPAGES 1
#define UB_NUMPTY 11

enum ub_severity { UB_HARD = 0, UB_SOFT = 1, UB_FORCE = 2 };

// Charges val units to ub and every ancestor: 0, -ENOMEM (nothing charged anywhere) or
// -EINVAL for a negative val.
int charge_beancounter(user_beancounter *ub, int resource, unsigned long val, enum ub_severity strict);
void uncharge_beancounter(user_beancounter *ub, int resource, unsigned long val);
// A referenced beancounter with that id (created when create is set), or null.
user_beancounter *get_beancounter_byuid(uid_t uid, int create);
user_beancounter *get_subbeancounter_byid(user_beancounter *parent, int id, int create);
void __put_beancounter(user_beancounter *ub);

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

inline void put_beancounter(user_beancounter *ub) { __put_beancounter(ub); }
