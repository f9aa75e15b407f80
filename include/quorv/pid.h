// Process identifiers: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void pidhash_init(void);
void pidmap_init(void);
struct task_struct;
// The task with this pid as the caller's namespace numbers it, or null.
task_struct *find_task_by_vpid(pid_t vnr);
}
