// The swap-area table and the swap totals: what the memory reports read even where no area
// can be enabled.
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/sysinfo.h>

extern "C" {
DEFINE_SPINLOCK(swap_lock);
swap_info_struct swap_info[MAX_SWAPFILES];
swap_list_t swap_list = {-1, -1};
unsigned nr_swapfiles;
long total_swap_pages;
long nr_swap_pages;

// Areas being switched off still count: their slots are on their way back.
void si_swapinfo(sysinfo *val)
{
	unsigned long nr_to_be_unused = 0;
	spin_lock(&swap_lock);
	for (unsigned i = 0; i < nr_swapfiles; i++) {
		if ((swap_info[i].flags & (SWP_USED | SWP_WRITEOK)) == SWP_USED)
			nr_to_be_unused += swap_info[i].inuse_pages;
	}
	val->freeswap = (unsigned long)nr_swap_pages + nr_to_be_unused;
	val->totalswap = (unsigned long)total_swap_pages + nr_to_be_unused;
	spin_unlock(&swap_lock);
}
}
