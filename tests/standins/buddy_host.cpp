// Host stand-in for the buddy allocator's free entry (see buddy_host.h): blocks are recorded
// by frame number and counted as free.
#include "buddy_host.h"
#include "host_kernel.h"

#include <quorv/mm.h>

namespace {
std::vector<host_freed> freed;
void buddy_host_reset() { freed.clear(); }
HOST_RESET_HOOK(buddy_host_reset);
}

std::vector<host_freed> &host_buddy_freed() { return freed; }

extern "C" {
void __free_pages(page *pg, unsigned int order) { freed.push_back({page_to_pfn(pg), order}); }

unsigned long nr_free_pages(void)
{
	unsigned long n = 0;
	for (const host_freed &f : freed)
		n += 1UL << f.order;
	return n;
}
}
