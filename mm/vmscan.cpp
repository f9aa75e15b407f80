// Page reclaim (placeholder until the LRU lists and kswapd exist: nothing can be reclaimed).
#include <quorv/swap.h>
#include <quorv/vmstat.h>

extern "C" {
unsigned long try_to_free_pages(zonelist *, int, gfp_t, void *) { return 0; }
void wakeup_kswapd(zone *, int) {}
}

// Pages reclaim could free: the file LRU pages, and the anonymous ones only while swap space
// is free (none exists yet, so never).
extern "C" unsigned long zone_reclaimable_pages(zone *zone)
{
	return zone_page_state(zone, NR_ACTIVE_FILE) + zone_page_state(zone, NR_INACTIVE_FILE);
}

extern "C" unsigned long global_reclaimable_pages(void)
{
	return global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE);
}
