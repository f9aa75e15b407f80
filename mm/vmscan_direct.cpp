// Reclaim in the allocating task when the allocator's fast paths fail, and the reclaim of as
// much as asked for that the hibernation image needs.
#include "vmscan_internal.h"

#include <asm/msr.h>
#include <asm/thread_info.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/kernel_stat.h>
#include <quorv/sched.h>
#include <quorv/shrinker.h>
#include <quorv/task_state.h>
#include <quorv/backing-dev.h>
#include <quorv/writeback.h>

namespace {

// Runs reclaim in the calling task, by two separate routes. try_to_free_pages fills a
// scan_control, and do_try_to_free_pages lowers the priority step by step, scanning the zones and
// then the slab until a batch is reclaimed. shrink_all_memory installs a reclaim_state on the task
// and lets do_shrink_all_memory work through lists and slab in passes of growing force. Both count
// slab pages through reclaimed_slab, which has to be zeroed between uses.
bool task_memdie(void) { return test_bit(THR_MEMDIE, &current_thread_info()->flags); }

void shrink_zones(int priority, zonelist *zl, scan_control *sc, int high_zoneidx)
{
	zoneref *zr;
	zone *z;
	// Stays set only if no zone was scanned; do_try_to_free_pages then reports 0 after its last
	// round.
	sc->all_unreclaimable = 1;
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)high_zoneidx) {
		if (!populated_zone(z))
			continue;
		if (priority < z->prev_priority)
			z->prev_priority = priority;
		// A zone marked unreclaimable is still tried in the first round, at DEF_PRIORITY, and
		// skipped in the later ones.
		if (zone_is_all_unreclaimable(z) && priority != DEF_PRIORITY)
			continue;
		sc->all_unreclaimable = 0;
		shrink_zone(priority, z, sc);
		if (task_memdie())
			break;
	}
}

unsigned long do_try_to_free_pages(zonelist *zl, scan_control *sc)
{
	int high_zoneidx = gfp_zone(sc->gfp_mask);
	unsigned long total_scanned = 0, lru_pages = 0, ret = 0;
	int priority;
	zoneref *zr;
	zone *z;

	count_vm_event(ALLOCSTALL);
	current->task_bc.oom_generation = (unsigned long)oom_generation;
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)high_zoneidx)
		lru_pages += zone_reclaimable_pages(z);

	for (priority = DEF_PRIORITY; priority >= 0; priority--) {
		sc->nr_scanned = 0;
		if (!priority)
			put_swap_token(current->mm);
		shrink_zones(priority, zl, sc, high_zoneidx);
		shrink_slab(sc->nr_scanned, sc->gfp_mask, lru_pages);
		reclaim_state *rs = current->reclaim_state;
		if (rs) {
			// Slab pages count towards the target; zeroing the field keeps the next round from
			// adding them again.
			sc->nr_reclaimed += rs->reclaimed_slab;
			rs->reclaimed_slab = 0;
		}
		if (sc->nr_reclaimed >= (unsigned long)sc->swap_cluster_max) {
			ret = sc->nr_reclaimed;
			goto out;
		}
		total_scanned += sc->nr_scanned;
		// Dirty pages hold reclaim up: start write-out of as many as were scanned.
		if (total_scanned > (unsigned long)sc->swap_cluster_max + sc->swap_cluster_max / 2) {
			// With a batch of 32, this starts once more than 48 pages were scanned; may_writepage
			// then stays set for the later rounds.
			wakeup_flusher_threads(laptop_mode ? 0 : (long)total_scanned);
			sc->may_writepage = 1;
		}
		if (task_memdie()) {
			ret = 1;
			goto out;
		}
		if (sc->nr_scanned && priority < DEF_PRIORITY - 2)
			congestion_wait(BLK_RW_ASYNC, RECLAIM_NAP);
	}
	ret = sc->all_unreclaimable ? 0 : sc->nr_reclaimed;
out:
	// A loop that ran to its end leaves priority at -1, which must not get into prev_priority.
	if (priority < 0)
		priority = 0;
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)high_zoneidx)
		z->prev_priority = priority;
	return ret;
}

// Slab pages the shrinkers freed for this call.
unsigned long shrink_slab_pages(reclaim_state *rs, unsigned long scanned, gfp_t gfp, unsigned long lru_pages)
{
	// Only frees credited to rs from here on count, so rs must be the task's current
	// reclaim_state.
	rs->reclaimed_slab = 0;
	shrink_slab(scanned, gfp, lru_pages);
	return rs->reclaimed_slab;
}

unsigned long do_shrink_all_memory(unsigned long nr_pages, reclaim_state *rs)
{
	scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.may_writepage = 1;
	sc.may_unmap = 0;
	sc.may_swap = 0;
	sc.swappiness = 0;
	unsigned long ret = 0;
	unsigned long lru_pages = global_reclaimable_pages();

	// Slab first while it outweighs the pages on the lists.
	unsigned long nr_slab = global_page_state(NR_SLAB_RECLAIMABLE);
	while (nr_slab >= lru_pages) {
		unsigned long freed = shrink_slab_pages(rs, nr_pages, sc.gfp_mask, lru_pages);
		if (!freed)
			break;
		ret += freed;
		if (ret >= nr_pages)
			return ret;
		// Clamped, as the unsigned difference would wrap when more was freed than the counter
		// showed.
		nr_slab = freed < nr_slab ? nr_slab - freed : 0;
	}

	// Passes 0 to 2 leave mapped pages alone, and pass 0 also skips the active lists. Pass 3
	// allows unmapping, and pass 4 scans a list without waiting for its saved count to reach want.
	for (int pass = 0; pass < 5; pass++) {
		if (pass > 2)
			sc.may_unmap = 1;
		for (int prio = DEF_PRIORITY; prio >= 0; prio--) {
			unsigned long want = nr_pages - ret;
			sc.nr_scanned = 0;
			sc.nr_reclaimed = 0;
			sc.swap_cluster_max = (int)want;
			zone *z;
			for_each_populated_zone(z) {
				if (zone_is_all_unreclaimable(z) && prio != DEF_PRIORITY)
					continue;
				for (int l = 0; l < LRU_UNEVICTABLE; l++) {
					if (pass == 0 && is_active_lru(l))
						continue;
					unsigned long size = zone_page_state(z, (enum zone_stat_item)(NR_LRU_BASE + l));
					// The extra 1 lets even short lists build up a count: 1000 pages at priority
					// 12 add 0 + 1.
					unsigned long *saved = &z->reclaim_stat.nr_saved_scan[l];
					*saved += (size >> prio) + 1;
					if (*saved >= want || pass > 3) {
						*saved = 0;
						sc.nr_reclaimed += shrink_list(l, want < size ? want : size, z, &sc, prio);
						if (sc.nr_reclaimed >= want)
							break;
					}
				}
				if (sc.nr_reclaimed >= want)
					break;
			}
			ret += sc.nr_reclaimed;
			if (ret >= nr_pages)
				return ret;
			ret += shrink_slab_pages(rs, sc.nr_scanned, sc.gfp_mask, global_reclaimable_pages());
			if (ret >= nr_pages)
				return ret;
			if (sc.nr_scanned && prio < DEF_PRIORITY - 2)
				congestion_wait(BLK_RW_ASYNC, RECLAIM_NAP);
		}
	}
	// Nothing came off the lists: what the slab can still give.
	if (!ret) {
		unsigned long freed;
		do {
			freed = shrink_slab_pages(rs, nr_pages, sc.gfp_mask, global_reclaimable_pages());
			ret += freed;
		} while (ret < nr_pages && freed > 0);
	}
	return ret;
}

}  // namespace

extern "C" {

unsigned long try_to_free_pages(zonelist *zl, int order, gfp_t gfp_mask, void *nodemask)
{
	u64 wall_start;
	rdtscll(wall_start);
	u64 sleep_start = current->ve_task_info.sleep_time;
	scan_control sc = {};
	sc.gfp_mask = gfp_mask;
	// In laptop mode write-out starts off, until do_try_to_free_pages has scanned enough to turn
	// it on.
	sc.may_writepage = !laptop_mode;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	sc.swap_cluster_max = SWAP_CLUSTER_MAX;
	sc.swappiness = vm_swappiness;
	sc.order = order;
	sc.nodemask = nodemask;
	unsigned long ret = do_try_to_free_pages(zl, &sc);
	kstat_perf_add(&kstat_glob.ttfp, wall_start, sleep_start);
	return ret;
}

unsigned long shrink_all_memory(unsigned long nr_pages)
{
	reclaim_state rs = {0};
	current->reclaim_state = &rs;
	unsigned long ret = do_shrink_all_memory(nr_pages, &rs);
	// rs lives on this stack, so the task must not keep the pointer after the return.
	current->reclaim_state = nullptr;
	return ret;
}
}
