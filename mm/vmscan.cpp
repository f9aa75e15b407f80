// Page reclaim (placeholder until the LRU lists and kswapd exist: nothing can be reclaimed).
#include <quorv/swap.h>

extern "C" {
unsigned long try_to_free_pages(zonelist *, int, gfp_t, void *) { return 0; }
void wakeup_kswapd(zone *, int) {}
}
