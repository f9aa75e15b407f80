// Global statistics of the containers' kernel: allocation latencies and failures by kind, the
// averaged uninterruptible count and the host's scheduling latency.
#include <quorv/cpumask.h>
#include <quorv/kernel_stat.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <asm/msr.h>

namespace {
kstat_lat_pcpu_snap_struct glob_kstat_lat[NR_CPUS];
}

extern "C" {
kernel_stat_glob kstat_glob = {
	.alloc_lat = {},
	.alloc_fails = {},
	.nr_unint_avg = {},
	.sched_lat = {.cur = glob_kstat_lat, .max_snap = 0, .last = {}, .avg = {}},
	.shrink_icache = {},
	.shrink_dcache = {},
	.ttfp = {},
	.refill_inact = {},
};
DEFINE_SPINLOCK(kstat_glb_lock);

void kstat_lat_pcpu_add(kstat_lat_pcpu_struct *stat, int cpu, u64 dur)
{
	// A record whose per-CPU area was never set up has nowhere to count.
	if (!stat->cur || cpu < 0 || cpu >= NR_CPUS)
		return;
	kstat_lat_pcpu_snap_struct *cur = &stat->cur[cpu];
	__atomic_add_fetch(&cur->lock, 1, __ATOMIC_SEQ_CST);
	cur->count++;
	if (cur->maxlat < dur)
		cur->maxlat = dur;
	cur->totlat += dur;
	__atomic_add_fetch(&cur->lock, 1, __ATOMIC_SEQ_CST);
}

void kstat_perf_add(kstat_perf_struct *perf, u64 wall_start, u64 sleep_start)
{
	u64 now;
	rdtscll(now);
	u64 wall = now - wall_start;
	u64 slept = current->ve_task_info.sleep_time - sleep_start;
	u64 cpu = wall > slept ? wall - slept : 0;
	unsigned long flags;
	spin_lock_irqsave(&kstat_glb_lock, flags);
	kstat_perf_snap_struct *cur = &perf->cur;
	cur->count++;
	cur->wall_tottime += wall;
	if (cur->wall_maxdur < wall)
		cur->wall_maxdur = wall;
	cur->cpu_tottime += cpu;
	if (cur->cpu_maxdur < cpu)
		cur->cpu_maxdur = cpu;
	spin_unlock_irqrestore(&kstat_glb_lock, flags);
}
}
