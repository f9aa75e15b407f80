// The HPET set-up against a simulated register block: the checks that reject a broken
// block, the clock source and legacy tick device it registers, and the "hpet=" option.
#include <gtest/gtest.h>

#include <string>

#include "fake_clocks.h"
#include "hpet_mapping_host.h"
#include "host_kernel.h"
#include "irq0_line_host.h"

#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/paravirt.h>
#include <asm/time.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>

namespace {

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

uint32_t &reg(unsigned offset) { return host_hpet_registers()[offset / 4]; }

// With this false the counter stands still even while the enable bit is set, which is how the
// "stopped counter" case is played.
bool counter_runs;
u64 tsc;
// The main counter advances with the TSC (one count per 100 cycles) while it is enabled.
u64 __regparm3 hpet_tsc()
{
	tsc += 1000;
	if (counter_runs && (reg(HPET_CFG) & HPET_CFG_ENABLE))
		reg(HPET_COUNTER) += 10;
	return tsc;
}

class hpet : public ::testing::Test {
protected:
	// hpet_address is left alone here: it is 0 after each TearDown, so a test that wants a block
	// sets the address itself before calling hpet_enable().
	void SetUp() override
	{
		saved_read_tsc_ = pv_cpu_ops.read_tsc;
		pv_cpu_ops.read_tsc = hpet_tsc;
		counter_runs = true;
		boot_hpet_disable = 0;
		hpet_force_user = 0;
		hpet_verbose = 0;
		global_clock_event = nullptr;
		// A block like the emulated one: 3 timers, legacy replacement, 10 ns per count.
		reg(HPET_ID) = 0x8086a201;
		// The period register counts femtoseconds: 10,000,000 fs are 10 ns.
		reg(HPET_PERIOD) = 10000000;
		fake_clocks::reset_registrations();
	}
	void TearDown() override
	{
		// The block is switched off first, while hpet_address and the simulated TSC are still in
		// place; clearing the address ends the test's state for the next one.
		hpet_disable();
		hpet_address = 0;
		boot_hpet_disable = 0;
		hpet_force_user = 0;
		hpet_verbose = 0;
		global_clock_event = nullptr;
		pv_cpu_ops.read_tsc = saved_read_tsc_;
	}
	decltype(pv_cpu_ops.read_tsc) saved_read_tsc_;
};

TEST_F(hpet, NoAddressNoHpet)
{
	EXPECT_EQ(hpet_enable(), 0);
	EXPECT_EQ(is_hpet_enabled(), 0);
	EXPECT_EQ(hpet_late_init(), -ENODEV);
	EXPECT_EQ(fake_clocks::first_clocksource(), nullptr);
}

TEST_F(hpet, LegacyCapableBlockTakesOverTheTick)
{
	host_irq0_line line;
	hpet_address = 0xfed00000;
	EXPECT_EQ(hpet_enable(), 1);
	EXPECT_EQ(is_hpet_enabled(), 1);
	EXPECT_EQ(reg(HPET_CFG) & (HPET_CFG_ENABLE | HPET_CFG_LEGACY), (uint32_t)(HPET_CFG_ENABLE | HPET_CFG_LEGACY));

	ASSERT_EQ(fake_clocks::registered_count(&clocksource_list), 1);
	clocksource *cs = fake_clocks::first_clocksource();
	EXPECT_STREQ(cs->name, "hpet");
	EXPECT_EQ(cs->rating, 250);
	// 41943040 / 2^22 = 10, the nanoseconds in one count.
	EXPECT_EQ(cs->mult, 41943040u);  // (period << 22) / 10^6

	ASSERT_EQ(fake_clocks::registered_count(&clockevent_devices), 1);
	clock_event_device *ce = fake_clocks::first_clockevent();
	EXPECT_EQ(global_clock_event, ce);
	EXPECT_STREQ(ce->name, "hpet");
	EXPECT_EQ(ce->rating, 50);
	// The opposite direction, nanoseconds to counts: 0.1 x 2^32 = 429496729.6, rounded down.
	EXPECT_EQ(ce->mult, 429496729u);  // (10^6 << 32) / period
	EXPECT_EQ(ce->min_delta_ns, 5000u);
	EXPECT_TRUE(logged("<7>hpet clockevent registered\n")) << host_log();

	// The platform set-up leaves the PIT out and still installs IRQ 0.
	fake_clocks::reset_registrations();
	// The same device is about to be registered a second time, so it goes back to the unused mode
	// of a fresh one.
	ce->mode = CLOCK_EVT_MODE_UNUSED;
	hpet_time_init();
	// The lists were emptied above, so this one device comes from hpet_time_init() alone.
	ASSERT_EQ(fake_clocks::registered_count(&clockevent_devices), 1);
	EXPECT_NE(fake_clocks::first_clockevent(), &pit_ce);
	EXPECT_EQ(line.action(), &irq0);
}

// A return of 0 means that no tick device was set up, not that the block was refused: the clock
// source is registered and, unlike in the broken cases below, the address is kept.
TEST_F(hpet, WithoutLegacyReplacementOnlyTheClockSource)
{
	hpet_address = 0xfed00000;
	reg(HPET_ID) &= ~HPET_ID_LEGSUP;
	EXPECT_EQ(hpet_enable(), 0);
	EXPECT_EQ(is_hpet_enabled(), 0);
	EXPECT_EQ(fake_clocks::registered_count(&clocksource_list), 1);
	EXPECT_EQ(fake_clocks::first_clockevent(), nullptr);
	EXPECT_EQ(hpet_address, 0xfed00000u);
}

TEST_F(hpet, BrokenBlocksAreForgotten)
{
	// Each row spoils one property of the working block from SetUp. A null message means that the
	// refusal must leave the log empty. The two bad periods lie just under 0.1 ns and just over
	// 100 ns.
	struct {
		const char *what;
		uint32_t id, period, cfg;
		bool counting;
		const char *message;
	} cases[] = {
		{"config all ones", 0x8086a201, 10000000, 0xffffffff, true,
		 "<4>HPET config register value = 0xFFFFFFFF. Disabling HPET\n"},
		{"period too short", 0x8086a201, 99999, 0, true, nullptr},
		{"period too long", 0x8086a201, 100000001, 0, true, nullptr},
		{"one timer", 0x80868001, 10000000, 0, true, nullptr},
		{"stopped counter", 0x8086a201, 10000000, 0, false, "<4>HPET counter not counting. HPET disabled\n"},
	};
	for (auto &c : cases) {
		// logged() searches the whole log, so a message kept from an earlier row could satisfy a
		// later one and would break the rows that expect silence.
		host_log_clear();
		fake_clocks::reset_registrations();
		// The previous row's refusal zeroed the address, so it has to be set again each time
		// round.
		hpet_address = 0xfed00000;
		reg(HPET_ID) = c.id;
		reg(HPET_PERIOD) = c.period;
		reg(HPET_CFG) = c.cfg;
		counter_runs = c.counting;
		EXPECT_EQ(hpet_enable(), 0) << c.what;
		EXPECT_EQ(hpet_address, 0u) << c.what;
		EXPECT_EQ(is_hpet_enabled(), 0) << c.what;
		EXPECT_EQ(fake_clocks::first_clocksource(), nullptr) << c.what;
		if (c.message) {
			EXPECT_TRUE(logged(c.message)) << c.what << ": " << host_log();
		} else {
			EXPECT_TRUE(host_log().empty()) << c.what << ": " << host_log();
		}
	}
}

TEST_F(hpet, UnmappableBlockIsForgotten)
{
	hpet_address = 0xfed00000;
	host_hpet_mapping_fails(true);
	EXPECT_EQ(hpet_enable(), 0);
	EXPECT_EQ(hpet_address, 0u);
}

TEST_F(hpet, NextEventBehindTheCounterAsksForARetry)
{
	hpet_address = 0xfed00000;
	ASSERT_EQ(hpet_enable(), 1);
	clock_event_device *ce = global_clock_event;
	// 0xfffffff0 + 0x100 = 0x1000000f0, of which the 32-bit comparator keeps 0xf0.
	reg(HPET_COUNTER) = 0xfffffff0;
	EXPECT_EQ(ce->set_next_event(0x100, ce), 0);
	EXPECT_EQ(reg(HPET_T0_CMP), 0xf0u);  // wraps in 32 bits
	// A delta of 0 puts the comparator on the counter's own value, too late to fire, and -ETIME
	// tells the caller to try again with a later time.
	EXPECT_EQ(ce->set_next_event(0, ce), -ETIME);

	ce->set_mode(CLOCK_EVT_MODE_ONESHOT, ce);
	EXPECT_EQ(reg(HPET_T0_CFG) & (HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_32BIT),
		  (uint32_t)(HPET_TN_ENABLE | HPET_TN_32BIT));
	ce->set_mode(CLOCK_EVT_MODE_SHUTDOWN, ce);
	EXPECT_EQ(reg(HPET_T0_CFG) & HPET_TN_ENABLE, 0u);
	// The rounded-down multiplier is why 4,000,000 ns give 399999 counts here and not 400000.
	ce->set_mode(CLOCK_EVT_MODE_PERIODIC, ce);
	// One jiffy (4 ms) in counts through the device's scale, (4,000,000 x mult) >> 32,
	// written again after the accumulator write.
	EXPECT_EQ(reg(HPET_T0_CMP), 399999u);
	EXPECT_TRUE(reg(HPET_T0_CFG) & HPET_TN_PERIODIC);
}

// Legacy replacement routes the HPET's timer 0 to IRQ 0 in place of the PIT, so both the enable
// and the legacy bit must be cleared before the PIT can tick there again.
TEST_F(hpet, DisableHandsTheTickBack)
{
	hpet_address = 0xfed00000;
	ASSERT_EQ(hpet_enable(), 1);
	hpet_disable();
	EXPECT_EQ(reg(HPET_CFG) & (HPET_CFG_ENABLE | HPET_CFG_LEGACY), 0u);
	EXPECT_EQ(is_hpet_enabled(), 0);
}

TEST_F(hpet, OptionTable)
{
	// The option's words match as prefixes: "disabled" works like "disable", while the shortened
	// "verb" matches nothing. Unknown or empty values leave all three flags at 0.
	struct {
		const char *line;
		int disable, force, verbose;
	} cases[] = {
		{"hpet=disable", 1, 0, 0},  {"hpet=force", 0, 1, 0},    {"hpet=verbose", 0, 0, 1},
		{"hpet=disabled", 1, 0, 0}, {"hpet=verb", 0, 0, 0},     {"hpet=", 0, 0, 0},
		{"hpet=junk", 0, 0, 0},     {"nohpet", 1, 0, 0},        {"hpet", 0, 0, 0},
	};
	for (auto &c : cases) {
		boot_hpet_disable = hpet_force_user = hpet_verbose = 0;
		// parse_args() takes a writable line, so the literal is copied into a buffer first. With
		// an empty parameter table, the option goes to unknown_bootoption().
		char line[64];
		snprintf(line, sizeof(line), "%s", c.line);
		parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
		EXPECT_EQ(boot_hpet_disable, c.disable) << c.line;
		EXPECT_EQ(hpet_force_user, c.force) << c.line;
		EXPECT_EQ(hpet_verbose, c.verbose) << c.line;
	}
	// Disabled on the command line: a block with an address stays unused.
	boot_hpet_disable = 1;
	hpet_address = 0xfed00000;
	EXPECT_EQ(hpet_enable(), 0);
	EXPECT_EQ(hpet_late_init(), -ENODEV);
}

TEST_F(hpet, VerboseDumpsTheRegisters)
{
	hpet_verbose = 1;
	hpet_address = 0xfed00000;
	ASSERT_EQ(hpet_enable(), 1);
	// 0x989680 is the period of 10,000,000 fs set in SetUp.
	EXPECT_TRUE(logged("<6>hpet: ID: 0x8086a201, PERIOD: 0x989680\n")) << host_log();
	EXPECT_TRUE(logged("<6>hpet: T2: CFG_l: 0x0, CFG_h: 0x0\n")) << host_log();
	EXPECT_TRUE(logged("<6>hpet: T2 ROUTE_l: 0x0, ROUTE_h: 0x0\n")) << host_log();
	// Three timers are numbered T0 to T2, so a T3 line would mean that the dump ran past the last
	// one.
	EXPECT_FALSE(logged("T3:"));
}

}  // namespace
