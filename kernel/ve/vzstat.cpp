// Global statistics of the containers' kernel: allocation latencies and failures by kind, the
// averaged uninterruptible count and the host's scheduling latency.
#include <quorv/cpumask.h>
#include <quorv/kernel_stat.h>
#include <quorv/spinlock.h>

namespace {
kstat_lat_pcpu_snap_struct glob_kstat_lat[NR_CPUS];
}

extern "C" {
kernel_stat_glob kstat_glob = {
	.alloc_lat = {},
	.alloc_fails = {},
	.nr_unint_avg = {},
	.sched_lat = {.cur = glob_kstat_lat, .max_snap = 0, .last = {}, .avg = {}},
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
}
