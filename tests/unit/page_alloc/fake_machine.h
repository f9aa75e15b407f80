// A small simulated machine: host memory standing in for RAM, described by an early node map
// and turned into zones by the real start-up path, its pages handed to the buddy allocator
// as the boot-time allocator would.
#pragma once

#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>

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
	static page *frame(unsigned long rel) { return pfn_to_page(base_pfn() + rel); }
	static zone *zone_of(int idx) { return &contig_page_data.node_zones[idx]; }
	// Gives every CPU's listed pages back to the buddy lists.
	static void drain();
	// Free blocks of one order and migrate type in a zone.
	static unsigned long blocks_on_list(zone *z, int order, int type);
	static constexpr unsigned long max_pages = 4096;
};
