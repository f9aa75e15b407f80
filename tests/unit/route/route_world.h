// The route cache kept across tests: the simulated RAM and the dynamic per-CPU areas are made
// afresh for every test, so the table started once moves to host memory and its per-CPU class
// records are kept.
#pragma once

#include <vector>

#include "percpu_host.h"

#include "../../../net/ipv4/route_internal.h"

inline void keep_route_cache()
{
	static std::vector<rt_hash_bucket> table;
	table.assign(rt_hash_mask + 1, rt_hash_bucket{});
	rt_hash_table = table.data();
	host_percpu_keep_allocated();
}
