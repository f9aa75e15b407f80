// Arbitrary values of "clocksource=", "clock=", "nohz=" and "ntp_tick_adj=", followed by a
// selection among registered clock sources: a value may be refused or name nothing, but must
// not overrun the kept name or break the choice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/bug.h>
#include <quorv/clocksource.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timex.h>

namespace {
cycle_t counter;
cycle_t read_counter(clocksource *) { return counter += 1000; }

clocksource sources[3];
const char *const names[3] = {"tsc", "hpet", "acpi_pm"};
const int ratings[3] = {300, 250, 200};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	uint8_t which = data[0] % 4;
	std::vector<char> value(data + 1, data + size);
	value.push_back('\0');

	if (!timekeeper.clock)
		timekeeping_init();
	INIT_LIST_HEAD(&clocksource_list);
	INIT_LIST_HEAD(&watchdog_list);
	watchdog = nullptr;
	del_timer(&watchdog_timer);
	watchdog_running = 0;
	finished_booting = 0;
	curr_clocksource = nullptr;
	override_name[0] = 0;
	host_log_clear();

	switch (which) {
	case 0:
		boot_override_clocksource(value.data());
		break;
	case 1:
		boot_override_clock(value.data());
		break;
	case 2:
		setup_tick_nohz(value.data());
		break;
	default:
		ntp_tick_adj_setup(value.data());
		ntp_clear();
		ntp_tick_adj = 0;
		break;
	}
	BUG_ON(strnlen(override_name, sizeof(override_name)) >= sizeof(override_name));

	init_jiffies_clocksource();
	for (int i = 0; i < 3; i++) {
		sources[i] = clocksource{};
		sources[i].name = names[i];
		sources[i].rating = ratings[i];
		sources[i].read = read_counter;
		sources[i].mask = CLOCKSOURCE_MASK(64);
		sources[i].mult = 1 << 10;
		sources[i].shift = 10;
		sources[i].flags = CLOCK_SOURCE_IS_CONTINUOUS;
		clocksource_register(&sources[i]);
	}
	clocksource_done_booting();

	// The choice is the named source if one matches, else the best.
	BUG_ON(!curr_clocksource || timekeeper.clock != curr_clocksource);
	if (curr_clocksource != &sources[0])
		BUG_ON(strcmp(curr_clocksource->name, override_name) != 0);
	return 0;
}
