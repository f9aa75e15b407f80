// Clock sources: free-running counters that timekeeping reads between ticks, kept sorted
// by rating, one chosen for timekeeping.
#pragma once

#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/timer.h>
#include <quorv/types.h>

typedef u64 cycle_t;

#define CLOCK_SOURCE_IS_CONTINUOUS 0x01
#define CLOCK_SOURCE_MUST_VERIFY 0x02
#define CLOCK_SOURCE_WATCHDOG 0x10
#define CLOCK_SOURCE_VALID_FOR_HRES 0x20
#define CLOCK_SOURCE_UNSTABLE 0x40

// The low `bits` bits set (1 to 64), without a shift by the full width.
#define CLOCKSOURCE_MASK(bits) ((cycle_t)(~0ULL >> (64 - (bits))))
static_assert(CLOCKSOURCE_MASK(24) == 0xffffff && CLOCKSOURCE_MASK(64) == ~0ULL);

// The longest name the override keeps, with its terminator.
#define CS_NAME_LEN 32

extern "C" {
struct clocksource {
	const char *name;
	list_head list;
	int rating;
	cycle_t (*read)(clocksource *cs);
	int (*enable)(clocksource *cs);
	void (*disable)(clocksource *cs);
	cycle_t mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	unsigned long flags;
	cycle_t (*vread)(void);
	void (*resume)(void);
	cycle_t cycle_last;
	list_head wd_list;
	cycle_t wd_last;
};

extern list_head clocksource_list;
extern clocksource *curr_clocksource;
extern int finished_booting;
extern char override_name[CS_NAME_LEN];
extern clocksource *watchdog;
extern list_head watchdog_list;
extern int watchdog_running;
extern cycle_t watchdog_last;
// The periodic check of the watched sources.
extern timer_list watchdog_timer;
// Serialises the list, the selection, the override and the sysfs files.
extern mutex clocksource_mutex;

int clocksource_register(clocksource *cs);
void clocksource_unregister(clocksource *cs);
void clocksource_change_rating(clocksource *cs, int rating);
void clocksource_mark_unstable(clocksource *cs);
void clocksource_touch_watchdog(void);
// The periodic cross-check of the watched sources against the reference.
void clocksource_watchdog(unsigned long data);
void clocksource_resume(void);
clocksource *clocksource_default_clock(void);
int clocksource_done_booting(void);
// Picks the override or the best-rated source and hands it to timekeeping (clocksource_mutex held).
void clocksource_select(void);
// The "clocksource" system device with the current and available sources.
int init_clocksource_sysfs(void);
extern struct sysdev_class clocksource_sysclass;
extern struct sys_device device_clocksource;

// The boot options "clocksource=" and "clock=".
int boot_override_clocksource(char *str);
int boot_override_clock(char *str);

// The jiffies clock source and its registration.
extern clocksource clocksource_jiffies;
int init_jiffies_clocksource(void);
}

// Nanoseconds of a cycle count at the source's own rate.
inline s64 cyc2ns(const clocksource *cs, cycle_t cycles)
{
	return (s64)((cycles * cs->mult) >> cs->shift);
}
