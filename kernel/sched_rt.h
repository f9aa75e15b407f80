// The real-time class's own entry points, shared with the scheduler core, its start-up and
// the policy code.
#pragma once

#include <quorv/hrtimer.h>
#include <quorv/notifier.h>

#include "sched_internal.h"

// Budget value meaning unlimited.
#define RUNTIME_INF (~0ULL)
// Round-robin slice in ticks.
#define DEF_TIMESLICE (100 * HZ / 1000)
// Targets a push tries per task.
#define RT_MAX_TRIES 3

extern "C" {
void enqueue_task_rt(rq *rq, task_struct *p, int wakeup, bool head);
void dequeue_task_rt(rq *rq, task_struct *p, int sleep);
void yield_task_rt(rq *rq);
void check_preempt_curr_rt(rq *rq, task_struct *p, int flags);
task_struct *pick_next_task_rt(rq *rq);
void put_prev_task_rt(rq *rq, task_struct *p);
int select_task_rq_rt(rq *rq, task_struct *p, int sd_flag, int flags);
unsigned long load_balance_rt(rq *this_rq, int this_cpu, rq *busiest, unsigned long max_load_move,
			      sched_domain *sd, int idle, int *all_pinned, int *this_best_prio);
int move_one_task_rt(rq *this_rq, int this_cpu, rq *busiest, sched_domain *sd, int idle);
void pre_schedule_rt(rq *rq, task_struct *prev);
void post_schedule_rt(rq *rq);
void task_woken_rt(rq *rq, task_struct *p);
void set_cpus_allowed_rt(task_struct *p, const cpumask *new_mask);
void rq_online_rt(rq *rq);
void rq_offline_rt(rq *rq);
void set_curr_task_rt(rq *rq);
void task_tick_rt(rq *rq, task_struct *p, int queued);
void switched_from_rt(rq *rq, task_struct *p, int running);
void switched_to_rt(rq *rq, task_struct *p, int running);
void prio_changed_rt(rq *rq, task_struct *p, int oldprio, int running);
unsigned int get_rr_interval_rt(rq *rq, task_struct *task);

void update_curr_rt(rq *rq);
// With the queue's rt_runtime_lock held: whether the queue is (now) throttled.
int sched_rt_runtime_exceeded(rt_rq *rt_rq);
int balance_runtime(rt_rq *rt_rq);
void __enable_runtime(rq *rq);
void __disable_runtime(rq *rq);
int update_runtime(notifier_block *nfb, unsigned long action, void *hcpu);
hrtimer_restart sched_rt_period_timer(hrtimer *timer);
// One refill for `overrun` periods; 1 when every CPU is idle and the timer may stop.
int do_sched_rt_period_timer(rt_bandwidth *rt_b, int overrun);
int push_rt_task(rq *rq);
int pull_rt_task(rq *this_rq);
int find_lowest_rq(task_struct *task);
task_struct *pick_next_highest_task_rt(rq *rq, int cpu);
void update_rt_migration(rt_rq *rt_rq);
// Applies the tunables (already stored) to every CPU: -EINVAL for a zero period, -EBUSY for a
// zero budget.
int sched_rt_set_bandwidth(unsigned int period_us, int runtime_us);
// Clears every CPU's scratch mask of candidate CPUs.
void init_sched_rt_class(void);
}
