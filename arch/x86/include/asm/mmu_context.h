// Switching the address space of this CPU between tasks, and lazy TLB mode for kernel threads
// that borrow the previous task's space.
#pragma once

#include <quorv/mm_types.h>
#include <quorv/sched.h>

extern "C" {
void switch_mm(mm_struct *prev, mm_struct *next, task_struct *tsk);
void enter_lazy_tlb(mm_struct *mm, task_struct *tsk);
}
