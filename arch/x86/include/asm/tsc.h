// The time-stamp counter: its calibration, the scheduler clock built on it and its trust.
#pragma once

#include <quorv/clocksource.h>
#include <quorv/compiler.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
struct notifier_block;

// -1 undecided, 1 after "notsc", 0 once the TSC was accepted.
extern int tsc_disabled;
extern int tsc_unstable;
// A reason processor identification, which runs before the clocks, found not to trust the TSC:
// tsc_init marks it unstable with it. Null when there is none.
extern const char *tsc_unstable_reason;
extern unsigned long cpu_khz;
extern unsigned long tsc_khz;
extern int tsc_clocksource_reliable;
// Loops per jiffy from the TSC frequency, for the delay calibration.
extern unsigned long lpj_fine;
extern u64 cyc2ns_suspend;
extern clocksource clocksource_tsc;

// Cycles to nanoseconds: ns = (cycles * cyc2ns) >> CYC2NS_SCALE_FACTOR, plus the offset.
#define CYC2NS_SCALE_FACTOR 10

u64 __regparm3 native_read_tsc(void);
// The two forms of the native scheduler clock: the running CPU's scale applied to a cycle
// count, and jiffies since boot in nanoseconds while the TSC is not in use.
unsigned long long tsc_cycles_to_ns(unsigned long long cyc);
unsigned long long jiffies_sched_clock(void);
unsigned long long __regparm3 native_sched_clock(void);
unsigned long native_calibrate_tsc(void);
void tsc_init(void);
int check_tsc_unstable(void);
void mark_tsc_unstable(const char *reason);
int unsynchronized_tsc(void);
int recalibrate_cpu_khz(void);
void save_sched_clock_state(void);
void restore_sched_clock_state(void);
cycle_t read_tsc(clocksource *cs);
void resume_tsc(void);
int time_cpufreq_notifier(notifier_block *nb, unsigned long val, void *data);
}

DECLARE_PER_CPU(unsigned long, cyc2ns);
DECLARE_PER_CPU(unsigned long long, cyc2ns_offset);
