// Per-task accounting: memory use weighed by the CPU time it was held for, and the fields of
// the task statistics it feeds.
#pragma once

#include <quorv/jiffies.h>
#include <quorv/types.h>

// Accounting reports times in microseconds; the tick is the unit they are kept in.
constexpr u64 USEC_PER_TICK = 1000000 / HZ;

extern "C" {
struct task_struct;
// Adds the CPU time since the last update, in microseconds, times the resident and the total
// pages of the task's address space; kernel threads have none and are left alone.
void acct_update_integrals(task_struct *tsk);
// A new task starts with empty integrals.
void acct_clear_integrals(task_struct *tsk);
struct taskstats;
// The basic fields of a task's statistics record; the extended ones.
void bacct_add_tsk(taskstats *stats, task_struct *tsk);
void xacct_add_tsk(taskstats *stats, task_struct *p);
}
