// The control-group frame: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void cgroup_init_early(void);
int cgroup_init(void);

struct task_struct;
// A new task joins its parent's groups; the subsystems' fork call-backs run once the child is
// built and linked; exit leaves the groups (callbacks: whether the fork call-backs ran).
void cgroup_fork(task_struct *child);
void cgroup_fork_callbacks(task_struct *child);
void cgroup_post_fork(task_struct *child);
void cgroup_exit(task_struct *tsk, int run_callbacks);
}
