// Containers: the container record as far as the built subsystems use it, and the host
// container ve0. A task runs as the host while its execution container is ve0.
#pragma once

#include <quorv/list.h>
#include <quorv/sched.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

typedef u32 envid_t;

extern "C" {
struct __wait_queue_head;

struct ve_struct {
	list_head ve_list;  // link in ve_list_head
	envid_t veid;  // 0 for the host
	list_head vetask_lh;  // the tasks the container owns
	atomic_t pcounter;  // live tasks owned
	atomic_t counter;  // references to the record
	int is_running;

	// The container's log ring; for ve0 these point at the host ring's globals.
	__wait_queue_head *_log_wait;
	unsigned *_log_start;
	unsigned *_log_end;
	unsigned *_logged_chars;
	char *log_buf;

	// scheduler: load averages (11 fraction bits) and per-CPU counters and times; a
	// container without cpu_stats is not counted.
	unsigned long avenrun[3];
	struct ve_cpu_stats *cpu_stats;  // NR_CPUS records
};

// The scheduler's counters and times of one container on one CPU (times in TSC cycles).
struct ve_cpu_stats {
	u64 idle_time;
	u64 iowait_time;
	u64 strt_idle_time;  // start of the open idle stretch; 0 if none
	u64 used_time;
	unsigned stat_lock;  // write sequence over the three idle fields
	unsigned long nr_running;  // may wrap below 0 on one CPU; only sums are read
	unsigned long nr_unint;
	unsigned long nr_iowait;
	u64 user, nice, system;
};

extern ve_struct ve0;
// Every container, ve0 first.
extern list_head ve_list_head;
// Guards ve_list_head.
extern rwlock_t ve_list_lock;

// Binds a boot task to the host as owner and execution container.
void prepare_ve0_process(task_struct *tsk);
// Puts ve0 on the container list.
void init_ve0(void);
}

inline ve_struct *get_exec_env(void) { return current->ve_task_exec; }
// Makes ve the caller's execution container; returns the previous one.
inline ve_struct *set_exec_env(ve_struct *ve)
{
	ve_struct *old = current->ve_task_exec;
	current->ve_task_exec = ve;
	return old;
}
inline bool ve_is_super(const ve_struct *ve) { return ve == &ve0; }
