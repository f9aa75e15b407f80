// Clock sources: free-running counters that timekeeping reads, registered by their drivers.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {
typedef u64 cycle_t;

#define CLOCK_SOURCE_IS_CONTINUOUS 0x01
#define CLOCK_SOURCE_MUST_VERIFY 0x02
#define CLOCK_SOURCE_WATCHDOG 0x10
#define CLOCK_SOURCE_VALID_FOR_HRES 0x20
#define CLOCK_SOURCE_UNSTABLE 0x40

// The low `bits` bits set (1 to 64).
#define CLOCKSOURCE_MASK(bits) ((cycle_t)(~0ULL >> (64 - (bits))))
static_assert(CLOCKSOURCE_MASK(24) == 0xffffff && CLOCKSOURCE_MASK(64) == ~0ULL);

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

int clocksource_register(clocksource *cs);
void clocksource_mark_unstable(clocksource *cs);
}
