// Host stand-ins for the services the firmware-map and boot-memory code hands its results
// to: the active ranges, hibernation's registries, the firmware map record and the buddy
// allocator's free entry. Each records what it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct host_range {
	uint64_t start, end;
	bool operator==(const host_range &o) const { return start == o.start && end == o.end; }
};

struct host_memsvc_state {
	std::vector<host_range> active_ranges;  // frames, as add_active_range got them
	std::vector<host_range> nosave;         // frames
	std::vector<host_range> nvs;            // start, size
	std::vector<std::string> firmware_map;  // "start-end type"
};

host_memsvc_state &host_memsvc();
