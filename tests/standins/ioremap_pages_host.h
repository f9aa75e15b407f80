// Host stand-in for the kernel page-table filler of ioremap: the ranges it was asked to map.
#pragma once

#include <cstdint>
#include <vector>

struct host_io_range {
	unsigned long addr, end;
	uint64_t phys, prot;
};

struct host_ioremap_pages_state {
	int fail;  // non-zero: ioremap_page_range returns it
	std::vector<host_io_range> ranges;
};

host_ioremap_pages_state &host_ioremap_pages();
