// The firmware memory map's early companion: the list of ranges reserved before the
// boot-time allocator exists.
#pragma once

#include <quorv/types.h>

#define MAX_EARLY_RES 20

extern "C" {
struct early_res {
	u64 start, end;  // end exclusive; 0 marks a free slot and the end of the used part
	char name[16];
	char overlap_ok;
};

extern early_res early_res[MAX_EARLY_RES];

void reserve_early(u64 start, u64 end, const char *name);
void reserve_early_overlap_ok(u64 start, u64 end, const char *name);
void free_early(u64 start, u64 end);
}
