// POSIX timers and CPU-time clocks: what the tick calls.
#pragma once

extern "C" {
struct task_struct;
struct task_cputime;
// Fires the expired CPU-time timers of the task and its process.
void run_posix_cpu_timers(task_struct *tsk);
// User, system and run time summed over the live threads and the group's exited ones.
void thread_group_cputime(task_struct *tsk, task_cputime *times);
// The group's running totals, starting the group timer if it is not running.
void thread_group_cputimer(task_struct *tsk, task_cputime *times);
}
