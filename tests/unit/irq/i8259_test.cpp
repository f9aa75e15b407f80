// The 8259 pair as the ports see it: initialisation, masking, acknowledge and the spurious
// IRQ7/IRQ15 rule.
#include "irq_fixture.h"

#include <quorv/device.h>

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {
// Leaves the reads out, so that the tests fix the order of the writes without depending on which
// registers are read in between.
std::vector<host_io_access> writes()
{
	std::vector<host_io_access> w;
	for (const auto &a : host_io_log())
		if (a.write)
			w.push_back(a);
	return w;
}

host_io_access out(int port, uint32_t value) { return {true, port, 1, value}; }

class I8259Test : public IrqTest {};

TEST_F(I8259Test, InitialisationProgramsBothChipsAndRestoresTheMasks)
{
	// Only bit 2, the cascade line, is open. Initialisation first masks both chips with 0xff, then
	// sends each its four command words, and last writes the cache back: 0xfb to the master and
	// 0xff to the slave.
	cached_irq_mask = 0xfffb;
	init_8259A(0);
	EXPECT_THAT(writes(), ElementsAreArray({
		out(0x21, 0xff), out(0xa1, 0xff),
		out(0x20, 0x11), out(0x21, 0x30), out(0x21, 0x04), out(0x21, 0x01),
		out(0xa0, 0x11), out(0xa1, 0x38), out(0xa1, 0x02), out(0xa1, 0x01),
		out(0x21, 0xfb), out(0xa1, 0xff),
	}));
	EXPECT_EQ(i8259A_chip.mask_ack, mask_and_ack_8259A);

	host_io_reset();
	init_8259A(1);
	// Writes 0 and 1 are the masks, 2 to 5 the master's command words and 6 to 9 the slave's, so 5
	// and 9 are the last word of each.
	EXPECT_EQ(writes()[5], out(0x21, 0x03)) << "automatic EOI on the master only";
	EXPECT_EQ(writes()[9], out(0xa1, 0x01));
	EXPECT_EQ(i8259A_chip.mask_ack, disable_8259A_irq);
	// The mode and the chip's mask_ack are global and SetUp does not reset them, so normal EOI
	// mode is put back for later tests.
	init_8259A(0);
}

// The cache goes from 0xffff to 0xfff7, then 0xeff7, then 0xefff. Each step writes just the byte
// that holds the changed bit.
TEST_F(I8259Test, MaskingWritesOnlyTheOwningChip)
{
	enable_8259A_irq(3);
	enable_8259A_irq(12);
	disable_8259A_irq(3);
	EXPECT_THAT(writes(), ElementsAreArray({out(0x21, 0xf7), out(0xa1, 0xef), out(0x21, 0xff)}));
	EXPECT_EQ(cached_irq_mask, 0xefffu);
}

TEST_F(I8259Test, AcknowledgeMasksAndSendsSpecificEois)
{
	// Both lines are opened first, because acknowledging one that is already masked takes the
	// spurious check instead.
	enable_8259A_irq(10);
	enable_8259A_irq(4);
	host_io_reset();
	mask_and_ack_8259A(10);
	mask_and_ack_8259A(4);
	EXPECT_THAT(writes(), ElementsAreArray({
		out(0xa1, 0xff), out(0xa0, 0x62), out(0x20, 0x62),
		out(0x21, 0xff), out(0x20, 0x64),
	}));
	EXPECT_EQ(cached_irq_mask, 0xffffu);
	EXPECT_EQ(irq_err_count.counter, 0);
}

TEST_F(I8259Test, SpuriousIrq7IsReportedOnceCountedEachTimeAndStillAcknowledged)
{
	for (int i = 0; i < 2; i++) {
		// SetUp leaves irq 7 masked, so the acknowledge asks the chip whether the line is really
		// in service.
		host_io_queue(0x20, {0x00});  // in-service register: nothing in service
		mask_and_ack_8259A(7);
	}
	EXPECT_EQ(irq_err_count.counter, 2);
	std::string log = host_log();
	const std::string msg = "spurious 8259A interrupt: IRQ7.";
	ASSERT_NE(log.find(msg), std::string::npos);
	EXPECT_EQ(log.find(msg), log.rfind(msg));
	EXPECT_EQ(writes().back(), out(0x20, 0x67));
}

TEST_F(I8259Test, MaskedLineInServiceIsReal)
{
	host_io_queue(0xa0, {0x80});  // irq 15 in service at the slave
	mask_and_ack_8259A(15);
	EXPECT_EQ(irq_err_count.counter, 0);
	EXPECT_EQ(host_log().find("spurious"), std::string::npos);
}

// Suspend keeps the trigger modes with the always-edge lines cleared; resume programs the pair in
// the mode it had and puts the modes back. Shutdown masks the chips and keeps the cache.
TEST_F(I8259Test, SuspendKeepsTheTriggerModesAndResumeRestoresThem)
{
	init_8259A(1);
	host_io_queue(0x4d0, {0xff});
	host_io_queue(0x4d1, {0xff});
	ASSERT_EQ(i8259A_suspend(nullptr, pm_message{PM_EVENT_SUSPEND}), 0);
	host_io_reset();
	ASSERT_EQ(i8259A_resume(nullptr), 0);
	std::vector<host_io_access> w = writes();
	// Twelve writes of the initialisation, then the two trigger mode registers.
	ASSERT_EQ(w.size(), 14u);
	EXPECT_EQ(w[5], out(0x21, 0x03)) << "the automatic EOI mode of before";
	EXPECT_EQ(w[12], out(0x4d0, 0xf8)) << "irqs 0-2 always edge";
	EXPECT_EQ(w[13], out(0x4d1, 0xde)) << "irqs 8 and 13 always edge";

	enable_8259A_irq(3);
	host_io_reset();
	ASSERT_EQ(i8259A_shutdown(nullptr), 0);
	EXPECT_THAT(writes(), ElementsAreArray({out(0x21, 0xff), out(0xa1, 0xff)}));
	// Bit 3 is still clear: shutdown wrote 0xff to the ports without going through the cache.
	EXPECT_EQ(cached_irq_mask, 0xfff7u);
	init_8259A(0);
}
}  // namespace
