// The idle class: the lowest class, whose only task is each CPU's idle task, picked when
// nothing else is runnable.
#include "sched_internal.h"

#include <quorv/panic.h>
#include <quorv/printk.h>

namespace {

// Supplies the fallback of the scheduler: when this class is asked for a task it hands out the
// CPU's idle task, so a pick here cannot fail. Most hooks do nothing, as that task stays on its
// CPU and there is nothing to queue or balance.
int select_task_rq_idle(rq *, task_struct *p, int, int) { return task_cpu(p); }

void check_preempt_curr_idle(rq *rq, task_struct *, int) { resched_task(rq->idle); }

task_struct *pick_next_task_idle(rq *rq)
{
	// The CPU goes idle: its active count is folded now rather than at the next tick.
	long nr_active = (long)rq->nr_running + (long)rq->nr_uninterruptible;
	// Only the change since the last fold is added to the global count: going from 2 active tasks
	// to 0 adds -2. Left unfolded, a CPU that goes idle would keep counting as busy in the load
	// average.
	if (nr_active != rq->calc_load_active) {
		long delta = nr_active - rq->calc_load_active;
		rq->calc_load_active = nr_active;
		__atomic_add_fetch(&calc_load_tasks.counter, (int)delta, __ATOMIC_SEQ_CST);
	}
	return rq->idle;
}

void dequeue_task_idle(rq *rq, task_struct *, int)
{
	// The report is printed with the run queue lock dropped and interrupts on; the caller gets the
	// lock back, but the queue may have changed meanwhile.
	spin_unlock_irq(&rq->lock);
	printk("<3>bad: scheduling from the idle thread!\n");
	dump_stack();
	spin_lock_irq(&rq->lock);
}

void put_prev_task_idle(rq *, task_struct *) {}
void task_tick_idle(rq *, task_struct *, int) {}
void set_curr_task_idle(rq *) {}
unsigned int get_rr_interval_idle(rq *, task_struct *) { return 0; }
unsigned long load_balance_idle(rq *, int, rq *, unsigned long, sched_domain *, int, int *, int *) { return 0; }
int move_one_task_idle(rq *, int, rq *, sched_domain *, int) { return 0; }

}  // namespace

// A null next ends the chain of classes. The handlers for class and priority changes are borrowed
// from the fair class.
extern "C" const sched_class idle_sched_class = {
	.next = nullptr,
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.select_task_rq = select_task_rq_idle,
	.load_balance = load_balance_idle,
	.move_one_task = move_one_task_idle,
	.pre_schedule = nullptr,
	.post_schedule = nullptr,
	.task_waking = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = nullptr,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.set_curr_task = set_curr_task_idle,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_idle,
	.moved_group = nullptr,
};
