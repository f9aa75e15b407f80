// What the per-process files share: the operations of the rows, the access check and the
// task lock, used by the directory tables and the files they point at.
#pragma once

#include "internal.h"

#include <quorv/sched.h>
#include <quorv/spinlock.h>

// Room for a process number in decimal with its terminating zero.
#define PROC_NUMBUF 13
// The longest fdinfo text.
#define PROC_FDINFO_MAX 64


extern "C" {
struct dentry_operations;
extern const dentry_operations pid_dentry_operations;

// Emits one listing record, making the dentry through instantiate when it is not cached.
typedef dentry *instantiate_t(inode *dir, dentry *dentry, task_struct *task, const void *ptr);
int proc_fill_cache(file *filp, void *dirent, filldir_t filldir, const char *name, int len,
		    instantiate_t instantiate, task_struct *task, const void *ptr);
// The task's address space exists and may be dumped.
bool proc_task_dumpable(task_struct *task);
// Unhashes a dentry whose process or descriptor is gone.
void proc_drop_dentry(dentry *dentry);

// Whether the current task may look at (read) or control (attach) the task.

// Descriptor directories.
extern const inode_operations proc_fd_inode_operations;
extern const file_operations proc_fd_operations;
extern const inode_operations proc_fdinfo_inode_operations;
extern const file_operations proc_fdinfo_operations;
// The process's network namespace's /proc/net directory.
extern const inode_operations proc_net_inode_operations;
extern const file_operations proc_net_operations;

// The smaller information and control files.
extern const file_operations proc_environ_operations;
extern const file_operations proc_pid_sched_operations;
extern const file_operations proc_mem_operations;
extern const file_operations proc_cgroup_operations;
// Open of /proc/<pid>/cgroup: the identity of the task's control-group set, for administrators.
int cgroup_open(inode *inode, file *file);
extern const file_operations proc_oom_adjust_operations;
extern const file_operations proc_loginuid_operations;
extern const file_operations proc_sessionid_operations;
extern const file_operations proc_coredump_filter_operations;
int proc_pid_auxv(task_struct *task, char *buffer);
int proc_pid_limits(task_struct *task, char *buffer);
int proc_pid_syscall(task_struct *task, char *buffer);
int proc_pid_cmdline(task_struct *task, char *buffer);
int proc_pid_wchan(task_struct *task, char *buffer);
int proc_oom_score(task_struct *task, char *buffer);
int proc_tgid_io_accounting(task_struct *task, char *buffer);
int proc_tid_io_accounting(task_struct *task, char *buffer);
int proc_pid_personality(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
int proc_pid_stack(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
}
