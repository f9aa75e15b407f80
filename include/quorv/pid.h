// Process identifiers: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void pidhash_init(void);
void pidmap_init(void);

struct task_struct;
struct pid;
struct pid_namespace;
enum pid_type { PIDTYPE_PID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };
// The pid of the boot and idle tasks (number 0).
extern struct pid init_struct_pid;
// A new pid with numbers in ns and its ancestors (vpid: the wanted innermost number, 0 for
// any), or null.
struct pid *alloc_pid(pid_namespace *ns, pid_t vpid);
void free_pid(struct pid *pid);
void attach_pid(task_struct *task, enum pid_type type, struct pid *pid);
// The pid's number in the top-level namespace, and in ns (0 when not visible there).
pid_t pid_nr(struct pid *pid);
pid_t pid_nr_ns(struct pid *pid, pid_namespace *ns);
// The number of the task's pid of that type as the namespace (null: the caller's) sees it.
pid_t __task_pid_nr_ns(task_struct *task, enum pid_type type, pid_namespace *ns);
// The process-group and session pids of a task.
struct pid *task_pgrp(task_struct *task);
struct pid *task_session(task_struct *task);
}
