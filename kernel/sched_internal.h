// The scheduler's own records: run queues, the fair and real-time queues, the class table, task
// groups and root domains, shared by the scheduler's files (core, fair, real-time, idle, groups).
// The task's own scheduling records (sched_entity, sched_rt_entity) live in <quorv/sched.h>.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/plist.h>
#include <quorv/rcupdate.h>
#include <quorv/rbtree.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

// Wake flags.
#define WF_SYNC 0x01  // the waker is about to sleep
#define WF_FORK 0x02  // the task is new

// Domain flags asked of select_task_rq.
#define SD_LOAD_BALANCE 0x0001
#define SD_BALANCE_NEWIDLE 0x0002
#define SD_BALANCE_EXEC 0x0004
#define SD_BALANCE_FORK 0x0008
#define SD_BALANCE_WAKE 0x0010
#define SD_WAKE_AFFINE 0x0020
#define SD_PREFER_LOCAL 0x0040
#define SD_SHARE_CPUPOWER 0x0080
#define SD_POWERSAVINGS_BALANCE 0x0100
#define SD_SHARE_PKG_RESOURCES 0x0200
#define SD_SERIALIZE 0x0400
#define SD_PREFER_SIBLING 0x1000

// A load of 1024 is one nice-0 task; a power of 1024 is one full CPU.
#define SCHED_LOAD_SHIFT 10
#define SCHED_LOAD_SCALE (1UL << SCHED_LOAD_SHIFT)

// What the balancing CPU is doing: idle at the tick, busy, or about to go idle.
enum cpu_idle_type {
	CPU_IDLE,
	CPU_NOT_IDLE,
	CPU_NEWLY_IDLE,
	CPU_MAX_IDLE_TYPES,
};

enum sched_domain_level {
	SD_LV_NONE = 0,
	SD_LV_SIBLING,
	SD_LV_MC,
	SD_LV_CPU,
	SD_LV_NODE,
	SD_LV_ALLNODES,
	SD_LV_MAX,
};

// The values of sched_mc_power_savings and sched_smt_power_savings.
enum powersavings_balance_level {
	POWERSAVINGS_BALANCE_NONE = 0,
	POWERSAVINGS_BALANCE_BASIC,
	POWERSAVINGS_BALANCE_WAKEUP,
	POWERSAVINGS_BALANCE_LEVELS,
};

// Balance intervals in jiffies: at most HZ * 32 CPUs / 10; while everything is pinned, 512.
#define MAX_BALANCE_INTERVAL (HZ * NR_CPUS / 10)
#define MAX_PINNED_INTERVAL 512

// No priority: the initial priority of a task's pushable-list node.
#define MAX_PRIO_NONE MAX_PRIO

// A real-time task weighs twice the nice -20 weight; an idle-policy task weighs 3.
#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 1431655765
#define WEIGHT_RT 177522
#define WMULT_RT 24194

#define RQ_CALC_LOAD_FREQ (5 * HZ + 1)

// Feature bits of sysctl_sched_features.
enum {
	__SCHED_FEAT_FAIR_SLEEPERS,
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_NORMALIZED_SLEEPER,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_WAKEUP_PREEMPT,
	__SCHED_FEAT_ADAPTIVE_GRAN,
	__SCHED_FEAT_ASYM_GRAN,
	__SCHED_FEAT_WAKEUP_SYNC,
	__SCHED_FEAT_WAKEUP_OVERLAP,
	__SCHED_FEAT_WAKEUP_RUNNING,
	__SCHED_FEAT_SYNC_WAKEUPS,
	__SCHED_FEAT_AFFINE_WAKEUPS,
	__SCHED_FEAT_SYNC_LESS,
	__SCHED_FEAT_SYNC_MORE,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_ARCH_POWER,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_LB_BIAS,
	__SCHED_FEAT_LB_SHARES_UPDATE,
	__SCHED_FEAT_ASYM_EFF_LOAD,
	__SCHED_FEAT_OWNER_SPIN,
	__SCHED_FEAT_NR,
};
#define SCHED_FEAT_DEFAULT 0xf19c7bU
#define sched_feat(x) (sysctl_sched_features & (1U << __SCHED_FEAT_##x))

extern "C" {
struct rq;
struct task_group;
struct sched_domain;
struct notifier_block;
struct softirq_action;

struct cfs_rq {
	load_weight load;
	unsigned long nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	rb_root tasks_timeline;
	rb_node *rb_leftmost;
	list_head tasks;
	list_head *balance_iterator;
	sched_entity *curr, *next, *last;
	unsigned int nr_spread_over;
	rq *rq;
	list_head leaf_cfs_rq_list;
	task_group *tg;
	unsigned long task_weight;
	unsigned long h_load;
	unsigned long shares;
	unsigned long rq_weight;
};

#define MAX_RT_PRIO_BITMAP_LONGS 4
struct rt_prio_array {
	unsigned long bitmap[MAX_RT_PRIO_BITMAP_LONGS];  // bit MAX_RT_PRIO stays set as a delimiter
	list_head queue[MAX_RT_PRIO];
};

struct rt_rq {
	rt_prio_array active;
	unsigned long rt_nr_running;
	struct {
		int curr;
		int next;
	} highest_prio;
	unsigned long rt_nr_migratory;
	unsigned long rt_nr_total;
	int overloaded;
	plist_head pushable_tasks;
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;  // all ones: unlimited
	spinlock_t rt_runtime_lock;
};

struct rt_bandwidth {
	spinlock_t rt_runtime_lock;
	ktime_t rt_period;
	u64 rt_runtime;
	hrtimer rt_period_timer;
};

#define CPUPRI_NR_PRIORITIES (MAX_RT_PRIO + 2)
struct cpupri_vec {
	spinlock_t lock;
	int count;
	cpumask mask;
};
struct cpupri {
	cpupri_vec pri_to_cpu[CPUPRI_NR_PRIORITIES];
	unsigned long pri_active[(CPUPRI_NR_PRIORITIES + 31) / 32];
	int cpu_to_pri[NR_CPUS];
};

struct root_domain {
	atomic_t refcount;
	cpumask span;
	cpumask online;
	cpumask rto_mask;
	atomic_t rto_count;
	cpupri cpupri;
};

// A balancing group: the CPUs one member of a domain's lower level stands for.
struct sched_group {
	sched_group *next;
	unsigned int cpu_power;
	cpumask cpumask;
};

struct sched_domain {
	sched_domain *parent, *child;
	sched_group *groups;
	unsigned long min_interval, max_interval;
	unsigned int busy_factor, imbalance_pct, cache_nice_tries;
	unsigned int busy_idx, idle_idx, newidle_idx, wake_idx, forkexec_idx, smt_gain;
	int flags;
	int level;
	unsigned long last_balance;
	unsigned int balance_interval;
	unsigned int nr_balance_failed;
	u64 last_update;
	const char *name;
	cpumask span;
};

// Per-partition attributes: -1 keeps the boot default.
struct sched_domain_attr {
	int relax_domain_level;
};

// A task group: on every CPU one fair queue and (below the root) one entity queued in the
// parent's queue.
struct task_group {
	sched_entity **se;
	cfs_rq **cfs_rq;
	unsigned long shares;
	struct {
		void *next;
		void (*func)(void *head);
	} rcu;
	list_head list;
	task_group *parent;
	list_head siblings;
	list_head children;
};

struct rq {
	spinlock_t lock;
	unsigned long nr_running;
#define CPU_LOAD_IDX_MAX 5
	unsigned long cpu_load[CPU_LOAD_IDX_MAX];
	unsigned char in_nohz_recently;
	load_weight load;
	unsigned long nr_load_updates;
	u64 nr_switches;
	cfs_rq cfs;
	rt_rq rt;
	list_head leaf_cfs_rq_list;
	unsigned long nr_uninterruptible;
	unsigned long nr_sleeping, nr_stopped;
	task_struct *curr, *idle;
	unsigned long next_balance;
	mm_struct *prev_mm;
	u64 clock;
	atomic_t nr_iowait;
	root_domain *rd;
	sched_domain *sd;
	unsigned char idle_at_tick;
	int post_schedule;
	int active_balance;
	int push_cpu;
	int cpu;
	int online;
	unsigned long avg_load_per_task;
	task_struct *migration_thread;
	list_head migration_queue;
	u64 rt_avg;
	u64 age_stamp;
	u64 idle_stamp;
	u64 avg_idle;
	unsigned long calc_load_update;
	long calc_load_active;
	int hrtick_csd_pending;
	call_single_data hrtick_csd;
	hrtimer hrtick_timer;
};

// The operations of a scheduling class, in this order; a null slot is an operation the class
// does not have.
struct sched_class {
	const sched_class *next;
	void (*enqueue_task)(rq *rq, task_struct *p, int wakeup, bool head);
	void (*dequeue_task)(rq *rq, task_struct *p, int sleep);
	void (*yield_task)(rq *rq);
	void (*check_preempt_curr)(rq *rq, task_struct *p, int flags);
	task_struct *(*pick_next_task)(rq *rq);
	void (*put_prev_task)(rq *rq, task_struct *p);
	int (*select_task_rq)(rq *rq, task_struct *p, int sd_flag, int flags);
	unsigned long (*load_balance)(rq *this_rq, int this_cpu, rq *busiest, unsigned long max_load_move,
				      sched_domain *sd, int idle, int *all_pinned, int *this_best_prio);
	int (*move_one_task)(rq *this_rq, int this_cpu, rq *busiest, sched_domain *sd, int idle);
	void (*pre_schedule)(rq *this_rq, task_struct *task);
	void (*post_schedule)(rq *this_rq);
	void (*task_waking)(rq *this_rq, task_struct *task);
	void (*task_woken)(rq *this_rq, task_struct *task);
	void (*set_cpus_allowed)(task_struct *p, const cpumask *newmask);
	void (*rq_online)(rq *rq);
	void (*rq_offline)(rq *rq);
	void (*set_curr_task)(rq *rq);
	void (*task_tick)(rq *rq, task_struct *p, int queued);
	void (*task_fork)(task_struct *p);
	void (*switched_from)(rq *this_rq, task_struct *task, int running);
	void (*switched_to)(rq *this_rq, task_struct *task, int running);
	void (*prio_changed)(rq *this_rq, task_struct *task, int oldprio, int running);
	unsigned int (*get_rr_interval)(rq *rq, task_struct *task);
	void (*moved_group)(task_struct *p, int on_rq);
};

extern const sched_class rt_sched_class;
extern const sched_class fair_sched_class;
extern const sched_class idle_sched_class;

extern task_group init_task_group;
extern list_head task_groups;
extern root_domain def_root_domain;
extern rt_bandwidth def_rt_bandwidth;

// The tunables.
extern unsigned int sysctl_sched_features;
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_shares_ratelimit;
extern unsigned int sysctl_sched_shares_thresh;
extern unsigned int sysctl_sched_migration_cost;
extern unsigned int sysctl_sched_nr_migrate;
extern unsigned int sysctl_sched_time_avg;
extern unsigned int sysctl_sched_child_runs_first;
extern unsigned int sysctl_sched_compat_yield;
extern unsigned int normalized_sysctl_sched_latency;
extern unsigned int normalized_sysctl_sched_min_granularity;
extern unsigned int normalized_sysctl_sched_wakeup_granularity;
extern unsigned int normalized_sysctl_sched_shares_ratelimit;
extern unsigned int sched_nr_latency;
extern unsigned int sysctl_sched_rt_period;
extern int sysctl_sched_rt_runtime;
extern int scheduler_running;
extern const int prio_to_weight[40];
extern const u32 prio_to_wmult[40];
extern atomic_t calc_load_tasks;
extern unsigned long calc_load_update;

// Core (kernel/sched.cpp).
rq *cpu_rq(int cpu);
rq *this_rq(void);
rq *task_rq(task_struct *p);
rq *task_rq_lock(task_struct *p, unsigned long *flags);
void task_rq_unlock(rq *rq, unsigned long *flags);
void double_rq_lock(rq *rq1, rq *rq2);
void double_rq_unlock(rq *rq1, rq *rq2);
int double_lock_balance(rq *this_rq, rq *busiest);
void double_unlock_balance(rq *this_rq, rq *busiest);
void update_rq_clock(rq *rq);
void enqueue_task(rq *rq, task_struct *p, int wakeup, bool head);
void dequeue_task(rq *rq, task_struct *p, int sleep);
void activate_task(rq *rq, task_struct *p, int wakeup);
void deactivate_task(rq *rq, task_struct *p, int sleep);
void resched_task(task_struct *p);
void check_preempt_curr(rq *rq, task_struct *p, int flags);
int select_task_rq(rq *rq, task_struct *p, int sd_flags, int wake_flags);
int select_fallback_rq(int cpu, task_struct *p);
void check_class_changed(rq *rq, task_struct *p, const sched_class *prev_class, int oldprio, int running);
void set_load_weight(task_struct *p);
int task_current(rq *rq, task_struct *p);
int task_running(rq *rq, task_struct *p);
int task_cpu(const task_struct *p);
void __set_task_cpu(task_struct *p, unsigned int cpu);
void set_task_rq(task_struct *p, unsigned int cpu);
struct task_group *task_group_of(task_struct *p);
void update_load_add(load_weight *lw, unsigned long inc);
void update_load_sub(load_weight *lw, unsigned long dec);
void inc_cpu_load(rq *rq, unsigned long load);
void dec_cpu_load(rq *rq, unsigned long load);
int test_tsk_need_resched(task_struct *p);
void set_tsk_need_resched(task_struct *p);
void clear_tsk_need_resched(task_struct *p);

// Fair class (kernel/sched_fair.cpp).
unsigned long calc_delta_mine(unsigned long delta_exec, unsigned long weight, load_weight *lw);
u64 calc_delta_fair(u64 delta, sched_entity *se);
u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se);
void place_entity(cfs_rq *cfs_rq, sched_entity *se, int initial);
void update_curr(cfs_rq *cfs_rq);
void enqueue_entity(cfs_rq *cfs_rq, sched_entity *se, int flags);
void dequeue_entity(cfs_rq *cfs_rq, sched_entity *se, int sleep);
int wakeup_preempt_entity(sched_entity *curr, sched_entity *se);
void update_sysctl(void);
void init_cfs_rq(cfs_rq *cfs_rq, rq *rq);
int select_task_rq_fair(rq *rq, task_struct *p, int sd_flag, int wake_flags);
void switched_to_fair(rq *rq, task_struct *p, int running);
void prio_changed_fair(rq *rq, task_struct *p, int oldprio, int running);

// The high-resolution preemption tick (off unless feature HRTICK is on).
bool hrtick_enabled(rq *rq);
void hrtick_start(rq *rq, u64 delay);
void hrtick_start_fair(rq *rq, task_struct *p);
void hrtick_update(rq *rq);
struct notifier_block;
int hotplug_hrtick(notifier_block *nfb, unsigned long action, void *hcpu);

// Domains of a CPU from the lowest level up; readers hold off a scheduler grace period.
#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)

// Load balancing (kernel/sched_balance.cpp).
void idle_balance(int this_cpu, rq *this_rq);
void trigger_load_balance(rq *rq, int cpu);
void run_rebalance_domains(struct softirq_action *h);
void rebalance_domains(int cpu, int idle);
int load_balance(int this_cpu, rq *this_rq, sched_domain *sd, int idle, int *balance);
int load_balance_newidle(int this_cpu, rq *this_rq, sched_domain *sd);
sched_group *find_busiest_group(sched_domain *sd, int this_cpu, unsigned long *imbalance, int idle,
				int *sd_idle, const cpumask *cpus, int *balance);
rq *find_busiest_queue(sched_group *group, int idle, unsigned long imbalance, const cpumask *cpus);
int can_migrate_task(task_struct *p, rq *rq, int this_cpu, sched_domain *sd, int idle, int *all_pinned);
void pull_task(rq *src_rq, task_struct *p, rq *this_rq, int this_cpu);
void update_group_power(sched_domain *sd, int cpu);
unsigned long scale_rt_power(int cpu);
void sched_avg_update(rq *rq);
int find_new_ilb(int cpu);
void sched_init_balance(void);
// Loads of a CPU as the balancer reads them: now, low (source) and high (target) estimates.
unsigned long weighted_cpuload(int cpu);
unsigned long source_load(int cpu, int type);
unsigned long target_load(int cpu, int type);
unsigned long cpu_avg_load_per_task(int cpu);
// The CPU power of the group of cpu's lowest domain (one CPU's worth without a domain).
unsigned long power_of(int cpu);

// Scheduling domains and root domains (kernel/sched_domain.cpp).
extern cpumask cpu_isolated_map;
extern int default_relax_domain_level;
struct mutex;
extern struct mutex sched_domains_mutex;
void sd_init_SIBLING(sched_domain *sd);
void sd_init_MC(sched_domain *sd);
void sd_init_CPU(sched_domain *sd);
typedef int (*sched_group_fn)(int cpu, const cpumask *cpu_map, sched_group **sg, cpumask *tmpmask);
int cpu_to_cpu_group(int cpu, const cpumask *cpu_map, sched_group **sg, cpumask *tmpmask);
int cpu_to_core_group(int cpu, const cpumask *cpu_map, sched_group **sg, cpumask *tmpmask);
int cpu_to_phys_group(int cpu, const cpumask *cpu_map, sched_group **sg, cpumask *tmpmask);
void init_sched_build_groups(const cpumask *span, const cpumask *cpu_map, sched_group_fn group_fn,
			     cpumask *covered, cpumask *tmpmask);
void init_sched_groups_power(int cpu, sched_domain *sd);
// Builds and attaches the domains of cpu_map: 0, or -ENOMEM with nothing changed.
int __build_sched_domains(const cpumask *cpu_map, sched_domain_attr *attr);
void cpu_attach_domain(sched_domain *sd, root_domain *rd, int cpu);
void free_rootdomain(root_domain *rd);
int arch_update_cpu_topology(void);
int update_sched_domains(notifier_block *nfb, unsigned long action, void *hcpu);
int isolated_cpu_setup(char *str);
int setup_relax_domain_level(char *str);
// The /proc/sys view of the domains (kernel/sched_domain_sysctl.cpp).
void register_sched_domain_sysctl(void);
void unregister_sched_domain_sysctl(void);
// Prints the domain tree attached to cpu (kernel/sched_debug.cpp).
void sched_domain_debug(sched_domain *sd, int cpu);
int sched_domain_debug_one(sched_domain *sd, int cpu, int level, cpumask *groupmask);

// Real-time class, groups and containers, built beside the core.
void init_rt_rq(rt_rq *rt_rq, rq *rq);
void init_rt_bandwidth(rt_bandwidth *rt_b, u64 period, u64 runtime);
void init_defrootdomain(void);
void rq_attach_root(rq *rq, root_domain *rd);
void set_rq_online(rq *rq);
void set_rq_offline(rq *rq);
void __setscheduler(rq *rq, task_struct *p, int policy, int prio);
void cpupri_init(cpupri *cp, bool bootmem);
struct ve_struct;
void ve_nr_running_inc(ve_struct *ve, int cpu, u64 cycles);
void ve_nr_running_dec(ve_struct *ve, int cpu, u64 cycles);
// The container's uninterruptible and I/O-wait counts on a CPU.
void ve_nr_unint_add(ve_struct *ve, int cpu, long delta);
void ve_nr_iowait_add(ve_struct *ve, int cpu, long delta);
// The cycle counter the container times are kept in.
u64 ve_sched_cycles(void);
// p is queued on cpu: its container's run count, its time off the queue, its wake-up stamp.
void ve_sched_activate(task_struct *p, int cpu, u64 cycles);
// schedule's bookkeeping between picking next and switching: used time, stamps, latency.
void ve_sched_switch(task_struct *prev, task_struct *next, task_struct *idle, int cpu);
}
