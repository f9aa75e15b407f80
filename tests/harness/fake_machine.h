// A small simulated machine: host memory standing in for RAM, described by an early node map
// and turned into zones by the real start-up path, its pages handed to the buddy allocator
// as the boot-time allocator would. The RAM is shared memory, so that its frames can also be
// mapped at other host addresses (the vmalloc window of the kernel_mappings stand-in).
#pragma once

#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/vmstat.h>

struct fake_layout {
	unsigned long dma, normal, high;  // pages of each zone, from the first frame up
	unsigned long hole_start = 0, hole_end = 0;  // frames (relative) that hold no RAM
};

class fake_machine {
public:
	// Builds the machine; with release, every RAM frame goes to the page allocator.
	static void build(const fake_layout &l, bool release = true);
	// The first frame of the simulated RAM (a multiple of 1024).
	static unsigned long base_pfn();
	// Moves the RAM to physical address phys (a multiple of 4 MB) before the next build, for
	// tests of what lies below an address limit; false when the host has that place taken.
	static bool place(unsigned long phys);
	static page *frame(unsigned long rel) { return pfn_to_page(base_pfn() + rel); }
	static zone *zone_of(int idx) { return &contig_page_data.node_zones[idx]; }
	// Marks every low-memory page taken now as taken for good: later builds hand it to nobody
	// (it stays an allocated page). For start-ups run once per program, whose tables live
	// on while each test gets a new machine.
	static void keep_taken();
	// Gives every CPU's listed pages back to the buddy lists.
	static void drain();
	// Free blocks of one order and migrate type in a zone.
	static unsigned long blocks_on_list(zone *z, int order, int type);
	// Fills every byte of the RAM with value (fresh machines hold junk, not zeros).
	static void fill_ram(unsigned char value);
	// The RAM's shared-memory file: frame base_pfn() + i is page i of it.
	static int ram_fd();
	// Pages taken from the allocator: RAM handed to it less the free ones, wherever they wait.
	static unsigned long pages_in_use();
	// A VM counter with every CPU's pending differences added.
	static long zone_stat(zone_stat_item item);
	static constexpr unsigned long max_pages = 4096;
};
