// Memory counters: zone counters updated through per-CPU deltas folded at a threshold, and
// per-CPU event counts.
#include <asm/irqflags.h>
#include <quorv/bitops.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/mmzone.h>
#include <quorv/notifier.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/vmstat.h>

extern "C" {
atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
DEFINE_PER_CPU(vm_event_state, vm_event_states);
int sysctl_stat_interval = HZ;

const char *const vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS] = {
	"nr_free_pages", "nr_inactive_anon", "nr_active_anon", "nr_inactive_file",
	"nr_active_file", "nr_unevictable", "nr_mlock", "nr_anon_pages", "nr_mapped",
	"nr_file_pages", "nr_dirty", "nr_writeback", "nr_slab_reclaimable",
	"nr_slab_unreclaimable", "nr_page_table_pages", "nr_kernel_stack", "nr_unstable",
	"nr_bounce", "nr_vmscan_write", "nr_writeback_temp", "nr_isolated_anon",
	"nr_isolated_file", "nr_shmem",

	"pgpgin", "pgpgout", "pswpin", "pswpout",
	"pgalloc_dma", "pgalloc_normal", "pgalloc_high", "pgalloc_movable",
	"pgfree", "pgactivate", "pgdeactivate", "pgfault", "pgmajfault",
	"pgrefill_dma", "pgrefill_normal", "pgrefill_high", "pgrefill_movable",
	"pgsteal_dma", "pgsteal_normal", "pgsteal_high", "pgsteal_movable",
	"pgscan_kswapd_dma", "pgscan_kswapd_normal", "pgscan_kswapd_high", "pgscan_kswapd_movable",
	"pgscan_direct_dma", "pgscan_direct_normal", "pgscan_direct_high", "pgscan_direct_movable",
	"pginodesteal", "slabs_scanned", "kswapd_steal", "kswapd_inodesteal", "pageoutrun",
	"allocstall", "pgrotated", "htlb_buddy_alloc_success", "htlb_buddy_alloc_fail",
	"unevictable_pgs_culled", "unevictable_pgs_scanned", "unevictable_pgs_rescued",
	"unevictable_pgs_mlocked", "unevictable_pgs_munlocked", "unevictable_pgs_cleared",
	"unevictable_pgs_stranded", "unevictable_pgs_mlockfreed",
};
}

namespace {

// Grows with the CPUs and the zone size; never above 125 so that a delta always fits.
int calculate_threshold(zone *z)
{
	unsigned long mem = z->present_pages >> (27 - PAGE_SHIFT);
	int threshold = 2 * fls((int)num_online_cpus()) * (1 + fls((int)mem));
	return min(125, threshold);
}

inline per_cpu_pageset *this_pageset(zone *z) { return &z->pageset[smp_processor_id()]; }

}  // namespace

extern "C" {

void refresh_zone_stat_thresholds(void)
{
	zone *z;
	for_each_populated_zone(z) {
		int threshold = calculate_threshold(z);
		int cpu;
		for_each_online_cpu(cpu)
			z->pageset[cpu].stat_threshold = (s8)threshold;
		// Near the watermarks the pending deltas may hide the true free count.
		unsigned long max_drift = num_online_cpus() * threshold;
		if (low_wmark_pages(z) - min_wmark_pages(z) < max_drift)
			z->percpu_drift_mark = high_wmark_pages(z) + max_drift;
	}
}

void __mod_zone_page_state(zone *z, enum zone_stat_item item, int delta)
{
	per_cpu_pageset *pcp = this_pageset(z);
	s8 *p = pcp->vm_stat_diff + item;
	long x = delta + *p;
	if (unlikely(x > pcp->stat_threshold || x < -pcp->stat_threshold)) {
		zone_page_state_add(x, z, item);
		x = 0;
	}
	*p = (s8)x;
}

void mod_zone_page_state(zone *z, enum zone_stat_item item, int delta)
{
	unsigned long flags;
	local_irq_save(flags);
	__mod_zone_page_state(z, item, delta);
	local_irq_restore(flags);
}

void __inc_zone_state(zone *z, enum zone_stat_item item)
{
	per_cpu_pageset *pcp = this_pageset(z);
	s8 *p = pcp->vm_stat_diff + item;
	(*p)++;
	if (unlikely(*p > pcp->stat_threshold)) {
		int overstep = pcp->stat_threshold / 2;
		zone_page_state_add(*p + overstep, z, item);
		*p = (s8)-overstep;
	}
}

void __dec_zone_state(zone *z, enum zone_stat_item item)
{
	per_cpu_pageset *pcp = this_pageset(z);
	s8 *p = pcp->vm_stat_diff + item;
	(*p)--;
	if (unlikely(*p < -pcp->stat_threshold)) {
		int overstep = pcp->stat_threshold / 2;
		zone_page_state_add(*p - overstep, z, item);
		*p = (s8)overstep;
	}
}

void __inc_zone_page_state(page *pg, enum zone_stat_item item) { __inc_zone_state(page_zone(pg), item); }
void __dec_zone_page_state(page *pg, enum zone_stat_item item) { __dec_zone_state(page_zone(pg), item); }

void inc_zone_state(zone *z, enum zone_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__inc_zone_state(z, item);
	local_irq_restore(flags);
}

void inc_zone_page_state(page *pg, enum zone_stat_item item) { inc_zone_state(page_zone(pg), item); }

void dec_zone_page_state(page *pg, enum zone_stat_item item)
{
	unsigned long flags;
	local_irq_save(flags);
	__dec_zone_page_state(pg, item);
	local_irq_restore(flags);
}

void refresh_cpu_vm_stats(int cpu)
{
	int global_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	zone *z;
	for_each_populated_zone(z) {
		per_cpu_pageset *p = &z->pageset[cpu];
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			if (!p->vm_stat_diff[i])
				continue;
			unsigned long flags;
			local_irq_save(flags);
			int v = p->vm_stat_diff[i];
			p->vm_stat_diff[i] = 0;
			local_irq_restore(flags);
			__atomic_add_fetch(&z->vm_stat[i].counter, v, __ATOMIC_RELAXED);
			global_diff[i] += v;
		}
		cond_resched();
	}
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (global_diff[i])
			__atomic_add_fetch(&vm_stat[i].counter, global_diff[i], __ATOMIC_RELAXED);
}

void vm_events_fold_cpu(int cpu)
{
	vm_event_state *fold_state = &per_cpu(vm_event_states, cpu);
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

void all_vm_events(unsigned long *ret)
{
	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	int cpu;
	for_each_online_cpu(cpu) {
		vm_event_state *this_state = &per_cpu(vm_event_states, cpu);
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += this_state->event[i];
	}
}

unsigned long vm_events(enum vm_event_item item)
{
	unsigned long sum = 0;
	int cpu;
	for_each_online_cpu(cpu)
		sum += per_cpu(vm_event_states, cpu).event[item];
	return sum;
}

unsigned long nr_free_pages(void) { return global_page_state(NR_FREE_PAGES); }

}  // extern "C"

