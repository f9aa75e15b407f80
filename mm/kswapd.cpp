// The per-node reclaim thread: woken by the allocator when a zone falls below its low
// watermark, it reclaims until every zone is above its high watermark again.
#include "vmscan_internal.h"

#include <quorv/backing-dev.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/freezer.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/mm.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/shrinker.h>
#include <quorv/task_state.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include <quorv/writeback.h>

namespace {

bool system_booting = true;

}  // namespace

// Reclaims until the node's zones meet their high watermarks at the order, or 32 pages came
// free; the pages reclaimed. A pass that frees fewer than 32 pages without meeting a high
// order gives that order up: the next pass balances for single pages.
unsigned long balance_pgdat(pg_data_t *pgdat, int order)
{
	int temp_priority[MAX_NR_ZONES];
	scan_control sc = {};
	bool all_zones_ok;
	int priority;
loop_again:
	unsigned long total_scanned = 0;
	sc.gfp_mask = GFP_KERNEL;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	sc.swap_cluster_max = SWAP_CLUSTER_MAX;
	sc.swappiness = vm_swappiness;
	sc.order = order;
	sc.nr_reclaimed = 0;
	sc.may_writepage = !laptop_mode;
	count_vm_event(PAGEOUTRUN);
	for (int i = 0; i < pgdat->nr_zones; i++)
		temp_priority[i] = DEF_PRIORITY;

	for (priority = DEF_PRIORITY; priority >= 0; priority--) {
		int end_zone = -1;
		unsigned long lru_pages = 0;
		if (!priority)
			put_swap_token(swap_token_mm);
		all_zones_ok = true;

		for (int i = pgdat->nr_zones - 1; i >= 0; i--) {
			zone *z = pgdat->node_zones + i;
			if (!populated_zone(z))
				continue;
			if (zone_is_all_unreclaimable(z) && priority != DEF_PRIORITY)
				continue;
			// Age the anonymous lists even when only file pages are freed.
			if (inactive_anon_is_low(z))
				shrink_active_list(SWAP_CLUSTER_MAX, z, &sc, priority, 0);
			if (!zone_watermark_ok(z, order, high_wmark_pages(z), 0, 0)) {
				end_zone = i;
				break;
			}
		}
		if (end_zone < 0)
			goto out;
		for (int i = 0; i <= end_zone; i++)
			lru_pages += zone_reclaimable_pages(pgdat->node_zones + i);

		for (int i = 0; i <= end_zone; i++) {
			zone *z = pgdat->node_zones + i;
			if (!populated_zone(z))
				continue;
			if (zone_is_all_unreclaimable(z) && priority != DEF_PRIORITY)
				continue;
			if (!zone_watermark_ok(z, order, high_wmark_pages(z), end_zone, 0))
				all_zones_ok = false;
			temp_priority[i] = priority;
			sc.nr_scanned = 0;
			if (priority < z->prev_priority)
				z->prev_priority = priority;
			// A zone far above its mark has nothing to give that others lack.
			if (!zone_watermark_ok(z, order, 8 * high_wmark_pages(z), end_zone, 0))
				shrink_zone(priority, z, &sc);
			// kswapd's record counts the slab pages the shrinkers free as reclaimed.
			reclaim_state *rs = current->reclaim_state;
			if (rs)
				rs->reclaimed_slab = 0;
			unsigned long freed = shrink_slab(sc.nr_scanned, GFP_KERNEL, lru_pages);
			if (rs)
				sc.nr_reclaimed += rs->reclaimed_slab;
			total_scanned += sc.nr_scanned;
			if (zone_is_all_unreclaimable(z))
				continue;
			if (freed == 0 && z->pages_scanned >= zone_reclaimable_pages(z) * 6)
				set_bit(ZONE_ALL_UNRECLAIMABLE, &z->flags);
			// Much scanned, little freed: write dirty pages even in laptop mode.
			if (total_scanned > SWAP_CLUSTER_MAX * 2 &&
			    total_scanned > sc.nr_reclaimed + sc.nr_reclaimed / 2)
				sc.may_writepage = 1;
		}
		if (all_zones_ok)
			break;
		if (total_scanned && priority < DEF_PRIORITY - 2)
			congestion_wait(BLK_RW_ASYNC, RECLAIM_NAP);
		if (sc.nr_reclaimed >= SWAP_CLUSTER_MAX)
			break;
	}
out:
	for (int i = 0; i < pgdat->nr_zones; i++)
		pgdat->node_zones[i].prev_priority = temp_priority[i];
	if (!all_zones_ok) {
		cond_resched();
		try_to_freeze();
		// A high order that cannot be met is given up: balance for single pages.
		if (sc.nr_reclaimed < SWAP_CLUSTER_MAX)
			order = 0;
		goto loop_again;
	}
	return sc.nr_reclaimed;
}

namespace {

int kswapd(void *p)
{
	pg_data_t *pgdat = static_cast<pg_data_t *>(p);
	unsigned long order = 0;
	reclaim_state rs = {0};
	DEFINE_WAIT(wait);
	current->reclaim_state = &rs;
	set_cpus_allowed_ptr(current, cpu_online_mask);
	current->flags |= PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD;
	set_freezable();
	for (;;) {
		prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
		unsigned long new_order = (unsigned long)pgdat->kswapd_max_order;
		pgdat->kswapd_max_order = 0;
		if (order < new_order) {
			// A larger request came in while balancing: do not sleep.
			order = new_order;
		} else {
			if (!freezing(current))
				schedule();
			order = (unsigned long)pgdat->kswapd_max_order;
		}
		finish_wait(&pgdat->kswapd_wait, &wait);
		if (!try_to_freeze())
			balance_pgdat(pgdat, (int)order);
	}
	return 0;
}

int cpu_callback(notifier_block *, unsigned long action, void *)
{
	if (action == CPU_ONLINE || action == CPU_ONLINE_FROZEN) {
		pg_data_t *pgdat = NODE_DATA(0);
		if (pgdat->kswapd)
			set_cpus_allowed_ptr(pgdat->kswapd, cpu_online_mask);
	}
	return NOTIFY_OK;
}

notifier_block kswapd_cpu_nb = {cpu_callback, nullptr, 0};

}  // namespace

extern "C" {

void wakeup_kswapd(zone *z, int order)
{
	if (!populated_zone(z))
		return;
	pg_data_t *pgdat = z->zone_pgdat;
	if (zone_watermark_ok(z, order, low_wmark_pages(z), 0, 0))
		return;
	if (pgdat->kswapd_max_order < order)
		pgdat->kswapd_max_order = order;
	if (!waitqueue_active(&pgdat->kswapd_wait))
		return;
	wake_up_interruptible(&pgdat->kswapd_wait);
}

int kswapd_run(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	if (pgdat->kswapd)
		return 0;
	task_struct *t = kthread_create_ve(&ve0, kswapd, pgdat, "kswapd%d", nid);
	if (IS_ERR(t)) {
		BUG_ON(system_booting);
		printk("Failed to start kswapd on node %d\n", nid);
		return -1;
	}
	pgdat->kswapd = t;
	wake_up_process(t);
	return 0;
}

int __init kswapd_init(void);
int __init kswapd_init(void)
{
	swap_setup();
	kswapd_run(0);
	system_booting = false;
	register_cpu_notifier(&kswapd_cpu_nb);
	return 0;
}
}

device_initcall(kswapd_init);
