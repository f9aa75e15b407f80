// Interrupt lines claimed through vm86: who may claim which line, and how a firing line is
// parked (disabled, its bit set) until its owner collects it.
#include "../irq/irq_fixture.h"
#include "capable_host.h"

#include <asm/vm86.h>
#include <quorv/errno.h>

using ::testing::Contains;
using ::testing::Not;

// The owner's notification, recorded instead of delivered: the signal code is not under test.
namespace {
int sent_sig;
task_struct *sent_to;
}  // namespace
extern "C" int send_sig(int sig, task_struct *p, int)
{
	sent_sig = sig;
	sent_to = p;
	return 0;
}
// Only a broken save of the 16-bit state ends the task, which these tests never reach.
extern "C" void do_exit(long) { abort(); }

namespace {

class Vm86IrqTest : public IrqTest {
protected:
	void SetUp() override
	{
		IrqTest::SetUp();
		for (unsigned int irq = 3; irq < 16; irq++)
			line(irq, handle_level_irq);
		local_irq_enable();
		sent_sig = 0;
		sent_to = nullptr;
	}
	void TearDown() override
	{
		release_vm86_irqs(current);
		IrqTest::TearDown();
	}
	long call(int fn, long arg)
	{
		pt_regs regs{};
		regs.bx = fn;
		regs.cx = arg;
		return sys_vm86(&regs);
	}
};

TEST_F(Vm86IrqTest, ClaimsAreCheckedForPrivilegeLineAndSignal)
{
	struct Case {
		const char *what;
		bool privileged;
		long arg;
		long ret;
	} cases[] = {
		{"line 2", true, 2, -EPERM},
		{"line 16", true, 16, -EPERM},
		{"SIGKILL", true, 5 | (9 << 8), -EPERM},
		{"signal 32", true, 5 | (32 << 8), -EPERM},
		{"unprivileged", false, 5, -EPERM},
		{"line 5 with SIGUSR1", true, 5 | (10 << 8), 5},
		{"line 5 again", true, 5, -EPERM},
		{"line 15 without a signal", true, 15, 15},
	};
	for (const Case &c : cases) {
		host_set_capable(c.privileged);
		EXPECT_EQ(call(V86_FN_REQUEST_IRQ, c.arg), c.ret) << c.what;
	}
}

TEST_F(Vm86IrqTest, FiringLineIsParkedUntilItsOwnerCollectsIt)
{
	ASSERT_EQ(call(V86_FN_REQUEST_IRQ, 7 | (10 << 8)), 7);
	EXPECT_EQ(call(V86_FN_GET_AND_RESET_IRQ, 7), 0);
	chip_calls().clear();

	local_irq_disable();
	EXPECT_EQ(irq_handler(7, nullptr), IRQ_HANDLED);
	EXPECT_EQ(irq_handler(7, nullptr), IRQ_NONE) << "a parked line is not reported twice";
	local_irq_enable();
	EXPECT_EQ(sent_sig, 10);
	EXPECT_EQ(sent_to, current);
	EXPECT_EQ(call(V86_FN_GET_IRQ_BITS, 0), 1 << 7);
	EXPECT_TRUE(irq_to_desc(7)->status & IRQ_DISABLED);

	EXPECT_EQ(call(V86_FN_GET_AND_RESET_IRQ, 7), 1);
	EXPECT_EQ(call(V86_FN_GET_IRQ_BITS, 0), 0);
	EXPECT_FALSE(irq_to_desc(7)->status & IRQ_DISABLED);
	EXPECT_EQ(call(V86_FN_GET_AND_RESET_IRQ, 7), 0);
}

// Release at reaping is the fork and reaping tests' (tests/unit/release).
TEST_F(Vm86IrqTest, FreeingGivesTheLineBack)
{
	EXPECT_EQ(call(V86_FN_FREE_IRQ, 2), -EPERM);
	EXPECT_EQ(call(V86_FN_FREE_IRQ, 9), 0) << "nobody owns it";
	ASSERT_EQ(call(V86_FN_REQUEST_IRQ, 9), 9);
	irq_handler(9, nullptr);
	EXPECT_EQ(call(V86_FN_FREE_IRQ, 9), 0);
	EXPECT_EQ(call(V86_FN_GET_IRQ_BITS, 0), 0);
	EXPECT_EQ(irq_to_desc(9)->action, nullptr);
	EXPECT_EQ(call(V86_FN_GET_AND_RESET_IRQ, 9), -EPERM);
	EXPECT_EQ(irq_handler(9, nullptr), IRQ_NONE) << "an unowned line is not ours";
}

}  // namespace
