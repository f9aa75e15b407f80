// Task-group internals shared by the scheduler's files: the share limits, the tree walk and
// the share computation.
#pragma once

#include "sched_internal.h"

// A group's weight is kept within these bounds.
#define MIN_SHARES 2UL
#define MAX_SHARES (1UL << 18)

// Load averages: 11 fraction bits, one sample every 5 s plus a tick.
#define FSHIFT 11
#define FIXED_1 (1UL << FSHIFT)
#define LOAD_FREQ (5 * HZ + 1)
#define EXP_1 1884UL
#define EXP_5 2014UL
#define EXP_15 2037UL

extern "C" {
typedef int (*tg_visitor)(struct task_group *tg, void *data);

// Depth-first from the root group: down before the children, up after them; the first
// non-zero result ends the walk and is returned.
int walk_tg_tree(tg_visitor down, tg_visitor up, void *data);
int tg_nop(struct task_group *tg, void *data);
int tg_shares_up(struct task_group *tg, void *data);
// data: the CPU, as a long.
int tg_load_down(struct task_group *tg, void *data);
void update_shares(sched_domain *sd);
void __set_se_shares(sched_entity *se, unsigned long shares);
}
