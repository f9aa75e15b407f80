// Swap areas: none can be enabled yet, so the swap counters are zero.
// When they are built, the fork copy of page tables (copy_one_pte, mm/memory_copy.cpp) must
// raise each copied swap entry's count with swap_duplicate: it copies the entries bare today.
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
