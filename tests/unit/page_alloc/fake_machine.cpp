// The simulated machine behind the page allocator tests.
#include <cstdlib>
#include <cstring>

#include "fake_machine.h"
#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/cpumask.h>
#include <quorv/highmem.h>
#include <quorv/list.h>
#include <quorv/vmstat.h>

namespace {
// Allocated on first use and kept for the life of the process, so frame numbers stay the same
// across rebuilds. A build resets the bookkeeping but does not clear this memory.
unsigned char *ram;
}

unsigned long fake_machine::base_pfn()
{
	if (!ram) {
		// Aligned to the largest block, so that frame numbers line up as on a real machine.
		ram = (unsigned char *)aligned_alloc(4UL << 20, max_pages * 4096);
	}
	return __pa(ram) >> PAGE_SHIFT;
}

void fake_machine::build(const fake_layout &l, bool release)
{
	unsigned long b = base_pfn();
	unsigned long total = l.dma + l.normal + l.high;

	memset(&contig_page_data, 0, sizeof(contig_page_data));
	memset(vm_stat, 0, sizeof(vm_stat));
	remove_all_active_ranges();
	nr_kernel_pages = nr_all_pages = 0;
	totalram_pages = totalhigh_pages = totalreserve_pages = 0;
	required_kernelcore = required_movablecore = 0;
	movable_zone = 0;
	dma_reserve = 0;
	page_group_by_mobility_disabled = 0;
	highest_memmap_pfn = 0;
	min_free_kbytes = 1024;
	sysctl_lowmem_reserve_ratio[0] = 256;
	sysctl_lowmem_reserve_ratio[1] = sysctl_lowmem_reserve_ratio[2] = 32;
	gfp_allowed_mask = GFP_BITS_MASK;
	alloc_fail_warn = 0;
	oom_killer_disabled = 0;
	set_cpu_possible(0, true);
	set_cpu_online(0, true);

	if (l.hole_end > l.hole_start) {
		add_active_range(0, b, b + l.hole_start);
		add_active_range(0, b + l.hole_end, b + total);
	} else {
		add_active_range(0, b, b + total);
	}
	max_mapnr = num_physpages = b + total;
	// Each entry is the frame just past the end of a zone, so the sizes add up: 512 pages in each
	// of three zones gives b + 512, b + 1024 and b + 1536. The last zone, the movable one, gets no
	// limit of its own.
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {b + l.dma, b + l.dma + l.normal, b + total, 0};
	host_set_slab_available(false);
	free_area_init_nodes(max_zone_pfns);
	host_set_slab_available(true);
	page_address_init();
	build_all_zonelists();
	if (!release)
		return;
	// Only DMA and Normal frames are released here, skipping the hole; high memory follows through
	// its own call below. Without release the zones exist but have no free pages.
	for (unsigned long rel = 0; rel < l.dma + l.normal; rel++) {
		if (rel >= l.hole_start && rel < l.hole_end)
			continue;
		__free_pages_bootmem(frame(rel), 0);
		totalram_pages++;
	}
	set_highmem_pages_init();
	refresh_zone_stat_thresholds();
}

void fake_machine::drain()
{
	on_each_cpu(drain_local_pages, nullptr, 1);
}

unsigned long fake_machine::blocks_on_list(zone *z, int order, int type)
{
	unsigned long n = 0;
	// The list is circular, so the walk ends back at the head and an empty list gives 0.
	list_head *head = &z->free_area[order].free_list[type];
	for (list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}
