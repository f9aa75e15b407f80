// Reclaim never runs on the host: no page is reclaimed and no reclaim thread exists.
#include <quorv/swap.h>

extern "C" {
unsigned long try_to_free_pages(zonelist *, int, gfp_t, void *) { return 0; }
void wakeup_kswapd(zone *, int) {}
unsigned long shrink_all_memory(unsigned long) { return 0; }
int kswapd_run(int) { return 0; }
}
