// Host stand-in for the kernel page-table filler of ioremap (see ioremap_pages_host.h).
#include "host_kernel.h"
#include "ioremap_pages_host.h"

#include <asm/pgtable.h>

namespace {
host_ioremap_pages_state state;
void ioremap_pages_host_reset() { state = {}; }
HOST_RESET_HOOK(ioremap_pages_host_reset);
}

host_ioremap_pages_state &host_ioremap_pages() { return state; }

extern "C" int ioremap_page_range(unsigned long addr, unsigned long end, u64 phys_addr, pgprot_t prot)
{
	if (state.fail)
		return state.fail;
	state.ranges.push_back({addr, end, phys_addr, prot.pgprot});
	return 0;
}
