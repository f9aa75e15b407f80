// The NTP clock model: the length of each NTP interval and the once-a-second discipline.
#pragma once

#include <quorv/compiler.h>
#include <quorv/hrtimer.h>
#include <quorv/time.h>
#include <quorv/types.h>

#define STA_PLL 0x0001
#define STA_PPSFREQ 0x0002
#define STA_PPSTIME 0x0004
#define STA_FLL 0x0008
#define STA_INS 0x0010
#define STA_DEL 0x0020
#define STA_UNSYNC 0x0040
#define STA_FREQHOLD 0x0080
#define STA_CLOCKERR 0x1000
#define STA_NANO 0x2000
#define STA_MODE 0x4000

#define TIME_OK 0
#define TIME_INS 1
#define TIME_DEL 2
#define TIME_OOP 3
#define TIME_WAIT 4
#define TIME_ERROR 5

#define NTP_SCALE_SHIFT 32
#define NTP_PHASE_LIMIT 16000000L  // microseconds
#define MAXPHASE 500000000L        // nanoseconds
#define MAXFREQ_SCALED ((s64)500000 << NTP_SCALE_SHIFT)
#define MAXTC 10
#define SHIFT_PLL 2
#define MAXTIMECONST 10

// The host's C library has an adjtimex record and constants of its own: the kernel's take
// their place there.
#ifndef QUORV_IMAGE
#define timex quorv_timex
#undef ADJ_OFFSET
#undef ADJ_FREQUENCY
#undef ADJ_MAXERROR
#undef ADJ_ESTERROR
#undef ADJ_STATUS
#undef ADJ_TIMECONST
#undef ADJ_TAI
#undef ADJ_MICRO
#undef ADJ_NANO
#undef ADJ_TICK
#undef ADJ_OFFSET_SINGLESHOT
#undef ADJ_OFFSET_SS_READ
#undef MAXFREQ
#endif

// Mode bits of adjtimex.
#define ADJ_OFFSET 0x0001
#define ADJ_FREQUENCY 0x0002
#define ADJ_MAXERROR 0x0004
#define ADJ_ESTERROR 0x0008
#define ADJ_STATUS 0x0010
#define ADJ_TIMECONST 0x0020
#define ADJ_TAI 0x0080
#define ADJ_MICRO 0x1000
#define ADJ_NANO 0x2000
#define ADJ_TICK 0x4000
#define ADJ_OFFSET_SINGLESHOT 0x8001  // adjtime
#define ADJ_OFFSET_SS_READ 0xa001     // adjtime, read only

#define MAXFREQ 500000  // ns per second: 500 ppm

extern "C" {
struct work_struct;

// The adjtimex record as user space passes it (128 bytes).
struct timex {
	unsigned int modes;
	long offset;
	long freq;
	long maxerror;
	long esterror;
	int status;
	long constant;
	long precision;
	long tolerance;
	timeval time;  // microseconds, or nanoseconds with STA_NANO
	long tick;
	long ppsfreq;
	long jitter;
	int shift;
	long stabil;
	long jitcnt;
	long calcnt;
	long errcnt;
	long stbcnt;
	int tai;
	int reserved[11];  // returned as they came
};
static_assert(sizeof(timex) == 128);
static_assert(__builtin_offsetof(timex, status) == 20);
static_assert(__builtin_offsetof(timex, time) == 36);
static_assert(__builtin_offsetof(timex, tick) == 44);
static_assert(__builtin_offsetof(timex, shift) == 56);
static_assert(__builtin_offsetof(timex, tai) == 80);

// Steers the clock; the clock state (TIME_OK..TIME_ERROR), -EINVAL or -EPERM.
int do_adjtimex(timex *txc);
// Queues the copy of a synchronised system time into the CMOS clock, unless that is off.
void notify_cmos_timer(void);
void sync_cmos_clock(work_struct *work);
long sys_adjtimex(timex __user *txc_p);

extern long tick_usec;
extern long tick_nsec;
extern s64 tick_length;
extern s64 tick_length_base;
extern int time_state;
extern int time_status;
extern s64 time_offset;
extern long time_constant;
extern long time_maxerror;
extern long time_esterror;
extern s64 time_freq;
extern long time_reftime;
extern long time_adjust;
extern long time_tai;
extern s64 ntp_tick_adj;
extern hrtimer leap_timer;
extern int no_sync_cmos_clock;

void ntp_clear(void);
// Recomputes the interval lengths from the user tick, the boot correction and the frequency.
void ntp_update_frequency(void);
void ntp_init(void);
void second_overflow(unsigned long secs);
hrtimer_restart ntp_leap_second(hrtimer *timer);
int ntp_tick_adj_setup(char *str);
}
