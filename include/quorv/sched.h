// The task record as far as the built subsystems use it, and the scheduler entry points.
#pragma once

#include <asm/thread_struct.h>
#include <quorv/list.h>
#include <quorv/plist.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define __TASK_STOPPED 4
#define __TASK_TRACED 8
#define TASK_DEAD 64
#define TASK_WAKEKILL 128
#define TASK_WAKING 256
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define MAX_RT_PRIO 100
#define MAX_PRIO (MAX_RT_PRIO + 40)
#define DEFAULT_PRIO (MAX_RT_PRIO + 20)

#define TASKF_STARTING 0x2  // being built by fork; cleared once the child is set up
#define TASKF_EXITING 0x4
#define TASKF_EXIT_SILENT 0x20
#define TASKF_NO_EXEC_YET 0x40  // forked but has not executed a program
#define TASKF_USED_SUPERPRIV 0x100
#define TASKF_KILLED_BY_SIGNAL 0x400
#define TASKF_USED_MATH 0x2000  // the task has a valid FPU state area
#define TASKF_NO_FREEZE 0x8000
#define TASKF_KERNEL_THREAD 0x200000
#define TASKF_FREEZER_SKIP 0x40000000
// The task is reclaiming memory: its allocations may ignore the watermarks.
#define PF_MEMALLOC 0x800

#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5

#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT LONG_MAX

// The real-time priority of a policy change. A host translation unit may also meet the C
// library's record of the same name and layout: it takes theirs.
#if defined(QUORV_HOST)
#include <bits/types/struct_sched_param.h>
#else
extern "C" {
struct sched_param {
	int sched_priority;
};
}
#endif
static_assert(sizeof(sched_param) == 4);

extern "C" {
struct ve_struct;
struct user_beancounter;
struct rt_mutex_waiter;
struct mutex;
struct thread_info;
struct mm_struct;
struct signal_struct;
struct cred;
struct completion;
struct sighand_struct;
struct nsproxy;

struct task_struct {
	volatile long state;
	void *stack;
	atomic_t usage;  // references; the record is freed when the last one goes
	unsigned int flags;
	int lock_depth;  // big kernel lock nesting minus one; -1 when not held
	int prio, static_prio, normal_prio;
	unsigned int policy;
	pid_t pid;
	pid_t tgid;
	char comm[TASK_COMM_LEN];
	list_head tasks;
	spinlock_t pi_lock;  // guards the priority-inheritance fields below
	plist_head pi_waiters;  // top waiters of the rt-mutexes the task owns
	rt_mutex_waiter *pi_blocked_on;
	ve_struct *ve_task_exec;  // the container the task executes in
	ve_struct *ve_task_owner;  // the container the task belongs to
	list_head ve_task_list;  // link in the owner's task list
	ve_struct *saved_env;  // the execution container an interrupt switched away from
	user_beancounter *exec_ub;  // the beancounter charged for what the task does now
	user_beancounter *saved_ub;  // the one an interrupt or softirq switched away from
	unsigned long stack_canary;
	mm_struct *mm;  // the user address space; null for kernel threads
	task_struct *group_leader;
	list_head thread_group;  // ring of the threads of one group
	signal_struct *signal;  // state shared by the thread group
	thread_struct thread;  // processor state, fault record and FPU state area
	unsigned char fpu_counter;  // consecutive switches that used the FPU
	int pdeath_signal;  // sent to the task when its parent dies; 0 for none
	const struct cred *real_cred;  // objective: what others see acting on the task
	const struct cred *cred;  // subjective: what the task acts with; differs during an override
	// creation and switching
	unsigned int ptrace;  // tracing flags; 0 when not traced
	mm_struct *active_mm;  // the space in use: a kernel thread borrows the one it found
	int exit_state;  // 0 while alive
	int exit_signal;  // sent to the parent at exit; -1 for threads that do not lead a group
	unsigned int personality;
	unsigned int did_exec : 1;  // has executed a program since fork
	task_struct *real_parent;  // the creator, or the reaper after reparenting
	task_struct *parent;  // receives SIGCHLD and waits: the tracer while traced
	list_head children;  // this task's children, by their sibling links
	list_head sibling;  // link in the parent's children
	list_head ptraced;  // tasks this task traces
	list_head ptrace_entry;  // link in the tracer's ptraced
	completion *vfork_done;  // completed when a vfork child releases its parent
	int *set_child_tid;  // user words written at start and cleared at exit
	int *clear_child_tid;
	unsigned long nvcsw, nivcsw;  // voluntary and involuntary context switches
	timespec start_time;  // monotonic creation time
	timespec real_start_time;  // boot-based creation time
	unsigned long min_flt, maj_flt;
	u32 parent_exec_id, self_exec_id;  // exec generations that keep a stale death signal out
	spinlock_t alloc_lock;  // the task lock: mm, files, fs, nsproxy, comm
	unsigned long timer_slack_ns, default_timer_slack_ns;
	unsigned long last_switch_count;  // the hung-task detector's snapshot of the switches
	sighand_struct *sighand;  // signal handlers, shared by FORK_SHARE_HANDLERS
	nsproxy *nsproxy;  // the task's namespaces; null: the boot ones
};

// State shared by the threads of a group; only what the built subsystems read so far.
struct signal_struct {
	atomic_t live;  // threads that have not begun to exit
	atomic_t count;  // threads sharing the record
	unsigned int flags;  // SIGGRP_* bits
};
// The init of a pid namespace or container: signals without a handler do not reach it.
#define SIGGRP_INIT_PROTECTED 0x40

// Clone flags; the low byte is the signal the child sends its parent at exit.
#define FORK_EXIT_SIGNAL_MASK 0x000000ffUL
#define FORK_SHARE_MM 0x00000100UL
#define FORK_SHARE_FS 0x00000200UL
#define FORK_SHARE_FILES 0x00000400UL
#define FORK_SHARE_HANDLERS 0x00000800UL
#define FORK_TRACE_CHILD 0x00002000UL
#define FORK_WAIT_RELEASE 0x00004000UL
#define FORK_AS_SIBLING 0x00008000UL
#define FORK_SAME_GROUP 0x00010000UL
#define FORK_NEW_MOUNTS 0x00020000UL
#define FORK_SHARE_SEMUNDO 0x00040000UL
#define FORK_SET_TLS 0x00080000UL
#define FORK_TID_TO_PARENT 0x00100000UL
#define FORK_TID_CLEAR_AT_EXIT 0x00200000UL
#define FORK_NO_FORCED_TRACE 0x00800000UL
#define FORK_TID_TO_CHILD 0x01000000UL
#define FORK_START_STOPPED 0x02000000UL
#define FORK_NEW_UTS 0x04000000UL
#define FORK_NEW_IPC 0x08000000UL
#define FORK_NEW_USERS 0x10000000UL
#define FORK_NEW_PIDS 0x20000000UL
#define FORK_NEW_NET 0x40000000UL
#define FORK_SHARE_IO 0x80000000UL

extern task_struct init_task;

task_struct *get_current(void);

void schedule(void);
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
int wake_up_process(task_struct *p);
// Waits until p is off every CPU: 0 when p left match_state, else p's switch count.
unsigned long wait_task_inactive(task_struct *p, long match_state);
int wake_up_state(task_struct *p, unsigned int state);
int signal_pending(task_struct *p);
int fatal_signal_pending(task_struct *p);
int _cond_resched(void);
void yield(void);
// The current task's need-reschedule flag.
int need_resched(void);
// Spins while owner holds the mutex and runs; 0 when the caller should sleep instead.
int mutex_spin_on_owner(mutex *lock, thread_info *owner);
void __put_task_struct(task_struct *t);
// Sets the effective priority for priority inheritance and requeues the task.
void rt_mutex_setprio(task_struct *p, int prio);
// Nanoseconds of the scheduler clock of a CPU (the log's time stamps).
unsigned long long cpu_clock(int cpu);
// This CPU is alive: restarts its soft-lockup timeout.
void touch_softlockup_watchdog(void);
// The soft-lockup check of every tick.
void softlockup_tick(void);
// Per-tick work of the scheduler and CPU-time accounting.
void scheduler_tick(void);
void account_process_tick(task_struct *p, int user_tick);
// Whether cpu runs its idle task; the CPU that balances for tickless CPUs, or -1; a kick for
// an idle tickless CPU to look at its next timer event again.
int get_nohz_load_balancer(void);
void wake_up_idle_cpu(int cpu);
// The load averages, folded on every tick by the CPU that keeps time.
void calc_global_load(void);
struct cpumask;
// Lets p run only on the CPUs of new_mask (moving it there); 0 or an error.
int set_cpus_allowed_ptr(task_struct *p, const cpumask *new_mask);
// Non-zero when the CPU runs its idle task.
int idle_cpu(int cpu);
// Changes p's policy and real-time priority without the permission checks; 0 or an error.
int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param);
// Changes p's nice value (-20..19; anything else is ignored).
void set_user_nice(task_struct *p, long nice);
}

#define current get_current()

// The next thread of p's group (p itself when it is alone).
inline task_struct *next_thread(const task_struct *p)
{
	return container_of(p->thread_group.next, task_struct, thread_group);
}

#define __set_current_state(s) (current->state = (s))
#define set_current_state(s) __atomic_store_n(&current->state, (s), __ATOMIC_SEQ_CST)
#define cond_resched() _cond_resched()

inline void get_task_struct(task_struct *t) { __atomic_add_fetch(&t->usage.counter, 1, __ATOMIC_SEQ_CST); }
inline void put_task_struct(task_struct *t)
{
	if (__atomic_sub_fetch(&t->usage.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__put_task_struct(t);
}

inline int signal_pending_state(long state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

extern "C" {
void sched_init(void);
void init_idle_bootup_task(task_struct *idle);
void sched_clock_init(void);
// Nanoseconds from the platform's scheduler clock.
unsigned long long sched_clock(void);
// Nonzero while sched_clock agrees on every CPU.
extern int sched_clock_stable;
// Around a change of the platform clock's scale, so that the per-CPU clocks resynchronise.
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(u64 delta_ns);
void thread_info_cache_init(void);
void fork_init(unsigned long mempages);
void proc_caches_init(void);
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void cpu_idle(void) __attribute__((noreturn));

struct pt_regs;
struct pid;
// Guards the task lists, parent links, pid attachment and thread-group membership.
extern rwlock_t tasklist_lock;
extern int nr_threads;  // tasks with a pid other than 0
extern int max_threads;  // the fork limit
extern unsigned long total_forks;  // tasks created since boot
struct kmem_cache;
// The caches of the records a task owns besides its own.
extern kmem_cache *sighand_cachep, *signal_cachep, *files_cachep, *fs_cachep, *mm_cachep, *vm_area_cachep;
int nr_processes(void);
// Creates a task (the entry of fork, vfork, clone and kernel threads): the child's pid as the
// caller sees it, or a negative error. do_fork_pid asks for a chosen pid (0: any).
long do_fork(unsigned long clone_flags, unsigned long stack_start, pt_regs *regs, unsigned long stack_size,
	     int *parent_tidptr, int *child_tidptr);
long do_fork_pid(unsigned long clone_flags, unsigned long stack_start, pt_regs *regs,
		 unsigned long stack_size, int *parent_tidptr, int *child_tidptr, pid_t vpid);
// Builds the child (not yet runnable) or returns an encoded error.
task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, pt_regs *regs,
			  unsigned long stack_size, int *child_tidptr, pid *pid, pid_t vpid, int trace);
// The idle task of a CPU, or an encoded error.
task_struct *fork_idle(int cpu);
void free_task(task_struct *tsk);
int sys_set_tid_address(int *tidptr);

// Scheduler services of task creation: prepare the child's scheduling state, make it
// runnable for the first time, and finish the switch in a task's first moments.
void sched_fork(task_struct *p, int clone_flags);
void wake_up_new_task(task_struct *p, unsigned long clone_flags);
void schedule_tail(task_struct *prev);
void init_idle(task_struct *idle, int cpu);
// Ends the current task; never returns.
void do_exit(long code) __attribute__((noreturn));

// The architecture side of task creation and release.
int copy_thread(unsigned long clone_flags, unsigned long sp, unsigned long unused, task_struct *p,
		pt_regs *regs);
int arch_dup_task_struct(task_struct *dst, task_struct *src);
void prepare_to_copy(task_struct *tsk);
void release_thread(task_struct *dead_task);
void free_thread_info(thread_info *ti);
void free_thread_xstate(task_struct *tsk);
void arch_task_cache_init(void);
void exit_thread(void);
void flush_thread(void);
// The exported switch that lets kernel threads be started from inside a container.
extern int ve_allow_kthreads;
}
