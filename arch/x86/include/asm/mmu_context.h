// Changing address spaces at a task switch. A kernel thread keeps the space it found loaded
// (its active_mm) and marks this CPU lazy, so that shootdowns for that space make the CPU
// leave it instead of flushing.
#pragma once

#include <quorv/mm_types.h>

extern "C" {
struct task_struct;

// The next task has no space of its own and runs on the one loaded.
void enter_lazy_tlb(mm_struct *mm, task_struct *tsk);
// Leaves prev's CPU mask, takes next's and loads its directory (and its LDT when that
// differs); staying on the same space reloads only when a lazy flush dropped this CPU.
void switch_mm(mm_struct *prev, mm_struct *next, task_struct *tsk);
// exec's switch to the new space: the paravirt hook, then switch_mm.
void activate_mm(mm_struct *prev, mm_struct *next);
// A new space's LDT state, copied from the current one at fork (0 or -ENOMEM), and its release.
int init_new_context(task_struct *tsk, mm_struct *mm);
void destroy_context(mm_struct *mm);
}

// No state beyond the page directory to drop when a task leaves its space.
inline void deactivate_mm(task_struct *, mm_struct *) {}
