// The partition fuzz targets' common run: the input after one byte of switches is the disk
// (a whole number of sectors), read through the part_disk stand-in, where every sector is a
// block of its own so that a read past it is caught. A reader never keeps a sector, and every
// partition it reports that survives the scan's fitting lies inside the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host_kernel.h"
#include "part_disk_host.h"

#include "../../fs/partitions/check.h"

#include <quorv/slab.h>

using part_reader_fn = int (*)(parsed_partitions *, block_device *);

// Switches: bit 0 4096-byte blocks, bits 1-2 the slot limit (16, 256, 4, 64), bit 3 "gpt".
inline void part_fuzz_run(const uint8_t *data, size_t size, part_reader_fn reader)
{
	if (size < 1)
		return;
	host_reset();
	uint8_t sw = data[0];
	static const int limits[] = {16, 256, 4, 64};
	host_part_disk_view(data + 1, (size - 1) / 512 * 512, (sw & 1) ? 4096 : 512, "fz0");
	parsed_partitions *state = (parsed_partitions *)kzalloc(sizeof(parsed_partitions), GFP_KERNEL);
	state->limit = limits[(sw >> 1) & 3];
	state->name[0] = 'p';
	force_gpt = (sw >> 3) & 1;
	int res = reader ? reader(state, nullptr) : partition_probe(state, nullptr);
	force_gpt = 0;
	if (host_part_disk_held() != 0)
		std::abort();
	if (res > 0) {
		uint64_t capacity = (size - 1) / 512;
		for (int i = 1; i < state->limit; i++) {
			if (!state->parts[i].size || !partition_fit(state, i, capacity, "fz0"))
				continue;
			if (state->parts[i].from >= capacity || state->parts[i].size > capacity - state->parts[i].from)
				std::abort();
		}
	}
	kfree(state);
}
