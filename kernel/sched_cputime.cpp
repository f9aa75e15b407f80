// Tick-based CPU-time accounting: each tick charges the interrupted task one jiffy of user,
// guest or system time (also to its group's running timer and its container), or the CPU idle
// or I/O-wait time; and the rescaled user and system times reported to user space.
#include "sched_internal.h"

#include <quorv/hardirq.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>
#include <quorv/posix-timers.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/tsacct.h>
#include <quorv/ve.h>

namespace {

// Nanoseconds of run time as ticks, by way of whole milliseconds rounded up to a tick.
cputime_t runtime_ticks(u64 ns)
{
	u64 ms = ns / 1000000;
	return (cputime_t)((ms * HZ + 999) / 1000);
}

// The group's running timer, if the task still counts in it.
struct thread_group_cputimer *running_group_timer(task_struct *p)
{
	if (p->exit_state || !p->signal)
		return nullptr;
	struct thread_group_cputimer *timer = &p->signal->cputimer;
	return __atomic_load_n(&timer->running, __ATOMIC_RELAXED) ? timer : nullptr;
}

void account_group_user_time(task_struct *p, cputime_t t)
{
	struct thread_group_cputimer *timer = running_group_timer(p);
	if (!timer)
		return;
	spin_lock(&timer->lock);
	timer->cputime.utime += t;
	spin_unlock(&timer->lock);
}

void account_group_system_time(task_struct *p, cputime_t t)
{
	struct thread_group_cputimer *timer = running_group_timer(p);
	if (!timer)
		return;
	spin_lock(&timer->lock);
	timer->cputime.stime += t;
	spin_unlock(&timer->lock);
}

// The owning container's record of this CPU; none for a container without one.
ve_cpu_stats *owner_cpu_stats(task_struct *p)
{
	ve_struct *ve = p->ve_task_info.owner_env;
	if (!ve || !ve->cpu_stats)
		return nullptr;
	return &ve->cpu_stats[smp_processor_id()];
}

// Splits rtime in the ratio utime : stime (all rtime when neither was sampled).
u64 scale_utime(u64 rtime, cputime_t utime, cputime_t stime)
{
	u64 total = (u64)utime + stime;
	if (!total)
		return rtime;
	return rtime * utime / total;
}

// What base(p) gives (ns) plus, if p runs now, its run time not yet accounted. The base is read
// under p's run-queue lock: an update between the two would move time from the pending part
// into the base after the base was read, and that time would be lost.
u64 runtime_now(task_struct *p, u64 (*base)(task_struct *))
{
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	u64 ns = base(p);
	if (task_current(rq, p)) {
		update_rq_clock(rq);
		s64 delta = (s64)(rq->clock - p->se.exec_start);
		if (delta > 0)
			ns += delta;
	}
	task_rq_unlock(rq, &flags);
	return ns;
}

u64 no_base(task_struct *) { return 0; }
u64 own_runtime(task_struct *p) { return p->se.sum_exec_runtime; }
u64 group_runtime(task_struct *p)
{
	task_cputime totals;
	thread_group_cputime(p, &totals);
	return totals.sum_exec_runtime;
}

}  // namespace

extern "C" {

void account_user_time(task_struct *p, cputime_t cputime, cputime_t cputime_scaled)
{
	cpu_usage_stat *cpustat = &kstat_this_cpu.cpustat;
	p->utime += cputime;
	p->utimescaled += cputime_scaled;
	account_group_user_time(p, cputime);
	ve_cpu_stats *ve = owner_cpu_stats(p);
	if (task_nice(p) > 0) {
		cpustat->nice += cputime;
		if (ve)
			ve->nice += cputime;
	} else {
		cpustat->user += cputime;
		if (ve)
			ve->user += cputime;
	}
	acct_update_integrals(p);
}

void account_system_time(task_struct *p, int hardirq_offset, cputime_t cputime, cputime_t cputime_scaled)
{
	cpu_usage_stat *cpustat = &kstat_this_cpu.cpustat;
	if ((p->flags & PF_VCPU) && (int)irq_count() == hardirq_offset) {
		p->utime += cputime;
		p->utimescaled += cputime_scaled;
		account_group_user_time(p, cputime);
		p->gtime += cputime;
		cpustat->user += cputime;
		cpustat->guest += cputime;
		return;
	}
	p->stime += cputime;
	p->stimescaled += cputime_scaled;
	account_group_system_time(p, cputime);
	if (ve_cpu_stats *ve = owner_cpu_stats(p))
		ve->system += cputime;
	if ((int)hardirq_count() != hardirq_offset)
		cpustat->irq += cputime;
	else if (softirq_count())
		cpustat->softirq += cputime;
	else
		cpustat->system += cputime;
	acct_update_integrals(p);
}

void account_idle_time(cputime_t cputime)
{
	cpu_usage_stat *cpustat = &kstat_this_cpu.cpustat;
	if (__atomic_load_n(&this_rq()->nr_iowait.counter, __ATOMIC_RELAXED) > 0)
		cpustat->iowait += cputime;
	else
		cpustat->idle += cputime;
}

void account_steal_time(cputime_t cputime) { kstat_this_cpu.cpustat.steal += cputime; }

// The idle task interrupted by nothing but the tick itself is idle time; a nested interrupt
// is system time.
void account_process_tick(task_struct *p, int user_tick)
{
	cputime_t one_jiffy = 1;
	if (user_tick)
		account_user_time(p, one_jiffy, one_jiffy);
	else if (p != this_rq()->idle || irq_count() != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, one_jiffy, one_jiffy);
	else
		account_idle_time(one_jiffy);
}

void account_idle_ticks(unsigned long ticks) { account_idle_time(ticks); }
void account_steal_ticks(unsigned long ticks) { account_steal_time(ticks); }

// The precise run time in ticks, split in the ratio of the sampled user and system ticks;
// neither reported value ever decreases.
cputime_t task_utime(task_struct *p)
{
	u64 u = scale_utime(runtime_ticks(p->se.sum_exec_runtime), p->utime, p->stime);
	if (u > p->prev_utime)
		p->prev_utime = (cputime_t)u;
	return p->prev_utime;
}

cputime_t task_stime(task_struct *p)
{
	cputime_t rtime = runtime_ticks(p->se.sum_exec_runtime);
	cputime_t s = rtime - task_utime(p);
	if (s > p->prev_stime)
		p->prev_stime = s;
	return p->prev_stime;
}

cputime_t task_gtime(task_struct *p) { return p->gtime; }

void thread_group_times(task_struct *p, cputime_t *ut, cputime_t *st)
{
	signal_struct *sig = p->signal;
	task_cputime cputime;
	thread_group_cputime(p, &cputime);
	cputime_t rtime = runtime_ticks(cputime.sum_exec_runtime);
	cputime_t u = (cputime_t)scale_utime(rtime, cputime.utime, cputime.stime);
	if (u > sig->prev_utime)
		sig->prev_utime = u;
	cputime_t s = rtime - sig->prev_utime;
	if (s > sig->prev_stime)
		sig->prev_stime = s;
	*ut = sig->prev_utime;
	*st = sig->prev_stime;
}

unsigned long long task_delta_exec(task_struct *p) { return runtime_now(p, no_base); }

unsigned long long task_sched_runtime(task_struct *p) { return runtime_now(p, own_runtime); }

unsigned long long thread_group_sched_runtime(task_struct *p) { return runtime_now(p, group_runtime); }

void account_group_exec_runtime(task_struct *tsk, unsigned long long ns)
{
	struct thread_group_cputimer *timer = running_group_timer(tsk);
	if (!timer)
		return;
	spin_lock(&timer->lock);
	timer->cputime.sum_exec_runtime += ns;
	spin_unlock(&timer->lock);
}
}
