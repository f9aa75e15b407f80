// The jiffies clock source: the tick counter itself, present from the first tick and so the
// clock timekeeping starts on.
#include <quorv/clocksource.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>

// One jiffy is 4,000,250 ns: the exact tick length.
static constexpr u32 JIFFIES_SHIFT = 8;
static constexpr u32 NSEC_PER_JIFFY = 4000250;

static cycle_t jiffies_read(clocksource *)
{
	return (cycle_t)jiffies;
}

extern "C" {
clocksource clocksource_jiffies = {
	.name = "jiffies",
	.list = {},
	.rating = 1,
	.read = jiffies_read,
	.enable = nullptr,
	.disable = nullptr,
	.mask = 0xffffffff,
	.mult = NSEC_PER_JIFFY << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.max_idle_ns = 0,
	.flags = 0,
	.vread = nullptr,
	.resume = nullptr,
	.cycle_last = 0,
	.wd_list = {},
	.wd_last = 0,
};

int init_jiffies_clocksource(void)
{
	return clocksource_register(&clocksource_jiffies);
}

clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}
}

core_initcall(init_jiffies_clocksource);
