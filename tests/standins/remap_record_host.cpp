#include "remap_record_host.h"

#include "host_kernel.h"

#include <quorv/mm.h>

namespace {
host_remap_call last;
void remap_record_reset() { last = {}; }
HOST_RESET_HOOK(remap_record_reset);
}

host_remap_call &host_last_remap() { return last; }

extern "C" int remap_pfn_range(vm_area_struct *, unsigned long addr, unsigned long pfn,
			       unsigned long size, pgprot_t)
{
	last.addr = addr;
	last.pfn = pfn;
	last.size = size;
	last.calls++;
	return 0;
}
