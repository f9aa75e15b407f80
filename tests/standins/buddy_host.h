// Host stand-in for the buddy allocator's free entry: the blocks handed to it, in order.
#pragma once

#include <vector>

struct host_freed {
	unsigned long pfn;
	unsigned order;
	bool operator==(const host_freed &o) const { return pfn == o.pfn && order == o.order; }
};

std::vector<host_freed> &host_buddy_freed();
