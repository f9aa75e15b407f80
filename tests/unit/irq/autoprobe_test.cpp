// Autoprobing a legacy device's line: lines that fire while the prober waits are noise,
// lines with a handler or marked unprobeable are never touched, and the answer names the
// line the device made fire.
#include "irq_fixture.h"

#include <quorv/delay.h>

#include "fake_sched.h"

using ::testing::Contains;
using ::testing::Not;

namespace {

irqreturn_t handled(int, void *) { return IRQ_HANDLED; }

class AutoprobeTest : public IrqTest {
protected:
	irqaction taken{};

	void SetUp() override
	{
		IrqTest::SetUp();
		for (unsigned int irq : {3u, 5u, 6u, 7u, 9u, 12u, 20u})
			line(irq, handle_level_irq);
		irq_to_desc(6)->status |= IRQ_NOPROBE;
		taken.handler = handled;
		taken.name = "taken";
		ASSERT_EQ(setup_irq(9, &taken), 0);
		chip_calls().clear();
	}

	void TearDown() override
	{
		host_hold_timeouts(false);
		IrqTest::TearDown();
	}

	void fire(unsigned int irq) { irq_to_desc(irq)->handle_irq(irq, irq_to_desc(irq)); }

	// Runs probe_irq_on on a task of its own, firing `noise` during its long wait.
	unsigned long probe_on(std::initializer_list<unsigned int> noise)
	{
		host_hold_timeouts(true);
		unsigned long mask = 0;
		fake_task *t = fake_task_start("prober", [&mask] { mask = probe_irq_on(); });
		task_struct *p = fake_task_struct(t);
		fake_task_wait_asleep(p, TASK_UNINTERRUPTIBLE);
		fake_task_time_out(p);
		fake_task_wait_asleep(p, TASK_UNINTERRUPTIBLE);
		for (unsigned int irq : noise)
			fire(irq);
		fake_task_time_out(p);
		fake_task_join(t);
		return mask;
	}
};

TEST_F(AutoprobeTest, OnOffersFreeQuietLinesOnly)
{
	unsigned long mask = probe_on({3});
	EXPECT_TRUE(mask & (1UL << 5));
	EXPECT_TRUE(mask & (1UL << 7));
	EXPECT_TRUE(mask & (1UL << 20));
	EXPECT_FALSE(mask & (1UL << 3)) << "fired during the wait: noise";
	EXPECT_FALSE(mask & (1UL << 6)) << "unprobeable";
	EXPECT_FALSE(mask & (1UL << 9)) << "has a handler";
	EXPECT_THAT(chip_calls(), Contains("set_type:5"));
	EXPECT_THAT(chip_calls(), Not(Contains("set_type:6")));
	EXPECT_THAT(chip_calls(), Not(Contains("startup:9")));
	EXPECT_THAT(chip_calls(), Contains("shutdown:3"));
	EXPECT_FALSE(irq_to_desc(3)->status & IRQ_AUTODETECT);
	EXPECT_EQ(probe_irq_off(mask), 0);
}

TEST_F(AutoprobeTest, OffNamesTheLineThatFired)
{
	struct {
		std::vector<unsigned int> fired;
		int expected;
	} cases[] = {
		{{}, 0},
		{{7}, 7},
		{{20}, 20},
		{{7, 5}, -5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.expected);
		SetUp();
		unsigned long mask = probe_on({});
		for (unsigned int irq : c.fired)
			fire(irq);
		chip_calls().clear();
		EXPECT_EQ(probe_irq_off(mask), c.expected);
		for (unsigned int irq : {5u, 7u, 20u}) {
			EXPECT_FALSE(irq_to_desc(irq)->status & IRQ_AUTODETECT);
			EXPECT_THAT(chip_calls(), Contains("shutdown:" + std::to_string(irq)));
		}
		TearDown();
	}
}

TEST_F(AutoprobeTest, MaskKeepsTheLowLinesThatFiredWithinTheGivenMask)
{
	unsigned long mask = probe_on({});
	for (unsigned int irq : {5u, 12u, 20u})
		fire(irq);
	EXPECT_EQ(probe_irq_mask(0xffff & ~(1UL << 12)), 1u << 5);
	EXPECT_FALSE(irq_to_desc(12)->status & IRQ_AUTODETECT);
	// The prober's lock was released: a second probe can start.
	mask = probe_on({});
	EXPECT_EQ(probe_irq_off(mask), 0);
}

} // namespace
