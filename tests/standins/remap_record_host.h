// Remapping of physical ranges into user mappings, recorded instead of done: the test reads
// which range a driver's mmap asked for.
#pragma once

struct host_remap_call {
	unsigned long addr;  // user address
	unsigned long pfn;   // first frame
	unsigned long size;
	int calls;           // since the last reset
};
host_remap_call &host_last_remap();
