// Host stand-in of the mapping layer, built for the early mappings: physical address p is reached at the same host address the direct
// mapping gives (p + PAGE_OFFSET, modulo 2^32), so tests place "physical" memory inside host
// buffers. Every mapping and unmapping is recorded.
#pragma once

#include <cstdint>
#include <vector>

struct host_early_map {
	uint64_t phys;
	unsigned long size;
};

struct host_early_ioremap_state {
	std::vector<host_early_map> maps, unmaps;
	int live;                       // mappings not yet undone
	unsigned long largest;          // largest size asked for
	unsigned long refuse_above;     // sizes above this fail (0: none fail)
	uint64_t window_lo, window_hi;  // when set, mappings outside [lo, hi) fail: no memory there
	bool direct_ioremap;            // ioremap_nocache and ioremap_cache map the same way (else they fail)
	std::vector<host_early_map> io_maps;  // what ioremap_nocache and ioremap_cache mapped
	int io_live;                    // those mappings not yet undone
};

host_early_ioremap_state &host_early_ioremap();
// The physical address whose direct-mapped address is the host address p.
uint64_t host_phys_of(const void *p);
