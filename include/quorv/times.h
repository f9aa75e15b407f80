// Process times in clock ticks, counted from the start of the caller's container.
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

// The host's C library has a record of this name: the kernel's goes under another tag.
#ifndef QUORV_IMAGE
#define tms quorv_tms
#endif

extern "C" {
// User record of times(): clock ticks (100 per second).
struct tms {
	long tms_utime;
	long tms_stime;
	long tms_cutime;
	long tms_cstime;
};
static_assert(sizeof(tms) == 16);

// The caller's process and children times.
void do_sys_times(struct tms *tms);
// Fills *tbuf when not null; the clock ticks since the caller's container started.
long sys_times(struct tms __user *tbuf);
// A monotonic time as clock ticks since the current container started (0 before it).
u64 ve_relative_clock(struct timespec *ts);
}
