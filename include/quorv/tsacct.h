// Per-task accounting integrals: memory use weighed by the CPU time it was held for.
#pragma once

extern "C" {
struct task_struct;
// Adds the CPU time since the last update, in microseconds, times the resident and the total
// pages of the task's address space; kernel threads have none and are left alone.
void acct_update_integrals(task_struct *tsk);
// A new task starts with empty integrals.
void acct_clear_integrals(task_struct *tsk);
}
