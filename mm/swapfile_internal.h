// What the parts of the swap-area code share.
#pragma once

#include <quorv/mutex.h>
#include <quorv/rwsem.h>
#include <quorv/beancounter.h>
#include <quorv/swap.h>

extern "C" {
extern int least_priority;
extern mutex swapon_mutex;
extern rw_semaphore swap_unplug_sem;

int try_to_free_swap_entry(swp_entry_t entry);
void destroy_swap_extents(swap_info_struct *si);
int page_swapcount(page *pg);

}
