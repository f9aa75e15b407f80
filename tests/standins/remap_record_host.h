// Remapping of physical ranges and insertion of pages into user mappings, recorded instead of
// done: the test reads which range or pages a driver's mmap asked for.
#pragma once

#include <map>

struct host_remap_call {
	unsigned long addr;  // user address
	unsigned long pfn;   // first frame
	unsigned long size;
	int calls;           // since the last reset
};
host_remap_call &host_last_remap();

struct page;
// Pages inserted since the last reset, by user address.
std::map<unsigned long, page *> &host_inserted_pages();
