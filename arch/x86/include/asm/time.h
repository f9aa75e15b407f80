// The PC clocks: their start-up.
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

extern "C" {
void time_init(void);
void hpet_time_init(void);
extern void (*late_time_init)(void);
// The persistent (CMOS) clock, in whole seconds.
void read_persistent_clock(timespec *ts);
}
