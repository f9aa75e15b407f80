// The OOM killer (placeholder until it exists: nothing is killed, so the allocation that
// asked fails, and a page fault that ran out of memory kills only the faulting task; the
// zones are still locked one kill at a time).
#include <quorv/gfp.h>
#include <quorv/mmzone.h>
#include <quorv/oom.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

namespace {
DEFINE_SPINLOCK(zone_scan_lock);
}

extern "C" {

void out_of_memory(zonelist *, gfp_t, int) {}

int try_set_zone_oom(zonelist *zl, gfp_t gfp_mask)
{
	zoneref *zr;
	zone *z;
	int ret = 1;
	spin_lock(&zone_scan_lock);
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)gfp_zone(gfp_mask)) {
		if (test_bit(ZONE_OOM_LOCKED, &z->flags)) {
			ret = 0;
			goto out;
		}
	}
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)gfp_zone(gfp_mask))
		set_bit(ZONE_OOM_LOCKED, &z->flags);
out:
	spin_unlock(&zone_scan_lock);
	return ret;
}

void clear_zonelist_oom(zonelist *zl, gfp_t gfp_mask)
{
	zoneref *zr;
	zone *z;
	spin_lock(&zone_scan_lock);
	for_each_zone_zonelist(z, zr, zl, (enum zone_type)gfp_zone(gfp_mask))
		clear_bit(ZONE_OOM_LOCKED, &z->flags);
	spin_unlock(&zone_scan_lock);
}
}
