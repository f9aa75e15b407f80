// Flow handlers driven through a recording chip: what each does to the controller around
// the handler chain, and the rules for lines that are busy, disabled or never handled.
#include "irq_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
// The number is also spelled out in the expected strings, such as "mask:9", "IRQ 9 device" and
// "irq 9: nobody cared", so a change here must be carried into them.
constexpr unsigned int IRQ = 9;

// Handed to the chain as dev_id, so a log has to stay alive for as long as its action is
// installed. One hung on a line by request_irq needs a free_irq before it goes out of scope.
struct handler_log {
	int runs = 0;
	irqreturn_t answer = IRQ_HANDLED;
	// Run from inside the chain: stands for the same line firing on another CPU meanwhile.
	void (*during)(handler_log *) = nullptr;
	// Overwritten by each run, so it tells about the latest one only.
	bool irqs_were_on = false;
};

irqreturn_t logging_handler(int, void *dev_id)
{
	auto *log = static_cast<handler_log *>(dev_id);
	log->runs++;
	log->irqs_were_on = !irqs_disabled();
	if (log->during) {
		auto during = log->during;
		// Cleared before the call, so the extra firing happens once. If it stayed set, the run
		// caused by the second edge would fire a third, and so on without end.
		log->during = nullptr;
		during(log);
	}
	return log->answer;
}

// Re-enters the flow handler from inside the chain, on the same stack, while the line is still
// marked IRQ_INPROGRESS. That mark is what makes the edge flow treat it as a line busy elsewhere.
void fire_again(handler_log *) { irq_to_desc(IRQ)->handle_irq(IRQ, irq_to_desc(IRQ)); }

class FlowTest : public IrqTest {
protected:
	handler_log log;
	irqaction action{};

	// Puts the fixture's own action on the line. No test frees it: the next SetUp wipes the
	// descriptors, which is also why a test that installs twice calls SetUp in between. The
	// recorded calls are cleared last, so that starting the line does not show up in what a test
	// expects.
	struct irq_desc *install(irq_flow_handler_t flow, unsigned long flags = 0)
	{
		struct irq_desc *desc = line(IRQ, flow);
		action.handler = logging_handler;
		action.dev_id = &log;
		action.flags = flags;
		action.name = "fake-dev";
		EXPECT_EQ(setup_irq(IRQ, &action), 0);
		chip_calls().clear();
		return desc;
	}
};

TEST_F(FlowTest, LevelMasksAndAcksThenUnmasksAfterTheChain)
{
	struct irq_desc *desc = install(handle_level_irq);
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(log.runs, 1);
	EXPECT_TRUE(log.irqs_were_on) << "without IRQF_DISABLED the chain runs with interrupts on";
	// SetUp left interrupts off, as on entry from a stub. The chain turned them on for the
	// handler, and the flow handler must return with them off again.
	EXPECT_TRUE(irqs_disabled());
	EXPECT_THAT(chip_calls(), ElementsAre("mask:9", "ack:9", "unmask:9"));
	EXPECT_EQ(count(IRQ), 1u);
	EXPECT_FALSE(desc->status & IRQ_INPROGRESS);
}

// The uncounted row shows the order of the checks: a line already in progress is left before the
// statistics are touched, while a disabled one is counted first and then left.
TEST_F(FlowTest, LevelLeavesTheLineMaskedWhenItCannotRunTheChain)
{
	struct {
		const char *why;
		unsigned int status;
		bool counted;
	} cases[] = {
		{"running on another CPU", IRQ_INPROGRESS, false},
		{"disabled", IRQ_DISABLED, true},
		{"one-shot: the thread unmasks", IRQ_ONESHOT, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		SetUp();
		struct irq_desc *desc = install(handle_level_irq);
		// The log belongs to the fixture object and SetUp does not reset it, so runs from an
		// earlier row would otherwise carry over.
		log.runs = 0;
		// Set after install, because starting the line changes its status: IRQ_DISABLED would be
		// cleared again.
		desc->status |= c.status;
		desc->handle_irq(IRQ, desc);
		EXPECT_THAT(chip_calls(), ElementsAre("mask:9", "ack:9"));
		EXPECT_EQ(count(IRQ), c.counted ? 1u : 0u);
		EXPECT_EQ(log.runs, c.status == IRQ_ONESHOT ? 1 : 0);
		// The chain did run here, yet the line stays masked, and IRQ_MASKED records that for
		// whoever unmasks it later.
		if (c.status == IRQ_ONESHOT) {
			EXPECT_TRUE(desc->status & IRQ_MASKED);
		}
	}
}

TEST_F(FlowTest, EdgeAcksWithoutMasking)
{
	struct irq_desc *desc = install(handle_edge_irq, IRQF_DISABLED);
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(log.runs, 1);
	EXPECT_FALSE(log.irqs_were_on) << "IRQF_DISABLED keeps interrupts off";
	EXPECT_THAT(chip_calls(), ElementsAre("ack:9"));
}

// The outer call acks and runs the chain. The nested call finds the line in progress, masks, acks
// and marks it pending. Back in the outer call the pending mark leads to an unmask and a second
// run, which fires nothing, so the loop ends with the three bits clear.
TEST_F(FlowTest, EdgeArrivingWhileTheChainRunsGivesExactlyOneMoreRunOnAReopenedLine)
{
	struct irq_desc *desc = install(handle_edge_irq);
	log.during = fire_again;
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(log.runs, 2);
	// The second edge is masked and acked; the line is unmasked before the chain runs again.
	EXPECT_THAT(chip_calls(), ElementsAre("ack:9", "mask:9", "ack:9", "unmask:9"));
	EXPECT_FALSE(desc->status & (IRQ_PENDING | IRQ_MASKED | IRQ_INPROGRESS));
	EXPECT_EQ(count(IRQ), 1u) << "the nested edge is not counted: it only marks the line pending";
}

TEST_F(FlowTest, EdgeOnADisabledLineIsKeptPendingAndMasked)
{
	struct irq_desc *desc = install(handle_edge_irq);
	disable_irq_nosync(IRQ);
	// Disabling the line may itself call the chip, so its record is dropped before the edge
	// arrives.
	chip_calls().clear();
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(log.runs, 0);
	EXPECT_THAT(chip_calls(), ElementsAre("mask:9", "ack:9"));
	EXPECT_EQ(desc->status & (IRQ_PENDING | IRQ_MASKED), (unsigned)(IRQ_PENDING | IRQ_MASKED));
}

// The second half disables the line by its status bit alone, without disable_irq, so the "mask:9"
// can only come from the flow handler. The interrupt is not run but remembered in IRQ_PENDING, and
// the controller still gets its EOI.
TEST_F(FlowTest, FastEoiAlwaysEndsWithEoi)
{
	struct irq_desc *desc = install(handle_fasteoi_irq);
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(log.runs, 1);
	EXPECT_THAT(chip_calls(), ElementsAre("eoi:9"));

	chip_calls().clear();
	desc->status |= IRQ_DISABLED;
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(log.runs, 1);
	EXPECT_THAT(chip_calls(), ElementsAre("mask:9", "eoi:9"));
	EXPECT_TRUE(desc->status & IRQ_PENDING);
}

TEST_F(FlowTest, LineNobodySetUpRunsTheBadHandler)
{
	struct irq_desc *desc = irq_to_desc(40);
	desc->handle_irq(40, desc);
	EXPECT_EQ(count(40), 1u);
	EXPECT_THAT(host_log(), HasSubstr("irq 40, desc: "));
	EXPECT_THAT(host_log(), HasSubstr("IRQ_DISABLED set"));
	EXPECT_THAT(host_log(), HasSubstr("unexpected IRQ trap at vector 28"));
	EXPECT_EQ(host_lapic_state().eois, 1);
}

TEST_F(FlowTest, WakeThreadWithoutThreadCountsAsHandledAndWarnsOncePerAction)
{
	struct irq_desc *desc = install(handle_level_irq);
	log.answer = IRQ_WAKE_THREAD;
	for (int i = 0; i < 3; i++)
		desc->handle_irq(IRQ, desc);
	std::string out = host_log();
	const std::string warning = "IRQ 9 device fake-dev returned IRQ_WAKE_THREAD but no thread function available.";
	EXPECT_NE(out.find(warning), std::string::npos);
	// First and last occurrence coincide, so three interrupts gave one warning.
	EXPECT_EQ(out.find(warning), out.rfind(warning));
	EXPECT_EQ(desc->irqs_unhandled, 0u);
}

TEST_F(FlowTest, SampleRandomFeedsTheEntropyPoolOnlyWhenHandled)
{
	struct irq_desc *desc = install(handle_level_irq, IRQF_SAMPLE_RANDOM);
	desc->handle_irq(IRQ, desc);
	log.answer = IRQ_NONE;
	desc->handle_irq(IRQ, desc);
	// The first interrupt was handled and counted; the second answered IRQ_NONE and left the count
	// at 1.
	EXPECT_EQ(host_interrupt_randomness(), 1);
}

// 100,000 interrupts make one accounting window; a line that handled at most 99 of them
// is switched off.
TEST_F(FlowTest, UnhandledLineIsDisabledOnlyPastTheThreshold)
{
	// The two rows sit on either side of the limit: 100000 - 99901 = 99 handled switches the line
	// off, 100000 - 99900 = 100 handled leaves it on.
	struct {
		unsigned int unhandled;
		bool disabled;
	} cases[] = {{99901, true}, {99900, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.unhandled);
		SetUp();
		struct irq_desc *desc = install(handle_level_irq);
		// Calls the detector directly, so the chain never runs. The unhandled answers come first
		// and jiffies stands still throughout, so no quiet period restarts their count. The last
		// call closes the window, which is why both counters are 0 afterwards in either row.
		for (unsigned int i = 0; i < 100000; i++)
			note_interrupt(IRQ, desc, i < c.unhandled ? IRQ_NONE : IRQ_HANDLED);
		EXPECT_EQ(bool(desc->status & IRQ_DISABLED), c.disabled);
		EXPECT_EQ(bool(desc->status & IRQ_SPURIOUS_DISABLED), c.disabled);
		EXPECT_EQ(desc->depth, c.disabled ? 1u : 0u);
		EXPECT_EQ(host_log().find("Disabling IRQ #9") != std::string::npos, c.disabled);
		EXPECT_EQ(host_log().find("irq 9: nobody cared") != std::string::npos, c.disabled);
		EXPECT_EQ(desc->irq_count, 0u);
		EXPECT_EQ(desc->irqs_unhandled, 0u) << "every window starts afresh";
	}
}

TEST_F(FlowTest, UnhandledCountRestartsAfterAQuietPeriod)
{
	struct irq_desc *desc = install(handle_level_irq);
	note_interrupt(IRQ, desc, IRQ_NONE);
	note_interrupt(IRQ, desc, IRQ_NONE);
	EXPECT_EQ(desc->irqs_unhandled, 2u);
	// One jiffy more than a tenth of a second since the last unhandled interrupt. The count then
	// restarts at 1, not 0, because the interrupt that ends the quiet period is itself unhandled.
	jiffies = jiffies + HZ / 10 + 1;
	note_interrupt(IRQ, desc, IRQ_NONE);
	EXPECT_EQ(desc->irqs_unhandled, 1u);
}

TEST_F(FlowTest, NewSharedHandlerReenablesALineSwitchedOffAsUnhandled)
{
	struct irq_desc *desc = install(handle_level_irq, IRQF_SHARED);
	for (unsigned int i = 0; i < 100000; i++)
		note_interrupt(IRQ, desc, IRQ_NONE);
	ASSERT_TRUE(desc->status & IRQ_DISABLED);
	handler_log other;
	// Sharing is accepted because install passed IRQF_SHARED too. Adding this handler clears both
	// disabled bits and brings the depth from 1 back to 0, with no enable_irq.
	ASSERT_EQ(request_irq(IRQ, logging_handler, IRQF_SHARED, "other", &other), 0);
	EXPECT_FALSE(desc->status & (IRQ_DISABLED | IRQ_SPURIOUS_DISABLED));
	EXPECT_EQ(desc->depth, 0u);
	free_irq(IRQ, &other);
}

TEST_F(FlowTest, LineSwitchedOffAsUnhandledIsPolledEveryTenthOfASecond)
{
	// The wheel outlives the fixture's clock: move both to a time no earlier run has reached.
	static unsigned long start = 1000;
	// Static, so that a repeated run in the same process starts 65536 jiffies further on than the
	// one before.
	start += 1ul << 16;
	jiffies_64 = start;
	// Lets the wheel catch up with the new time before the line is switched off, since the poll
	// timer is armed relative to it.
	raise_softirq(TIMER_SOFTIRQ);
	do_softirq();

	struct irq_desc *desc = install(handle_level_irq, IRQF_SHARED);
	log.answer = IRQ_NONE;
	for (unsigned int i = 0; i < 100000; i++)
		note_interrupt(IRQ, desc, IRQ_NONE);
	ASSERT_TRUE(desc->status & IRQ_SPURIOUS_DISABLED);
	int before = log.runs;
	// Covers two poll periods of HZ / 10 jiffies, one jiffy at a time. With HZ at 250 that is 50
	// ticks and a poll every 25.
	for (int tick = 0; tick < 2 * HZ / 10; tick++) {
		jiffies_64 = jiffies_64 + 1;
		raise_softirq(TIMER_SOFTIRQ);  // as the tick does
		do_softirq();
	}
	EXPECT_EQ(log.runs, before + 2) << "the poller tries the line's shared handlers each period";
	EXPECT_TRUE(desc->status & IRQ_DISABLED) << "polling does not switch the line on again";
}

TEST_F(FlowTest, NoirqdebugSkipsTheDetector)
{
	struct irq_desc *desc = install(handle_level_irq);
	// Not put back here, because SetUp clears it for each test. The handler still answers
	// IRQ_NONE, so counters at 0 show that the detector was passed by.
	noirqdebug = 1;
	log.answer = IRQ_NONE;
	desc->handle_irq(IRQ, desc);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
	EXPECT_EQ(desc->irq_count, 0u);
}
}  // namespace
