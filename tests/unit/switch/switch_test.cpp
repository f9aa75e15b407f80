// The processor-state half of a task switch: what the next task finds loaded.
#include <gtest/gtest.h>

#include "paravirt_host.h"

#include <asm/desc.h>
#include <asm/i387.h>
#include <asm/mmu_context.h>
#include <asm/tlbflush.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>

namespace {
// Two tasks with stacks of their own; prev is the one switched away from.
class Switch : public ::testing::Test {
protected:
	// The alignment to THREAD_SIZE matches a real kernel stack, whose thread_info sits at the low
	// end.
	struct task {
		alignas(THREAD_SIZE) unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
		task_struct ts;
	};

	void SetUp() override
	{
		for (task *t : {&a, &b}) {
			// Clears the stack along with the task, so thread_info starts with no flags set. It
			// has to come before the pointers below are filled in.
			memset(t, 0, sizeof(*t));
			t->ts.stack = t->stack;
			task_thread_info(&t->ts)->task = &t->ts;
			// One past the highest word, since the stack grows down. Each task gets a different
			// value, so a test can tell whose stack top was loaded.
			t->ts.thread.sp0 = (unsigned long)t->stack + THREAD_SIZE;
		}
		tss = &per_cpu(init_tss, smp_processor_id());
		// A set bit denies its port, so any port found open later was opened by the switch under
		// test.
		memset(tss->io_bitmap, 0xff, sizeof(tss->io_bitmap));
		// __switch_to overwrites the per-CPU current task. Without the restore in TearDown,
		// current would go on pointing into a fixture that is gone.
		saved_current = per_cpu(current_task, smp_processor_id());
	}
	void TearDown() override { per_cpu(current_task, smp_processor_id()) = saved_current; }

	unsigned long &flags(task &t) { return task_thread_info(&t.ts)->flags; }

	task a, b;
	tss_struct *tss;
	task_struct *saved_current;
};

TEST_F(Switch, NextBecomesCurrentWithItsStackTopAndTls)
{
	// Slot 1 of the task's array must land at GDT_ENTRY_TLS_MIN + 1. Two different words show that
	// both halves of the descriptor arrive.
	b.ts.thread.tls_array[1] = desc_struct{0x1234, 0x5678};
	EXPECT_EQ(__switch_to(&a.ts, &b.ts), &a.ts);
	EXPECT_EQ(per_cpu(current_task, smp_processor_id()), &b.ts);
	EXPECT_EQ(tss->x86_tss.sp0, b.ts.thread.sp0);
	desc_struct loaded = get_cpu_gdt_table(smp_processor_id())[GDT_ENTRY_TLS_MIN + 1];
	EXPECT_EQ(loaded.a, 0x1234u);
	EXPECT_EQ(loaded.b, 0x5678u);
}

TEST_F(Switch, PrevThatDidNotUseTheFpuLosesItsStreak)
{
	// The cleared thread_info says that a has not used the FPU in this time slice, so its count of
	// 9 must fall to 0.
	a.ts.fpu_counter = 9;
	__switch_to(&a.ts, &b.ts);
	EXPECT_EQ(a.ts.fpu_counter, 0);
}

TEST_F(Switch, IoBitmapFollowsTheTask)
{
	static unsigned long bitmap[IO_BITMAP_LONGS];
	memset(bitmap, 0, sizeof(bitmap));  // every port open
	b.ts.thread.io_bitmap_ptr = bitmap;
	// The limit is in bytes: 8 bytes cover ports 0 to 63. The source is zero beyond them too, so
	// byte 8 still being 0xff shows that the copy stops at the limit.
	b.ts.thread.io_bitmap_max = 8;
	set_bit(THR_IO_BITMAP, &flags(b));

	__switch_to(&a.ts, &b.ts);
	auto *bytes = (unsigned char *)tss->io_bitmap;
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(bytes[i], 0) << i;
	EXPECT_EQ(bytes[8], 0xff);

	// Back to a task without one: no port stays open.
	__switch_to(&b.ts, &a.ts);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(bytes[i], 0xff) << i;
}

TEST_F(Switch, TimeStampAccessAndDebugRegistersFollowTheTask)
{
	set_bit(THR_NOTSC, &flags(b));
	set_bit(THR_DEBUG, &flags(b));
	b.ts.thread.debugreg0 = 0xc0de;
	b.ts.thread.debugreg7 = 0x1;
	__switch_to(&a.ts, &b.ts);
	// With this bit set in CR4, reading the time stamp counter from user mode faults.
	EXPECT_TRUE(host_cpu().cr4 & X86_CR4_TSD);
	EXPECT_EQ(host_cpu().debugreg[0], 0xc0deul);
	EXPECT_EQ(host_cpu().debugreg[7], 0x1ul);

	// Task a carries neither flag; the way back checks the time stamp bit alone.
	__switch_to(&b.ts, &a.ts);
	EXPECT_FALSE(host_cpu().cr4 & X86_CR4_TSD);
}
}  // namespace

namespace {
TEST(SwitchMm, OnlyAnotherSpaceReloadsThePageDirectory)
{
	mm_struct one = {}, two = {};
	// CR3 takes a physical address, so PAGE_OFFSET + 0x2000 is expected there as 0x2000.
	one.pgd = (pgd_t *)(PAGE_OFFSET + 0x1000);
	two.pgd = (pgd_t *)(PAGE_OFFSET + 0x2000);
	int cpu = smp_processor_id();
	// Without this bit even a switch from one to one would reload, as the next test shows.
	cpumask_set_cpu(cpu, &one.cpu_vm_mask);
	size_t writes = host_cpu().cr3_writes.size();
	switch_mm(&one, &one, nullptr);
	EXPECT_EQ(host_cpu().cr3_writes.size(), writes);
	switch_mm(&one, &two, nullptr);
	ASSERT_EQ(host_cpu().cr3_writes.size(), writes + 1);
	EXPECT_EQ(host_cpu().cr3_writes.back(), 0x2000ul);
	// This CPU left the old space's mask and joined the new one's.
	EXPECT_FALSE(cpumask_test_cpu(cpu, &one.cpu_vm_mask));
	EXPECT_TRUE(cpumask_test_cpu(cpu, &two.cpu_vm_mask));
	EXPECT_EQ(per_cpu(cpu_tlbstate, cpu).active_mm, &two);
	EXPECT_EQ(per_cpu(cpu_tlbstate, cpu).state, TLBSTATE_OK);
	// Both spaces are locals, so the per-CPU state must not keep pointing at them after the test.
	per_cpu(cpu_tlbstate, cpu) = tlb_state{&init_mm, 0};
}

// A lazy CPU that left the space on a flush reloads it when a task of that space returns.
TEST(SwitchMm, SameSpaceAfterLeaveMmReloads)
{
	mm_struct one = {};
	one.pgd = (pgd_t *)(PAGE_OFFSET + 0x3000);
	int cpu = smp_processor_id();
	switch_mm(nullptr, &one, nullptr);
	enter_lazy_tlb(&one, nullptr);
	EXPECT_EQ(per_cpu(cpu_tlbstate, cpu).state, TLBSTATE_LAZY);
	leave_mm(cpu);
	EXPECT_FALSE(cpumask_test_cpu(cpu, &one.cpu_vm_mask));
	// Counted after leave_mm, so that a page directory load made while leaving is not taken for
	// the one expected from switch_mm.
	size_t writes = host_cpu().cr3_writes.size();
	switch_mm(&one, &one, nullptr);
	ASSERT_EQ(host_cpu().cr3_writes.size(), writes + 1);
	EXPECT_EQ(host_cpu().cr3_writes.back(), 0x3000ul);
	EXPECT_TRUE(cpumask_test_cpu(cpu, &one.cpu_vm_mask));
	per_cpu(cpu_tlbstate, cpu) = tlb_state{&init_mm, 0};
}
}  // namespace
