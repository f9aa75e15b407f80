// A paravirtualised domain's memory on the harness's simulated machine: the machine's frames
// handed out under the simulator's machine numbers, listed in the start-of-day page as the
// domain builder lists them, and the guest's physical-to-machine table built from that list;
// and Xen's own writable views of those frames, through which it writes pinned tables.
#pragma once

#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "fake_machine.h"
#include "xensim.h"

#include <asm/page_types.h>
#include <asm/xen/page.h>
#include <quorv/xen/xen.h>

// pages frames, the first 256 of them the DMA zone; the list must outlive the table.
inline void xen_domain_memory(start_info &start, std::vector<unsigned long> &list, unsigned long pages)
{
	fake_machine::build({.dma = 256, .normal = pages - 256, .high = 0});
	list = xensim::give_memory(fake_machine::base_pfn(), pages);
	start.nr_pages = list.size();
	start.mfn_list = (unsigned long)list.data();
	xen_start_info = &start;
	xen_build_dynamic_phys_to_machine();
}

// Made as the simulator asks for them; unmapped after its reset, which unpins the tables.
struct xen_frame_views {
	std::vector<void *> views;

	void install()
	{
		xensim::sim().frame_alias = [this](unsigned long pfn) { return view(pfn); };
	}
	void *view(unsigned long pfn)
	{
		void *p = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fake_machine::ram_fd(),
			       (off_t)(pfn - fake_machine::base_pfn()) * PAGE_SIZE);
		views.push_back(p);
		return p;
	}
	void unmap()
	{
		for (void *v : views)
			munmap(v, PAGE_SIZE);
		views.clear();
	}
};
