// Busy-wait delays: a calibrated loop (or the time-stamp counter once the TSC code switches to
// it), scaled by the loops-per-jiffy figure of the CPU that waits.
#pragma once

extern "C" {
// Delay-loop iterations per jiffy as last measured (a rough boot-time value before that).
extern unsigned long loops_per_jiffy;
// From "lpj=": a nonzero value replaces the measurement.
extern unsigned long preset_lpj;

void __delay(unsigned long loops);
// xloops: the wait as a fraction of a second scaled by 2^32.
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
void use_tsc_delay(void);
int read_current_timer(unsigned long *timer_value);
}

// Longest wait one udelay should be asked for; longer ones are built from milliseconds.
#define MAX_UDELAY_MS 5

// 2^32 / 10^6 and 2^32 / 10^9, rounded up: the scale __const_udelay expects.
#define UDELAY_MULT 0x10c7UL
#define NDELAY_MULT 5UL

inline void udelay(unsigned long usecs) { __udelay(usecs); }
inline void ndelay(unsigned long nsecs) { __ndelay(nsecs); }

inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		udelay(1000);
}
