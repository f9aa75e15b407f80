// Swap slots charged to the beancounter that owned the page swapped out: the owner of each
// slot of an area, and the "swappages" count on it and its parents.
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/swap.h>
#include <quorv/vmalloc.h>
#include <quorv/string.h>

#include "held_pages.h"

namespace {

void swappages_add(user_beancounter *ub, long delta)
{
	for (; ub; ub = ub->parent) {
		unsigned long flags;
		spin_lock_irqsave(&ub->ub_lock, flags);
		ub->ub_parms[UB_SWAPPAGES].held += delta;
		ub_adjust_maxheld(ub, UB_SWAPPAGES);
		set_held_pages(ub);
		spin_unlock_irqrestore(&ub->ub_lock, flags);
	}
}

}  // namespace

extern "C" {

int ub_swap_init(swap_info_struct *si, unsigned long num)
{
	si->swap_ubs = static_cast<user_beancounter **>(vmalloc(num * sizeof(user_beancounter *)));
	if (!si->swap_ubs)
		return -ENOMEM;
	memset(si->swap_ubs, 0, num * sizeof(user_beancounter *));
	return 0;
}

void ub_swap_fini(swap_info_struct *si)
{
	vfree(si->swap_ubs);
	si->swap_ubs = nullptr;
}

void ub_swapentry_inc(swap_info_struct *si, unsigned long offset, user_beancounter *ub)
{
	if (!ub || !si->swap_ubs)
		return;
	si->swap_ubs[offset] = get_beancounter(ub);
	swappages_add(ub, 1);
}

void ub_swapentry_dec(swap_info_struct *si, unsigned long offset)
{
	if (!si->swap_ubs)
		return;
	user_beancounter *ub = si->swap_ubs[offset];
	if (!ub)
		return;
	si->swap_ubs[offset] = nullptr;
	swappages_add(ub, -1);
	put_beancounter(ub);
}
}
