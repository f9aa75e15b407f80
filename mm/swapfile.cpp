// Swap areas: none can be enabled yet, so the swap counters are zero.
#include <quorv/swap.h>
#include <quorv/sysinfo.h>

extern "C" {
long total_swap_pages = 0;
long nr_swap_pages = 0;

void si_swapinfo(sysinfo *val)
{
	val->totalswap = 0;
	val->freeswap = 0;
}
}
