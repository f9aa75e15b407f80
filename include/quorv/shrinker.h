// Shrinkers: caches outside the page LRU (dentries, inodes, ...) that reclaim asks to give
// memory back in proportion to the pages it scanned.
#pragma once

#include <quorv/list.h>
#include <quorv/rwsem.h>
#include <quorv/types.h>

// A page's seek cost, the unit of shrinker::seeks.
#define DEFAULT_SEEKS 2

extern "C" {
struct shrinker {
	// Scans nr_to_scan objects (0: only asks) and gives the freeable count left, or -1 when
	// it cannot work with this gfp.
	int (*shrink)(int nr_to_scan, gfp_t gfp_mask);
	int seeks;
	list_head list;
	long nr;  // scan work carried over between calls
};

extern list_head shrinker_list;
extern rw_semaphore shrinker_rwsem;

// 0, or -EINVAL for a shrinker without a seek cost (reclaim divides by it).
int register_shrinker(shrinker *s);
void unregister_shrinker(shrinker *s);
// Objects freed for scanned pages out of lru_pages (1 when it could not run).
unsigned long shrink_slab(unsigned long scanned, gfp_t gfp_mask, unsigned long lru_pages);
}
