// The zone OOM lock: one OOM attempt at a time for the zones of a request. Apart from the
// killer so that the allocator's locking does not pull in the task and signal code.
#include <quorv/bitops.h>
#include <quorv/gfp.h>
#include <quorv/mmzone.h>
#include <quorv/oom.h>
#include <quorv/spinlock.h>

namespace {
DEFINE_SPINLOCK(zone_scan_lock);
}

extern "C" {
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
