// The current task of host programs that run the real scheduler: one host thread plays every
// task, and a task switch only records the pair and makes the next task current.
#pragma once

#include <quorv/sched.h>

struct host_switch {
	task_struct *prev, *next;
};

void host_set_current(task_struct *p);
// Task switches since the test began, oldest first; at most host_switch_capacity are kept.
constexpr int host_switch_capacity = 64;
int host_switch_count();
host_switch host_switch_at(int i);
