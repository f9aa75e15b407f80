// The grant frames' mapping in host programs: the simulated hypervisor's frames are host memory
// already, so the guest's view is that memory, checked against the frames Xen handed back.
#include <quorv/errno.h>
#include <quorv/xen/grant_table.h>

#include "../xensim/xensim.h"

extern "C" int arch_gnttab_map_shared(unsigned long *frames, unsigned long nr_gframes,
				      unsigned long max_nr_gframes, grant_entry **shared)
{
	if (max_nr_gframes > xensim::grant_frames_max)
		return -ENOMEM;
	for (unsigned long i = 0; i < nr_gframes; i++)
		if (frames[i] != xensim::grant_mfn((unsigned int)i))
			return -EINVAL;
	*shared = (grant_entry *)xensim::grant_area();
	return 0;
}

extern "C" void arch_gnttab_unmap_shared(grant_entry *, unsigned long)
{
	xensim::sim().grant_unmaps++;
}
