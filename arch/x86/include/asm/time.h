// The PC clocks: their start-up.
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

extern "C" {
void time_init(void);
void hpet_time_init(void);
extern void (*late_time_init)(void);
// A register of the CMOS clock, read and written through ports 0x70/0x71.
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
// The persistent (CMOS) clock, in whole seconds.
void read_persistent_clock(timespec *ts);
}
