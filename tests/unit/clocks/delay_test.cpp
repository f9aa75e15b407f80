// Busy-wait scaling and the delay calibration: a wait in microseconds becomes loops of the
// waiting CPU's loops per jiffy (HZ 250), and calibrate_delay takes its figure from "lpj=",
// from the TSC rate or from the TSC measured across simulated ticks.
#include <gtest/gtest.h>

#include <string>

#include "fake_clocks.h"
#include "host_kernel.h"

#include <asm/delay.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <quorv/delay.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>
#include <quorv/percpu.h>

namespace {

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

class delay : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_lpj_ = loops_per_jiffy;
		saved_cpu_lpj_ = per_cpu(cpu_info, 0).loops_per_jiffy;
		use_tsc_delay();
		preset_lpj = 0;
		lpj_fine = 0;
		printed = false;
		cycles_per_jiffy = cycles_per_clock = 0;
	}
	void TearDown() override
	{
		loops_per_jiffy = saved_lpj_;
		per_cpu(cpu_info, 0).loops_per_jiffy = saved_cpu_lpj_;
		preset_lpj = 0;
		lpj_fine = 0;
		printed = false;
		cycles_per_jiffy = cycles_per_clock = 0;
	}

	// TSC cycles one udelay waits (each TSC read of the simulated machine takes 1000).
	u64 waited(unsigned long usecs)
	{
		fake_clocks::machine m;
		m.tsc_read_cost = 1;
		fake_clocks::scope s(m);
		u64 before = m.now;
		udelay(usecs);
		return m.now - before;
	}

	unsigned long saved_lpj_, saved_cpu_lpj_;
};

TEST_F(delay, MicrosecondsScaleWithThisCpusLoopsPerJiffy)
{
	// 1 us at 1,000,000 loops per jiffy: (4 x 4295 x 62,000,000) >> 32 is 248, plus 1.
	per_cpu(cpu_info, 0).loops_per_jiffy = 1000000;
	u64 w = waited(1);
	EXPECT_GE(w, 249u);
	EXPECT_LE(w, 252u);
	// 1000 us: (4 x 4,295,000 x 62,000,000) >> 32 = 248,002, plus 1.
	w = waited(1000);
	EXPECT_GE(w, 248003u);
	EXPECT_LE(w, 248006u);
}

TEST_F(delay, CpuWithoutItsRecordUsesTheGlobalFigure)
{
	per_cpu(cpu_info, 0).loops_per_jiffy = 0;
	loops_per_jiffy = 1000000;
	u64 w = waited(1000);
	EXPECT_GE(w, 248003u);
	EXPECT_LE(w, 248006u);
}

TEST_F(delay, NanosecondsRoundUp)
{
	per_cpu(cpu_info, 0).loops_per_jiffy = 1000000;
	// 1000 ns x 5: (20,000 x 62,000,000) >> 32 = 288, plus 1: a touch over 1 us.
	fake_clocks::machine m;
	m.tsc_read_cost = 1;
	fake_clocks::scope s(m);
	u64 before = m.now;
	ndelay(1000);
	EXPECT_GE(m.now - before, 289u);
	EXPECT_LE(m.now - before, 292u);
}

TEST_F(delay, LpjOptionTable)
{
	// ~0: any value will do, as long as parsing survives it.
	struct {
		const char *line;
		unsigned long lpj;
	} cases[] = {
		{"lpj=0x100000", 1048576}, {"lpj=1048576", 1048576}, {"lpj=010", 8}, {"lpj=", 0},
		{"lpj=junk", 0}, {"lpj=12junk", 12}, {"lpj=-1", ~0UL}, {"lpj=99999999999999999999", ~0UL},
	};
	for (auto &c : cases) {
		preset_lpj = 12345;
		char line[64];
		snprintf(line, sizeof(line), "%s", c.line);
		parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
		if (c.lpj != ~0UL) {
			EXPECT_EQ(preset_lpj, c.lpj) << c.line;
		}
	}
}

TEST_F(delay, PresetSkipsEveryMeasurement)
{
	preset_lpj = 0x100000;
	lpj_fine = 8000000;
	fake_clocks::machine m;
	m.cycles_per_tick = 8000000;
	fake_clocks::scope s(m);
	calibrate_delay();
	EXPECT_EQ(loops_per_jiffy, 1048576u);
	EXPECT_TRUE(logged("<6>Calibrating delay loop (skipped) preset value.. 524.28 BogoMIPS (lpj=1048576)\n"))
		<< host_log();
}

TEST_F(delay, TscRateServesTheFirstCalibrationOnly)
{
	lpj_fine = 8000000;
	fake_clocks::machine m;
	m.cycles_per_tick = 8000000;
	m.tsc_read_cost = 20000;
	fake_clocks::scope s(m);
	calibrate_delay();
	EXPECT_EQ(loops_per_jiffy, 8000000u);
	EXPECT_TRUE(logged("<6>Calibrating delay loop (skipped), value calculated using timer frequency.. "
			   "4000.00 BogoMIPS (lpj=8000000)\n"))
		<< host_log();
	// The cycles of one tick, counted between two tick edges.
	EXPECT_NEAR((double)cycles_per_jiffy, 8000000.0, 40000.0);
	EXPECT_EQ(cycles_per_clock, 2 * cycles_per_jiffy);

	// A later CPU measures with the TSC across ticks, silently.
	host_log_clear();
	loops_per_jiffy = 0;
	calibrate_delay();
	EXPECT_NEAR((double)loops_per_jiffy, 8000000.0, 40000.0);
	EXPECT_TRUE(host_log().empty()) << host_log();
}

TEST_F(delay, DirectMeasurementAcrossTicks)
{
	fake_clocks::machine m;
	m.cycles_per_tick = 4000000;
	m.tsc_read_cost = 5000;
	fake_clocks::scope s(m);
	calibrate_delay();
	EXPECT_NEAR((double)loops_per_jiffy, 4000000.0, 20000.0);
	EXPECT_TRUE(logged("<6>Calibrating delay using timer specific routine.. "))
		<< host_log() << loops_per_jiffy;
}

TEST_F(delay, NoTickLeavesCyclesStuckButSafe)
{
	preset_lpj = 1000;
	lpj_fine = 1000;  // a wait for a tick gives up after 250,000 cycles
	fake_clocks::machine m;
	m.tsc_read_cost = 1000;
	fake_clocks::scope s(m);
	calibrate_delay();
	EXPECT_EQ(cycles_per_jiffy, 1u);
	EXPECT_EQ(cycles_per_clock, 1u);
	EXPECT_TRUE(logged("<4>Cycles are stuck! Some statistics will not be available."));
}

}  // namespace
