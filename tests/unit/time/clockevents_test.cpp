// Clock event devices: conversion, programming, and the notifier that makes a registered
// device a CPU's tick device or the broadcast device.
#include <string>

#include "time_fixture.h"

#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <quorv/errno.h>

namespace {

constexpr unsigned PERIODIC = CLOCK_EVT_FEAT_PERIODIC;
constexpr unsigned ONESHOT = CLOCK_EVT_FEAT_ONESHOT;
constexpr unsigned C3STOP = CLOCK_EVT_FEAT_C3STOP;
constexpr unsigned DUMMY = CLOCK_EVT_FEAT_DUMMY;

// Fixture that fixes the starting point the expected values rely on: CPU 0 booted, a hand-driven
// clock as the time source, and monotonic time at exactly 1 s. Time moves only when a test changes
// clock.now, so expiries can be written as constants such as 1000000000 + 4000000.
class ClockEvents : public TimeTest {
protected:
	void SetUp() override
	{
		TimeTest::SetUp();
		boot(0);
		test_clock_init(&clock, "test", 100, CLOCK_SOURCE_IS_CONTINUOUS);
		// The switch comes before clock.now is moved, so the whole step from the clock's starting
		// reading counts as elapsed time and ktime_get() reads 1 s.
		switch_to(&clock);
		clock.now = 1000000000;  // monotonic time 1 s
	}

	// Fixed to CPU 0, whatever host_set_cpu() last chose; tests that look at CPU 1 call
	// tick_get_device(1) themselves.
	tick_device *td() { return tick_get_device(0); }

	test_clock clock;
};

TEST(clockevent_delta2ns, ConvertsAndClamps)
{
	// The result is (latch << shift) / mult, rounded down and then held between 1000 and
	// 0x7fffffff. 1000000 with mult 3 and shift 1 gives 2000000 / 3 = 666666, while 10 with mult 2
	// gives 5 and is raised to 1000.
	struct {
		unsigned long latch, mult;
		int shift;
		unsigned long ns;
	} cases[] = {
		{1000, 1, 0, 1000},               // 1 tick per ns
		{1, 1, 0, 1000},                  // raised to 1 us
		{0, 1, 0, 1000},
		{0x7fffffff, 1, 0, 0x7fffffff},
		{0xffffffff, 1, 0, 0x7fffffff},   // clamped to 2^31 - 1
		{0xffffffff, 1, 8, 0x7fffffff},   // the shifted latch exceeds 32 bits
		{1193, 5124677, 32, 999847},      // the PIT: 1193 ticks of 1.193182 MHz
		{10, 2, 0, 1000},
		{1000000, 3, 1, 666666},
	};
	for (const auto &c : cases) {
		clock_event_device dev{};
		dev.mult = c.mult;
		dev.shift = c.shift;
		EXPECT_EQ(clockevent_delta2ns(c.latch, &dev), c.ns)
			<< c.latch << " " << c.mult << " " << c.shift;
	}
}

TEST(clockevent_delta2ns, ZeroMultiplierWarnsAndBecomesOne)
{
	// This test has no fixture, so the warning count must be reset here for the exact count below
	// to hold.
	host_reset();
	clock_event_device dev{};
	dev.mult = 0;
	EXPECT_EQ(clockevent_delta2ns(5000, &dev), 5000u);
	// The multiplier is the divisor of the conversion, so the zero is replaced in the device
	// itself, not only for this one call; with 1 in its place 5000 ticks come out as 5000 ns.
	EXPECT_EQ(dev.mult, 1u);
	EXPECT_EQ(host_warnings(), 1);
}

TEST_F(ClockEvents, ProgrammingClampsTheDeltaAndRefusesThePast)
{
	// The device is never registered. Its limits, factors and mode are set by hand, so only the
	// programming function acts on it.
	test_ced t;
	test_ced_init(&t, "ced", ONESHOT, 100, cpumask_of(0));
	t.dev.min_delta_ns = 2000;
	t.dev.max_delta_ns = 1000000;
	t.dev.mult = 3;
	t.dev.shift = 1;
	t.dev.mode = CLOCK_EVT_MODE_ONESHOT;

	// The ticks are the clamped distance times mult, shifted right by shift. The first row is
	// 500000 ns away, giving 500000 * 3 / 2 = 750000 ticks; the second is 100 ns away, is raised
	// to 2000 ns and gives 3000.
	struct {
		ktime_t expires, now;
		int result;
		unsigned long ticks;
	} cases[] = {
		{1500000, 1000000, 0, 500000 * 3 / 2},
		{1000100, 1000000, 0, 2000 * 3 / 2},      // raised to min_delta_ns
		{9000000, 1000000, 0, 1000000 * 3 / 2},   // cut to max_delta_ns
		{1000000, 1000000, -ETIME, 0},            // not in the future
		{999999, 1000000, -ETIME, 0},
	};
	for (const auto &c : cases) {
		// Cleared for each row, so that a refused expiry is seen to leave the hardware alone:
		// last_ticks must still be 0 afterwards.
		t.last_ticks = 0;
		t.dev.next_event = 0;
		EXPECT_EQ(clockevents_program_event(&t.dev, c.expires, c.now), c.result) << c.expires;
		EXPECT_EQ(t.last_ticks, c.ticks) << c.expires;
		if (!c.result) {
			// The device remembers the expiry that was asked for, not the clamped one. The third
			// row stores 9000000 although the device is armed for only 1000000 ns.
			EXPECT_EQ(t.dev.next_event, c.expires);
		}
	}

	// A negative expiry is refused with one warning for all occurrences.
	EXPECT_EQ(clockevents_program_event(&t.dev, -5, 0), -ETIME);
	EXPECT_EQ(clockevents_program_event(&t.dev, -5, 0), -ETIME);
	// Only an upper bound, so the test also holds if the once-only warning was already used up
	// earlier in the same process.
	EXPECT_LE(host_warnings(), 1);

	// A device that is shut down only records the expiry.
	t.dev.mode = CLOCK_EVT_MODE_SHUTDOWN;
	// The table above has already programmed the device several times, so the count is compared
	// with this snapshot and not with zero.
	int programs = t.programs;
	EXPECT_EQ(clockevents_program_event(&t.dev, 5000000, 1000000), 0);
	EXPECT_EQ(t.dev.next_event, 5000000);
	EXPECT_EQ(t.programs, programs);
}

TEST_F(ClockEvents, ForcedProgrammingRaisesMinDeltaEveryThirdFailure)
{
	test_ced t;
	test_ced_init(&t, "lapic", ONESHOT, 100, cpumask_of(0));
	t.dev.min_delta_ns = 0;
	t.dev.mode = CLOCK_EVT_MODE_ONESHOT;
	// The next three attempts to program the device fail. A forced call keeps retrying, so it
	// makes four attempts in all, and the third failure raises min_delta_ns from 0 to the starting
	// step of 5000.
	t.fail_programs = 3;

	EXPECT_EQ(tick_dev_program_event(&t.dev, ktime_get() + 10000, 1), 0);
	EXPECT_EQ(t.dev.min_delta_ns, 5000u);
	EXPECT_EQ(t.programs, 4);
	// The logged number is twice the stored field: 10000 for a min_delta_ns of 5000, and 15000 for
	// 7500 further down.
	EXPECT_NE(host_log().find("<4>CE: lapic increasing min_delta_ns to 10000 nsec\n"),
		  std::string::npos) << host_log();

	// Three more failures raise it by half; an unnamed device is shown as "?".
	t.dev.name = nullptr;
	t.fail_programs = 3;
	EXPECT_EQ(tick_dev_program_event(&t.dev, ktime_get() + 10000, 1), 0);
	// From 5000 upwards each raise adds half of the present value: 5000 + 2500 = 7500.
	EXPECT_EQ(t.dev.min_delta_ns, 7500u);
	EXPECT_NE(host_log().find("<4>CE: ? increasing min_delta_ns to 15000 nsec\n"),
		  std::string::npos);

	// Without force the failure is the caller's.
	t.fail_programs = 1;
	// A single failure is enough here, because without force there is no second attempt and -ETIME
	// is handed straight back.
	EXPECT_EQ(tick_dev_program_event(&t.dev, ktime_get() + 10000, 0), -ETIME);
}

TEST_F(ClockEvents, FirstDeviceBecomesThePeriodicTickDeviceAndKeepsTime)
{
	test_ced pit;
	test_ced_init(&pit, "pit", PERIODIC | ONESHOT, 0, cpumask_of(0));
	// Cleared first, so that the bit tested further down can only have been set by the
	// registration.
	tick_get_tick_sched(0)->check_clocks = 0;
	clockevents_register_device(&pit.dev);

	EXPECT_EQ(td()->evtdev, &pit.dev);
	EXPECT_EQ(td()->mode, TICKDEV_MODE_PERIODIC);
	EXPECT_EQ(pit.dev.mode, CLOCK_EVT_MODE_PERIODIC);
	EXPECT_EQ(pit.dev.event_handler, tick_handle_periodic);
	// Exactly two mode changes, in this order: the device is shut down when it is taken over, and
	// only then started for periodic ticks.
	ASSERT_EQ(pit.nr_modes, 2);
	EXPECT_EQ(pit.modes_set[0], CLOCK_EVT_MODE_SHUTDOWN);
	EXPECT_EQ(pit.modes_set[1], CLOCK_EVT_MODE_PERIODIC);
	// The first CPU to get a tick device also takes on the duty of advancing jiffies. The period
	// of 4000000 ns corresponds to 250 ticks a second, and the first period is counted from the
	// current time, 1 s.
	EXPECT_EQ(tick_do_timer_cpu, 0);
	EXPECT_EQ(tick_period, 4000000);
	EXPECT_EQ(tick_next_period, 1000000000);
	EXPECT_TRUE(test_bit(0, &tick_get_tick_sched(0)->check_clocks)) << "one-shot is possible";

	// Each tick advances jiffies and the next period and runs the per-CPU work.
	u64 j = jiffies_64;
	// The clock stands still between the two calls. A device in periodic mode is not reprogrammed
	// by the handler, so each call simply counts as one tick and moves tick_next_period on by
	// 4000000.
	pit.dev.event_handler(&pit.dev);
	pit.dev.event_handler(&pit.dev);
	EXPECT_EQ(jiffies_64, j + 2);
	EXPECT_EQ(tick_next_period, 1000000000 + 2 * 4000000);
	EXPECT_EQ(host_update_process_times_calls(), 2);
	EXPECT_EQ(host_update_process_times_last_user(), 0);

	// A tick that interrupted user mode says so.
	pt_regs regs{};
	// On x86 the low two bits of the code selector hold the privilege level; 0x73 & 3 is 3, which
	// is user mode.
	regs.cs = 0x73;
	set_irq_regs(&regs);
	pit.dev.event_handler(&pit.dev);
	// The pointer refers to a local variable, so it is withdrawn before regs goes out of scope.
	set_irq_regs(nullptr);
	EXPECT_EQ(host_update_process_times_last_user(), 1);
}

TEST_F(ClockEvents, TickOnAnotherCpuDoesNotAdvanceJiffies)
{
	set_cpu_possible(1, true);
	set_cpu_online(1, true);
	test_ced a, b;
	test_ced_init(&a, "a", PERIODIC, 100, cpumask_of(0));
	test_ced_init(&b, "b", PERIODIC, 100, cpumask_of(1));
	clockevents_register_device(&a.dev);
	// A device is offered as tick device only to the CPU that registers it, so the test must run
	// as CPU 1 here. Registered from CPU 0, the second device could become the broadcast device at
	// most.
	host_set_cpu(1);
	clockevents_register_device(&b.dev);
	EXPECT_EQ(tick_get_device(1)->evtdev, &b.dev);
	EXPECT_EQ(tick_do_timer_cpu, 0);

	// CPU 0 took the timekeeping duty when it registered first. CPU 1's tick therefore does its
	// own per-CPU work, counted once, but leaves jiffies alone; otherwise jiffies would run faster
	// with each further CPU.
	b.dev.event_handler(&b.dev);
	EXPECT_EQ(jiffies_64, 0u);
	EXPECT_EQ(host_update_process_times_calls(), 1);
}

TEST_F(ClockEvents, PeriodEmulatedInOneShotMode)
{
	test_ced t;
	test_ced_init(&t, "oneshot", ONESHOT, 100, cpumask_of(0));
	clockevents_register_device(&t.dev);

	// Without the periodic feature the device is put in one-shot mode but keeps the periodic
	// handler, which has to arm the next tick itself each time.
	EXPECT_EQ(t.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(t.dev.event_handler, tick_handle_periodic);
	// tick_next_period is now: the first try fails, the next period is programmed.
	EXPECT_EQ(t.dev.next_event, 1000000000 + 4000000);
	// The distance from 1 s to 1.004 s is 4000000 ns, and this test device counts one tick per
	// nanosecond.
	EXPECT_EQ(t.last_ticks, 4000000u);

	// Each tick programs the next period from the last programmed event.
	clock.now += 4000000;
	// The interrupt comes exactly on time, so the next expiry, 1.008 s, lies in the future, the
	// first attempt to program it succeeds and only one tick is counted.
	t.dev.event_handler(&t.dev);
	EXPECT_EQ(t.dev.next_event, 1000000000 + 2 * 4000000);
	EXPECT_EQ(jiffies_64, 1u);
}

TEST_F(ClockEvents, MissedEmulatedPeriodsAreCaughtUpOnlyWithAHighResolutionClock)
{
	for (bool hres : {true, false}) {
		// Each pass needs a fresh world, since the clock's flags are given at initialisation and
		// the tick device and jiffies would otherwise carry over from the first pass.
		time_world_reset();
		boot(0);
		test_clock_init(&clock, "test", 100,
				hres ? CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES : 0);
		switch_to(&clock);
		clock.now = 1000000000;
		test_ced t;
		test_ced_init(&t, "oneshot", ONESHOT, 100, cpumask_of(0));
		clockevents_register_device(&t.dev);
		ASSERT_EQ(t.dev.next_event, 1004000000);

		// The interrupt comes 3.5 periods late.
		int calls = host_update_process_times_calls();
		// Time is now 1.018 s. The handler tries 1.008, 1.012 and 1.016 s, which have passed, and
		// succeeds with 1.020 s. With a high-resolution clock each failed try counts as one more
		// tick, 1 + 3 = 4; without one only the interrupt itself is counted.
		clock.now = 1004000000 + 3 * 4000000 + 2000000;
		t.dev.event_handler(&t.dev);

		EXPECT_EQ(t.dev.next_event, 1004000000 + 4 * 4000000) << hres;
		EXPECT_EQ(jiffies_64, hres ? 4u : 1u) << hres;
		EXPECT_EQ(host_update_process_times_calls() - calls, hres ? 4 : 1) << hres;
	}
}

TEST_F(ClockEvents, ReplacedDeviceIsReofferedAndBecomesTheBroadcastDevice)
{
	test_ced pit, lapic, hpet, weak;
	test_ced_init(&pit, "pit", PERIODIC | ONESHOT, 0, cpumask_of(0));
	test_ced_init(&lapic, "lapic", PERIODIC | ONESHOT, 100, cpumask_of(0));
	test_ced_init(&hpet, "hpet", PERIODIC | ONESHOT, 50, cpumask_of(0));
	test_ced_init(&weak, "weak", PERIODIC | ONESHOT, 20, cpumask_of(0));
	clockevents_register_device(&pit.dev);
	// Saved before the second registration, because the replaced device has its handler
	// overwritten with the no-op one.
	auto *old_handler = pit.dev.event_handler;
	clockevents_register_device(&lapic.dev);

	EXPECT_EQ(td()->evtdev, &lapic.dev);
	EXPECT_EQ(lapic.dev.event_handler, old_handler);
	EXPECT_EQ(pit.dev.event_handler, clockevents_handle_noop);
	// Given back, then offered again at once: the broadcast device, idle while no CPU needs it.
	EXPECT_TRUE(list_empty(&clockevents_released));
	EXPECT_EQ(tick_broadcast_device.evtdev, &pit.dev);
	EXPECT_EQ(pit.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);

	// A better broadcast device takes over; the old one is left as it is.
	clockevents_register_device(&hpet.dev);
	// With a rating of 50 the new device loses to the tick device at 100 but beats the broadcast
	// device at 0, so it changes only the broadcast role.
	EXPECT_EQ(tick_broadcast_device.evtdev, &hpet.dev);
	EXPECT_EQ(pit.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	EXPECT_EQ(td()->evtdev, &lapic.dev);

	// A worse one is neither tick nor broadcast device, but stays registered.
	clockevents_register_device(&weak.dev);
	EXPECT_EQ(tick_broadcast_device.evtdev, &hpet.dev);
	// The mode is still unused because neither role claimed the device. It is nevertheless at the
	// head of the list, where the latest registration is put.
	EXPECT_EQ(weak.dev.mode, CLOCK_EVT_MODE_UNUSED);
	EXPECT_EQ(clockevent_devices.next, &weak.dev.list);
}

TEST_F(ClockEvents, ReplacementTable)
{
	// A current per-CPU tick device, then a new device: who ends up where.
	struct {
		const char *what;
		unsigned cur_features;
		int cur_rating;
		unsigned new_features;
		int new_rating;
		bool new_global;  // covers every CPU
		int can_set_affinity;
		// Both flags are about the new device only. Where it replaces the current one, broadcast
		// is false because the new device is now the tick device, whatever becomes of the
		// displaced one. An equal rating is not enough to replace, and losing one-shot support is
		// refused even at 500 against 0. A device that stops in idle is not accepted for
		// broadcast.
		bool replaces, broadcast;
	} cases[] = {
		{"higher rating", PERIODIC | ONESHOT, 100, PERIODIC | ONESHOT, 150, false, 0, true, false},
		{"equal rating", PERIODIC | ONESHOT, 100, PERIODIC | ONESHOT, 100, false, 0, false, true},
		{"lower rating", PERIODIC | ONESHOT, 100, PERIODIC | ONESHOT, 50, false, 0, false, true},
		{"lower, stops in idle", PERIODIC, 100, PERIODIC | C3STOP, 50, false, 0, false, false},
		{"no one-shot", ONESHOT, 0, PERIODIC, 500, false, 0, false, true},
		{"gains one-shot", PERIODIC, 100, PERIODIC | ONESHOT, 150, false, 0, true, false},
		{"global, no affinity", PERIODIC, 10, PERIODIC, 500, true, 0, false, true},
		{"global over per-CPU", PERIODIC, 10, PERIODIC, 500, true, 1, false, true},
	};
	for (const auto &c : cases) {
		time_world_reset();
		boot(0);
		// A second possible CPU makes cpu_possible_mask wider than CPU 0 alone. Without it the two
		// global rows would describe an ordinary per-CPU device and would test nothing new.
		set_cpu_possible(1, true);
		host_set_irq_can_set_affinity(c.can_set_affinity);
		test_ced cur, n;
		test_ced_init(&cur, "cur", c.cur_features, c.cur_rating, cpumask_of(0));
		test_ced_init(&n, "new", c.new_features, c.new_rating,
			      c.new_global ? cpu_possible_mask : cpumask_of(0));
		clockevents_register_device(&cur.dev);
		// With no tick device yet the current one is accepted whatever its rating, even 0. If this
		// failed, the comparison below would have no meaning.
		ASSERT_EQ(td()->evtdev, &cur.dev);
		clockevents_register_device(&n.dev);

		EXPECT_EQ(td()->evtdev, c.replaces ? &n.dev : &cur.dev) << c.what;
		EXPECT_EQ(tick_broadcast_device.evtdev == &n.dev, c.broadcast) << c.what;
		// Holds for each row, including the one where the new device gets neither role: losing
		// does not take a device off the list.
		EXPECT_EQ(n.dev.list.next != nullptr, true) << c.what;
	}
}

TEST_F(ClockEvents, GlobalDeviceServesACpuWithoutOwnDeviceWithItsInterruptSteered)
{
	set_cpu_possible(1, true);
	host_set_irq_can_set_affinity(1);
	test_ced pit;
	test_ced_init(&pit, "pit", PERIODIC | ONESHOT, 0, cpu_possible_mask);
	clockevents_register_device(&pit.dev);
	EXPECT_EQ(td()->evtdev, &pit.dev);
	// The device covers more than CPU 0, so its interrupt is directed to CPU 0 once, at the moment
	// it becomes that CPU's tick device.
	EXPECT_EQ(host_irq_set_affinity_calls(), 1);

	// Without affinity control it can only be the broadcast device.
	time_world_reset();
	boot(0);
	set_cpu_possible(1, true);
	host_set_irq_can_set_affinity(0);
	// Set up again because the first half left it in a running mode, and registration accepts only
	// an unused device.
	test_ced_init(&pit, "pit", PERIODIC | ONESHOT, 0, cpu_possible_mask);
	clockevents_register_device(&pit.dev);
	EXPECT_EQ(td()->evtdev, nullptr);
	EXPECT_EQ(tick_broadcast_device.evtdev, &pit.dev);
}

TEST_F(ClockEvents, DeviceForAnotherCpuIsOnlyOfferedAsBroadcastDevice)
{
	set_cpu_possible(1, true);
	test_ced t;
	test_ced_init(&t, "cpu1", PERIODIC | ONESHOT, 100, cpumask_of(1));
	// Registration runs on CPU 0, which is not in the device's mask, so the tick role is passed
	// over and only the broadcast role is left.
	clockevents_register_device(&t.dev);
	EXPECT_EQ(td()->evtdev, nullptr);
	EXPECT_EQ(tick_broadcast_device.evtdev, &t.dev);
	EXPECT_EQ(t.dev.mode, CLOCK_EVT_MODE_SHUTDOWN) << "taken, but no CPU needs it yet";
}

TEST_F(ClockEvents, DummyDeviceIsServedByTheBroadcastDevice)
{
	set_cpu_possible(1, true);
	test_ced hpet, dummy;
	test_ced_init(&hpet, "hpet", PERIODIC | ONESHOT, 50, cpu_possible_mask);
	test_ced_init(&dummy, "dummy", DUMMY, 100, cpumask_of(0));
	clockevents_register_device(&hpet.dev);
	// The rest depends on the wide device having gone to broadcast and left CPU 0 without a tick
	// device, so that the dummy can take that place.
	ASSERT_EQ(tick_broadcast_device.evtdev, &hpet.dev);
	clockevents_register_device(&dummy.dev);

	EXPECT_EQ(td()->evtdev, &dummy.dev);
	EXPECT_EQ(dummy.dev.event_handler, tick_handle_periodic);
	// A dummy raises no interrupts of its own. Making it the tick device therefore enters the CPU
	// in the broadcast mask, and the broadcast device is started to tick on its behalf.
	EXPECT_TRUE(cpumask_test_cpu(0, &tick_broadcast_mask));
	EXPECT_EQ(hpet.dev.mode, CLOCK_EVT_MODE_PERIODIC);
	EXPECT_EQ(hpet.dev.event_handler, tick_handle_periodic_broadcast);

	// The broadcast interrupt runs this CPU's own handler.
	hpet.dev.event_handler(&hpet.dev);
	// The handler finds the running CPU in the mask and calls the handler stored in its dummy
	// device. That is the periodic one, so jiffies goes up by one.
	EXPECT_EQ(jiffies_64, 1u);
}

// A broadcast device without a periodic mode emulates the period in one-shot mode, and wakes
// the CPUs it serves once for every period that passed before its interrupt came.
TEST_F(ClockEvents, BroadcastEmulatedInOneShotModeWakesOnceForEachMissedPeriod)
{
	set_cpu_possible(1, true);
	test_ced hpet, dummy;
	test_ced_init(&hpet, "hpet", ONESHOT, 50, cpu_possible_mask);
	test_ced_init(&dummy, "dummy", DUMMY, 100, cpumask_of(0));
	clockevents_register_device(&hpet.dev);
	clockevents_register_device(&dummy.dev);
	ASSERT_EQ(tick_broadcast_device.evtdev, &hpet.dev);
	EXPECT_EQ(hpet.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(hpet.dev.event_handler, tick_handle_periodic_broadcast);
	EXPECT_EQ(hpet.dev.next_event, 1000000000 + 4000000);

	// The interrupt comes 2.25 periods late: three ticks in all, the next one in the future.
	clock.now = 1004000000 + 2 * 4000000 + 1000000;
	hpet.dev.event_handler(&hpet.dev);
	EXPECT_EQ(jiffies_64, 3u);
	EXPECT_EQ(hpet.dev.next_event, 1004000000 + 3 * 4000000);
}

TEST_F(ClockEvents, BroadcastOffAfterForceKeepsTheCpuInTheMask)
{
	set_cpu_possible(1, true);
	test_ced local, hpet;
	test_ced_init(&local, "lapic", PERIODIC | ONESHOT | C3STOP, 100, cpumask_of(0));
	test_ced_init(&hpet, "hpet", PERIODIC | ONESHOT, 50, cpu_possible_mask);
	clockevents_register_device(&local.dev);
	clockevents_register_device(&hpet.dev);
	ASSERT_EQ(tick_broadcast_device.evtdev, &hpet.dev);

	int cpu = 0;
	// The CPU number is passed by pointer. Switching broadcast on stops the CPU's own device and
	// starts the shared one, so the CPU is not ticked from both.
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_ON, &cpu);
	EXPECT_TRUE(cpumask_test_cpu(0, &tick_broadcast_mask));
	EXPECT_EQ(local.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	EXPECT_EQ(hpet.dev.mode, CLOCK_EVT_MODE_PERIODIC);

	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_OFF, &cpu);
	EXPECT_FALSE(cpumask_test_cpu(0, &tick_broadcast_mask));
	EXPECT_EQ(local.dev.mode, CLOCK_EVT_MODE_PERIODIC);
	// CPU 0 was the only CPU served, so once it leaves the mask the broadcast device has nothing
	// to do and is shut down.
	EXPECT_EQ(hpet.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);

	// After a force, the later off request no longer takes effect: the CPU stays in the mask. The
	// earlier off worked because no force had come before it.
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_FORCE, &cpu);
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_OFF, &cpu);
	EXPECT_TRUE(cpumask_test_cpu(0, &tick_broadcast_mask));

	// CPU 5 was never set online. The request is dropped with an error message.
	int offline = 5;
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_ON, &offline);
	EXPECT_NE(host_log().find("<3>tick-broadcast: ignoring broadcast for offline CPU #5\n"),
		  std::string::npos);
}

TEST_F(ClockEvents, DoTimerDutyLeavesADyingCpu)
{
	set_cpu_possible(1, true);
	set_cpu_online(1, true);
	tick_do_timer_cpu = 1;
	int cpu = 1;
	// The CPU leaves the online mask before the notification, so the search for a new owner of the
	// duty cannot pick the dying CPU again.
	set_cpu_online(1, false);
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DYING, &cpu);
	EXPECT_EQ(tick_do_timer_cpu, 0);

	cpu = 0;
	set_cpu_online(0, false);
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DYING, &cpu);
	// With both CPUs offline no owner can be found, and the duty is marked as held by nobody.
	EXPECT_EQ(tick_do_timer_cpu, TICK_DO_TIMER_NONE);
}

TEST_F(ClockEvents, DeadCpuGivesItsDevicesBack)
{
	set_cpu_possible(1, true);
	set_cpu_online(1, true);
	test_ced a, b, c;
	// The stop-in-idle flag matters here. When the second device displaces this one it is offered
	// again, and the flag keeps it from becoming the broadcast device, so it stays registered but
	// unused.
	test_ced_init(&a, "cpu1-a", PERIODIC | C3STOP, 100, cpumask_of(1));
	test_ced_init(&b, "cpu1-b", PERIODIC, 150, cpumask_of(1));
	test_ced_init(&c, "cpu0", PERIODIC, 100, cpumask_of(0));
	clockevents_register_device(&c.dev);
	host_set_cpu(1);
	clockevents_register_device(&a.dev);
	clockevents_register_device(&b.dev);
	ASSERT_EQ(tick_get_device(1)->evtdev, &b.dev);
	// The notification is sent from a surviving CPU after CPU 1 has gone offline.
	host_set_cpu(0);
	set_cpu_online(1, false);

	int cpu = 1;
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DEAD, &cpu);

	EXPECT_EQ(tick_get_device(1)->evtdev, nullptr);
	EXPECT_EQ(b.dev.mode, CLOCK_EVT_MODE_UNUSED);
	EXPECT_TRUE(list_empty(&clockevents_released));
	// Only CPU 0's device stays registered.
	EXPECT_EQ(clockevent_devices.next, &c.dev.list);
	// Together with the line above this shows that the circular list holds a single entry: both
	// devices of CPU 1 are gone, the active one and the spare one.
	EXPECT_EQ(c.dev.list.next, &clockevent_devices);
}

TEST_F(ClockEvents, SuspendShutsTheTickDownAndResumeRestartsIt)
{
	test_ced pit;
	test_ced_init(&pit, "pit", PERIODIC | ONESHOT, 0, cpumask_of(0));
	clockevents_register_device(&pit.dev);
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	EXPECT_EQ(pit.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	EXPECT_EQ(pit.dev.mode, CLOCK_EVT_MODE_PERIODIC);
	// The device passes through the resume mode before it is made periodic again, so the mode
	// before last is checked.
	EXPECT_EQ(pit.modes_set[pit.nr_modes - 2], CLOCK_EVT_MODE_RESUME);
}

TEST_F(ClockEvents, OtherNotifierSeesEveryReason)
{
	// Static because a lambda that captures nothing is needed for a plain function pointer. It
	// outlives the test, hence the explicit reset on the next line.
	static int seen;
	seen = 0;
	notifier_block nb{};
	nb.notifier_call = [](notifier_block *, unsigned long reason, void *) {
		seen |= 1 << reason;
		return NOTIFY_DONE;
	};
	nb.priority = 1;  // ahead of the tick layer
	EXPECT_EQ(clockevents_register_notifier(&nb), 0);
	test_ced pit;
	test_ced_init(&pit, "pit", PERIODIC, 0, cpumask_of(0));
	clockevents_register_device(&pit.dev);
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	// Compared for equality, so an unexpected further reason would fail as well. One bit stands
	// for each reason.
	EXPECT_EQ(seen, (1 << CLOCK_EVT_NOTIFY_ADD) | (1 << CLOCK_EVT_NOTIFY_SUSPEND) |
				(1 << CLOCK_EVT_NOTIFY_RESUME));
	// The callback returns NOTIFY_DONE, which lets the chain go on, so the tick layer still
	// receives the device after it.
	EXPECT_EQ(td()->evtdev, &pit.dev);
}

TEST_F(ClockEvents, SwitchToOneShot)
{
	EXPECT_EQ(tick_switch_to_oneshot(tick_handle_periodic), -EINVAL);
	EXPECT_NE(host_log().find("<6>Clockevents: could not switch to one-shot mode: no tick device\n"),
		  std::string::npos) << host_log();

	test_ced pit;
	test_ced_init(&pit, "pit", PERIODIC, 0, cpumask_of(0));
	clockevents_register_device(&pit.dev);
	// A tick device is now present but periodic only, so the switch is refused for a different
	// reason and the CPU stays in periodic mode.
	EXPECT_EQ(tick_switch_to_oneshot(tick_handle_periodic), -EINVAL);
	EXPECT_NE(host_log().find(" pit does not support one-shot mode.\n"), std::string::npos);
	EXPECT_FALSE(tick_oneshot_mode_active());

	test_ced lapic;
	test_ced_init(&lapic, "lapic", PERIODIC | ONESHOT, 100, cpumask_of(0));
	clockevents_register_device(&lapic.dev);
	EXPECT_EQ(tick_switch_to_oneshot(tick_nohz_handler), 0);
	EXPECT_TRUE(tick_oneshot_mode_active());
	EXPECT_EQ(lapic.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(lapic.dev.event_handler, tick_nohz_handler);
	EXPECT_TRUE(tick_broadcast_oneshot_active());

	// A replacement in one-shot mode keeps the old handler and event.
	test_ced better;
	test_ced_init(&better, "better", PERIODIC | ONESHOT, 200, cpumask_of(0));
	// Set by hand to 2 s, well away from the next 4 ms period, so that finding it in the new
	// device shows it was handed over and not computed afresh.
	lapic.dev.next_event = 2000000000;
	clockevents_register_device(&better.dev);
	EXPECT_EQ(better.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(better.dev.event_handler, tick_nohz_handler);
	EXPECT_EQ(better.dev.next_event, 2000000000);
}

TEST_F(ClockEvents, DummyDeviceCannotGoOneShot)
{
	test_ced dummy;
	// The one-shot feature is set as well, so the refusal can only come from the device being a
	// dummy.
	test_ced_init(&dummy, "dummy", ONESHOT | DUMMY, 100, cpumask_of(0));
	clockevents_register_device(&dummy.dev);
	EXPECT_EQ(tick_switch_to_oneshot(tick_handle_periodic), -EINVAL);
	EXPECT_NE(host_log().find(" dummy is not functional.\n"), std::string::npos);
}

TEST_F(ClockEvents, RegisteringADeviceInUseIsABug)
{
	test_ced t;
	test_ced_init(&t, "busy", PERIODIC, 0, cpumask_of(0));
	t.dev.mode = CLOCK_EVT_MODE_PERIODIC;
	EXPECT_DEATH(clockevents_register_device(&t.dev), "");
	// The death check runs its statement in a child process, so the device is still unregistered
	// here. Making the mode valid again leaves the null mask as the only cause of the second
	// failure.
	t.dev.mode = CLOCK_EVT_MODE_UNUSED;
	t.dev.cpumask = nullptr;
	EXPECT_DEATH(clockevents_register_device(&t.dev), "");
}

}  // namespace

namespace {

// Counts the calls of the stand-alone one-shot handler below. It is shared by the tests, so one
// that reads it must reset it first.
int local_events;
// Programs no further event, so a device's next_event keeps the value the test or the tick code
// gave it.
void count_local_event(clock_event_device *) { local_events++; }

// CPUs the periodic broadcast served keep their next tick when it turns one-shot: each waits in
// the one-shot mask for the next period, and the broadcast device is programmed for it.
TEST_F(ClockEvents, SwitchToOneShotCarriesThePeriodicallyServedCpusOver)
{
	set_cpu_possible(1, true);
	// CPU 1 must be online, or the request to serve it by broadcast would be ignored.
	set_cpu_online(1, true);
	test_ced local0, local1, hpet;
	test_ced_init(&local0, "lapic0", PERIODIC | ONESHOT | C3STOP, 100, cpumask_of(0));
	test_ced_init(&local1, "lapic1", PERIODIC | ONESHOT | C3STOP, 100, cpumask_of(1));
	test_ced_init(&hpet, "hpet", PERIODIC | ONESHOT, 50, cpu_possible_mask);
	clockevents_register_device(&local0.dev);
	clockevents_register_device(&hpet.dev);
	host_set_cpu(1);
	clockevents_register_device(&local1.dev);
	int cpu = 1;
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_ON, &cpu);
	host_set_cpu(0);
	ASSERT_EQ(hpet.dev.mode, CLOCK_EVT_MODE_PERIODIC);
	// CPU 1 is in the mask but is not the running CPU, so it is reached through the cross-CPU
	// broadcast, which test_broadcasts counts.
	hpet.dev.event_handler(&hpet.dev);
	EXPECT_EQ(test_broadcasts, 1) << "CPU 1 woken by the periodic broadcast";
	local0.dev.event_handler(&local0.dev);  // CPU 0's own tick: the next period is 1.004 s
	ASSERT_EQ(tick_next_period, 1004000000);

	ASSERT_EQ(tick_switch_to_oneshot(count_local_event), 0);
	EXPECT_EQ(hpet.dev.event_handler, tick_handle_oneshot_broadcast);
	EXPECT_TRUE(cpumask_test_cpu(1, &tick_broadcast_oneshot_mask));
	// CPU 0 ticks from its own device and was not served by the broadcast, so there is nothing to
	// carry over for it.
	EXPECT_FALSE(cpumask_test_cpu(0, &tick_broadcast_oneshot_mask));
	EXPECT_EQ(local1.dev.next_event, 1004000000);
	EXPECT_EQ(hpet.dev.next_event, 1004000000);

	clock.now = 1004000000;
	hpet.dev.event_handler(&hpet.dev);
	EXPECT_EQ(test_broadcasts, 2);
	EXPECT_TRUE(cpumask_test_cpu(1, &test_broadcast_last));
	// CPU 1's event was the only one outstanding. KTIME_MAX means that no further broadcast event
	// is programmed.
	EXPECT_EQ(hpet.dev.next_event, KTIME_MAX);
}

TEST_F(ClockEvents, OneShotBroadcastWakesASleepingCpuAtItsNextEvent)
{
	set_cpu_possible(1, true);
	test_ced local, hpet;
	test_ced_init(&local, "lapic", PERIODIC | ONESHOT | C3STOP, 100, cpumask_of(0));
	test_ced_init(&hpet, "hpet", PERIODIC | ONESHOT, 50, cpu_possible_mask);
	clockevents_register_device(&local.dev);
	clockevents_register_device(&hpet.dev);
	ASSERT_EQ(tick_broadcast_device.evtdev, &hpet.dev);
	local_events = 0;

	ASSERT_EQ(tick_switch_to_oneshot(count_local_event), 0);
	EXPECT_TRUE(tick_broadcast_oneshot_active());
	EXPECT_EQ(hpet.dev.event_handler, tick_handle_oneshot_broadcast);
	EXPECT_EQ(hpet.dev.next_event, KTIME_MAX) << "nobody sleeps yet";

	// Entering deep idle: the local timer stops and the broadcast device takes its event.
	ASSERT_EQ(tick_program_event(ktime_get() + 3000000, 0), 0);
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_ENTER, nullptr);
	EXPECT_TRUE(cpumask_test_cpu(0, &tick_broadcast_oneshot_mask));
	EXPECT_EQ(local.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	EXPECT_EQ(hpet.dev.next_event, ktime_get() + 3000000);

	// Too early: nothing due, the broadcast is programmed again for the same event.
	clock.now += 1000000;
	hpet.dev.event_handler(&hpet.dev);
	EXPECT_EQ(local_events, 0);
	// Time is 1.001 s, so two milliseconds ahead is still the original expiry of 1.003 s, not a
	// new interval.
	EXPECT_EQ(hpet.dev.next_event, ktime_get() + 2000000);

	clock.now += 2000000;
	// At 1.003 s the event is due. The sleeping CPU is also the one taking the interrupt, so its
	// handler is called directly.
	hpet.dev.event_handler(&hpet.dev);
	EXPECT_EQ(local_events, 1) << "the sleeping CPU's own handler ran";
	EXPECT_EQ(hpet.dev.next_event, KTIME_MAX);

	// Leaving idle: the local device runs one-shot again.
	tick_check_oneshot_broadcast(0);
	// The local device is brought back while the CPU is still in the one-shot mask; the exit
	// notification then takes it out of the mask.
	EXPECT_EQ(local.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_EXIT, nullptr);
	EXPECT_FALSE(cpumask_test_cpu(0, &tick_broadcast_oneshot_mask));
	EXPECT_EQ(local.dev.mode, CLOCK_EVT_MODE_ONESHOT);
}

}  // namespace
