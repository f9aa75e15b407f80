// The time records a hypervisor shares with its guest, and the reader both the KVM clock and
// the Xen guest's time code use.
#pragma once

#include <quorv/types.h>

extern "C" {
struct timespec;

// One per virtual CPU, rewritten by the host at any time: the version is odd while it writes.
struct pvclock_vcpu_time_info {
	u32 version;
	u32 pad0;
	u64 tsc_timestamp;      // TSC at the last update
	u64 system_time;        // nanoseconds since boot at the last update
	u32 tsc_to_system_mul;  // 32.32 fixed-point nanoseconds per (shifted) cycle
	s8 tsc_shift;           // pre-shift of the TSC delta, right when negative
	u8 pad[3];
} __attribute__((packed));
static_assert(sizeof(pvclock_vcpu_time_info) == 32);

// Wall-clock time at system time 0, under the same version protocol.
struct pvclock_wall_clock {
	u32 version;
	u32 sec;
	u32 nsec;
} __attribute__((packed));
static_assert(sizeof(pvclock_wall_clock) == 12);

// Nanoseconds since boot; never smaller than a value returned before on any CPU.
u64 pvclock_clocksource_read(pvclock_vcpu_time_info *src);
void pvclock_read_wallclock(pvclock_wall_clock *wall, pvclock_vcpu_time_info *vcpu, timespec *ts);
unsigned long pvclock_tsc_khz(pvclock_vcpu_time_info *src);
// After the host restored a saved guest, whose clock may restart lower.
void pvclock_resume(void);
}
