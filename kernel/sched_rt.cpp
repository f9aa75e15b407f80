// The real-time class: FIFO and round-robin tasks at priorities 0..99 ahead of every fair
// task, with a run-time budget per period, budget lending between CPUs, and pushing and
// pulling of real-time tasks so that the most important ones run somewhere.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/plist.h>
#include <quorv/printk.h>
#include <quorv/resource.h>
#include <quorv/signal.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

#include "sched_cpupri.h"
#include "sched_internal.h"
#include "sched_rt.h"

extern "C" {
// Runs real-time tasks from an array of lists, one per priority, with a bitmap to find the best
// non-empty list. Enqueue and dequeue keep the counters, the two cached best priorities and the
// root domain's overload mask and priority map in step, and the push and pull code relies on these
// to move waiting tasks between CPUs. Run time is charged to the queue's rt_time in
// update_curr_rt; a queue that exceeds its budget first borrows from its peers and is then
// throttled until the period timer refills it. The run-queue lock guards the lists, while
// rt_runtime_lock guards the budget fields.
unsigned int sysctl_sched_rt_period = 1000000;
// Microseconds per period: 950000 out of 1000000 leaves 50 ms of each second to other classes. A
// negative value switches the limit off.
int sysctl_sched_rt_runtime = 950000;
}

namespace {
// Scratch space for find_lowest_rq. The caller must stay on this CPU while using it, and the next
// search here overwrites it.
DEFINE_PER_CPU(cpumask, local_cpu_mask);

inline rq *rq_of_rt_rq(rt_rq *rt_rq) { return container_of(rt_rq, rq, rt); }
inline task_struct *rt_task_of(sched_rt_entity *rt_se) { return container_of(rt_se, task_struct, rt); }
inline bool on_rt_rq(const sched_rt_entity *rt_se) { return !list_empty(&rt_se->run_list); }
inline bool is_rt_task_policy(unsigned int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

// The budget as the tunables give it, in nanoseconds.
u64 global_rt_runtime()
{
	if (sysctl_sched_rt_runtime < 0)
		return RUNTIME_INF;
	return (u64)sysctl_sched_rt_runtime * NSEC_PER_USEC;
}

u64 global_rt_period() { return (u64)sysctl_sched_rt_period * NSEC_PER_USEC; }

bool rt_bandwidth_enabled() { return sysctl_sched_rt_runtime >= 0; }

int rt_overloaded(rq *rq) { return __atomic_load_n(&rq->rd->rto_count.counter, __ATOMIC_SEQ_CST); }

void rt_set_overload(rq *rq)
{
	// An offline queue stays out of the root domain's mask and count; rq_online_rt announces it
	// later if it is still overloaded.
	if (!rq->online)
		return;
	cpumask_set_cpu(rq->cpu, &rq->rd->rto_mask);
	// The mask must be visible before the count that tells pullers to look at it.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_add_fetch(&rq->rd->rto_count.counter, 1, __ATOMIC_SEQ_CST);
}

void rt_clear_overload(rq *rq)
{
	if (!rq->online)
		return;
	// The reverse of the order used when setting: a puller that catches the gap sees a lower count
	// with the bit still set, which costs at most a wasted look.
	__atomic_sub_fetch(&rq->rd->rto_count.counter, 1, __ATOMIC_SEQ_CST);
	cpumask_clear_cpu(rq->cpu, &rq->rd->rto_mask);
}

void enqueue_pushable_task(rq *rq, task_struct *p)
{
	// The list is sorted by the priority stored in the node, so p is taken off and its node set up
	// again with the current prio before it goes back.
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
	plist_node_init(&p->pushable_tasks, p->prio);
	plist_add(&p->pushable_tasks, &rq->rt.pushable_tasks);
}

void dequeue_pushable_task(rq *rq, task_struct *p)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
}

bool has_pushable_tasks(rq *rq) { return !plist_head_empty(&rq->rt.pushable_tasks); }

// Most important queued task of rq, other than the running one, that may run on cpu.
bool pick_rt_task(rq *rq, task_struct *p, int cpu)
{
	// Only a yes-or-no test of p; the order of the search is up to the caller. A negative cpu
	// accepts any CPU, and a task bound to one CPU is refused.
	return !task_running(rq, p) &&
	       (cpu < 0 || cpumask_test_cpu(cpu, &p->cpus_allowed)) && p->rt.nr_cpus_allowed > 1;
}

void start_rt_bandwidth(rt_bandwidth *rt_b)
{
	if (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF)
		return;
	// A cheap test without the lock, since this runs on every real-time enqueue. The loop below
	// repeats it under the lock, so that two CPUs do not both start the timer.
	if (hrtimer_active(&rt_b->rt_period_timer))
		return;
	_spin_lock(&rt_b->rt_runtime_lock);
	while (!hrtimer_active(&rt_b->rt_period_timer)) {
		ktime_t now = rt_b->rt_period_timer.base ? rt_b->rt_period_timer.base->get_time()
							 : ktime_get();
		// Moves the expiry past now by whole periods, so a timer that rested for a long time does
		// not fire at once for old periods.
		hrtimer_forward(&rt_b->rt_period_timer, now, rt_b->rt_period);
		hrtimer_start_expires(&rt_b->rt_period_timer, HRTIMER_MODE_ABS_PINNED);
	}
	spin_unlock(&rt_b->rt_runtime_lock);
}

// curr is the best queued priority and next the best one another CPU might pull. With curr 40,
// adding a 30 gives curr 30 and next 40; adding a second 30 makes next 30 too. A value between the
// two needs a search, because the new task may be bound to this CPU.
void inc_rt_prio(rt_rq *rt_rq, int prio)
{
	rq *rq = rq_of_rt_rq(rt_rq);
	int prev_prio = rt_rq->highest_prio.curr;
	if (prio < prev_prio) {
		rt_rq->highest_prio.next = prev_prio;
		rt_rq->highest_prio.curr = prio;
		if (rq->online)
			cpupri_set(&rq->rd->cpupri, rq->cpu, prio);
	} else if (prio == rt_rq->highest_prio.curr) {
		rt_rq->highest_prio.next = prio;
	} else if (prio < rt_rq->highest_prio.next) {
		task_struct *next = pick_next_highest_task_rt(rq, rq->cpu);
		rt_rq->highest_prio.next = next ? next->prio : MAX_RT_PRIO;
	}
}

void dec_rt_prio(rt_rq *rt_rq, int prio)
{
	rq *rq = rq_of_rt_rq(rt_rq);
	int prev_prio = rt_rq->highest_prio.curr;
	// The caller has already lowered the count and cleared the bit of an emptied list, so the
	// bitmap shows just what remains.
	if (rt_rq->rt_nr_running) {
		WARN_ON(prio < prev_prio);
		if (prio == prev_prio)
			rt_rq->highest_prio.curr = (int)find_first_bit(rt_rq->active.bitmap, MAX_RT_PRIO);
		if (prio <= rt_rq->highest_prio.next) {
			task_struct *next = pick_next_highest_task_rt(rq, rq->cpu);
			rt_rq->highest_prio.next = next ? next->prio : MAX_RT_PRIO;
		}
	} else {
		rt_rq->highest_prio.curr = MAX_RT_PRIO;
	}
	// The root domain's map is shared between CPUs, so it is written only when this queue's best
	// priority really changed.
	if (rq->online && rt_rq->highest_prio.curr != prev_prio)
		cpupri_set(&rq->rd->cpupri, rq->cpu, rt_rq->highest_prio.curr);
}

void inc_rt_tasks(sched_rt_entity *rt_se, rt_rq *rt_rq)
{
	task_struct *p = rt_task_of(rt_se);
	WARN_ON(p->prio >= MAX_RT_PRIO);
	rt_rq->rt_nr_running++;
	// The task must already be on its list, because inc_rt_prio may search the queue for it.
	inc_rt_prio(rt_rq, p->prio);
	rt_rq->rt_nr_total++;
	if (p->rt.nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory++;
	update_rt_migration(rt_rq);
	start_rt_bandwidth(&def_rt_bandwidth);
}

void dec_rt_tasks(sched_rt_entity *rt_se, rt_rq *rt_rq)
{
	task_struct *p = rt_task_of(rt_se);
	WARN_ON(p->prio >= MAX_RT_PRIO);
	WARN_ON(!rt_rq->rt_nr_running);
	rt_rq->rt_nr_running--;
	dec_rt_prio(rt_rq, p->prio);
	rt_rq->rt_nr_total--;
	if (p->rt.nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory--;
	update_rt_migration(rt_rq);
}

void __dequeue_rt_entity(sched_rt_entity *rt_se, rt_rq *rt_rq)
{
	task_struct *p = rt_task_of(rt_se);
	rt_prio_array *array = &rt_rq->active;
	// p->prio must still be the value it was queued under, or the wrong list is tested and a stale
	// bit stays set. This is why priority changes dequeue first.
	list_del_init(&rt_se->run_list);
	if (list_empty(array->queue + p->prio))
		__clear_bit(p->prio, array->bitmap);
	dec_rt_tasks(rt_se, rt_rq);
}

void requeue_task_rt(rq *rq, task_struct *p, bool head)
{
	sched_rt_entity *rt_se = &p->rt;
	// A task that has left the queue, for instance one that is going to sleep, must not be put
	// back. For a queued one only the place within its list changes, so no counter moves.
	if (!on_rt_rq(rt_se))
		return;
	list_head *queue = rq->rt.active.queue + p->prio;
	if (head)
		list_move(&rt_se->run_list, queue);
	else
		list_move_tail(&rt_se->run_list, queue);
}

// Ticks run without sleeping count against the real-time CPU limit; once past it, the task's
// run-time expiry is made due so that the next CPU-timer check sends the signal.
void watchdog_rt(rq *, task_struct *p)
{
	// A task that reaped itself in exit_notify runs on briefly without its signal record.
	if (!p->signal)
		return;
	unsigned long soft = p->signal->rlim[RLIMIT_RTTIME].rlim_cur;
	unsigned long hard = p->signal->rlim[RLIMIT_RTTIME].rlim_max;
	if (soft == RLIM_INFINITY)
		return;
	p->rt.timeout++;
	// The limit is in microseconds and timeout counts ticks, hence the conversion. enqueue_task_rt
	// clears the count on a wakeup, so only an unbroken run adds up.
	if (p->rt.timeout > usecs_to_jiffies(min(soft, hard)))
		p->cputime_expires.sum_exec_runtime = p->se.sum_exec_runtime;
}

// Per-CPU run queues of the root domain of the running CPU, with their count.
const cpumask *rd_span(rq *rq) { return &rq->rd->span; }
}  // namespace

extern "C" {
rt_bandwidth def_rt_bandwidth;

void init_rt_bandwidth(rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = (ktime_t)period;
	rt_b->rt_runtime = runtime;
	spin_lock_init(&rt_b->rt_runtime_lock);
	hrtimer_init(&rt_b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rt_b->rt_period_timer.function = sched_rt_period_timer;
}

void init_rt_rq(rt_rq *rt_rq, rq *)
{
	rt_prio_array *array = &rt_rq->active;
	for (int i = 0; i < MAX_RT_PRIO; i++) {
		INIT_LIST_HEAD(array->queue + i);
		__clear_bit(i, array->bitmap);
	}
	// The delimiter that stops the search for the first non-empty list.
	__set_bit(MAX_RT_PRIO, array->bitmap);
	// MAX_RT_PRIO stands for "no task". It is worse than any real-time priority, so comparisons
	// with an empty queue need no special case.
	rt_rq->highest_prio.curr = MAX_RT_PRIO;
	rt_rq->highest_prio.next = MAX_RT_PRIO;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->overloaded = 0;
	plist_head_init(&rt_rq->pushable_tasks);
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	// No budget yet; __enable_runtime or sched_rt_set_bandwidth supplies it.
	rt_rq->rt_runtime = 0;
	spin_lock_init(&rt_rq->rt_runtime_lock);
}

void update_rt_migration(rt_rq *rt_rq)
{
	rq *rq = rq_of_rt_rq(rt_rq);
	// Overloaded means at least two tasks, one of which may move. The flag makes each change reach
	// the root domain once, so its count stays equal to the number of overloaded online queues.
	if (rt_rq->rt_nr_migratory && rt_rq->rt_nr_total > 1) {
		if (!rt_rq->overloaded) {
			rt_set_overload(rq);
			rt_rq->overloaded = 1;
		}
	} else if (rt_rq->overloaded) {
		rt_clear_overload(rq);
		rt_rq->overloaded = 0;
	}
}

int balance_runtime(rt_rq *rt_rq)
{
	if (rt_rq->rt_time <= rt_rq->rt_runtime)
		return 0;
	// The budget lock comes before any queue's rt_runtime_lock, so ours is released here and taken
	// again at the end. Callers must reread the budget fields after the call.
	spin_unlock(&rt_rq->rt_runtime_lock);

	int more = 0;
	rq *this_rq = cpu_rq(smp_processor_id());
	const cpumask *span = rd_span(this_rq);
	int weight = (int)cpumask_weight(span);
	if (weight < 1)
		weight = 1;
	u64 rt_period = (u64)def_rt_bandwidth.rt_period;

	_spin_lock(&def_rt_bandwidth.rt_runtime_lock);
	for (unsigned int i = cpumask_first(span); i < (unsigned)nr_cpu_ids; i = cpumask_next(i, span)) {
		struct rt_rq *iter = &cpu_rq(i)->rt;
		if (iter == rt_rq)
			continue;
		_spin_lock(&iter->rt_runtime_lock);
		// An unlimited queue is outside a root domain, or lends nothing.
		if (iter->rt_runtime == RUNTIME_INF) {
			spin_unlock(&iter->rt_runtime_lock);
			continue;
		}
		s64 diff = (s64)(iter->rt_runtime - iter->rt_time);
		if (diff > 0) {
			// Takes one CPU's share of the lender's spare time and caps the total at a full
			// period. With 4 CPUs, a lender with 950 ms that used 150 has 800 spare and offers
			// 200; a borrower at 950 of 1000 takes just 50 and stops.
			diff /= weight;
			if (rt_rq->rt_runtime + (u64)diff > rt_period)
				diff = (s64)(rt_period - rt_rq->rt_runtime);
			iter->rt_runtime -= (u64)diff;
			rt_rq->rt_runtime += (u64)diff;
			more = 1;
			if (rt_rq->rt_runtime == rt_period) {
				spin_unlock(&iter->rt_runtime_lock);
				break;
			}
		}
		spin_unlock(&iter->rt_runtime_lock);
	}
	spin_unlock(&def_rt_bandwidth.rt_runtime_lock);

	_spin_lock(&rt_rq->rt_runtime_lock);
	return more;
}

void __disable_runtime(rq *rq)
{
	if (!scheduler_running)
		return;
	rt_rq *rt_rq = &rq->rt;
	_spin_lock(&def_rt_bandwidth.rt_runtime_lock);
	_spin_lock(&rt_rq->rt_runtime_lock);
	// A queue already unlimited was disabled before, so a second call has nothing to settle.
	if (rt_rq->rt_runtime != RUNTIME_INF && rt_rq->rt_runtime != def_rt_bandwidth.rt_runtime) {
		// Positive when this queue has lent time, negative when it has borrowed. With a default of
		// 950 ms, a queue at 900 reclaims 50 from the others, and one at 1000 has want = -50 and
		// gives 50 to the first peer found.
		s64 want = (s64)(def_rt_bandwidth.rt_runtime - rt_rq->rt_runtime);
		spin_unlock(&rt_rq->rt_runtime_lock);
		const cpumask *span = rd_span(rq);
		for (unsigned int i = cpumask_first(span); i < (unsigned)nr_cpu_ids && want;
		     i = cpumask_next(i, span)) {
			struct rt_rq *iter = &cpu_rq(i)->rt;
			if (iter == rt_rq || iter->rt_runtime == RUNTIME_INF)
				continue;
			_spin_lock(&iter->rt_runtime_lock);
			if (want > 0) {
				s64 diff = min_t(s64, (s64)iter->rt_runtime, want);
				iter->rt_runtime -= (u64)diff;
				want -= diff;
			} else {
				iter->rt_runtime -= (u64)want;
				want = 0;
			}
			spin_unlock(&iter->rt_runtime_lock);
		}
		_spin_lock(&rt_rq->rt_runtime_lock);
		// Loans only move time between queues of one root domain, so the books must balance once
		// every peer has been visited.
		BUG_ON(want);
	}
	// Unlimited also keeps others from borrowing from this queue.
	rt_rq->rt_runtime = RUNTIME_INF;
	spin_unlock(&rt_rq->rt_runtime_lock);
	spin_unlock(&def_rt_bandwidth.rt_runtime_lock);
}

void __enable_runtime(rq *rq)
{
	if (!scheduler_running)
		return;
	rt_rq *rt_rq = &rq->rt;
	_spin_lock(&def_rt_bandwidth.rt_runtime_lock);
	_spin_lock(&rt_rq->rt_runtime_lock);
	rt_rq->rt_runtime = def_rt_bandwidth.rt_runtime;
	// Time used and throttling from before the CPU went down are forgotten, so the queue starts
	// with a full default budget.
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	spin_unlock(&rt_rq->rt_runtime_lock);
	spin_unlock(&def_rt_bandwidth.rt_runtime_lock);
}

int update_runtime(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	switch (action) {
	// Loans are settled while the CPU is still up. If the shutdown fails, the cases below give the
	// queue its budget back.
	case CPU_DOWN_PREPARE:
	case CPU_DOWN_PREPARE | CPU_TASKS_FROZEN: {
		unsigned long flags = _spin_lock_irqsave(&cpu_rq(cpu)->lock);
		__disable_runtime(cpu_rq(cpu));
		_spin_unlock_irqrestore(&cpu_rq(cpu)->lock, flags);
		return NOTIFY_OK;
	}
	case CPU_DOWN_FAILED:
	case CPU_DOWN_FAILED | CPU_TASKS_FROZEN:
	case CPU_ONLINE:
	case CPU_ONLINE | CPU_TASKS_FROZEN: {
		unsigned long flags = _spin_lock_irqsave(&cpu_rq(cpu)->lock);
		__enable_runtime(cpu_rq(cpu));
		_spin_unlock_irqrestore(&cpu_rq(cpu)->lock, flags);
		return NOTIFY_OK;
	}
	default:
		return NOTIFY_DONE;
	}
}

// Run-time accounting of the running real-time task, and the budget check.
void update_curr_rt(rq *rq)
{
	task_struct *curr = rq->curr;
	if (!is_rt_task_policy(curr->policy))
		return;
	// A clock that seems to have gone backwards counts as zero; taken as unsigned it would become
	// a huge run time.
	s64 d = (s64)(rq->clock - curr->se.exec_start);
	u64 delta_exec = d > 0 ? (u64)d : 0;
	curr->se.sum_exec_runtime += delta_exec;
	account_group_exec_runtime(curr, delta_exec);
	curr->se.exec_start = rq->clock;
	// What real-time tasks take is what the balancer's CPU power leaves out.
	rq->rt_avg += delta_exec;
	sched_avg_update(rq);

	if (!rt_bandwidth_enabled())
		return;
	rt_rq *rt_rq = &rq->rt;
	if (rt_rq->rt_runtime == RUNTIME_INF)
		return;
	_spin_lock(&rt_rq->rt_runtime_lock);
	rt_rq->rt_time += delta_exec;
	if (sched_rt_runtime_exceeded(rt_rq))
		resched_task(curr);
	spin_unlock(&rt_rq->rt_runtime_lock);
}

// rt_runtime_lock held.
int sched_rt_runtime_exceeded(rt_rq *rt_rq)
{
	// Stays throttled until the period timer clears the flag, even if the budget has grown in the
	// meantime.
	if (rt_rq->rt_throttled)
		return 1;
	if (rt_rq->rt_runtime < (u64)def_rt_bandwidth.rt_period) {
		balance_runtime(rt_rq);
		// balance_runtime dropped the lock, and meanwhile the queue may have been made unlimited.
		if (rt_rq->rt_runtime == RUNTIME_INF)
			return 0;
	}
	if (rt_rq->rt_time > rt_rq->rt_runtime) {
		rt_rq->rt_throttled = 1;
		return 1;
	}
	return 0;
}

// One refill of every online CPU's budget for `overrun` periods; 1 when the timer can rest.
int do_sched_rt_period_timer(rt_bandwidth *rt_b, int overrun)
{
	if (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF)
		return 1;
	int idle = 1;
	for (unsigned int i = cpumask_first(cpu_online_mask); i < (unsigned)nr_cpu_ids;
	     i = cpumask_next(i, cpu_online_mask)) {
		rq *rq = cpu_rq(i);
		rt_rq *rt_rq = &rq->rt;
		_spin_lock(&rq->lock);
		// With no time used there is nothing to refill, so the inner lock is skipped. Waiting
		// tasks still keep the timer going.
		if (rt_rq->rt_time) {
			_spin_lock(&rt_rq->rt_runtime_lock);
			u64 runtime = rt_rq->rt_runtime;
			if (rt_rq->rt_throttled) {
				balance_runtime(rt_rq);
				runtime = rt_rq->rt_runtime;
			}
			// Each elapsed period pays back one budget. With 2 periods, a budget of 950 ms and
			// 2000 ms used, 100 ms remain, which is under the budget, so throttling ends. An
			// unlimited queue has its whole debt cleared.
			u64 refill = runtime == RUNTIME_INF ? rt_rq->rt_time : (u64)overrun * runtime;
			rt_rq->rt_time -= min(rt_rq->rt_time, refill);
			if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
				rt_rq->rt_throttled = 0;
				// The CPU may be running a fair task or idling, and would not look at the
				// real-time queue again by itself.
				if (rt_rq->rt_nr_running)
					resched_task(rq->curr);
			}
			if (rt_rq->rt_time || rt_rq->rt_nr_running)
				idle = 0;
			spin_unlock(&rt_rq->rt_runtime_lock);
		} else if (rt_rq->rt_nr_running) {
			idle = 0;
		}
		spin_unlock(&rq->lock);
	}
	return idle;
}

hrtimer_restart sched_rt_period_timer(hrtimer *timer)
{
	rt_bandwidth *rt_b = container_of(timer, rt_bandwidth, rt_period_timer);
	int idle = 0;
	// Refilling takes time, so another period may have ended meanwhile. The loop goes on until no
	// period is outstanding, and the result of the last refill decides whether the timer rests.
	for (;;) {
		ktime_t now = timer->base ? timer->base->get_time() : ktime_get();
		int overrun = (int)hrtimer_forward(timer, now, rt_b->rt_period);
		if (!overrun)
			break;
		idle = do_sched_rt_period_timer(rt_b, overrun);
	}
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

void enqueue_task_rt(rq *rq, task_struct *p, int wakeup, bool head)
{
	sched_rt_entity *rt_se = &p->rt;
	if (wakeup)
		rt_se->timeout = 0;
	// Queued twice, a task would be counted twice, so an existing entry is undone first.
	if (on_rt_rq(rt_se))
		__dequeue_rt_entity(rt_se, &rq->rt);

	list_head *queue = rq->rt.active.queue + p->prio;
	if (head)
		list_add(&rt_se->run_list, queue);
	else
		list_add_tail(&rt_se->run_list, queue);
	__set_bit(p->prio, rq->rt.active.bitmap);
	// Comes after the list and bitmap are updated, since the priority bookkeeping reads both.
	inc_rt_tasks(rt_se, &rq->rt);

	if (!task_current(rq, p) && p->rt.nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

void dequeue_task_rt(rq *rq, task_struct *p, int)
{
	// Charges the running task up to now, before its departure changes the queue.
	update_curr_rt(rq);
	if (on_rt_rq(&p->rt))
		__dequeue_rt_entity(&p->rt, &rq->rt);
	dequeue_pushable_task(rq, p);
}

// Goes to the back of its own priority list, so yielding lets equals run but not lower priorities.
void yield_task_rt(rq *rq) { requeue_task_rt(rq, rq->curr, false); }

void check_preempt_curr_rt(rq *rq, task_struct *p, int)
{
	if (p->prio < rq->curr->prio) {
		resched_task(rq->curr);
		return;
	}
	// Equal priority: if the running task could go elsewhere and p cannot, let p run here
	// and push the running task away.
	if (p->prio != rq->curr->prio || test_tsk_need_resched(rq->curr))
		return;
	if (rq->curr->rt.nr_cpus_allowed == 1)
		return;
	// p could run on another CPU, so it is left for the push code and the running task is not
	// disturbed.
	if (p->rt.nr_cpus_allowed != 1 && cpupri_find(&rq->rd->cpupri, p, nullptr))
		return;
	// The running task has nowhere to go, so preempting it would only swap which of the two waits.
	if (!cpupri_find(&rq->rd->cpupri, rq->curr, nullptr))
		return;
	requeue_task_rt(rq, p, true);
	resched_task(rq->curr);
}

task_struct *pick_next_task_rt(rq *rq)
{
	task_struct *p = nullptr;
	rt_rq *rt_rq = &rq->rt;
	// A throttled queue reports no task even though some are waiting, and that is how the fair
	// class gets its share.
	if (rt_rq->rt_nr_running && !rt_rq->rt_throttled) {
		int idx = (int)find_first_bit(rt_rq->active.bitmap, MAX_RT_PRIO + 1);
		BUG_ON(idx >= MAX_RT_PRIO);
		list_head *queue = rt_rq->active.queue + idx;
		BUG_ON(list_empty(queue));
		p = rt_task_of(container_of(queue->next, sched_rt_entity, run_list));
		p->se.exec_start = rq->clock;
		// A running task is never pushable.
		dequeue_pushable_task(rq, p);
	}
	// Asks for post_schedule_rt after the switch, which tries to push away the tasks left waiting.
	rq->post_schedule = has_pushable_tasks(rq);
	return p;
}

void put_prev_task_rt(rq *rq, task_struct *p)
{
	update_curr_rt(rq);
	p->se.exec_start = 0;
	// A task still queued was preempted and may now be pushed elsewhere. One going to sleep has
	// been dequeued and must stay off the list.
	if (p->se.on_rq && p->rt.nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

int find_lowest_rq(task_struct *task)
{
	cpumask *lowest_mask = &__get_cpu_var(local_cpu_mask);
	int this_cpu = smp_processor_id();
	int cpu = task_cpu(task);

	if (task->rt.nr_cpus_allowed == 1)
		return -1;
	if (!cpupri_find(&task_rq(task)->rd->cpupri, task, lowest_mask))
		return -1;
	// The task's last CPU is preferred, as its cache may still hold the task's data.
	if (cpumask_test_cpu(cpu, lowest_mask))
		return cpu;
	// The closest candidate to the task's CPU: this CPU, or the first sharing a wake-affine
	// domain with it, level by level.
	if (!cpumask_test_cpu(this_cpu, lowest_mask))
		this_cpu = -1;
	sched_domain *sd;
	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_WAKE_AFFINE))
			continue;
		if (this_cpu != -1 && cpumask_test_cpu(this_cpu, &sd->span))
			return this_cpu;
		unsigned int best_cpu = cpumask_first_and(lowest_mask, &sd->span);
		if (best_cpu < (unsigned)nr_cpu_ids)
			return (int)best_cpu;
	}
	if (this_cpu != -1)
		return this_cpu;
	unsigned int first = cpumask_first(lowest_mask);
	return first < (unsigned)nr_cpu_ids ? (int)first : -1;
}

int select_task_rq_rt(rq *rq, task_struct *p, int sd_flag, int)
{
	if (sd_flag != SD_BALANCE_WAKE)
		return smp_processor_id();
	// Waking behind another real-time task would mean waiting or preempting it, so a CPU running
	// something less important is sought. Otherwise p stays where it last ran.
	if (rq->curr->prio < MAX_RT_PRIO && p->rt.nr_cpus_allowed > 1) {
		int cpu = find_lowest_rq(p);
		return cpu == -1 ? task_cpu(p) : cpu;
	}
	return task_cpu(p);
}

task_struct *pick_next_highest_task_rt(rq *rq, int cpu)
{
	rt_prio_array *array = &rq->rt.active;
	// Bits are visited from the best priority down, and the delimiter bit at MAX_RT_PRIO ends the
	// walk.
	for (int idx = (int)find_first_bit(array->bitmap, MAX_RT_PRIO + 1); idx < MAX_RT_PRIO;
	     idx = (int)find_next_bit(array->bitmap, MAX_RT_PRIO + 1, idx + 1)) {
		list_head *queue = array->queue + idx;
		for (list_head *l = queue->next; l != queue; l = l->next) {
			task_struct *p = rt_task_of(container_of(l, sched_rt_entity, run_list));
			if (pick_rt_task(rq, p, cpu))
				return p;
		}
	}
	return nullptr;
}

// Locks and returns a run queue where task can run now ahead of what runs there, or null.
static rq *find_lock_lowest_rq(task_struct *task, rq *rq)
{
	struct rq *lowest_rq = nullptr;
	for (int tries = 0; tries < RT_MAX_TRIES; tries++) {
		int cpu = find_lowest_rq(task);
		if (cpu == -1 || cpu == rq->cpu)
			break;
		lowest_rq = cpu_rq(cpu);
		if (double_lock_balance(rq, lowest_rq)) {
			// Our lock was dropped: the task may have moved, run or changed its mask.
			if (task_rq(task) != rq || !cpumask_test_cpu(lowest_rq->cpu, &task->cpus_allowed) ||
			    task_running(rq, task) || !task->se.on_rq) {
				double_unlock_balance(rq, lowest_rq);
				lowest_rq = nullptr;
				break;
			}
		}
		// find_lowest_rq worked without the target's lock, so its answer is tested again here. If
		// a task as good or better has arrived, the lock is dropped and the search repeated, up to
		// RT_MAX_TRIES times.
		if (lowest_rq->rt.highest_prio.curr > task->prio)
			break;
		double_unlock_balance(rq, lowest_rq);
		lowest_rq = nullptr;
	}
	return lowest_rq;
}

static task_struct *pick_next_pushable_task(rq *rq)
{
	if (!has_pushable_tasks(rq))
		return nullptr;
	task_struct *p = plist_first_entry(&rq->rt.pushable_tasks, task_struct, pushable_tasks);
	BUG_ON(rq->cpu != task_cpu(p));
	BUG_ON(task_current(rq, p));
	BUG_ON(p->rt.nr_cpus_allowed <= 1);
	BUG_ON(!p->se.on_rq);
	BUG_ON(!is_rt_task_policy(p->policy) && p->prio >= MAX_RT_PRIO);
	return p;
}

// Returns 1 when the push list may have changed and another try is worthwhile, and 0 when there is
// nothing to do. push_rt_tasks loops on this.
int push_rt_task(rq *rq)
{
	if (!rq->rt.overloaded)
		return 0;
	task_struct *next_task = pick_next_pushable_task(rq);
	if (!next_task)
		return 0;
retry:
	if (next_task == rq->curr) {
		WARN_ON(1);
		return 0;
	}
	// The waiting task beats the running one, so it should run here; a reschedule is cheaper than
	// a migration.
	if (next_task->prio < rq->curr->prio) {
		resched_task(rq->curr);
		return 0;
	}
	// find_lock_lowest_rq may drop our lock, and the task could exit in that time. The reference
	// keeps its structure valid for the checks that follow.
	get_task_struct(next_task);
	struct rq *lowest_rq = find_lock_lowest_rq(next_task, rq);
	if (!lowest_rq) {
		task_struct *task = pick_next_pushable_task(rq);
		if (task_cpu(next_task) == rq->cpu && task == next_task) {
			// Nothing takes it now: others may pull it later.
			dequeue_pushable_task(rq, next_task);
			put_task_struct(next_task);
			return 1;
		}
		// The list changed while the lock was dropped, so the failure says nothing about its
		// present head, which gets a try of its own.
		put_task_struct(next_task);
		if (!task)
			return 1;
		next_task = task;
		goto retry;
	}
	deactivate_task(rq, next_task, 0);
	// The CPU changes while the task is on neither queue, with both locks held.
	set_task_cpu(next_task, lowest_rq->cpu);
	activate_task(lowest_rq, next_task, 0);
	resched_task(lowest_rq->curr);
	double_unlock_balance(rq, lowest_rq);
	put_task_struct(next_task);
	return 1;
}

static void push_rt_tasks(rq *rq)
{
	while (push_rt_task(rq))
		;
}

int pull_rt_task(rq *this_rq)
{
	int this_cpu = this_rq->cpu, ret = 0;
	if (!rt_overloaded(this_rq))
		return 0;
	const cpumask *mask = &this_rq->rd->rto_mask;
	for (unsigned int cpu = cpumask_first(mask); cpu < (unsigned)nr_cpu_ids; cpu = cpumask_next(cpu, mask)) {
		if ((int)cpu == this_cpu)
			continue;
		rq *src_rq = cpu_rq(cpu);
		// Read without the lock: a source whose next task is no better is skipped cheaply.
		if (src_rq->rt.highest_prio.next >= this_rq->rt.highest_prio.curr)
			continue;
		double_lock_balance(this_rq, src_rq);
		// Checked again now that both locks are held, since the test above was only a hint. With a
		// single task there is nothing waiting to take.
		if (src_rq->rt.rt_nr_running > 1) {
			task_struct *p = pick_next_highest_task_rt(src_rq, this_cpu);
			if (p && p->prio < this_rq->rt.highest_prio.curr) {
				WARN_ON(p == src_rq->curr);
				WARN_ON(!p->se.on_rq);
				// About to run on its own CPU: leave it there.
				if (p->prio >= src_rq->curr->prio) {
					// The loop does not stop here, as a later source may hold something better.
					// After a 40 is pulled, only sources whose next is below 40 are still looked
					// at.
					ret = 1;
					deactivate_task(src_rq, p, 0);
					set_task_cpu(p, this_cpu);
					activate_task(this_rq, p, 0);
				}
			}
		}
		double_unlock_balance(this_rq, src_rq);
	}
	return ret;
}

void pre_schedule_rt(rq *rq, task_struct *prev)
{
	// The best task left here is less important than the one leaving the CPU, so another CPU may
	// have a better one waiting.
	if (rq->rt.highest_prio.curr > prev->prio)
		pull_rt_task(rq);
}

void post_schedule_rt(rq *rq) { push_rt_tasks(rq); }

void task_woken_rt(rq *rq, task_struct *p)
{
	// If a reschedule is already pending, post_schedule_rt will do the pushing, so nothing is done
	// here.
	if (!task_running(rq, p) && !test_tsk_need_resched(rq->curr) && has_pushable_tasks(rq) &&
	    p->rt.nr_cpus_allowed > 1)
		push_rt_tasks(rq);
}

void set_cpus_allowed_rt(task_struct *p, const cpumask *new_mask)
{
	BUG_ON(!(p->prio < MAX_RT_PRIO));
	int weight = (int)cpumask_weight(new_mask);
	if (p->se.on_rq && weight != p->rt.nr_cpus_allowed) {
		rq *rq = task_rq(p);
		if (!task_current(rq, p)) {
			// Re-adding keeps the pushable list ordered; one CPU means not pushable.
			dequeue_pushable_task(rq, p);
			if (weight > 1)
				enqueue_pushable_task(rq, p);
		}
		// The migratory count changes only when the task crosses between one allowed CPU and
		// several: going from 4 to 2 leaves it alone, 4 to 1 lowers it. This must come before
		// nr_cpus_allowed is overwritten below.
		if (p->rt.nr_cpus_allowed <= 1 && weight > 1) {
			rq->rt.rt_nr_migratory++;
		} else if (p->rt.nr_cpus_allowed > 1 && weight <= 1) {
			BUG_ON(!rq->rt.rt_nr_migratory);
			rq->rt.rt_nr_migratory--;
		}
		update_rt_migration(&rq->rt);
	}
	cpumask_copy(&p->cpus_allowed, new_mask);
	p->rt.nr_cpus_allowed = weight;
}

void rq_online_rt(rq *rq)
{
	// rq->online must already be set here, or rt_set_overload returns without announcing the
	// queue.
	if (rq->rt.overloaded)
		rt_set_overload(rq);
	__enable_runtime(rq);
	cpupri_set(&rq->rd->cpupri, rq->cpu, rq->rt.highest_prio.curr);
}

void rq_offline_rt(rq *rq)
{
	// rq->online must still be set here, or the queue would stay in the root domain's count.
	if (rq->rt.overloaded)
		rt_clear_overload(rq);
	__disable_runtime(rq);
	cpupri_set(&rq->rd->cpupri, rq->cpu, CPUPRI_INVALID);
}

void set_curr_task_rt(rq *rq)
{
	task_struct *p = rq->curr;
	// Restarts the charging period, so time spent before the task became current here is not
	// billed to it.
	p->se.exec_start = rq->clock;
	dequeue_pushable_task(rq, p);
}

void task_tick_rt(rq *rq, task_struct *p, int)
{
	update_curr_rt(rq);
	watchdog_rt(rq, p);
	if (p->policy != SCHED_RR)
		return;
	// A slice already used up (never given one) ends now rather than wrapping round.
	if (p->rt.time_slice && --p->rt.time_slice)
		return;
	p->rt.time_slice = DEF_TIMESLICE;
	// Alone at its priority it simply runs on.
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		requeue_task_rt(rq, p, false);
		set_tsk_need_resched(p);
	}
}

void switched_from_rt(rq *rq, task_struct *, int)
{
	// This queue has just lost its last real-time task, so it can take one that waits elsewhere.
	if (!rq->rt.rt_nr_running)
		pull_rt_task(rq);
}

void switched_to_rt(rq *rq, task_struct *p, int running)
{
	if (running)
		return;
	bool check_resched = true;
	// If the push moved p itself to another CPU, comparing it with the task running here would be
	// pointless.
	if (rq->rt.overloaded && push_rt_task(rq) && rq != task_rq(p))
		check_resched = false;
	if (check_resched && p->prio < rq->curr->prio)
		resched_task(rq->curr);
}

void prio_changed_rt(rq *rq, task_struct *p, int oldprio, int running)
{
	if (running) {
		// The running task became less important, so a better one may be waiting on another CPU.
		// The pull may drop the lock, hence the test below that p is still current.
		if (oldprio < p->prio)
			pull_rt_task(rq);
		if (p->prio > rq->rt.highest_prio.curr && rq->curr == p)
			resched_task(p);
	} else if (p->prio < rq->curr->prio) {
		resched_task(rq->curr);
	}
}

unsigned int get_rr_interval_rt(rq *, task_struct *task)
{
	return task->policy == SCHED_RR ? DEF_TIMESLICE : 0;
}

unsigned long load_balance_rt(rq *, int, rq *, unsigned long, sched_domain *, int, int *, int *)
{
	// The general balancer moves nothing for this class; push and pull spread its tasks.
	return 0;
}

int move_one_task_rt(rq *, int, rq *, sched_domain *, int) { return 0; }

void init_sched_rt_class(void)
{
	int i;
	for_each_possible_cpu(i)
		cpumask_clear(&per_cpu(local_cpu_mask, i));
}

}

// New tunables: checked first, then stored and applied to every CPU's budget.
extern "C" int sched_rt_set_bandwidth(unsigned int period_us, int runtime_us)
{
	if (period_us == 0)
		return -EINVAL;
	// A zero budget would keep real-time tasks from running at all, so it is refused before
	// anything is stored.
	if (runtime_us == 0)
		return -EBUSY;
	// The same order as in __disable_runtime: the budget lock outside, each queue's lock inside.
	// Holding it throughout keeps borrowing from mixing old and new budgets.
	unsigned long flags = _spin_lock_irqsave(&def_rt_bandwidth.rt_runtime_lock);
	sysctl_sched_rt_period = period_us;
	sysctl_sched_rt_runtime = runtime_us;
	u64 runtime = global_rt_runtime();
	for (unsigned int i = cpumask_first(cpu_possible_mask); i < (unsigned)nr_cpu_ids;
	     i = cpumask_next(i, cpu_possible_mask)) {
		rt_rq *rt_rq = &cpu_rq(i)->rt;
		_spin_lock(&rt_rq->rt_runtime_lock);
		// Overwrites whatever the queue had lent or borrowed, so all loans end here.
		rt_rq->rt_runtime = runtime;
		spin_unlock(&rt_rq->rt_runtime_lock);
	}
	def_rt_bandwidth.rt_runtime = runtime;
	def_rt_bandwidth.rt_period = (ktime_t)global_rt_period();
	_spin_unlock_irqrestore(&def_rt_bandwidth.rt_runtime_lock, flags);
	return 0;
}

// Links to the fair class, which is asked for a task when this one has none to offer.
extern "C" const sched_class rt_sched_class = {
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
	.pre_schedule = pre_schedule_rt,
	.post_schedule = post_schedule_rt,
	.task_waking = nullptr,
	.task_woken = task_woken_rt,
	.set_cpus_allowed = set_cpus_allowed_rt,
	.rq_online = rq_online_rt,
	.rq_offline = rq_offline_rt,
	.set_curr_task = set_curr_task_rt,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.switched_from = switched_from_rt,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.moved_group = nullptr,
};
