// Tick-based CPU-time accounting: each tick charges the interrupted task one jiffy of user,
// guest or system time, or the CPU idle or I/O-wait time; and the rescaled user and system
// times reported to user space.
#include "sched_internal.h"

#include <quorv/hardirq.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>

namespace {

// Nanoseconds of run time as ticks, by way of whole milliseconds rounded up to a tick.
cputime_t runtime_ticks(u64 ns)
{
	u64 ms = ns / 1000000;
	return (cputime_t)((ms * HZ + 999) / 1000);
}

}  // namespace

extern "C" {

void account_user_time(task_struct *p, cputime_t cputime, cputime_t cputime_scaled)
{
	cpu_usage_stat *cpustat = &kstat_this_cpu.cpustat;
	p->utime += cputime;
	p->utimescaled += cputime_scaled;
	if (task_nice(p) > 0)
		cpustat->nice += cputime;
	else
		cpustat->user += cputime;
}

void account_system_time(task_struct *p, int hardirq_offset, cputime_t cputime, cputime_t cputime_scaled)
{
	cpu_usage_stat *cpustat = &kstat_this_cpu.cpustat;
	if ((p->flags & PF_VCPU) && (int)irq_count() == hardirq_offset) {
		p->utime += cputime;
		p->utimescaled += cputime_scaled;
		p->gtime += cputime;
		cpustat->user += cputime;
		cpustat->guest += cputime;
		return;
	}
	p->stime += cputime;
	p->stimescaled += cputime_scaled;
	if ((int)hardirq_count() != hardirq_offset)
		cpustat->irq += cputime;
	else if (softirq_count())
		cpustat->softirq += cputime;
	else
		cpustat->system += cputime;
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
	cputime_t utime = p->utime, total = utime + p->stime;
	u64 rtime = runtime_ticks(p->se.sum_exec_runtime);
	u64 u = rtime;
	if (total)
		u = rtime * utime / total;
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

unsigned long long task_delta_exec(task_struct *p)
{
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	u64 ns = 0;
	if (task_current(rq, p)) {
		update_rq_clock(rq);
		s64 delta = (s64)(rq->clock - p->se.exec_start);
		if (delta > 0)
			ns = delta;
	}
	task_rq_unlock(rq, &flags);
	return ns;
}

unsigned long long task_sched_runtime(task_struct *p)
{
	unsigned long flags;
	rq *rq = task_rq_lock(p, &flags);
	u64 ns = p->se.sum_exec_runtime;
	if (task_current(rq, p)) {
		update_rq_clock(rq);
		s64 delta = (s64)(rq->clock - p->se.exec_start);
		if (delta > 0)
			ns += delta;
	}
	task_rq_unlock(rq, &flags);
	return ns;
}
}
