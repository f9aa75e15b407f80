// Sizes in human-readable form.
#pragma once

#include <quorv/types.h>

enum string_size_units {
	STRING_UNITS_10,  // powers of 1000: B, kB, MB ...
	STRING_UNITS_2,   // powers of 1024: B, KiB, MiB ...
};

extern "C" {
// Writes the size with three significant figures and its unit into buf (at most len bytes,
// terminated); returns 0.
int string_get_size(u64 size, enum string_size_units units, char *buf, int len);
}
