// The TSC: its frequency measured against a simulated PIT (quick path, slow path, failure),
// the set-up that follows, the scale of the scheduler clock, trust and the options.
#include <gtest/gtest.h>

#include <string>

#include "fake_clocks.h"
#include "host_kernel.h"
#include "irq0_line_host.h"
#include "sched_clock_host.h"

#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <quorv/acpi_pmtmr.h>
#include <quorv/cpufreq.h>
#include <quorv/cpumask.h>
#include <quorv/dmi.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>
#include <quorv/percpu.h>

namespace {

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

class tsc : public ::testing::Test {
protected:
	// The TSC code keeps its state in globals, so each test starts as if at boot: nothing
	// measured, nothing registered, a TSC present on an Intel processor.
	void SetUp() override
	{
		saved_cpu_ = boot_cpu_data;
		saved_platform_ = x86_platform;
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC);
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		// -1 is the state before set-up; tsc_init() turns it into 0 once the TSC is in use, and
		// "notsc" makes it 1, which tsc_init() leaves alone.
		tsc_disabled = -1;
		tsc_unstable = 0;
		cpu_khz = tsc_khz = 0;
		lpj_fine = 0;
		tsc_clocksource_reliable = 0;
		// A multiplier of 0 stands for a clock source not yet registered; mark_tsc_unstable() acts
		// differently once it is set.
		clocksource_tsc.mult = 0;
		clocksource_tsc.rating = 300;
		clocksource_tsc.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY;
		clocksource_tsc.cycle_last = 0;
		clocksource_tsc.list = {};
		clocksource_tsc.wd_list = {};
		per_cpu(cyc2ns, 0) = 0;
		per_cpu(cyc2ns_offset, 0) = 0;
		fake_clocks::reset_registrations();
	}
	void TearDown() override
	{
		boot_cpu_data = saved_cpu_;
		x86_platform = saved_platform_;
		tsc_disabled = -1;
		tsc_unstable = 0;
		cpu_khz = tsc_khz = 0;
		lpj_fine = 0;
	}

	cpuinfo_x86 saved_cpu_;
	x86_platform_ops saved_platform_;
};

unsigned long fixed_khz;
// Takes the place of the real measurement through x86_platform.calibrate_tsc, so that the set-up
// tests get an exact rate; TearDown restores the platform table.
unsigned long fixed_calibration() { return fixed_khz; }

TEST_F(tsc, QuickPitCalibrationMeasuresTheRate)
{
	for (uint64_t hz : {2000000000ULL, 733333000ULL, 3600000000ULL}) {
		host_log_clear();
		fake_clocks::machine m;
		m.tsc_hz = hz;
		fake_clocks::scope s(m);
		unsigned long khz = native_calibrate_tsc();
		// The tolerance is a thousandth of the rate: 2000 kHz either way at 2 GHz.
		EXPECT_NEAR((double)khz, hz / 1000.0, hz / 1000.0 / 1000) << hz;
		EXPECT_TRUE(logged("Fast TSC calibration using PIT\n")) << host_log();
	}
	// Channel 2 was set up as the quick path asks: gate high, speaker off, mode 0, 0xffff.
	auto log = host_io_log();
	ASSERT_GE(log.size(), 5u);
	EXPECT_EQ(log[1], (host_io_access{true, 0x61, 1, 0x01}));
	EXPECT_EQ(log[2], (host_io_access{true, 0x43, 1, 0xb0}));
	EXPECT_EQ(log[3], (host_io_access{true, 0x42, 1, 0xff}));
	EXPECT_EQ(log[4], (host_io_access{true, 0x42, 1, 0xff}));
}

// A processor taken away for 0.5 ms every 2 ms: every 10 ms window of the slow path sees the
// jitter and is refused, so only a quick run between two stalls can measure the rate.
TEST_F(tsc, QuickPitCalibrationOutlastsAStallingProcessor)
{
	fake_clocks::machine m;
	// At the simulated 2 GHz, 4,000,000 cycles are 2 ms and 1,000,000 are 0.5 ms. Starting 200,000
	// cycles before a stall leaves the first run just 0.1 ms, so the quick path must try again to
	// succeed.
	m.stall_period = 4000000;
	m.stall_cycles = 1000000;
	m.now = m.stall_period - 200000;  // the first stall falls inside the first run
	fake_clocks::scope s(m);
	unsigned long khz = native_calibrate_tsc();
	EXPECT_NEAR((double)khz, 2000000.0, 2000.0);
	EXPECT_TRUE(logged("Fast TSC calibration using PIT\n")) << host_log();
	EXPECT_FALSE(logged("Fast TSC calibration failed\n")) << host_log();
}

TEST_F(tsc, SlowPathTakesTheSmallestPitValueWithoutReference)
{
	fake_clocks::machine m;
	// With the quick path failing, native_calibrate_tsc() falls back to the slow one. No PM timer
	// or HPET is offered here, so the PIT value has nothing to be checked against.
	m.ch2_count_stuck = true;  // the quick path never sees the high byte move
	fake_clocks::scope s(m);
	unsigned long khz = native_calibrate_tsc();
	EXPECT_NEAR((double)khz, 2000000.0, 2000.0);
	EXPECT_TRUE(logged("Fast TSC calibration failed\n")) << host_log();
	EXPECT_TRUE(logged("<6>TSC: Using PIT calibration value\n")) << host_log();
}

TEST_F(tsc, SlowPathConfirmedByThePmTimer)
{
	fake_clocks::machine m;
	m.ch2_count_stuck = true;
	fake_clocks::scope s(m);
	// A non-zero port makes the PM timer available as the reference for the slow path.
	pmtmr_ioport = 0xb008;
	host_io_register(0xb008, 4, [](int, int) -> uint32_t {
		// The callback captures nothing, so it reaches the simulated machine through
		// fake_clocks::active. Its count follows the same time as the TSC: 20,000,000 cycles, or
		// 10 ms, give 35795 ticks of the 3.579545 MHz timer, cut to 24 bits.
		fake_clocks::machine &m = *fake_clocks::active;
		m.advance(m.io_cost);
		return (uint32_t)(m.now * 3579545 / m.tsc_hz) & 0xffffff;
	}, nullptr);
	unsigned long khz = native_calibrate_tsc();
	// Reset before the checks, so that later tests again find no reference.
	pmtmr_ioport = 0;
	EXPECT_NEAR((double)khz, 2000000.0, 2000.0);
	EXPECT_TRUE(logged("<6>TSC: PIT calibration matches PMTIMER. 1 loops\n")) << host_log();
}

TEST_F(tsc, SlowPathRefusesTooFewPassesAndGivesUp)
{
	fake_clocks::machine m;
	// 40,000 cycles are 20 us at 2 GHz, which allows at most about 500 passes in 10 ms and 2500 in
	// 50 ms. The result 0 stands for no usable rate.
	m.tsc_read_cost = 40000;  // under 1000 passes in 10 ms, under 5000 in 50 ms
	fake_clocks::scope s(m);
	EXPECT_EQ(native_calibrate_tsc(), 0u);
	EXPECT_TRUE(logged("Fast TSC calibration failed\n")) << host_log();
	EXPECT_TRUE(logged("<4>TSC: Unable to calibrate against PIT\n")) << host_log();
	EXPECT_TRUE(logged("TSC: No reference (HPET/PMTIMER) available\n")) << host_log();
}

TEST_F(tsc, InitSetsRatesScaleDelayAndClockSource)
{
	fixed_khz = 2000000;
	x86_platform.calibrate_tsc = fixed_calibration;
	tsc_init();
	EXPECT_TRUE(logged("Detected 2000.000 MHz processor.\n")) << host_log();
	EXPECT_EQ(cpu_khz, 2000000u);
	EXPECT_EQ(tsc_disabled, 0);
	// Cycles per jiffy: 2,000,000 kHz x 1000 / 250 ticks a second = 8,000,000.
	EXPECT_EQ(lpj_fine, 8000000u);
	// The scale is nanoseconds per cycle times 1024, so 512 means 0.5 ns.
	EXPECT_EQ(per_cpu(cyc2ns, 0), 512u);  // 1,024,000,000 / kHz
	unsigned long timer;
	EXPECT_EQ(read_current_timer(&timer), 0);  // the delays now count TSC cycles
	// ((10^6 << 22) + kHz / 2) / kHz
	EXPECT_EQ(clocksource_tsc.mult, 2097152u);
	EXPECT_TRUE(fake_clocks::is_registered(&clocksource_tsc));
	EXPECT_EQ(fake_clocks::registered_count(&clocksource_list), 1);
	EXPECT_EQ(clocksource_tsc.flags & (CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY),
		  (unsigned long)(CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY));
}

TEST_F(tsc, InitWithReliableCapabilitySkipsVerification)
{
	fixed_khz = 1000000;
	x86_platform.calibrate_tsc = fixed_calibration;
	// The capability goes into boot_cpu_data, which TearDown puts back. It clears the must-verify
	// flag, so the clock source is used without a watchdog, and leaves the continuous flag set.
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC_RELIABLE);
	tsc_init();
	EXPECT_EQ(tsc_clocksource_reliable, 1);
	EXPECT_EQ(clocksource_tsc.flags & (CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY),
		  (unsigned long)CLOCK_SOURCE_IS_CONTINUOUS);
}

TEST_F(tsc, InitWithoutTscOrRateLeavesItOut)
{
	// Without the capability tsc_init() returns silently and leaves tsc_disabled at -1. The second
	// half has a TSC but no rate, which is logged as a reason to distrust it.
	clear_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC);
	tsc_init();
	EXPECT_EQ(tsc_disabled, -1);
	EXPECT_TRUE(host_log().empty()) << host_log();

	set_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC);
	fixed_khz = 0;
	x86_platform.calibrate_tsc = fixed_calibration;
	tsc_init();
	EXPECT_TRUE(logged("<6>Marking TSC unstable due to could not calculate TSC khz\n")) << host_log();
	// The source was never registered, so marking it unstable sets its rating and flag directly.
	EXPECT_EQ(clocksource_tsc.rating, 0);
	EXPECT_TRUE(clocksource_tsc.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_FALSE(fake_clocks::is_registered(&clocksource_tsc));
	EXPECT_EQ(lpj_fine, 0u);
}

TEST_F(tsc, InitOnABoardKnownToBeBadRegistersTheTscDemoted)
{
	// The board is recognized from the DMI strings, which count only once the table is marked as
	// read.
	dmi_initialized = 1;
	dmi_ident[DMI_BOARD_VENDOR] = "IBM";
	dmi_ident[DMI_BOARD_NAME] = "2635FA0";
	fixed_khz = 2000000;
	x86_platform.calibrate_tsc = fixed_calibration;
	tsc_init();
	// Cleared before the checks, so that later calls of tsc_init() don't match this board.
	dmi_ident[DMI_BOARD_VENDOR] = dmi_ident[DMI_BOARD_NAME] = nullptr;
	EXPECT_TRUE(logged("<5>IBM Thinkpad 380XD detected: marking TSC unstable.\n")) << host_log();
	EXPECT_FALSE(logged("Marking TSC unstable due to")) << "marked before the clock source's own handling";
	EXPECT_EQ(check_tsc_unstable(), 1);
	EXPECT_TRUE(fake_clocks::is_registered(&clocksource_tsc));
	// The source is still registered, but rating 0 and the missing continuous flag put it behind
	// other sources.
	EXPECT_EQ(clocksource_tsc.rating, 0);
	EXPECT_FALSE(clocksource_tsc.flags & CLOCK_SOURCE_IS_CONTINUOUS);
}

TEST_F(tsc, NotscMeasuresButNeverRegisters)
{
	char line[] = "notsc";
	parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
	EXPECT_TRUE(logged("<4>notsc: Kernel compiled with CONFIG_X86_TSC, cannot disable TSC completely.\n"));
	EXPECT_EQ(tsc_disabled, 1);
	fixed_khz = 3000000;
	x86_platform.calibrate_tsc = fixed_calibration;
	tsc_init();
	EXPECT_TRUE(logged("Detected 3000.000 MHz processor.\n")) << host_log();
	// 1,024,000,000 / 3,000,000 = 341.33, rounded down. The scheduler clock's scale is set even
	// under "notsc", while the delay value and the clock source are left out.
	EXPECT_EQ(per_cpu(cyc2ns, 0), 341u);
	EXPECT_EQ(tsc_disabled, 1);
	EXPECT_EQ(lpj_fine, 0u);
	EXPECT_FALSE(fake_clocks::is_registered(&clocksource_tsc));
}

TEST_F(tsc, UnsynchronizedOnlyForOtherVendorsWithSeveralCpus)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	EXPECT_EQ(unsynchronized_tsc(), 0);  // one possible CPU
	set_cpu_possible(1, true);
	EXPECT_EQ(unsynchronized_tsc(), 1);
	set_cpu_possible(1, false);

	// Cleared so that the next answer rests on the constant-rate capability and not on a mark left
	// by an earlier call.
	tsc_unstable = 0;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_CONSTANT_TSC);
	EXPECT_EQ(unsynchronized_tsc(), 0);
	// Having no TSC at all outweighs the constant rate and the single CPU.
	clear_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC);
	EXPECT_EQ(unsynchronized_tsc(), 1);
}

TEST_F(tsc, MarkUnstableActsOnceAndHandsARegisteredSourceOn)
{
	clocksource_tsc.mult = 2097152;  // registered
	mark_tsc_unstable("test one");
	// The second call finds the mark already set and does nothing, so the log keeps the first
	// reason.
	mark_tsc_unstable("test two");
	EXPECT_TRUE(logged("<6>Marking TSC unstable due to test one\n"));
	EXPECT_FALSE(logged("test two"));
	EXPECT_EQ(check_tsc_unstable(), 1);
	// Registered: the clock-source layer takes over (and demotes it at its next selection).
	EXPECT_TRUE(clocksource_tsc.flags & CLOCK_SOURCE_UNSTABLE);
}

TEST_F(tsc, SchedClockScaleStaysContinuousAcrossRateChanges)
{
	fake_clocks::machine m;
	fake_clocks::scope s(m);
	fixed_khz = 2000000;
	x86_platform.calibrate_tsc = fixed_calibration;
	tsc_init();
	// A difference is taken because the clock also carries an offset: 2,000,000,000 cycles at 2
	// GHz are one second.
	EXPECT_EQ(tsc_cycles_to_ns(2000000000ULL) - tsc_cycles_to_ns(0), 1000000000ULL);

	// Halving the rate: the clock goes on from where it was, at the new scale.
	cpufreq_freqs f = {.cpu = 0, .old = 2000000, .new_ = 1000000, .flags = 0};
	time_cpufreq_notifier(nullptr, CPUFREQ_PRECHANGE, &f);
	EXPECT_EQ(tsc_khz, 2000000u);  // a slow-down takes effect after the change
	// The value at the moment of the change (its one TSC read), on the old scale.
	unsigned long long before = tsc_cycles_to_ns(m.now + m.tsc_read_cost);
	time_cpufreq_notifier(nullptr, CPUFREQ_POSTCHANGE, &f);
	EXPECT_EQ(tsc_khz, 1000000u);
	EXPECT_EQ(per_cpu(cyc2ns, 0), 1024u);
	unsigned long long after = tsc_cycles_to_ns(m.now);
	// Without a new offset the doubled scale would make the clock jump. The values are unsigned,
	// so a step backwards wraps to a huge difference and fails here too.
	EXPECT_LE(after - before, 1000u);
	EXPECT_TRUE(logged("Marking TSC unstable due to cpufreq changes\n"));
	EXPECT_GT(host_sched_clock_idle_events(), 0);
}

TEST_F(tsc, ConstantRateCpuIgnoresFrequencyChanges)
{
	// The notifier looks at the per-CPU cpu_info, which TearDown does not restore, so the test
	// clears the capability itself.
	set_cpu_cap(&per_cpu(cpu_info, 0), X86_FEATURE_CONSTANT_TSC);
	tsc_khz = 2000000;
	cpufreq_freqs f = {.cpu = 0, .old = 2000000, .new_ = 1000000, .flags = 0};
	time_cpufreq_notifier(nullptr, CPUFREQ_POSTCHANGE, &f);
	clear_cpu_cap(&per_cpu(cpu_info, 0), X86_FEATURE_CONSTANT_TSC);
	EXPECT_EQ(tsc_khz, 2000000u);
	EXPECT_EQ(tsc_unstable, 0);
}

TEST_F(tsc, ReadNeverStepsBack)
{
	fake_clocks::machine m;
	fake_clocks::scope s(m);
	// The last value handed out lies 1,000,000 cycles ahead of the TSC, so read_tsc() has to
	// return it rather than the smaller current count.
	clocksource_tsc.cycle_last = m.now + 1000000;
	EXPECT_EQ(read_tsc(&clocksource_tsc), m.now + 1000000 - 0);
	// The TSC may restart from a low value after a suspend. Unless cycle_last is zeroed, reads
	// would stay stuck at the old value until the counter caught up.
	resume_tsc();
	EXPECT_EQ(clocksource_tsc.cycle_last, 0u);
	EXPECT_EQ(read_tsc(&clocksource_tsc), m.now);
}

TEST_F(tsc, JiffiesSchedClockCountsFromBoot)
{
	u64 saved = jiffies_64;
	// jiffies_64 starts 75000 ticks, or 300 s at 250 Hz, below the 32-bit wrap. Three ticks past
	// that start are 3 x 4 ms = 12,000,000 ns.
	jiffies_64 = 0x100000000ULL - 75000 + 3;
	EXPECT_EQ(jiffies_sched_clock(), 12000000u);
	jiffies_64 = saved;
}

TEST_F(tsc, ReliableOptionTable)
{
	struct {
		const char *line;
		int reliable;
	} cases[] = {{"tsc=reliable", 1}, {"tsc=unreliable", 0}, {"tsc=", 0}, {"tsc=reliablex", 0}};
	for (auto &c : cases) {
		tsc_clocksource_reliable = 0;
		char line[64];
		snprintf(line, sizeof(line), "%s", c.line);
		parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
		EXPECT_EQ(tsc_clocksource_reliable, c.reliable) << c.line;
	}
	tsc_clocksource_reliable = 0;
}

}  // namespace
