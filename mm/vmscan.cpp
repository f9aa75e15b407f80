// What page reclaim reads and calls: the pages it could free, and the shrinkers through which
// it asks the slab caches to give objects back. The scan itself is mm/vmscan_*.cpp.
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/shrinker.h>
#include <quorv/swap.h>
#include <quorv/task_state.h>
#include <quorv/vmstat.h>

extern "C" {
int vm_swappiness = 60;
}

// Pages reclaim could free: the file LRU pages, and the anonymous ones only while swap space
// is free.
extern "C" unsigned long zone_reclaimable_pages(zone *zone)
{
	unsigned long n = zone_page_state(zone, NR_ACTIVE_FILE) + zone_page_state(zone, NR_INACTIVE_FILE);
	if (nr_swap_pages > 0)
		n += zone_page_state(zone, NR_ACTIVE_ANON) + zone_page_state(zone, NR_INACTIVE_ANON);
	return n;
}

extern "C" unsigned long global_reclaimable_pages(void)
{
	unsigned long n = global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE);
	if (nr_swap_pages > 0)
		n += global_page_state(NR_ACTIVE_ANON) + global_page_state(NR_INACTIVE_ANON);
	return n;
}

namespace {

constexpr long shrink_batch = 128;
// A scan count of 0 stands for one reclaim batch.
constexpr unsigned long default_scan = 32;

// Chosen by the out-of-memory killer: leave reclaim at once.
bool task_memdie(void) { return test_bit(THR_MEMDIE, &current_thread_info()->flags); }

}  // namespace

extern "C" {

unsigned long shrink_slab(unsigned long scanned, gfp_t gfp_mask, unsigned long lru_pages)
{
	unsigned long ret = 0;

	if (scanned == 0)
		scanned = default_scan;
	// A blocked shrinker must never stall an allocating task: pretend progress.
	if (task_memdie() || !down_read_trylock(&shrinker_rwsem))
		return 1;

	for (shrinker *s : list_entries(&shrinker_list, &shrinker::list)) {
		int max_pass = s->shrink(0, gfp_mask);
		if (max_pass < 0)
			max_pass = 0;
		unsigned long long delta = (4ULL * scanned) / (unsigned)s->seeks;
		delta *= (unsigned)max_pass;
		delta /= (unsigned long long)lru_pages + 1;
		s->nr += (long)delta;
		if (s->nr < 0) {
			printk(KERN_ERR "shrink_slab: %pF negative objects to delete nr=%ld\n",
			       reinterpret_cast<void *>(s->shrink), s->nr);
			s->nr = max_pass;
		}
		// Never ask for more than twice what the cache holds, or it is emptied in one go.
		if (s->nr > 2L * max_pass)
			s->nr = 2L * max_pass;

		long total_scan = s->nr;
		s->nr = 0;
		while (total_scan >= shrink_batch) {
			if (task_memdie()) {
				up_read(&shrinker_rwsem);
				return ret;
			}
			int nr_before = s->shrink(0, gfp_mask);
			int shrink_ret = s->shrink((int)shrink_batch, gfp_mask);
			if (shrink_ret == -1)
				break;
			if (shrink_ret < nr_before)
				ret += (unsigned long)(nr_before - shrink_ret);
			count_vm_events(SLABS_SCANNED, shrink_batch);
			total_scan -= shrink_batch;
			cond_resched();
		}
		s->nr += total_scan;
	}
	up_read(&shrinker_rwsem);
	return ret;
}

}  // extern "C"
