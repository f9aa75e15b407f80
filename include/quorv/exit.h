// Ending tasks: exit, group exit, reaping, and the wait family that reports and reaps children.
#pragma once

#include <quorv/resource.h>
#include <quorv/types.h>

// The host C library's wait header (test programs include it first) defines these too.
#undef WNOHANG
#undef WUNTRACED
#undef WSTOPPED
#undef WEXITED
#undef WCONTINUED
#undef WNOWAIT
#undef WAITF_NO_THREAD
#undef WAITF_ALL
#undef WAITF_CLONE
#undef P_ALL
#undef P_PID
#undef P_PGID

// Wait options.
#define WNOHANG 0x00000001
#define WUNTRACED 0x00000002
#define WSTOPPED WUNTRACED
#define WEXITED 0x00000004
#define WCONTINUED 0x00000008
#define WNOWAIT 0x01000000
#define WAITF_NO_THREAD 0x20000000  // only the caller's own children
#define WAITF_ALL 0x40000000  // any child, whatever its exit signal
#define WAITF_CLONE 0x80000000  // only children whose exit signal is not SIGCHLD

// Id types of waitid.
#define P_ALL 0
#define P_PID 1
#define P_PGID 2

extern "C" {
struct task_struct;
struct completion;
struct siginfo_t;
struct pid;

// Tasks that have left exit_notify and are not yet released; released tasks not yet freed.
extern int nr_zombie;
extern atomic_t nr_dead;

// Ends the current task; never returns.
void do_exit(long code) __attribute__((noreturn));
void do_group_exit(int exit_code) __attribute__((noreturn));
void complete_and_exit(completion *comp, long code) __attribute__((noreturn));
long sys_exit(int error_code) __attribute__((noreturn));
long sys_exit_group(int error_code) __attribute__((noreturn));
void release_task(task_struct *p);
long sys_wait4(pid_t upid, int __user *stat_addr, int options, rusage __user *ru);
long sys_waitpid(pid_t upid, int __user *stat_addr, int options);
long sys_waitid(int which, pid_t upid, siginfo_t __user *infop, int options, rusage __user *ru);
void __wake_up_parent(task_struct *p, task_struct *parent);
int is_current_pgrp_orphaned(void);
struct pid *session_of_pgrp(struct pid *pgrp);
void daemonize(const char *name, ...) __attribute__((format(printf, 1, 2)));
int allow_signal(int sig);
int disallow_signal(int sig);
void exit_mm(task_struct *tsk);
}
