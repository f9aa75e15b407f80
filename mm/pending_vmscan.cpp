// Page reclaim, until kswapd and the scan of the LRU lists exist: no page is reclaimed, so an
// allocation that finds no free page goes on to the OOM killer.
#include <quorv/swap.h>

extern "C" {
unsigned long try_to_free_pages(zonelist *, int, gfp_t, void *) { return 0; }
void wakeup_kswapd(zone *, int) {}
}
