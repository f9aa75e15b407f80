// Signals: the shared state of a thread group, the handler table, and sending, queueing and
// dequeueing of signals with job control and the parent's notifications.
#pragma once

#include <asm/thread_info.h>
#include <quorv/acct.h>
#include <quorv/bitops.h>
#include <quorv/hrtimer.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal_types.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// Group flags (flags of signal_struct).
#define SIGGRP_STOPPED 0x1
#define SIGGRP_STOP_DEQUEUED 0x2
#define SIGGRP_CONTINUED 0x4
#define SIGGRP_EXITING 0x8
#define SIGGRP_REPORT_STOPPED 0x10
#define SIGGRP_REPORT_CONTINUED 0x20
#define SIGGRP_INIT_PROTECTED 0x40

// Masks over the standard signals.
#define SIG_KERNEL_ONLY_MASK 0x40100UL
#define SIG_KERNEL_STOP_MASK 0x3c0000UL
#define SIG_KERNEL_COREDUMP_MASK 0x418004fcUL
#define SIG_KERNEL_IGNORE_MASK 0x8430000UL

extern "C" {
struct tty_struct;

// An interval timer on the process's CPU time (ITIMER_PROF, ITIMER_VIRTUAL).
struct cpu_itimer {
	cputime_t expires;  // absolute on the process clock; 0 = disarmed
	cputime_t incr;
	u32 error;       // rounding error of the value in ns
	u32 incr_error;  // rounding error of the interval in ns
};

// Shared state of a thread group. The interval and CPU timers, the resource limits and the
// accounting records join it with the subsystems that keep them.
struct signal_struct {
	atomic_t count;  // threads that still reference the structure
	atomic_t live;   // threads that have not begun to exit
	wait_queue_head_t wait_chldexit;
	task_struct *curr_target;
	sigpending shared_pending;
	int group_exit_code;
	int notify_count;
	task_struct *group_exit_task;
	int group_stop_count;
	unsigned int flags;
	struct pid *leader_pid;
	struct pid *tty_old_pgrp;
	int leader;  // the group leader leads a session
	tty_struct *tty;
	unsigned long utime, stime, cutime, cstime, gtime, cgtime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw, min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock, maxrss, cmaxrss;
	unsigned long long sum_sched_runtime;
	// resource limits (the soft and hard value of each)
	rlimit rlim[RLIM_NLIMITS];
	// CPU-time accounting: the last reported group times and the group's running CPU timer
	cputime_t prev_utime, prev_stime;
	struct thread_group_cputimer cputimer;  // "struct": a function shares the name
	// POSIX timers of the process; ITIMER_REAL (real_timer fires it_real_fn, re-armed with
	// it_real_incr when its signal is dequeued); ITIMER_PROF (it[0]) and ITIMER_VIRTUAL (it[1]).
	list_head posix_timers;
	hrtimer real_timer;
	ktime_t it_real_incr;
	cpu_itimer it[2];
	// CPU-time timers of the process (PROF, VIRT, SCHED; each sorted by expiry) and the
	// earliest expiry of each (utime: VIRT, stime: PROF, sum_exec_runtime: SCHED; 0 none).
	list_head cpu_timers[3];
	task_cputime cputime_expires;
	// Scale of the OOM score: OOM_DISABLE (-17) never kill, else -16..15.
	int oom_adj;
	// Tty auditing: on when non-zero (inherited at fork), and the group's collected input.
	int audit_tty;
	struct tty_audit_buf *tty_audit_buf;
	task_io_accounting ioac;  // I/O counters of the group's released threads
	pacct_struct pacct;  // what the exited threads add to the accounting record
	struct taskstats *stats;  // the exited threads' task statistics, once a thread has gone
};

// The handler table, shared by threads created with shared handlers.
struct sighand_struct {
	atomic_t count;
	k_sigaction action[_NSIG];
	spinlock_t siglock;
	wait_queue_head_t signalfd_wqh;
};
static_assert(sizeof(sighand_struct) == 1300);

extern int print_fatal_signals;
// The boot task's group state and handler table.
extern signal_struct init_signals;
extern sighand_struct init_sighand;

void signals_init(void);

struct task_struct;
struct signal_struct;
struct sighand_struct;
// The signal side of a new task: the handler table (shared or copied) and the group's state
// (shared by threads of one group, new for a new group); their final release.
int copy_sighand(unsigned long clone_flags, task_struct *tsk);
int copy_signal(unsigned long clone_flags, task_struct *tsk);
// Drop a reference on a handler table or free a group's signal record.
void __cleanup_sighand(sighand_struct *sighand);
void __cleanup_signal(signal_struct *sig);
// Recomputes the current task's signal-pending flag.
void recalc_sigpending(void);
int send_sig_info(int sig, siginfo_t *info, task_struct *p);
// Queues a signal with the receiver's siglock held: for the thread alone, or with group for its group.
int send_signal(int sig, siginfo_t *info, task_struct *t, int group);
int send_sig(int sig, task_struct *p, int priv);
int force_sig_info(int sig, siginfo_t *info, task_struct *t);
void force_sig(int sig, task_struct *p);
void force_sig_specific(int sig, task_struct *t);
int force_sigsegv(int sig, task_struct *p);
int group_send_sig_info(int sig, siginfo_t *info, task_struct *p);
int __group_send_sig_info(int sig, siginfo_t *info, task_struct *p);
int do_send_sig_info(int sig, siginfo_t *info, task_struct *p, int group);
int kill_pid_info(int sig, siginfo_t *info, struct pid *pid);
int kill_pid(struct pid *pid, int sig, int priv);
int kill_proc_info(int sig, siginfo_t *info, pid_t pid);
int __kill_pgrp_info(int sig, siginfo_t *info, struct pid *pgrp);
int kill_pgrp(struct pid *pid, int sig, int priv);

int dequeue_signal(task_struct *tsk, sigset_t *mask, siginfo_t *info);
int next_signal(sigpending *pending, sigset_t *mask);
int do_notify_parent(task_struct *tsk, int sig);
void do_notify_parent_cldstop(task_struct *tsk, int why);
void zap_other_threads(task_struct *p);
void exit_signals(task_struct *tsk);

int recalc_sigpending_tsk(task_struct *t);
void recalc_sigpending(void);
void recalc_sigpending_and_wake(task_struct *t);
void signal_wake_up(task_struct *t, int resume);
sighand_struct *lock_task_sighand(task_struct *tsk, unsigned long *flags);

void flush_sigqueue(sigpending *queue);
void flush_signals(task_struct *t);
void __flush_signals(task_struct *t);
// The task ignores every signal (kernel threads that must not be disturbed).
void ignore_signals(task_struct *t);
void flush_signal_handlers(task_struct *t, int force_default);
int unhandled_signal(task_struct *tsk, int sig);
void block_all_signals(int (*notifier)(void *priv), void *priv, sigset_t *mask);
void unblock_all_signals(void);
void flush_itimer_signals(void);
// Remove the signals of a set from a queue, freeing their entries; 1 if any was pending.
int rm_from_queue_full(sigset_t *mask, sigpending *s);
int kill_pid_info_as_uid(int sig, siginfo_t *info, struct pid *pid, uid_t uid, uid_t euid, u32 secid);
int copy_siginfo_to_user(siginfo_t __user *to, siginfo_t *from);

// Queue entries owned by a POSIX timer: allocated once, queued again on every expiry.
sigqueue *sigqueue_alloc(void);
void sigqueue_free(sigqueue *q);
int send_sigqueue(sigqueue *q, task_struct *t, int group);

struct pt_regs;
// The delivery side: the next signal whose user handler must run (0 for none), with its
// siginfo and action; the stops, default actions and parent reports happen on the way.
int get_signal_to_deliver(siginfo_t *info, k_sigaction *return_ka, pt_regs *regs, void *cookie);
// Joins or starts the group stop; 1 when the task stopped, 0 when a continue or kill raced.
// Entered with siglock held; returns with it released when it stopped.
int do_signal_stop(int signr);
int ptrace_signal(int signr, siginfo_t *info);

// Handlers, masks and the alternate stack of the calling task.
int do_sigaction(int sig, k_sigaction *act, k_sigaction *oact);
// Kernel use: SIGKILL and SIGSTOP are not stripped; oldset may be null. (The host's C library
// declares its own: host builds give the kernel's another symbol.)
#ifndef QUORV_IMAGE
#define sigprocmask quorv_sigprocmask
#endif
int sigprocmask(int how, sigset_t *set, sigset_t *oldset);
long do_sigpending(void __user *set, unsigned long sigsetsize);
// sp: the caller's user stack pointer (decides whether it runs on the alternate stack).
int do_sigaltstack(const stack_t __user *uss, stack_t __user *uoss, unsigned long sp);
long do_no_restart_syscall(restart_block *param);
// The sending calls: to a process or group, to one thread, with a caller's siginfo.
int do_send_specific(pid_t tgid, pid_t pid, int sig, siginfo_t *info);
int do_tkill(pid_t tgid, pid_t pid, int sig);

struct timespec;
long sys_restart_syscall(void);
long sys_kill(pid_t pid, int sig);
long sys_tkill(pid_t pid, int sig);
long sys_tgkill(pid_t tgid, pid_t pid, int sig);
long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo_t __user *uinfo);
long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo_t __user *uinfo);
long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact, size_t sigsetsize);
long sys_signal(int sig, __sighandler_t handler);
long sys_rt_sigprocmask(int how, sigset_t __user *set, sigset_t __user *oset, size_t sigsetsize);
long sys_sigprocmask(int how, old_sigset_t __user *set, old_sigset_t __user *oset);
long sys_sgetmask(void);
long sys_ssetmask(int newmask);
long sys_rt_sigpending(sigset_t __user *set, size_t sigsetsize);
long sys_sigpending(old_sigset_t __user *set);
long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize);
long sys_pause(void);
long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo, const struct timespec __user *uts,
			 size_t sigsetsize);
}

inline void unlock_task_sighand(task_struct *tsk, unsigned long *flags)
{
	spin_unlock_irqrestore(&tsk->sighand->siglock, *flags);
}

// Whether sig (1..31) is in the standard-signal mask.
inline bool sig_in_mask(int sig, unsigned long mask) { return sig < SIGRTMIN && (mask & sigmask(sig)); }
inline bool sig_kernel_only(int sig) { return sig_in_mask(sig, SIG_KERNEL_ONLY_MASK); }
inline bool sig_kernel_stop(int sig) { return sig_in_mask(sig, SIG_KERNEL_STOP_MASK); }
inline bool sig_kernel_coredump(int sig) { return sig_in_mask(sig, SIG_KERNEL_COREDUMP_MASK); }
inline bool sig_kernel_ignore(int sig) { return sig_in_mask(sig, SIG_KERNEL_IGNORE_MASK); }
inline bool valid_signal(unsigned long sig) { return sig <= _NSIG; }
// The soft limit of a resource of p's thread group.
inline unsigned long task_rlimit(const task_struct *p, unsigned int limit) { return p->signal->rlim[limit].rlim_cur; }

// The pending flag of a task's thread record.
inline void set_tsk_sigpending(task_struct *t) { set_bit(THR_SIGPENDING, &task_thread_info(t)->flags); }
inline void clear_tsk_sigpending(task_struct *t) { clear_bit(THR_SIGPENDING, &task_thread_info(t)->flags); }
inline int test_tsk_sigpending(task_struct *t) { return test_bit(THR_SIGPENDING, &task_thread_info(t)->flags); }
