// Lazy MMU and CPU modes across a context switch, with guest-style lazy-mode operations that
// record their calls and keep the per-CPU mode as a batching guest does.
#include <string>

#include <gtest/gtest.h>

#include <asm/paravirt.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/hardirq.h>

namespace {

std::string calls;

void __regparm3 guest_enter(void)
{
	calls += "enter ";
	paravirt_enter_lazy_mmu();
}

void __regparm3 guest_leave(void)
{
	calls += "leave ";
	paravirt_leave_lazy_mmu();
}

// A task with its own kernel-stack area, so its thread flags are its own.
struct stack_task {
	alignas(16) unsigned long stack[THREAD_SIZE / sizeof(unsigned long)] = {};
	task_struct task = {};
	stack_task() { task.stack = stack; }
	unsigned long flags() { return task_thread_info(&task)->flags; }
};

class lazy_mode : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved = pv_mmu_ops.lazy_mode;
		pv_mmu_ops.lazy_mode = {.enter = guest_enter, .leave = guest_leave};
		calls.clear();
	}
	void TearDown() override
	{
		current_thread_info()->preempt_count = 0;
		if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU)
			paravirt_leave_lazy_mmu();
		pv_mmu_ops.lazy_mode = saved;
	}
	pv_lazy_ops saved;
};

TEST_F(lazy_mode, SwitchInLazyMmuFlushesTheBatchAndResumesItWithTheTask)
{
	stack_task a, b;
	set_bit(3, &task_thread_info(&a.task)->flags);  // other flags survive

	arch_enter_lazy_mmu_mode();
	calls.clear();
	paravirt_start_context_switch(&a.task);
	EXPECT_EQ(calls, "leave ");
	EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_CPU);
	EXPECT_EQ(a.flags(), (1UL << THR_LAZY_MMU_UPDATES) | (1UL << 3));
	paravirt_end_context_switch(&b.task);
	EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_NONE);
	EXPECT_EQ(b.flags(), 0u);

	// b runs outside a lazy section; switching back to a resumes a's batch.
	calls.clear();
	paravirt_start_context_switch(&b.task);
	EXPECT_EQ(b.flags(), 0u);
	paravirt_end_context_switch(&a.task);
	EXPECT_EQ(calls, "enter ");
	EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_MMU);
	EXPECT_EQ(a.flags(), 1UL << 3);
}

TEST_F(lazy_mode, InterruptContextSeesNoLazyModeAndDoesNotFlush)
{
	arch_enter_lazy_mmu_mode();
	const struct {
		int count;
		paravirt_lazy_mode mode;
	} cases[] = {
		{0, PARAVIRT_LAZY_MMU},
		{0xff, PARAVIRT_LAZY_MMU},          // preemption disabled only
		{0x100, PARAVIRT_LAZY_NONE},        // softirq
		{0x10000, PARAVIRT_LAZY_NONE},      // hard interrupt
		{0x4000000, PARAVIRT_LAZY_NONE},    // NMI
		{0x10000000, PARAVIRT_LAZY_MMU},    // preempt-active bit only
	};
	for (auto c : cases) {
		current_thread_info()->preempt_count = c.count;
		calls.clear();
		EXPECT_EQ(paravirt_get_lazy_mode(), c.mode) << std::hex << c.count;
		arch_flush_lazy_mmu_mode();
		EXPECT_EQ(calls, c.mode == PARAVIRT_LAZY_MMU ? "leave enter " : "") << std::hex << c.count;
	}
}

TEST_F(lazy_mode, FlushOutsideLazyMmuDoesNothing)
{
	arch_flush_lazy_mmu_mode();
	EXPECT_EQ(calls, "");
	EXPECT_EQ(paravirt_get_lazy_mode(), PARAVIRT_LAZY_NONE);
}

using lazy_modeDeathTest = lazy_mode;

TEST_F(lazy_modeDeathTest, WrongContextSwitchTransitionsAreBugs)
{
	stack_task a;
	EXPECT_DEATH(paravirt_end_context_switch(&a.task), "BUG");
	paravirt_start_context_switch(&a.task);
	EXPECT_DEATH(paravirt_start_context_switch(&a.task), "BUG");
	EXPECT_DEATH(paravirt_enter_lazy_mmu(), "BUG");
	paravirt_end_context_switch(&a.task);
}

} // namespace
