// The PIT's channel 0 as tick device and clock source, and the platform timer set-up that
// chooses it and installs the timer interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "fake_clocks.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "irq0_line_host.h"

#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/time.h>
#include <asm/x86_init.h>
#include <quorv/cpumask.h>
#include <quorv/jiffies.h>
#include <quorv/spinlock.h>
#include <asm/ptrace.h>

namespace {

// The host log holds reads and writes in order; dropping the reads lets a test compare just what
// was programmed.
std::vector<host_io_access> writes_only()
{
	std::vector<host_io_access> w;
	for (auto &a : host_io_log())
		if (a.write)
			w.push_back(a);
	return w;
}

class pit : public ::testing::Test {
protected:
	void SetUp() override
	{
		pit_ce.mode = CLOCK_EVT_MODE_UNUSED;
		global_clock_event = nullptr;
		timer_ack = 0;
		// The tests set jiffies by hand to get exact clock values, so the real value is kept and
		// put back in TearDown.
		saved_jiffies_ = jiffies;
		fake_clocks::reset_registrations();
	}
	void TearDown() override
	{
		pit_ce.mode = CLOCK_EVT_MODE_UNUSED;
		pit_ce.event_handler = nullptr;
		global_clock_event = nullptr;
		timer_ack = 0;
		jiffies = saved_jiffies_;
	}
	unsigned long saved_jiffies_;
};

TEST_F(pit, ModesProgramChannelZero)
{
	using W = std::vector<host_io_access>;
	struct mode_case {
		clock_event_mode from, to;
		W writes;
	};
	// Port 0x43 takes the control byte: 0x34 is channel 0 in mode 2 (periodic), 0x38 mode 4 (one
	// shot) and 0x30 mode 0, each with the count sent low byte first. The periodic count 0xa5,
	// 0x12 is 0x12a5 = 4773 counts per tick. One-shot mode writes no count, since pit_next_event()
	// supplies it.
	const mode_case cases[] = {
		{CLOCK_EVT_MODE_UNUSED, CLOCK_EVT_MODE_PERIODIC,
		 W{{true, 0x43, 1, 0x34}, {true, 0x40, 1, 0xa5}, {true, 0x40, 1, 0x12}}},
		{CLOCK_EVT_MODE_UNUSED, CLOCK_EVT_MODE_ONESHOT, W{{true, 0x43, 1, 0x38}}},
		{CLOCK_EVT_MODE_PERIODIC, CLOCK_EVT_MODE_SHUTDOWN,
		 W{{true, 0x43, 1, 0x30}, {true, 0x40, 1, 0}, {true, 0x40, 1, 0}}},
		{CLOCK_EVT_MODE_ONESHOT, CLOCK_EVT_MODE_UNUSED,
		 W{{true, 0x43, 1, 0x30}, {true, 0x40, 1, 0}, {true, 0x40, 1, 0}}},
		// A device that never ran is left alone.
		{CLOCK_EVT_MODE_UNUSED, CLOCK_EVT_MODE_SHUTDOWN, W{}},
		{CLOCK_EVT_MODE_PERIODIC, CLOCK_EVT_MODE_RESUME, W{}},
	};
	for (auto &c : cases) {
		host_io_reset();
		// The old mode decides what a shutdown does: it writes three bytes coming from periodic or
		// one-shot mode and none from unused, so it is set by hand for each row.
		pit_ce.mode = c.from;
		init_pit_timer(c.to, &pit_ce);
		// Only the port writes count: the I/O delays after each go elsewhere.
		std::vector<host_io_access> w;
		for (auto &a : writes_only())
			if (a.port == 0x40 || a.port == 0x43)
				w.push_back(a);
		EXPECT_EQ(w, c.writes) << c.from << " -> " << c.to;
	}
}

// The chip takes the first byte as the low half, so swapped writes would load 0x3412 instead of
// 0x1234.
TEST_F(pit, NextEventWritesTheCountLowByteFirst)
{
	host_io_reset();
	EXPECT_EQ(pit_next_event(0x1234, &pit_ce), 0);
	EXPECT_EQ(writes_only(),
		  (std::vector<host_io_access>{{true, 0x40, 1, 0x34}, {true, 0x40, 1, 0x12}}));
}

TEST_F(pit, SetupFillsAndRegistersTheDevice)
{
	setup_pit_timer();
	// The PIT runs at 1193182 Hz, and (1193182 << 32) / 10^9 rounds down to 5124677. The limits
	// that follow are about 27.46 ms and 12.57 us.
	EXPECT_EQ(pit_ce.mult, 5124677u);
	// 0x7fff and 0xf counts in nanoseconds: (counts << 32) / mult.
	EXPECT_EQ(pit_ce.max_delta_ns, (unsigned long)((0x7fffULL << 32) / 5124677));
	EXPECT_EQ(pit_ce.min_delta_ns, (unsigned long)((0xfULL << 32) / 5124677));
	EXPECT_EQ(pit_ce.cpumask, cpumask_of(0));
	EXPECT_EQ(global_clock_event, &pit_ce);
	EXPECT_EQ(fake_clocks::registered_count(&clockevent_devices), 1);
	EXPECT_TRUE(fake_clocks::is_registered(&pit_ce));
}

// Reads of channel 0 return the queued counts (low, high byte).
void queue_count(unsigned count) { host_io_queue(0x40, {count & 0xff, count >> 8}); }

TEST_F(pit, ReadCountsTicksAndCountsWithinTheTick)
{
	jiffies = 10;
	queue_count(4000);
	pit_read(&pit_cs);  // forget older reads
	jiffies = 11;
	queue_count(4000);
	// The channel counts down from 4772, so 4000 means 772 counts into the tick: 11 x 4773 + 772 =
	// 53275.
	EXPECT_EQ(pit_read(&pit_cs), 11u * 4773 + 4772 - 4000);
}

TEST_F(pit, ReadNeverRunsBackwardsWithinOneJiffy)
{
	jiffies = 20;
	queue_count(3000);
	cycle_t first = pit_read(&pit_cs);
	queue_count(3500);  // the counter appears to jump up
	// Taken as it is, 3500 would give a value 500 lower than the first read. Within one jiffy the
	// older count of 3000 is used instead, until the counter falls below it.
	EXPECT_EQ(pit_read(&pit_cs), first);
	queue_count(2000);
	EXPECT_EQ(pit_read(&pit_cs), 20u * 4773 + 4772 - 2000);
}

TEST_F(pit, ReadOfALostCounterReprogramsIt)
{
	jiffies = 30;
	host_io_reset();
	queue_count(0xffff);
	EXPECT_EQ(pit_read(&pit_cs), 30u * 4773 + 0);  // taken as R - 1
	// 0x00 latches channel 0, so that both bytes read belong to one count. 0xffff is above the
	// 4773 of a tick, so the periodic mode and its count are written again.
	std::vector<host_io_access> expected = {
		{true, 0x43, 1, 0x00}, {true, 0x43, 1, 0x34}, {true, 0x40, 1, 0xa5}, {true, 0x40, 1, 0x12}};
	EXPECT_EQ(writes_only(), expected);
}

TEST_F(pit, ClockSourceOnlyOnOneCpuWithPeriodicPit)
{
	// Each condition is broken by itself. init_pit_clocksource() returns 0 in every case, so only
	// the registration tells the outcomes apart.
	pit_ce.mode = CLOCK_EVT_MODE_ONESHOT;
	EXPECT_EQ(init_pit_clocksource(), 0);
	EXPECT_FALSE(fake_clocks::is_registered(&pit_cs));

	pit_ce.mode = CLOCK_EVT_MODE_PERIODIC;
	set_cpu_possible(1, true);
	EXPECT_EQ(init_pit_clocksource(), 0);
	set_cpu_possible(1, false);
	EXPECT_FALSE(fake_clocks::is_registered(&pit_cs));

	EXPECT_EQ(init_pit_clocksource(), 0);
	EXPECT_TRUE(fake_clocks::is_registered(&pit_cs));
	// 878806418 / 2^20 is about 838.095 ns, the length of one PIT count.
	EXPECT_EQ(pit_cs.mult, 878806418u);
}

TEST_F(pit, WithoutHpetThePitTakesIrqZero)
{
	host_irq0_line line;
	// With an HPET address set, the platform set-up could choose the HPET and the PIT would not be
	// tested.
	ASSERT_EQ(hpet_address, 0u);
	cpuinfo_x86 saved = boot_cpu_data;
	clear_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC);  // the TSC set-up has its own tests
	x86_late_time_init();
	// The capabilities are restored before the checks, so a failing one can't leave the TSC
	// switched off for later tests.
	boot_cpu_data = saved;
	EXPECT_EQ(global_clock_event, &pit_ce);
	EXPECT_EQ(line.action(), &irq0);
	EXPECT_EQ(irq0.flags, 0x5a20u);
	EXPECT_STREQ(irq0.name, "timer");

	// time_init() leaves x86_late_time_init in the late_time_init hook, the function called
	// directly above.
	time_init();
	EXPECT_EQ(late_time_init, x86_late_time_init);
}

int events;
void count_event(clock_event_device *) { events++; }

TEST_F(pit, TimerInterruptRunsTheHandlerAndAcknowledgesIfAsked)
{
	events = 0;
	pit_ce.event_handler = count_event;
	global_clock_event = &pit_ce;
	host_io_reset();
	EXPECT_EQ(timer_interrupt(0, nullptr), IRQ_HANDLED);
	EXPECT_EQ(events, 1);
	EXPECT_TRUE(host_io_log().empty());

	// With timer_ack set, the handler sends the poll command 0x0c to the master 8259 and then
	// reads the same port; that read acknowledges the interrupt, so the order matters.
	timer_ack = 1;
	EXPECT_EQ(timer_interrupt(0, nullptr), IRQ_HANDLED);
	EXPECT_EQ(events, 2);
	auto log = host_io_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0], (host_io_access{true, 0x20, 1, 0x0c}));
	EXPECT_FALSE(log[1].write);
	EXPECT_EQ(log[1].port, 0x20);
}

TEST_F(pit, ProfilePcChargesTheLockCaller)
{
	pt_regs regs = {};
	regs.cs = 0x60;
	regs.ip = (unsigned long)&_spin_lock;
	// A trap taken in kernel mode on 32-bit x86 pushes no sp or ss, so the interrupted stack
	// begins where regs.sp lies.
	unsigned long *stack = &regs.sp;
	// 0x246 is far too small for a kernel address, so profile_pc() has to pass over it and take
	// the next word as the caller.
	stack[0] = 0x246;         // a saved flags word
	stack[1] = 0xc1234567;    // the caller
	ASSERT_TRUE(in_lock_functions(regs.ip));
	EXPECT_EQ(profile_pc(&regs), 0xc1234567u);
	regs.cs = 0x73;  // user mode: the address itself
	EXPECT_EQ(profile_pc(&regs), regs.ip);
	regs.cs = 0x60;
	regs.ip = 0xc1000000;  // not a lock function
	EXPECT_EQ(profile_pc(&regs), 0xc1000000u);
}

}  // namespace
