// Page reclaim and the swap cache, as the page allocator calls them.
#pragma once

#include <quorv/types.h>

extern "C" {
struct zone;
struct zonelist;

// Pages reclaimed for the request.
unsigned long try_to_free_pages(zonelist *zonelist, int order, gfp_t gfp_mask, void *nodemask);
void wakeup_kswapd(zone *zone, int order);
void show_swap_cache_info(void);
}
