// Installing and removing handlers: the refusals, sharing, the start and shut-down of a
// line, nested disabling and wake-up arming.
#include "irq_fixture.h"
#include "kthread_host.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
irqreturn_t handled(int, void *) { return IRQ_HANDLED; }

class RegisterTest : public IrqTest {
protected:
	// Only their addresses matter: they serve as distinct dev_id values and are never read or
	// written.
	int dev_a = 0, dev_b = 0;
};

TEST_F(RegisterTest, RefusedRequestsLeaveTheLineAsItWas)
{
	line(5, handle_level_irq);
	line(6, handle_level_irq);
	irq_to_desc(6)->status |= IRQ_NOREQUEST;
	struct {
		const char *why;
		unsigned int irq;
		irq_handler_t handler, thread_fn;
		unsigned long flags;
		void *dev;
		int expected;
	} cases[] = {
		{"shared without dev_id", 5, handled, nullptr, IRQF_SHARED, nullptr, -EINVAL},
		{"no descriptor", NR_IRQS, handled, nullptr, 0, &dev_a, -EINVAL},
		{"far beyond the table", 0xffffffffu, handled, nullptr, 0, &dev_a, -EINVAL},
		{"line refuses requests", 6, handled, nullptr, 0, &dev_a, -EINVAL},
		{"no handler at all", 5, nullptr, nullptr, 0, &dev_a, -EINVAL},
		{"one-shot and shared", 5, handled, nullptr, IRQF_ONESHOT | IRQF_SHARED, &dev_a, -EINVAL},
		{"no chip", 7, handled, nullptr, 0, &dev_a, -ENOSYS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		EXPECT_EQ(request_threaded_irq(c.irq, c.handler, c.thread_fn, c.flags, "dev", c.dev), c.expected);
	}
	for (unsigned int irq : {5u, 6u, 7u}) {
		EXPECT_EQ(irq_to_desc(irq)->action, nullptr);
		EXPECT_TRUE(irq_to_desc(irq)->status & IRQ_DISABLED);
		EXPECT_EQ(irq_to_desc(irq)->depth, 1u);
	}
	EXPECT_TRUE(chip_calls().empty());
}

TEST_F(RegisterTest, ThreadHandlerGetsItsThreadAndLosesItWithTheAction)
{
	line(5, handle_level_irq);
	line(6, handle_level_irq);
	ASSERT_EQ(request_threaded_irq(5, nullptr, handled, 0, "dev", &dev_a), 0);
	// Fetched again from the descriptor, since request_threaded_irq returns only a status. The
	// pointer must not be used after free_irq.
	irqaction *a = irq_to_desc(5)->action;
	ASSERT_NE(a, nullptr);
	ASSERT_NE(a->thread, nullptr);
	EXPECT_STREQ(a->thread->comm, "irq/5-dev");
	// Only a thread function: the primary handler asks for the thread.
	EXPECT_EQ(a->handler(5, &dev_a), IRQ_WAKE_THREAD);
	EXPECT_EQ(host_kthreads_live(), 1);
	free_irq(5, &dev_a);
	EXPECT_EQ(host_kthreads_live(), 0);

	// A refused second request leaves no thread behind; a failed creation no action.
	ASSERT_EQ(request_irq(6, handled, 0, "a", &dev_a), 0);
	// The line is taken by an unshared handler, so this one is refused.
	EXPECT_EQ(request_threaded_irq(6, handled, handled, 0, "b", &dev_b), -EBUSY);
	EXPECT_EQ(host_kthreads_live(), 0);
	host_kthread_fail_next(1);
	EXPECT_EQ(request_threaded_irq(5, handled, handled, 0, "c", &dev_b), -ENOMEM);
	EXPECT_EQ(irq_to_desc(5)->action, nullptr);
	free_irq(6, &dev_a);
}

// free_irq's stop request coming just after the thread last looked for one, before it sets
// its sleeping state: the wake-up must not be lost, or free_irq waits for ever.
TEST_F(RegisterTest, ThreadStoppedJustAfterItLookedStillEnds)
{
	line(5, handle_level_irq);
	// Has to come before the request, since it applies to the next thread created.
	host_kthread_stop_next_after_look();
	ASSERT_EQ(request_threaded_irq(5, nullptr, handled, 0, "dev", &dev_a), 0);
	task_struct *t = irq_to_desc(5)->action->thread;
	ASSERT_NE(t, nullptr);
	// The request wakes the thread, which looks as it starts its first round.
	EXPECT_TRUE(host_kthread_ends_after_stop(t)) << "the thread slept through its stop";
	free_irq(5, &dev_a);
	EXPECT_EQ(host_kthreads_live(), 0);
}

// Sharing needs the flag on both sides, and even two sharers are refused when their triggers
// differ. A refusal must leave the first action alone on the line, which the next pointer shows.
TEST_F(RegisterTest, SecondRequestMustMatchSharingAndTrigger)
{
	struct {
		const char *why;
		unsigned long first, second;
		int expected;
	} cases[] = {
		{"neither shared", 0, 0, -EBUSY},
		{"first not shared", 0, IRQF_SHARED, -EBUSY},
		{"second not shared", IRQF_SHARED, 0, -EBUSY},
		{"other trigger", IRQF_SHARED | IRQF_TRIGGER_HIGH, IRQF_SHARED | IRQF_TRIGGER_LOW, -EBUSY},
		{"both shared", IRQF_SHARED, IRQF_SHARED, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		// Gives each row fresh descriptors, so that a trigger set by one row cannot influence the
		// next.
		SetUp();
		line(5, handle_level_irq);
		ASSERT_EQ(request_irq(5, handled, c.first, "a", &dev_a), 0);
		EXPECT_EQ(request_irq(5, handled, c.second, "b", &dev_b), c.expected);
		irqaction *first = irq_to_desc(5)->action;
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first->dev_id, &dev_a);
		EXPECT_EQ(first->next != nullptr, c.expected == 0);
		// In the refused rows dev_b has no action, and this call finds nothing to remove.
		free_irq(5, &dev_b);
		free_irq(5, &dev_a);
	}
}

TEST_F(RegisterTest, FirstHandlerStartsTheLineAndLastOneShutsItDown)
{
	struct irq_desc *desc = line(5, handle_level_irq);
	ASSERT_EQ(request_irq(5, handled, IRQF_SHARED, "a", &dev_a), 0);
	ASSERT_EQ(request_irq(5, handled, IRQF_SHARED, "b", &dev_b), 0);
	// The record is not cleared in this test, so the last check sees the whole life of the line:
	// one startup and one shutdown for two handlers.
	EXPECT_THAT(chip_calls(), ElementsAre("startup:5")) << "only the first handler starts the line";
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(desc->status & IRQ_DISABLED);
	EXPECT_EQ(desc->action->irq, 5);

	// Removes the head of the list while another action follows it, so the line must stay enabled.
	free_irq(5, &dev_a);
	ASSERT_NE(desc->action, nullptr);
	EXPECT_EQ(desc->action->dev_id, &dev_b) << "free_irq removes the action of that dev_id";
	EXPECT_FALSE(desc->status & IRQ_DISABLED);
	free_irq(5, &dev_b);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_TRUE(desc->status & IRQ_DISABLED);
	EXPECT_THAT(chip_calls(), ElementsAre("startup:5", "shutdown:5"));
}

TEST_F(RegisterTest, FreeingAnAlreadyFreeLineWarns)
{
	line(5, handle_level_irq);
	// Warnings are compared with a count taken just before, since SetUp does not reset that
	// counter.
	int before = host_warnings();
	free_irq(5, &dev_a);
	EXPECT_EQ(host_warnings(), before + 1);
	EXPECT_THAT(host_log(), HasSubstr("Trying to free already-free IRQ 5"));
}

// With IRQ_NOAUTOEN the handler is installed but the line is not started: the chip is not called
// and the depth stays at 1. A single enable_irq brings it to 0 and opens the line.
TEST_F(RegisterTest, NoAutoEnableLineStaysDisabled)
{
	struct irq_desc *desc = line(5, handle_level_irq);
	desc->status |= IRQ_NOAUTOEN;
	ASSERT_EQ(request_irq(5, handled, 0, "a", &dev_a), 0);
	EXPECT_TRUE(desc->status & IRQ_DISABLED);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(chip_calls().empty());
	enable_irq(5);
	EXPECT_FALSE(desc->status & IRQ_DISABLED);
	free_irq(5, &dev_a);
}

TEST_F(RegisterTest, RequestedTriggerIsProgrammedOnTheFirstHandler)
{
	struct irq_desc *desc = line(5, handle_level_irq);
	ASSERT_EQ(request_irq(5, handled, IRQF_TRIGGER_LOW, "a", &dev_a), 0);
	// A level trigger sets IRQ_LEVEL next to the type bits, so both are checked together.
	EXPECT_EQ(desc->status & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), (unsigned)(IRQ_TYPE_LEVEL_LOW | IRQ_LEVEL));
	free_irq(5, &dev_a);

	// The chip's refusal comes back as the result of the request, and the action is not left on
	// the line. SetUp resets this answer, so it does not reach the next test.
	fake_chip::set_type_result = -EIO;
	EXPECT_EQ(request_irq(5, handled, IRQF_TRIGGER_RISING, "a", &dev_a), -EIO);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_THAT(host_log(), HasSubstr("setting trigger mode 1 for irq 5 failed"));
}

// IRQ_TYPE_NONE succeeds without asking the chip. When the chip does refuse a type, the status
// keeps its old sense bits, so it goes on describing what the hardware was last told. An irq
// beyond the table gives -ENODEV.
TEST_F(RegisterTest, SetIrqTypeZeroChangesNothingAndAFailureLeavesTheStatus)
{
	struct irq_desc *desc = line(5, handle_level_irq);
	unsigned int before = desc->status;
	EXPECT_EQ(set_irq_type(5, IRQ_TYPE_NONE), 0);
	EXPECT_TRUE(chip_calls().empty());
	fake_chip::set_type_result = -EINVAL;
	EXPECT_EQ(set_irq_type(5, IRQ_TYPE_EDGE_RISING), -EINVAL);
	EXPECT_EQ(desc->status, before);
	EXPECT_EQ(set_irq_type(NR_IRQS, IRQ_TYPE_EDGE_RISING), -ENODEV);
}

// The depth goes 0, 1, 2, 1, 0, and the chip is called only when it leaves 0 and when it returns
// there. The two extra enables each warn and leave it at 0; being unsigned, it would wrap to a
// huge value if it were decremented.
TEST_F(RegisterTest, DisableNestsAndUnbalancedEnableOnlyWarns)
{
	struct irq_desc *desc = line(5, handle_level_irq);
	ASSERT_EQ(request_irq(5, handled, 0, "a", &dev_a), 0);
	chip_calls().clear();
	disable_irq(5);
	disable_irq(5);
	enable_irq(5);
	EXPECT_TRUE(desc->status & IRQ_DISABLED) << "two disables need two enables";
	enable_irq(5);
	EXPECT_FALSE(desc->status & IRQ_DISABLED);
	EXPECT_THAT(chip_calls(), ElementsAre("disable:5", "enable:5"));

	int before = host_warnings();
	enable_irq(5);
	enable_irq(5);
	EXPECT_EQ(host_warnings(), before + 2);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_THAT(host_log(), HasSubstr("Unbalanced enable for IRQ 5"));
	free_irq(5, &dev_a);
}

TEST_F(RegisterTest, EnableReplaysAnEdgeThatArrivedWhileDisabled)
{
	int retriggers = 0;
	// The chip takes a plain function pointer, so the lambda cannot capture. It reaches the local
	// counter through this static pointer, which is set anew on each run.
	static int *counter;
	counter = &retriggers;
	chip.retrigger = [](unsigned int) { (*counter)++; return 1; };
	struct irq_desc *desc = line(5, handle_edge_irq);
	ASSERT_EQ(request_irq(5, handled, 0, "a", &dev_a), 0);
	disable_irq_nosync(5);
	// The line is disabled, so this edge runs no handler and is only marked pending.
	desc->handle_irq(5, desc);
	enable_irq(5);
	EXPECT_EQ(retriggers, 1);
	// IRQ_REPLAY has taken the place of IRQ_PENDING, so the edge is recorded as resent and no
	// longer waits.
	EXPECT_EQ(desc->status & (IRQ_PENDING | IRQ_REPLAY), (unsigned)IRQ_REPLAY);
	free_irq(5, &dev_a);
}

TEST_F(RegisterTest, WakeArmingNeedsTheChipAndBalances)
{
	struct irq_desc *desc = line(5, handle_level_irq);
	// The chip built by make() has no set_wake. The failed arming must take its count back, or a
	// later disarm would find a depth that no chip call stands behind.
	EXPECT_EQ(set_irq_wake(5, 1), -ENXIO);
	EXPECT_EQ(desc->wake_depth, 0u);
	EXPECT_FALSE(desc->status & IRQ_WAKEUP);

	// Takes effect although the line is already set up, because the descriptor points to this chip
	// instead of holding a copy.
	chip.set_wake = fake_chip::set_wake;
	// The wake depth goes 1, 2, 1, 0, and the chip hears only of the first arming and the last
	// disarming. One more disarm still returns 0 but warns.
	EXPECT_EQ(set_irq_wake(5, 1), 0);
	EXPECT_EQ(set_irq_wake(5, 1), 0);
	EXPECT_EQ(set_irq_wake(5, 0), 0);
	EXPECT_TRUE(desc->status & IRQ_WAKEUP);
	EXPECT_EQ(set_irq_wake(5, 0), 0);
	EXPECT_FALSE(desc->status & IRQ_WAKEUP);
	EXPECT_THAT(chip_calls(), ElementsAre("wake_on:5", "wake_off:5"));
	int before = host_warnings();
	EXPECT_EQ(set_irq_wake(5, 0), 0);
	EXPECT_EQ(host_warnings(), before + 1);
}

// A null chip is replaced by no_irq_chip, so a descriptor's chip pointer is not left null.
// Installing a real flow handler then logs a message and swaps in dummy_irq_chip.
TEST_F(RegisterTest, RealFlowHandlerOnALineWithoutChipGetsTheDummyChip)
{
	set_irq_chip(11, nullptr);
	EXPECT_EQ(irq_to_desc(11)->chip, &no_irq_chip);
	set_irq_handler(11, handle_simple_irq);
	EXPECT_EQ(irq_to_desc(11)->chip, &dummy_irq_chip);
	EXPECT_THAT(host_log(), HasSubstr("Trying to install interrupt handler for IRQ11"));
}

TEST_F(RegisterTest, DynamicCleanupRefusesALineWithAHandler)
{
	line(5, handle_level_irq);
	ASSERT_EQ(request_irq(5, handled, 0, "a", &dev_a), 0);
	dynamic_irq_cleanup(5);
	// The refused cleanup left the chip in place, so the free_irq below can still shut the line
	// down through it. Only after that does the cleanup put no_irq_chip back.
	EXPECT_EQ(irq_to_desc(5)->chip, &chip);
	EXPECT_THAT(host_log(), HasSubstr("Destroying IRQ5 without calling free_irq"));
	free_irq(5, &dev_a);
	dynamic_irq_cleanup(5);
	EXPECT_EQ(irq_to_desc(5)->chip, &no_irq_chip);
}

// A chip that names only mask and unmask: starting the line unmasks it, shutting it down
// masks it again, and both keep the masked bit true. A chip with its own disable shuts
// down through that.
TEST_F(RegisterTest, ChipDefaultsDriveTheLineThroughWhatTheChipHas)
{
	irq_chip bare{};
	// With no name given, typename_ is used for it. The defaults are written into the caller's own
	// structure, so a chip passed here has to be writable.
	bare.typename_ = "bare";
	bare.mask = fake_chip::mask;
	bare.unmask = fake_chip::unmask;
	set_irq_chip_and_handler(5, &bare, handle_level_irq);
	EXPECT_STREQ(bare.name, "bare");
	struct irq_desc *desc = irq_to_desc(5);
	// SetUp leaves this bit clear, so it is set by hand to give the start of the line something to
	// clear.
	desc->status |= IRQ_MASKED;
	chip_calls().clear();
	ASSERT_EQ(request_irq(5, handled, 0, "a", &dev_a), 0);
	EXPECT_THAT(chip_calls(), ElementsAre("unmask:5"));
	EXPECT_FALSE(desc->status & IRQ_MASKED);
	free_irq(5, &dev_a);
	EXPECT_THAT(chip_calls(), ElementsAre("unmask:5", "mask:5"));
	EXPECT_TRUE(desc->status & IRQ_MASKED);

	irq_chip own = fake_chip::make();
	// The default shutdown now has both disable and mask to choose from, and must take the chip's
	// disable.
	own.shutdown = nullptr;
	set_irq_chip_and_handler(6, &own, handle_level_irq);
	ASSERT_EQ(request_irq(6, handled, 0, "b", &dev_b), 0);
	chip_calls().clear();
	free_irq(6, &dev_b);
	EXPECT_THAT(chip_calls(), ElementsAre("disable:6"));
}

// Kept at file scope because the chip's callback is a plain function and cannot see the test's
// locals. Each row sets it before asking for the move.
int set_affinity_answer;
int recording_set_affinity(unsigned int irq, const cpumask *)
{
	fake_chip::record("set_affinity", irq);
	return set_affinity_answer;
}

// An affinity the chip cannot take from process context waits for the line's next
// interrupt, where the controller's acknowledge applies it around a masked line.
TEST_F(RegisterTest, AffinityWaitingForTheNextInterruptMovesOnlyToAnOnlineCpuTheChipTakes)
{
	// The rows rely on CPU 0 being online and CPU 5 being offline; with other CPUs up, the offline
	// row would test something else.
	ASSERT_TRUE(cpu_online(0));
	ASSERT_FALSE(cpu_online(5));
	chip.set_affinity = recording_set_affinity;
	line(5, handle_edge_irq);
	// A threaded handler is needed, because a completed move also sets IRQTF_AFFINITY on the
	// action's thread flags.
	ASSERT_EQ(request_threaded_irq(5, nullptr, handled, 0, "dev", &dev_a), 0);
	struct irq_desc *desc = irq_to_desc(5);
	irqaction *a = desc->action;
	struct {
		const char *why;
		unsigned int target;
		int answer;
		std::vector<std::string> calls;
		bool moved;
	} cases[] = {
		{"online CPU the chip takes", 0, 0, {"mask:5", "set_affinity:5", "unmask:5"}, true},
		{"offline CPU only", 5, 0, {"mask:5", "unmask:5"}, false},
		{"chip refuses", 0, -EINVAL, {"mask:5", "set_affinity:5", "unmask:5"}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		// Undoes the row before. Without it the refused row, which also aims at CPU 0, would find
		// the affinity and the thread flag left by the first and look as if it had moved.
		desc->affinity = CPU_MASK_ALL;
		clear_bit(IRQTF_AFFINITY, &a->thread_flags);
		set_affinity_answer = c.answer;
		// Success here means only that the move was noted: the chip's answer comes later, in
		// move_native_irq, so even the row where the chip refuses gets 0.
		ASSERT_EQ(irq_set_affinity(5, cpumask_of(c.target)), 0);
		EXPECT_TRUE(desc->status & IRQ_MOVE_PENDING);
		chip_calls().clear();
		move_native_irq(5);
		EXPECT_EQ(chip_calls(), c.calls);
		// The request is used up whatever the outcome. An offline target or a refusal drops it,
		// and the next interrupt does not try again.
		EXPECT_FALSE(desc->status & IRQ_MOVE_PENDING);
		EXPECT_TRUE(cpumask_empty(&desc->pending_mask));
		EXPECT_EQ(cpumask_equal(&desc->affinity, cpumask_of(c.target)), c.moved);
		EXPECT_EQ(test_bit(IRQTF_AFFINITY, &a->thread_flags), c.moved) << "the thread re-reads it";
	}

	// A disabled line keeps the move for later and is not touched.
	disable_irq(5);
	ASSERT_EQ(irq_set_affinity(5, cpumask_of(0)), 0);
	chip_calls().clear();
	// With the line disabled even the mask and unmask are left out, and the pending bit survives,
	// unlike in the rows above.
	move_native_irq(5);
	EXPECT_TRUE(chip_calls().empty());
	EXPECT_TRUE(desc->status & IRQ_MOVE_PENDING);
	enable_irq(5);
	free_irq(5, &dev_a);
}

TEST_F(RegisterTest, DescriptorTableBounds)
{
	// Checks both sides of the edge: the last entry is found, one past it gives a null descriptor,
	// and the statistics for that number read as 0 instead of reaching beyond the table.
	EXPECT_EQ(irq_to_desc(NR_IRQS - 1), &irq_desc_table[NR_IRQS - 1]);
	EXPECT_EQ(irq_to_desc(NR_IRQS), nullptr);
	EXPECT_EQ(kstat_irqs_cpu(NR_IRQS, 0), 0u);
	// SetUp zeroes the whole descriptor, so this number comes from early_irq_init, which must run
	// after the wipe.
	EXPECT_EQ(irq_desc_table[NR_IRQS - 1].irq, (unsigned)NR_IRQS - 1);
	// Run again because SetUp clears the log after its own call, and the message would be gone.
	early_irq_init();
	EXPECT_THAT(host_log(), HasSubstr("NR_IRQS:1280\n"));
}
}  // namespace
