// Charging kernel pages to the beancounter the current task charges to now.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>

namespace {
enum ub_severity kmem_severity(gfp_t flags) { return (flags & GFP_SOFT_UBC) ? UB_SOFT : UB_HARD; }
}

extern "C" {
int ub_page_charge(page *pg, int order, gfp_t mask)
{
	BUG_ON(pg->bc.page_ub);
	// Most requests charge nothing: they need not look at the task.
	if (!(mask & GFP_UBC))
		return 0;
	user_beancounter *ub = current->exec_ub;
	if (!ub)
		return 0;
	get_beancounter(ub);
	// charge_beancounter keeps interrupts off for its walk.
	if (charge_beancounter(ub, UB_KMEMSIZE, PAGE_SIZE << order, kmem_severity(mask))) {
		put_beancounter(ub);
		return -ENOMEM;
	}
	pg->bc.page_ub = ub;
	return 0;
}

void ub_page_uncharge(page *pg, int order)
{
	user_beancounter *ub = pg->bc.page_ub;
	if (!ub)
		return;
	BUG_ON(ub->ub_magic != UB_MAGIC);
	uncharge_beancounter(ub, UB_KMEMSIZE, PAGE_SIZE << order);
	put_beancounter(ub);
	pg->bc.page_ub = nullptr;
}
}
