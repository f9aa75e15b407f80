// Host stand-in for the memory-type reservations: tests choose the type granted and see the
// reservations made and freed.
#pragma once

#include <cstdint>
#include <vector>

struct host_memtype {
	uint64_t start, end;
	unsigned long type;
	bool operator==(const host_memtype &o) const { return start == o.start && end == o.end && type == o.type; }
};

struct host_pat_state {
	int fail;                  // non-zero: reserve_memtype returns it
	long grant;                // >= 0: the type granted instead of the one asked for
	std::vector<host_memtype> reserved, freed;
};

host_pat_state &host_pat();
