// Services the scheduler core calls that are not built yet, each in its simplest sound form:
// a real-time class that queues by priority without bandwidth limits or migration, no
// per-container counters, and one CPU to run on.
#include "sched_internal.h"

#include <asm/mmu_context.h>
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/panic.h>

extern "C" {
unsigned int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
rt_bandwidth def_rt_bandwidth;
}

namespace {

// Real-time tasks wait in one list per priority; the lowest set bit is the most urgent.
void enqueue_task_rt(rq *rq, task_struct *p, int, bool head)
{
	rt_prio_array *array = &rq->rt.active;
	list_head *queue = &array->queue[p->prio];
	if (head)
		list_add(&p->rt.run_list, queue);
	else
		list_add_tail(&p->rt.run_list, queue);
	__set_bit(p->prio, array->bitmap);
	rq->rt.rt_nr_running++;
}

void dequeue_task_rt(rq *rq, task_struct *p, int)
{
	rt_prio_array *array = &rq->rt.active;
	list_del_init(&p->rt.run_list);
	if (list_empty(&array->queue[p->prio]))
		__clear_bit(p->prio, array->bitmap);
	rq->rt.rt_nr_running--;
}

void yield_task_rt(rq *rq)
{
	task_struct *p = rq->curr;
	list_move_tail(&p->rt.run_list, &rq->rt.active.queue[p->prio]);
}

void check_preempt_curr_rt(rq *rq, task_struct *p, int)
{
	if (p->prio < rq->curr->prio)
		resched_task(rq->curr);
}

task_struct *pick_next_task_rt(rq *rq)
{
	if (!rq->rt.rt_nr_running)
		return nullptr;
	rt_prio_array *array = &rq->rt.active;
	for (int prio = 0; prio < MAX_RT_PRIO; prio++) {
		if (!test_bit(prio, array->bitmap))
			continue;
		task_struct *p = container_of(array->queue[prio].next, task_struct, rt.run_list);
		p->se.exec_start = rq->clock;
		return p;
	}
	return nullptr;
}

void put_prev_task_rt(rq *rq, task_struct *p)
{
	u64 delta = rq->clock - p->se.exec_start;
	if ((s64)delta > 0)
		p->se.sum_exec_runtime += delta;
	p->se.exec_start = 0;
}

int select_task_rq_rt(rq *, task_struct *p, int, int) { return task_cpu(p); }
unsigned long load_balance_rt(rq *, int, rq *, unsigned long, sched_domain *, int, int *, int *) { return 0; }
int move_one_task_rt(rq *, int, rq *, sched_domain *, int) { return 0; }
void set_curr_task_rt(rq *rq) { rq->curr->se.exec_start = rq->clock; }

// Round-robin tasks go to the back of their list when their 25 ticks are used up.
void task_tick_rt(rq *rq, task_struct *p, int)
{
	u64 delta = rq->clock - p->se.exec_start;
	if ((s64)delta > 0)
		p->se.sum_exec_runtime += delta;
	p->se.exec_start = rq->clock;
	if (p->policy != SCHED_RR || --p->rt.time_slice)
		return;
	p->rt.time_slice = 25;
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		list_move_tail(&p->rt.run_list, &rq->rt.active.queue[p->prio]);
		set_tsk_need_resched(p);
	}
}

void switched_to_rt(rq *rq, task_struct *p, int running)
{
	if (!running && p->prio < rq->curr->prio)
		resched_task(rq->curr);
}

void prio_changed_rt(rq *rq, task_struct *p, int oldprio, int running)
{
	if (running) {
		if (p->prio > oldprio)
			resched_task(p);
	} else if (p->prio < rq->curr->prio) {
		resched_task(rq->curr);
	}
}

unsigned int get_rr_interval_rt(rq *, task_struct *p) { return p->policy == SCHED_RR ? 25 : 0; }

}  // namespace

extern "C" {

const sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.select_task_rq = select_task_rq_rt,
	.load_balance = load_balance_rt,
	.move_one_task = move_one_task_rt,
	.pre_schedule = nullptr,
	.post_schedule = nullptr,
	.task_waking = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = nullptr,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.set_curr_task = set_curr_task_rt,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.moved_group = nullptr,
};

void init_rt_rq(rt_rq *rt_rq, rq *)
{
	for (int i = 0; i < MAX_RT_PRIO; i++) {
		INIT_LIST_HEAD(&rt_rq->active.queue[i]);
		__clear_bit(i, rt_rq->active.bitmap);
	}
	__set_bit(MAX_RT_PRIO, rt_rq->active.bitmap);
	rt_rq->highest_prio.curr = rt_rq->highest_prio.next = MAX_RT_PRIO;
	rt_rq->rt_nr_running = 0;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->overloaded = 0;
	plist_head_init(&rt_rq->pushable_tasks);
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
	spin_lock_init(&rt_rq->rt_runtime_lock);
}

// No budget is enforced yet: the values are only recorded.
void init_rt_bandwidth(rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = (ktime_t)period;
	rt_b->rt_runtime = runtime;
	spin_lock_init(&rt_b->rt_runtime_lock);
}

// Nothing reads the priority map before real-time push and pull exist.
void cpupri_init(cpupri *cp, bool)
{
	for (int i = 0; i < NR_CPUS; i++)
		cp->cpu_to_pri[i] = -1;
}

// No task groups below the root exist, so there are no shares to spread.
void update_shares(sched_domain *) {}

// Per-container counters are not kept yet.
void ve_nr_running_inc(ve_struct *, int, u64) {}
void ve_nr_running_dec(ve_struct *, int, u64) {}

// The load averages are not computed yet.
void calc_global_load(void) {}

// Every task may run on the one CPU there is: a mask without it is refused.
int set_cpus_allowed_ptr(task_struct *p, const cpumask *new_mask)
{
	if (!cpumask_test_cpu(task_cpu(p), new_mask))
		return -EINVAL;
	cpumask_copy(&p->cpus_allowed, new_mask);
	p->rt.nr_cpus_allowed = cpumask_weight(new_mask);
	return 0;
}

// One CPU: there is never another one to interrupt.
void smp_send_reschedule(int) {}

}
