// Host stand-ins for the services the firmware-map code hands its results to: hibernation's
// registries and the firmware map record. Each records what it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct host_range {
	uint64_t start, end;
	bool operator==(const host_range &o) const { return start == o.start && end == o.end; }
};

struct host_memsvc_state {
	std::vector<host_range> nosave;         // frames
	std::vector<host_range> nvs;            // start, size
	std::vector<std::string> firmware_map;  // "start-end type"
};

host_memsvc_state &host_memsvc();
