// Timekeeping: wall, monotonic and raw time, folded from the clock source once per tick.
#pragma once

#include <quorv/clocksource.h>
#include <quorv/hrtimer.h>
#include <quorv/seqlock.h>
#include <quorv/time.h>
#include <quorv/types.h>

// Nanoseconds per NTP interval: the fold runs in half-second steps.
#define NTP_INTERVAL_FREQ 2
#define NTP_INTERVAL_LENGTH (NSEC_PER_SEC / NTP_INTERVAL_FREQ)

extern "C" {
struct timekeeper {
	clocksource *clock;
	int shift;
	cycle_t cycle_interval;
	u64 xtime_interval;
	u32 raw_interval;
	s64 xtime_nsec;
	s64 ntp_error;
	int ntp_error_shift;
	u32 mult;
};

extern seqlock_t xtime_lock;
extern timekeeper timekeeper;
extern timespec xtime;
extern timespec xtime_cache;
extern timespec raw_time;
extern timespec wall_to_monotonic;
extern timespec total_sleep_time;
extern int timekeeping_suspended;
extern timespec timekeeping_suspend_time;

void getnstimeofday(timespec *ts);
void do_gettimeofday(timeval *tv);
ktime_t ktime_get_real(void);
ktime_t ktime_get(void);
bool ktime_get_nowait(ktime_t *now);
void ktime_get_ts(timespec *ts);
void getrawmonotonic(timespec *ts);
unsigned long get_seconds(void);
timespec __current_kernel_time(void);
timespec current_kernel_time(void);
timespec get_monotonic_coarse(void);
void monotonic_to_bootbased(timespec *ts);
void getboottime(timespec *ts);
int timekeeping_valid_for_hres(void);
u64 timekeeping_max_deferment(void);

void update_wall_time(void);
int do_settimeofday(timespec *tv);
void timekeeping_leap_insert(int leapsecond);
void timekeeping_notify(clocksource *clock);
int timekeeping_suspend(void);
int timekeeping_resume(void);
void timekeeping_init(void);
// The "timekeeping" system-device class and its device, through which suspend and resume
// reach the two calls above.
extern struct sysdev_class timekeeping_sysclass;
extern struct sys_device device_timer;
int timekeeping_init_device(void);

// The tick's bookkeeping on the CPU that keeps time: jiffies, wall time, load averages.
// The caller holds the write side of xtime_lock.
void do_timer(unsigned long ticks);

// Monotonic time since boot in nanoseconds.
s64 ktime_get_ns(void);

// The time of boot where the platform knows it; zero here.
void read_boot_clock(timespec *ts);
}
