// POSIX timers and CPU-time clocks: what the tick calls.
#pragma once

extern "C" {
struct task_struct;
// Fires the expired CPU-time timers of the task and its process.
void run_posix_cpu_timers(task_struct *tsk);
}
