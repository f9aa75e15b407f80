// Busy-wait scaling: a wait in microseconds becomes loops of the waiting CPU's loops per
// jiffy at HZ 250 (measured here through the simulated TSC, which advances 1000 per read).
#include <gtest/gtest.h>

#include <asm/delay.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>

namespace {

TEST(delay, MicrosecondsScaleWithLoopsPerJiffy)
{
	unsigned long saved = boot_cpu_data.loops_per_jiffy;
	use_tsc_delay();
	unsigned long timer;
	EXPECT_EQ(read_current_timer(&timer), 0);

	// 1000 us at 1,000,000 loops per jiffy: (4 x 4,295,000 x 62,000,000) >> 32, plus 1 =
	// 248,003 TSC cycles, so 249 reads after the first.
	boot_cpu_data.loops_per_jiffy = 1000000;
	u64 before, after;
	rdtscll(before);
	udelay(1000);
	rdtscll(after);
	boot_cpu_data.loops_per_jiffy = saved;
	EXPECT_EQ(after - before, 251u * 1000u);
}

TEST(delay, LpjOptionPresetsTheFigure)
{
	char line[] = "lpj=0x100000";
	parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
	EXPECT_EQ(preset_lpj, 1048576u);
	preset_lpj = 0;
}

}  // namespace
