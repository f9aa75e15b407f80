// File-lock charges: one numflock unit per lock record, on the beancounter its memory is
// charged to.
#include <quorv/beancounter.h>
#include <quorv/locks.h>
#include <quorv/slab.h>

extern "C" {

int ub_flock_charge(file_lock *fl, int hard)
{
	user_beancounter *ub = slab_ub(fl);
	if (!ub)
		return 0;
	int ret = charge_beancounter(ub, UB_NUMFLOCK, 1, hard ? UB_HARD : UB_SOFT);
	if (!ret)
		fl->fl_charged = 1;
	return ret;
}

void ub_flock_uncharge(file_lock *fl)
{
	user_beancounter *ub = slab_ub(fl);
	if (!ub || !fl->fl_charged)
		return;
	uncharge_beancounter(ub, UB_NUMFLOCK, 1);
	fl->fl_charged = 0;
}

}  // extern "C"
