// Changing address spaces at a task switch. A kernel thread keeps the space it found loaded
// (its active_mm), so switching to one loads nothing.
#pragma once

#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>

// The next task has no space of its own and runs on the one loaded: nothing to change.
inline void enter_lazy_tlb(mm_struct *, task_struct *) {}

// Loads next's page directory unless it is the one in use.
inline void switch_mm(mm_struct *prev, mm_struct *next, task_struct *)
{
	if (prev != next)
		write_cr3(__pa(next->pgd));
}
