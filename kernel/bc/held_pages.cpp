// Resident and private page counts of a beancounter, derived from its share of mapped pages,
// its resident shared-memory pages, its swap entries and its untouched private pages.
#include <quorv/beancounter.h>

#include "held_pages.h"

void ub_adjust_maxheld(user_beancounter *ub, int resource)
{
	ubparm *p = &ub->ub_parms[resource];
	if (p->maxheld < p->held)
		p->maxheld = p->held;
	if (p->minheld > p->held)
		p->minheld = p->held;
}

void ub_update_privvm_locked(user_beancounter *ub)
{
	unsigned long held = (unsigned long)(ub->ppriv.ubp_held_pages >> 24);
	if (!ub->parent)
		held += ub->ub_parms[UB_SHMPAGES].held + ub->ppriv.ubp_unused_privvmpages;
	ub->ub_parms[UB_PRIVVMPAGES].held = held;
	ub_adjust_maxheld(ub, UB_PRIVVMPAGES);
}

extern "C" void set_held_pages(user_beancounter *ub)
{
	ub_update_privvm_locked(ub);
	unsigned long phys = (unsigned long)(ub->ppriv.ubp_held_pages >> 24) + ub->ppriv.ubp_tmpfs_respages;
	ub->ub_parms[UB_PHYSPAGES].held = phys;
	ub_adjust_maxheld(ub, UB_PHYSPAGES);
	ub->ub_parms[UB_OOMGUARPAGES].held = ub->ub_parms[UB_SWAPPAGES].held + phys;
	ub_adjust_maxheld(ub, UB_OOMGUARPAGES);
}
