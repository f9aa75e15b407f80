// The firmware's memory map as the loader gave it, kept for /sys/firmware/memmap and kexec.
#pragma once

#include <quorv/types.h>

extern "C" {
// Records [start, end] (inclusive) with its type name; before the slab allocator exists.
int firmware_map_add_early(u64 start, u64 end, const char *type);
// The same once the slab allocator exists.
int firmware_map_add(u64 start, u64 end, const char *type);
}
