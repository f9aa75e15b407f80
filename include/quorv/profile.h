// The kernel profiler: hits counted per slot of kernel text, and the notifier chains through
// which a profiling tool hears of task exits, task frees and unmappings.
#pragma once

#include <quorv/types.h>

extern "C" {
struct notifier_block;
struct proc_dir_entry;
struct pt_regs;
struct task_struct;

#define CPU_PROFILING 1
#define SCHED_PROFILING 2
#define SLEEP_PROFILING 3
#define KVM_PROFILING 4

// The profiler's chains: task exit and unmapping (blocking).
#define PROFILE_TASK_EXIT 0
#define PROFILE_MUNMAP 1

// The kind of profiling on (0 none) and the slot size as a power of two.
extern int prof_on;
extern int prof_shift;

// Parses the "profile=" option's text; always 1.
int profile_setup(char *str);
int profile_init(void);
// The per-CPU hit tables and /proc/profile, when profiling is on: 0 or -ENOMEM.
int create_proc_profile(void);
// /proc/irq/prof_cpu_mask, made with /proc/irq.
void create_prof_cpu_mask(proc_dir_entry *root_irq_dir);
// Counts hits at pc when the kind is the one profiled.
void profile_hits(int type, void *pc, unsigned int nr_hits);
// One profiling hit of the given type at the interrupted program counter.
void profile_tick(int type);
// At most one tool takes every profiling tick (-EBUSY for a second).
int register_timer_hook(int (*hook)(pt_regs *));
void unregister_timer_hook(int (*hook)(pt_regs *));
int profile_event_register(int type, notifier_block *n);
int profile_event_unregister(int type, notifier_block *n);
int task_handoff_register(notifier_block *n);
int task_handoff_unregister(notifier_block *n);
void profile_task_exit(task_struct *task);
void profile_munmap(unsigned long addr);
// 1 when a tool took over freeing the task.
int profile_handoff_task(task_struct *task);
}

inline void profile_hit(int type, void *ip) { profile_hits(type, ip, 1); }
