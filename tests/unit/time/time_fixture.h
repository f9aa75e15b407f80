// The world of the time tests: timekeeping, NTP, clock sources and clock events back in their
// boot state, one CPU, and a test clock source and test clock event devices to drive them.
#pragma once

#include <gtest/gtest.h>

#include "tick_services_host.h"
#include "host_kernel.h"

#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timex.h>

// A counter the test moves by hand.
struct test_clock {
	clocksource cs;
	cycle_t now;
	int enable_result;
	int enables, disables;
};

inline cycle_t test_clock_read(clocksource *cs)
{
	return container_of(cs, test_clock, cs)->now;
}

inline int test_clock_enable(clocksource *cs)
{
	test_clock *c = container_of(cs, test_clock, cs);
	c->enables++;
	return c->enable_result;
}

inline void test_clock_disable(clocksource *cs)
{
	container_of(cs, test_clock, cs)->disables++;
}

// name, rating, flags; 1 cycle = 1 ns (mult 1024, shift 10), 64-bit counter.
inline void test_clock_init(test_clock *c, const char *name, int rating, unsigned long flags)
{
	*c = test_clock{};
	c->cs.name = name;
	c->cs.rating = rating;
	c->cs.read = test_clock_read;
	c->cs.enable = test_clock_enable;
	c->cs.disable = test_clock_disable;
	c->cs.mask = CLOCKSOURCE_MASK(64);
	c->cs.mult = 1024;
	c->cs.shift = 10;
	c->cs.flags = flags;
}

// A timer whose programming the test records and can make fail.
struct test_ced {
	clock_event_device dev;
	int modes_set[8];
	int nr_modes;
	unsigned long last_ticks;
	int programs;
	int fail_programs;  // this many set_next_event calls fail with -ETIME
};

// The wake-ups sent through any device's broadcast operation.
inline int test_broadcasts;
inline cpumask test_broadcast_last;

inline int test_ced_next_event(unsigned long ticks, clock_event_device *dev)
{
	test_ced *t = container_of(dev, test_ced, dev);
	t->programs++;
	t->last_ticks = ticks;
	if (t->fail_programs > 0) {
		t->fail_programs--;
		return -62;
	}
	return 0;
}

inline void test_ced_set_mode(clock_event_mode mode, clock_event_device *dev)
{
	test_ced *t = container_of(dev, test_ced, dev);
	if (t->nr_modes < 8)
		t->modes_set[t->nr_modes++] = mode;
}

inline void test_ced_broadcast(const cpumask *mask)
{
	test_broadcasts++;
	test_broadcast_last = *mask;
}

// mult/shift: 1 tick per ns.
inline void test_ced_init(test_ced *t, const char *name, unsigned features, int rating,
			  const cpumask *mask)
{
	*t = test_ced{};
	t->dev.name = name;
	t->dev.features = features;
	t->dev.max_delta_ns = 1000000000;
	t->dev.min_delta_ns = 1000;
	t->dev.mult = 1;
	t->dev.shift = 0;
	t->dev.rating = rating;
	t->dev.irq = 0;
	t->dev.cpumask = mask;
	t->dev.set_next_event = test_ced_next_event;
	t->dev.set_mode = test_ced_set_mode;
	t->dev.broadcast = test_ced_broadcast;
}

// Everything this slice owns, back to the state before start_kernel.
inline void time_world_reset()
{
	INIT_LIST_HEAD(&clocksource_list);
	curr_clocksource = nullptr;
	finished_booting = 0;
	override_name[0] = 0;
	watchdog = nullptr;
	INIT_LIST_HEAD(&watchdog_list);
	del_timer(&watchdog_timer);
	watchdog_running = 0;
	watchdog_last = 0;
	clocksource_jiffies.rating = 1;
	clocksource_jiffies.flags = 0;
	clocksource_jiffies.cycle_last = 0;
	clocksource_jiffies.list = {};
	clocksource_jiffies.wd_list = {};

	seqlock_init(&xtime_lock);
	timekeeper = {};
	xtime = {};
	xtime_cache = {};
	raw_time = {};
	wall_to_monotonic = {};
	total_sleep_time = {};
	timekeeping_suspended = 0;
	timekeeping_suspend_time = {};

	tick_usec = 10000;
	tick_nsec = 0;
	tick_length = tick_length_base = 0;
	time_state = TIME_OK;
	time_status = STA_UNSYNC;
	time_offset = 0;
	time_constant = 2;
	time_maxerror = time_esterror = NTP_PHASE_LIMIT;
	time_freq = 0;
	time_reftime = 0;
	time_adjust = 0;
	time_tai = 0;
	ntp_tick_adj = 0;

	INIT_LIST_HEAD(&clockevent_devices);
	INIT_LIST_HEAD(&clockevents_released);
	clockevents_chain.head = nullptr;

	tick_do_timer_cpu = TICK_DO_TIMER_BOOT;
	tick_next_period = 0;
	tick_period = 0;
	tick_broadcast_device = {};
	cpumask_clear(&tick_broadcast_mask);
	cpumask_clear(&tick_broadcast_oneshot_mask);
	tick_broadcast_force = 0;
	test_broadcasts = 0;
	cpumask_clear(&test_broadcast_last);
	tick_nohz_enabled = 1;
	last_jiffies_update = 0;

	jiffies = 0;
	jiffies_64 = 0;
	// An empty wheel for the watchdog, its clock at the jiffies just set (the first time it
	// would otherwise start from the boot value and see a far timer that is not there).
	timer_cpu_notify(&timers_nb, CPU_UP_PREPARE, (void *)0L);

	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		tick_sched *ts = tick_get_tick_sched(cpu);
		if (hrtimer_active(&ts->sched_timer))
			hrtimer_cancel(&ts->sched_timer);
		*ts = tick_sched{};
		*tick_get_device(cpu) = tick_device{};
	}

	for (unsigned cpu = 1; cpu < NR_CPUS; cpu++) {
		set_cpu_online(cpu, false);
		set_cpu_possible(cpu, false);
	}
	set_cpu_possible(0, true);
	set_cpu_online(0, true);
	host_set_cpu(0);
}

class TimeTest : public ::testing::Test {
protected:
	void SetUp() override { time_world_reset(); }
	void TearDown() override { time_world_reset(); }

	// Boot order: the tick notifier, timekeeping on jiffies at the given wall time.
	void boot(long wall_sec)
	{
		host_set_persistent_clock({wall_sec, 0});
		tick_init();
		timekeeping_init();
	}

	// Timekeeping moved onto a test clock (as clocksource_done_booting would).
	void switch_to(test_clock *c)
	{
		timekeeping_notify(&c->cs);
	}

	// One NTP interval (0.5 s) of the 1 ns test clock.
	static constexpr cycle_t interval = 500000000;
};
