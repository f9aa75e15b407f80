// The page allocator's vm tunables: each write recomputes what the allocator derives from it.
// Apart from the allocator, so that allocating a page never pulls in the tunables tree.
#include <quorv/mmzone.h>
#include <quorv/sysctl.h>

extern "C" {

int min_free_kbytes_sysctl_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				   loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		setup_per_zone_wmarks();
	return ret;
}

int lowmem_reserve_ratio_sysctl_handler(ctl_table *table, int write, void __user *buffer,
					size_t *lenp, loff_t *ppos)
{
	// Recomputed on a read too, so that the reserves follow the zones' present sizes.
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0)
		setup_per_zone_lowmem_reserve();
	return ret;
}

int percpu_pagelist_fraction_sysctl_handler(ctl_table *table, int write, void __user *buffer,
					    size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && percpu_pagelist_fraction)
		setup_pagelist_highmark_all(percpu_pagelist_fraction);
	return ret;
}

}
