// The task record as far as the built subsystems use it, and the scheduler entry points.
#pragma once

#include <asm/thread_struct.h>
#include <quorv/cpumask.h>
#include <quorv/list.h>
#include <quorv/pid.h>
#include <quorv/mutex.h>
#include <quorv/plist.h>
#include <quorv/proportions.h>
#include <quorv/signal_types.h>
#include <quorv/rcupdate.h>
#include <quorv/rbtree.h>
#include <quorv/spinlock_types.h>
#include <quorv/task_io_accounting.h>
#include <quorv/task_state.h>
#include <quorv/time.h>
#include <quorv/types.h>
#include <stddef.h>

#define MAX_RT_PRIO 100
#define MAX_PRIO (MAX_RT_PRIO + 40)
#define DEFAULT_PRIO (MAX_RT_PRIO + 20)

#define TASKF_STARTING 0x2  // being built by fork; cleared once the child is set up
#define TASKF_EXITING 0x4  // exit has begun
#define TASKF_EXIT_PI_DONE 0x8  // exit has finished its priority-inheritance clean-up
#define TASKF_EXIT_SILENT 0x20  // exit without reparenting or notifying anybody
#define TASKF_NO_EXEC_YET 0x40  // forked but has not executed a program
#define TASKF_USED_SUPERPRIV 0x100
#define TASKF_DUMPCORE 0x200  // writing a core file
#define TASKF_KILLED_BY_SIGNAL 0x400
#define TASKF_USED_MATH 0x2000  // the task has a valid FPU state area
#define TASKF_NO_FREEZE 0x8000
#define TASKF_FROZEN 0x10000  // stopped in the freezer
#define TASKF_KERNEL_THREAD 0x200000
#ifndef TASKF_RANDOMIZE
#define TASKF_RANDOMIZE 0x400000  // exec randomises the stack and mapping layout
#endif
#define TASKF_FREEZER_SKIP 0x40000000
// Frozen without a fake signal (kernel threads, which take none).
#define TASKF_FREEZER_NOSIG 0x80000000
// The task is reclaiming memory: its allocations may ignore the watermarks.
#define PF_MEMALLOC 0x800
// The page daemon: what it reclaims is counted apart from direct reclaim.
#define PF_KSWAPD 0x40000

// Exit states.
#define EXIT_ZOMBIE 16
#define EXIT_DEAD 32
// Scheduling policies.
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5

// The task chose its own policy for memory errors in pages it maps: early kill or not.
#define PF_MCE_PROCESS 0x00000080
#define PF_MCE_EARLY 0x08000000
// The task is a kernel thread bound to one CPU.
#define PF_THREAD_BOUND 0x04000000
// The task runs a guest (its ticks are guest time).
#define PF_VCPU 0x00000010

#define NICE_0_LOAD 1024
#define NICE_0_SHIFT 10

#define TASK_COMM_LEN 16

extern "C" {
struct ve_struct;
struct user_beancounter;
struct rt_mutex_waiter;
struct mutex;
struct thread_info;
struct mm_struct;
struct signal_struct;
struct cred;
struct css_set;

// A task's beancounter binding; each of the three beancounter pointers holds one reference.
// The beancounter the task charges to now (`exec_ub`) and the one an interrupt switched away
// from (`saved_ub`) sit in the task record itself.
struct task_beancounter {
	user_beancounter *task_ub;  // owns the task
	user_beancounter *fork_sub;  // children are charged to it
	unsigned long file_precharged;  // files charged in advance, not yet used
	unsigned long file_quant;  // log2 of the next file precharge
	unsigned long file_count;  // precharges at the current quantum
	unsigned long kmem_precharged;  // kmemsize bytes charged in advance
	char dentry_alloc;
	char pgfault_handle;
	void *task_fnode;
	void *task_freserv;
	unsigned long oom_generation;
	unsigned long task_data[4];
	unsigned long pgfault_allot;
};
struct completion;
struct sighand_struct;
struct nsproxy;
struct sched_class;
struct cfs_rq;
struct rt_rq;
struct fairsched_node;
struct preempt_notifier;

// CPU time in ticks.
typedef unsigned long cputime_t;

// User and system ticks and the precise run time (ns) of a task or a thread group.
struct task_cputime {
	cputime_t utime;
	cputime_t stime;
	unsigned long long sum_exec_runtime;
};

// The thread group's running CPU totals: while running, every charge to a thread of the group
// is added here too, under lock.
struct thread_group_cputimer {
	task_cputime cputime;
	int running;
	spinlock_t lock;
};

// A weight and its cached inverse (2^32 / weight; 0 until computed).
struct load_weight {
	unsigned long weight, inv_weight;
};

// The fair class's record of a task, or of a task group on one CPU.
struct sched_entity {
	load_weight load;
	rb_node run_node;  // position in the queue's tree, keyed by vruntime
	list_head group_node;  // link in the queue's task list (task entities only)
	unsigned int on_rq;  // queued; the running entity counts as queued
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;  // relative to the queue's min_vruntime while off every queue
	u64 prev_sum_exec_runtime;
	u64 last_wakeup;
	u64 avg_overlap;
	u64 nr_migrations;
	u64 start_runtime;
	u64 avg_wakeup;
	u64 avg_running;
	sched_entity *parent;  // group entity one level up; null at the top
	struct cfs_rq *cfs_rq;  // the queue it is queued on
	struct cfs_rq *my_q;  // a group entity's own queue; null for a task
};

// The real-time class's record of a task.
struct sched_rt_entity {
	list_head run_list;
	unsigned long timeout;
	unsigned int time_slice;
	int nr_cpus_allowed;
	sched_rt_entity *back;
};

// Run-delay accounting of a task.
struct sched_info {
	unsigned long pcount;  // arrivals on a CPU
	unsigned long long run_delay;  // nanoseconds runnable but waiting
	unsigned long long last_arrival, last_queued;  // run-queue clock stamps
};

struct preempt_ops {
	void (*sched_in)(preempt_notifier *notifier, int cpu);
	void (*sched_out)(preempt_notifier *notifier, struct task_struct *next);
};

struct preempt_notifier {
	hlist_node link;
	preempt_ops *ops;
};

// A task's containers, and its times for the statistics of the container it runs in.
struct ve_task_info {
	ve_struct *owner_env;  // the container the task belongs to
	ve_struct *exec_env;  // the container the task executes in
	ve_struct *saved_env;  // the execution container an interrupt switched away from
	list_head vetask_list;  // link in the owner's task list
	struct dentry *glob_proc_dentry;
	u64 sleep_time, sched_time, sleep_stamp, wakeup_stamp;  // cycles
	unsigned wakeup_lock;  // sequence count over the stamps
};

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
	struct ve_task_info ve_task_info;  // its containers
	unsigned int did_ve_enter : 1;  // entered its container from the host; set by the container manager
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

	// containers and credentials
	task_beancounter task_bc;
	css_set *cgroups;  // the control-group set of the task's container
	list_head cg_list;
	mutex cred_guard_mutex;  // exec against ptrace around credential changes
	const struct cred *replacement_session_keyring;
	// creation and switching
	mm_struct *active_mm;  // the space in use: a kernel thread borrows the one it found
	unsigned int personality;
	unsigned int did_exec : 1;  // has executed a program since fork
	unsigned int in_execve : 1;  // an exec is in progress
	int seccomp;  // secure-computing mode: 0 off, 1 strict (inherited, never left)
	completion *vfork_done;  // completed when a vfork child releases its parent
	int *set_child_tid;  // user words written at start and cleared at exit
	int *clear_child_tid;
	timespec start_time;  // monotonic creation time
	timespec real_start_time;  // boot-based creation time
	unsigned long timer_slack_ns, default_timer_slack_ns;
	unsigned long last_switch_count;  // the hung-task detector's snapshot of the switches
	// exit, signals, pids
	unsigned int ptrace;  // tracing flag bits; 0 when not traced
	long trace_recursion;  // nesting of ring-buffer reservations
	int exit_state;  // 0 alive, EXIT_ZOMBIE, EXIT_DEAD
	int exit_code;  // the wait status to report
	int exit_signal;  // sent to the parent at exit; -1 for non-leader threads
	task_struct *real_parent;  // the creator, or the reaper after reparenting
	task_struct *parent;  // receives SIGCHLD and waits: the tracer while traced
	list_head children;  // this task's children, by their sibling links
	list_head sibling;  // link in the parent's children
	list_head ptraced;  // tasks this task traces
	list_head ptrace_entry;  // link in the tracer's ptraced list
	pid_link pids[PIDTYPE_MAX];
	struct nsproxy *nsproxy;  // the task's namespaces
	sighand_struct *sighand;  // signal handlers, shared by FORK_SHARE_HANDLERS
	sigset_t blocked, real_blocked, saved_sigmask;
	sigpending pending;  // signals queued for this thread only
	int (*notifier)(void *priv);  // a driver's filter of the signals in notifier_mask
	void *notifier_data;
	sigset_t *notifier_mask;
	siginfo_t *last_siginfo;  // the signal a traced task is stopped for
	unsigned long ptrace_message;  // the child's pid or exit code of the last trace event
	u32 parent_exec_id, self_exec_id;  // exec generations that keep a stale death signal out
	spinlock_t alloc_lock;  // the task lock: mm, files, fs, nsproxy, comm
	unsigned int stopped_state;  // set while the task sits in a job-control stop
	unsigned char pn_state;  // the container state byte, kept for the container manager
	unsigned long nvcsw, nivcsw, min_flt, maj_flt;  // context switches and page faults
	rcu_head rcu;  // deferred release of the record
	// scheduling
	unsigned int rt_priority;  // 1..99 for the real-time policies
	const struct sched_class *sched_class;
	sched_entity se;
	sched_rt_entity rt;
	hlist_head preempt_notifiers;
	cpumask cpus_allowed;
	struct sched_info sched_info;
	plist_node pushable_tasks;
	unsigned in_iowait : 1;
	unsigned sched_reset_on_fork : 1;
	fairsched_node *fsched_node;  // first member: the task group the task runs in
	cputime_t utime, stime, utimescaled, stimescaled, gtime;
	cputime_t prev_utime, prev_stime;  // the last reported (rescaled) values
	// real-time, policy, affinity and interrupt threads
	struct irqaction *irqaction;  // the action whose interrupt thread this task is, while it runs
	// CPU-time accounting: memory integrals (pages x microseconds) and the CPU time they reach
	u64 acct_rss_mem1, acct_vm_mem1;
	cputime_t acct_timexpd;
	// file-system state: root, working directory and umask (shared under FORK_SHARE_FS)
	struct fs_struct *fs;
	// process creation: futex and I/O hand-over, delay accounting
	struct robust_list_head __user *robust_list;  // the user's robust futex list; null at fork
	list_head pi_state_list;  // priority-inheritance futex states the task owns
	struct futex_pi_state *pi_state_cache;
	struct io_context *io_context;  // the I/O scheduler's context, if any
	struct bio *bio_list;  // bios queued behind the block submission running on the task
	struct bio **bio_tail;  // where the next nested submission goes; null when none runs
	atomic_t fs_excl;  // exclusive file-system sections held; the I/O scheduler favours the holder
	struct reclaim_state *reclaim_state;  // while the task reclaims: its count of freed slab pages
	struct backing_dev_info *backing_dev_info;  // the device a buffered write of the task is filling
	struct task_delay_info *delays;  // delay-accounting record; null when accounting is off
	task_io_accounting ioac;  // the read and write family's counters; zero at fork
	struct pipe_inode_info *splice_pipe;  // the pipe of file-to-file splices; null at fork
	list_head *scm_work_list;  // descriptor lists being released; null at fork and when idle
	prop_local_single dirties;  // the task's share of recently dirtied pages
	unsigned long sas_ss_sp;  // the alternate signal stack
	size_t sas_ss_size;
	// path walk: symbolic links being followed (nested) and followed in this walk (total)
	int link_count, total_link_count;
	// open files: the descriptor table (shared under FORK_SHARE_FILES)
	struct files_struct *files;
	// CPU-time timers on this thread (PROF, VIRT, SCHED; each sorted by expiry) and the
	// earliest expiry of each (utime: VIRT, stime: PROF, sum_exec_runtime: SCHED; 0 none).
	task_cputime cputime_expires;
	list_head cpu_timers[3];
	// System V semaphores: the undo list (shared under FORK_SHARE_SEMUNDO); null until needed
	struct sysv_sem {
		struct sem_undo_list *undo_list;
	} sysvsem;
	// the block trace generation whose process note this task has written
	unsigned int btrace_seq;
	// performance events: the task's context, and the events it opened (under the mutex)
	struct perf_event_context *perf_event_ctxp;
	mutex perf_event_mutex;
	list_head perf_event_list;
	// auditing: the system-call record (null when the task is never audited) and login identity
	struct audit_context *audit_context;
	u32 loginuid;
	u32 sessionid;
};
// task_state_word reaches the state through the record's own address.
static_assert(offsetof(task_struct, state) == 0);

// Range over the tasks a container owns: for (task_struct *p : ve_tasks(ve)).
struct ve_task_range {
	list_head *head;
	struct iterator {
		list_head *pos;
		task_struct *operator*() const { return container_of(pos, task_struct, ve_task_info.vetask_list); }
		iterator &operator++()
		{
			pos = pos->next;
			return *this;
		}
		bool operator!=(const iterator &o) const { return pos != o.pos; }
	};
	iterator begin() const { return {head->next}; }
	iterator end() const { return {head}; }
};
#define ve_tasks(ve) (ve_task_range{&(ve)->vetask_lh})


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
// Guards the task lists, parent and child links, pid attachment and thread-group membership.
extern rwlock_t tasklist_lock;
extern int nr_threads;

// Waits until p is off every CPU: 0 when p left match_state, else p's switch count.
unsigned long wait_task_inactive(task_struct *p, long match_state);
// Spins while owner holds the mutex and runs; 0 when the caller should sleep instead.
int mutex_spin_on_owner(mutex *lock, thread_info *owner);
void __put_task_struct(task_struct *t);
// Sets the effective priority for priority inheritance and requeues the task.
void rt_mutex_setprio(task_struct *p, int prio);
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
}

extern "C" {
void set_task_comm(task_struct *tsk, const char *buf);

// Waking: 1 if p was made runnable; the wake flags are WF_SYNC and WF_FORK.
int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags);
// Scheduler set-up of a child in copy_process, and its first enqueue.
void sched_fork(task_struct *p, int clone_flags);
void wake_up_new_task(task_struct *p, unsigned long clone_flags);
// First code of a forked task after the switch to it.
void schedule_tail(task_struct *prev);
void set_task_cpu(task_struct *p, unsigned int new_cpu);
// Makes idle the idle task of cpu; the boot task's class becomes idle in rest_init.
void init_idle(task_struct *idle, int cpu);
// The first scheduling domains, once the other CPUs are up.
void sched_init_smp(void);
// Replaces the partition of the active CPUs into balancing domains: n masks with their
// attributes (both may be null: the active CPUs minus the isolated ones, one partition).
struct sched_domain_attr;
void partition_sched_domains(int ndoms_new, cpumask *doms_new, sched_domain_attr *dattr_new);
// A CPU's power for the balancer, 1024 being full: the scheduler's own scale, and the
// platform's (used with the ARCH_POWER feature), for its frequency and for a thread's share
// of its core.
struct sched_domain;
unsigned long default_scale_freq_power(sched_domain *sd, int cpu);
unsigned long default_scale_smt_power(sched_domain *sd, int cpu);
unsigned long arch_scale_freq_power(sched_domain *sd, int cpu);
unsigned long arch_scale_smt_power(sched_domain *sd, int cpu);
// Power-savings balancing levels, 0 to 2 (the sysfs files of the CPU class).
extern unsigned int sched_mc_power_savings, sched_smt_power_savings;
struct sysdev_class;
int sched_create_sysfs_power_savings_entries(sysdev_class *cls);
// Asks p's CPU to reschedule if p runs elsewhere; the same for the current task of a CPU.
void kick_process(task_struct *p);
void resched_cpu(int cpu);
// Runs func(info) on p's CPU through a cross-CPU call if p runs there now; else does nothing.
void task_oncpu_function_call(task_struct *p, void (*func)(void *info), void *info);
int task_curr(const task_struct *p);
task_struct *idle_task(int cpu);
int task_prio(const task_struct *p);
int task_nice(const task_struct *p);
int runqueue_is_locked(int cpu);
void task_rq_unlock_wait(task_struct *p);
void preempt_notifier_register(preempt_notifier *notifier);
void preempt_notifier_unregister(preempt_notifier *notifier);
int in_sched_functions(unsigned long addr);
extern char __sched_text_start[], __sched_text_end[];
// This CPU's tasks in I/O wait, and its instant load.
unsigned long nr_iowait_cpu(void);
unsigned long this_cpu_load(void);
unsigned long nr_running(void);
unsigned long nr_uninterruptible(void);
unsigned long long nr_context_switches(void);
unsigned long nr_iowait(void);
unsigned long nr_sleeping(void);
unsigned long nr_stopped(void);

// CPU-time accounting of the tick and of tickless idle.
void account_user_time(task_struct *p, cputime_t cputime, cputime_t cputime_scaled);
void account_system_time(task_struct *p, int hardirq_offset, cputime_t cputime, cputime_t cputime_scaled);
void account_idle_time(cputime_t cputime);
void account_steal_time(cputime_t cputime);
void account_idle_ticks(unsigned long ticks);
void account_steal_ticks(unsigned long ticks);
cputime_t task_utime(task_struct *p);
cputime_t task_stime(task_struct *p);
cputime_t task_gtime(task_struct *p);
unsigned long long task_sched_runtime(task_struct *p);
unsigned long long task_delta_exec(task_struct *p);
// The rescaled times of the whole thread group (kept monotonic in its signal_struct).
void thread_group_times(task_struct *p, cputime_t *ut, cputime_t *st);
// The group's run time (ns) plus the caller's unaccounted part if p runs.
unsigned long long thread_group_sched_runtime(task_struct *p);
// Adds run time (ns) to the group's running CPU timer, if it runs (the fair class's charge).
void account_group_exec_runtime(task_struct *tsk, unsigned long long ns);
}

inline int rt_prio(int prio) { return prio < MAX_RT_PRIO; }
inline int rt_task(const task_struct *p) { return rt_prio(p->prio); }

// The next thread of p's group (p itself when it is alone).
inline task_struct *next_thread(const task_struct *p)
{
	return container_of(p->thread_group.next, task_struct, thread_group);
}

inline void get_task_struct(task_struct *t) { __atomic_add_fetch(&t->usage.counter, 1, __ATOMIC_SEQ_CST); }
inline void put_task_struct(task_struct *t)
{
	if (__atomic_sub_fetch(&t->usage.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__put_task_struct(t);
}

extern "C" {
void sched_init(void);
void init_idle_bootup_task(task_struct *idle);
// Nanoseconds from the platform's scheduler clock.
unsigned long long sched_clock(void);
// Nonzero while sched_clock agrees on every CPU.
extern int sched_clock_stable;
void thread_info_cache_init(void);
void fork_init(unsigned long mempages);
void proc_caches_init(void);
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void cpu_idle(void) __attribute__((noreturn));

struct pt_regs;
struct pid;
extern int max_threads;  // the fork limit
extern unsigned long total_forks;  // tasks created since boot
struct kmem_cache;
// The caches of the records a task owns besides its own.
extern kmem_cache *sighand_cachep, *signal_cachep, *files_cachep, *fs_cachep, *mm_cachep, *vm_area_cachep;
// Thread-group leaders forked on each CPU less those released there; nr_processes sums them
// into the live number of processes.
DECLARE_PER_CPU(unsigned long, process_counts);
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
long sys_unshare(unsigned long unshare_flags);
struct files_struct;

// Scheduler services of task creation: prepare the child's scheduling state, make it
// runnable for the first time, and finish the switch in a task's first moments.
void sched_fork(task_struct *p, int clone_flags);
void wake_up_new_task(task_struct *p, unsigned long clone_flags);
void schedule_tail(task_struct *prev);
void init_idle(task_struct *idle, int cpu);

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
// An idle CPU offers (1) or withdraws (0) to balance for the tickless CPUs; 1 when it must
// keep its tick for that.
int select_nohz_load_balancer(int stop_tick);
// The exported switch that lets kernel threads be started from inside a container.
extern int ve_allow_kthreads;
}

// The thread_info at the base of the task's kernel stack, and the word just above it, which
// holds STACK_END_MAGIC until the stack runs over it.
inline thread_info *task_thread_info(task_struct *task) { return (thread_info *)task->stack; }
#include <asm/thread_info.h>
inline unsigned long *end_of_stack(task_struct *task) { return (unsigned long *)(task_thread_info(task) + 1); }

// The pids of a task; process group and session are the group leader's.
inline struct pid *task_pid(task_struct *task) { return task->pids[PIDTYPE_PID].pid; }
inline struct pid *task_tgid(task_struct *task) { return task->group_leader->pids[PIDTYPE_PID].pid; }
inline struct pid *task_pgrp(task_struct *task) { return task->group_leader->pids[PIDTYPE_PGID].pid; }
inline struct pid *task_session(task_struct *task) { return task->group_leader->pids[PIDTYPE_SID].pid; }
inline bool thread_group_leader(const task_struct *p) { return p->group_leader == p; }
inline bool thread_group_empty(const task_struct *p) { return p->thread_group.next == &p->thread_group; }
// The task lock: guards mm, files, fs, nsproxy and comm against the task's own changes.
inline void task_lock(task_struct *p) { spin_lock(&p->alloc_lock); }
inline void task_unlock(task_struct *p) { spin_unlock(&p->alloc_lock); }
inline bool same_thread_group(const task_struct *a, const task_struct *b) { return a->group_leader == b->group_leader; }
inline bool task_is_stopped_or_traced(const task_struct *p) { return p->state & (__TASK_STOPPED | __TASK_TRACED); }
inline bool task_detached(const task_struct *p) { return p->exit_signal == -1; }
inline pid_t task_pid_vnr(task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr); }
inline pid_t task_pid_nr_ns(task_struct *tsk, pid_namespace *ns) { return __task_pid_nr_ns(tsk, PIDTYPE_PID, ns); }
inline pid_t task_tgid_vnr(task_struct *tsk) { return task_tgid_nr_ns(tsk, nullptr); }
inline pid_t task_pgrp_vnr(task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PGID, nullptr); }
// The kernel side of the policy, priority and affinity calls.
#define SCHED_RESET_ON_FORK 0x40000000
#define MAX_USER_RT_PRIO 100

// A host translation unit may also meet the C library's record of the same name and layout,
// and its sched_setscheduler of another signature: it takes the library's record, and the
// kernel's function is an overload reaching the kernel's symbol, except where it is defined.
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

#if defined(QUORV_HOST) && !defined(QUORV_SCHED_POLICY_IMPL)
extern "C" int __quorv_sched_setscheduler(task_struct *p, int policy, const sched_param *param)
	__asm__("sched_setscheduler");
// Checked change of policy and priority, as for a request from user space; 0 or an error.
inline int sched_setscheduler(task_struct *p, int policy, const sched_param *param)
{
	return __quorv_sched_setscheduler(p, policy, param);
}
#else
extern "C" {
// Checked change of policy and priority, as for a request from user space; 0 or an error.
int sched_setscheduler(task_struct *p, int policy, const sched_param *param);
}
#endif

// The kernel forms of the affinity calls (pid 0: the caller): 0 or an error. The host's C
// library has functions of these names too: there the kernel's are overloads reaching the
// kernel's symbols, except where they are defined.
#if defined(QUORV_HOST) && !defined(QUORV_SCHED_CALLS_IMPL)
extern "C" long __quorv_sched_setaffinity(pid_t pid, const cpumask *new_mask) __asm__("sched_setaffinity");
extern "C" long __quorv_sched_getaffinity(pid_t pid, cpumask *mask) __asm__("sched_getaffinity");
inline long sched_setaffinity(pid_t pid, const cpumask *new_mask) { return __quorv_sched_setaffinity(pid, new_mask); }
inline long sched_getaffinity(pid_t pid, cpumask *mask) { return __quorv_sched_getaffinity(pid, mask); }
#else
extern "C" {
long sched_setaffinity(pid_t pid, const cpumask *new_mask);
long sched_getaffinity(pid_t pid, cpumask *mask);
}
#endif

extern "C" {
// The same without the permission checks, for the kernel's own threads.
int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param);
int __sched_setscheduler(task_struct *p, int policy, const sched_param *param, bool user);
void set_user_nice(task_struct *p, long nice);
// One task's console line of the task dump, and its stack.
void sched_show_task(task_struct *p);
int can_nice(const task_struct *p, const int nice);
// Every user task becomes normal, and a negative nice value 0.
void normalize_rt_tasks(void);
// Dump mode of an address space (the low two bits of its flags): 0 not dumpable, 1 dumpable,
// 2 dumpable only as root.
void set_dumpable(mm_struct *mm, int value);
int get_dumpable(mm_struct *mm);
// Exec-time balancing: may move the current task to a less loaded CPU.
void sched_exec(void);
// Returns once every online CPU has passed a scheduling point.
void synchronize_sched_expedited(void);
// Starts this CPU's migration thread and follows CPU hotplug.
int migration_init(void);
// Taking a CPU down: on the dying CPU its idle task becomes the next to run; p leaves the dead
// CPU for an allowed one; the dying CPU's idle task drops the address space it borrowed.
void sched_idle_next(void);
void move_task_off_dead_cpu(int dead_cpu, task_struct *p);
void idle_task_exit(void);
}

// Task groups and the per-container scheduler counters and load averages.
extern "C" {
struct task_group;
struct ve_struct;

extern unsigned long avenrun[3];

// A new group under parent, or an error pointer (-ENOMEM).
task_group *sched_create_group(task_group *parent);
// Unlinks the group (which has no tasks) and frees it after a grace period.
void sched_destroy_group(task_group *tg);
// 0, or -EINVAL for the root group; shares are clamped to 2..262144.
int sched_group_set_shares(task_group *tg, unsigned long shares);
unsigned long sched_group_shares(task_group *tg);
// Requeues tsk in the group of its (already changed) fair-scheduler node.
void sched_move_task(task_struct *tsk);
// Moves the current task's run count from its owning container to target on this CPU.
void ve_sched_attach(ve_struct *target);
unsigned long nr_running_ve(ve_struct *ve);
unsigned long nr_uninterruptible_ve(ve_struct *ve);
unsigned long nr_iowait_ve(ve_struct *ve);
// Cycles of idle (or I/O-wait) time of ve on cpu, the open stretch included.
u64 ve_sched_get_idle_time(ve_struct *ve, int cpu);
u64 ve_sched_get_iowait_time(ve_struct *ve, int cpu);
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
void get_avenrun_ve(ve_struct *ve, unsigned long *loads, unsigned long offset, int shift);
}

// The scheduler's tunables under "kernel", and the handlers that apply a new value.
extern "C" {
struct ctl_table;
extern ctl_table sched_sysctls[];
int sched_nr_latency_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos);
int sched_rt_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
}
