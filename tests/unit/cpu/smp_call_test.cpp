// Cross-CPU calls: the calling CPU runs its own share here with interrupts off; other online
// CPUs get a queued request and an IPI, and run it from the IPI handler.
#include <gtest/gtest.h>
#include <vector>

#include "host_kernel.h"
#include "smp_arch_host.h"

#include <asm/irqflags.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/smp.h>

namespace {

struct run {
	int cpu;
	bool irqs_off;
};
std::vector<run> runs;

void note(void *info)
{
	runs.push_back({smp_processor_id(), irqs_disabled()});
	if (info)
		++*(int *)info;
}

class smp_call : public testing::Test {
protected:
	void SetUp() override
	{
		runs.clear();
		cpu_chain.head = nullptr;
		nr_cpu_ids = NR_CPUS;
		cpumask four = {{0xf}};
		init_cpu_possible(&four);
		init_cpu_present(&four);
		init_cpu_online(cpumask_of(0));
		init_call_single_data();
		host_set_cpu(0);
	}
	void TearDown() override
	{
		cpu_chain.head = nullptr;
		host_set_cpu(0);
	}

	// The IPI arrives on cpu.
	static void on_cpu(int cpu, void (*handler)(void))
	{
		host_set_cpu(cpu);
		unsigned long flags = arch_local_irq_save();
		handler();
		arch_local_irq_restore(flags);
		host_set_cpu(0);
	}
};

TEST_F(smp_call, OwnCpuRunsHereWithInterruptsOffAndNoIpi)
{
	int count = 0;
	ASSERT_FALSE(irqs_disabled());
	EXPECT_EQ(smp_call_function_single(0, note, &count, 1), 0);
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_TRUE(runs[0].irqs_off);
	EXPECT_FALSE(irqs_disabled()) << "interrupts restored";
	EXPECT_TRUE(host_smp_arch().single_ipis.empty());

	EXPECT_EQ(on_each_cpu(note, &count, 1), 0);
	EXPECT_EQ(count, 2) << "one CPU online: on_each_cpu runs once, here";
	EXPECT_TRUE(runs[1].irqs_off);
	EXPECT_EQ(smp_call_function(note, &count, 1), 0);
	EXPECT_EQ(count, 2) << "no other CPU to run it";
}

TEST_F(smp_call, OfflineOrUnknownCpusAreRefused)
{
	for (int cpu : {1, 3, 31, 32, 1000, -1}) {
		EXPECT_EQ(smp_call_function_single(cpu, note, nullptr, 0), -ENXIO) << cpu;
	}
	set_cpu_online(5, true);
	nr_cpu_ids = 4;
	EXPECT_EQ(smp_call_function_single(5, note, nullptr, 0), -ENXIO) << "beyond nr_cpu_ids";
	EXPECT_TRUE(runs.empty());
	EXPECT_TRUE(host_smp_arch().single_ipis.empty());
}

TEST_F(smp_call, AnotherOnlineCpuRunsTheRequestFromItsIpi)
{
	set_cpu_online(1, true);
	int count = 0;
	EXPECT_EQ(smp_call_function_single(1, note, &count, 0), 0);
	EXPECT_EQ(count, 0) << "queued, not run here";
	EXPECT_EQ(host_smp_arch().single_ipis, std::vector<int>{1});

	on_cpu(1, generic_smp_call_function_single_interrupt);
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_EQ(runs[0].cpu, 1);

	// The record is free again: the next request queues and interrupts once more.
	EXPECT_EQ(smp_call_function_single(1, note, &count, 0), 0);
	EXPECT_EQ(host_smp_arch().single_ipis.size(), 2u);
	on_cpu(1, generic_smp_call_function_single_interrupt);
	EXPECT_EQ(count, 2);
}

TEST_F(smp_call, CallerOwnedRecordsShareOneIpiPerEmptyQueue)
{
	set_cpu_online(2, true);
	int count = 0;
	call_single_data first = {}, second = {};
	first.func = second.func = note;
	first.info = second.info = &count;
	__smp_call_function_single(2, &first, 0);
	__smp_call_function_single(2, &second, 0);
	EXPECT_EQ(host_smp_arch().single_ipis, std::vector<int>{2}) << "the second joins a non-empty queue";
	on_cpu(2, generic_smp_call_function_single_interrupt);
	EXPECT_EQ(count, 2);
	EXPECT_EQ(first.flags & CSD_FLAG_LOCK, 0);
	EXPECT_EQ(second.flags & CSD_FLAG_LOCK, 0);
}

TEST_F(smp_call, ManyPicksItsPathByTheOnlineCpusOfTheMask)
{
	int count = 0;
	cpumask self_and_offline = {{0x1 | 0x4}};
	smp_call_function_many(&self_and_offline, note, &count, true);
	EXPECT_TRUE(runs.empty());
	EXPECT_TRUE(host_smp_arch().single_ipis.empty());
	EXPECT_TRUE(host_smp_arch().mask_ipis.empty());

	set_cpu_online(1, true);
	cpumask self_and_one = {{0x3}};
	smp_call_function_many(&self_and_one, note, &count, false);
	EXPECT_EQ(host_smp_arch().single_ipis, std::vector<int>{1}) << "one other CPU: the single-call path";
	on_cpu(1, generic_smp_call_function_single_interrupt);
	EXPECT_EQ(count, 1);

	set_cpu_online(2, true);
	cpumask all = {{0xf}};
	smp_call_function_many(&all, note, &count, false);
	ASSERT_EQ(host_smp_arch().mask_ipis.size(), 1u);
	EXPECT_EQ(cpumask_bits(&host_smp_arch().mask_ipis[0])[0], 0x6ul) << "online, without the caller";
	on_cpu(1, generic_smp_call_function_interrupt);
	on_cpu(1, generic_smp_call_function_interrupt);
	EXPECT_EQ(count, 2) << "each CPU runs a request once";
	on_cpu(2, generic_smp_call_function_interrupt);
	EXPECT_EQ(count, 3);
	EXPECT_TRUE(runs.back().irqs_off);

	// The last CPU released the record: a new request does not wait.
	smp_call_function_many(&all, note, &count, false);
	on_cpu(2, generic_smp_call_function_interrupt);
	on_cpu(1, generic_smp_call_function_interrupt);
	EXPECT_EQ(count, 5);
}

TEST_F(smp_call, AloneWithInterruptsOffIsNoDeadlockRisk)
{
	// Early boot: one CPU online, interrupts off.
	unsigned long flags = arch_local_irq_save();
	int count = 0;
	EXPECT_EQ(on_each_cpu(note, &count, 1), 0);
	EXPECT_EQ(smp_call_function_single(0, note, &count, 1), 0);
	arch_local_irq_restore(flags);
	EXPECT_EQ(count, 2);
	EXPECT_EQ(host_warnings(), 0);
}

}  // namespace

namespace {

// The call that CPU 1 runs first: meanwhile CPUs 4 and 2 run theirs, and CPU 2, the last
// target of the record behind this one, releases it while CPU 1 is about to step onto it.
void release_next_meanwhile(void *info)
{
	++*(int *)info;
	if (smp_processor_id() != 1)
		return;
	host_set_cpu(4);
	generic_smp_call_function_interrupt();
	host_set_cpu(2);
	generic_smp_call_function_interrupt();
	host_set_cpu(1);
}

TEST_F(smp_call, WalkerGoesOnPastARecordReleasedUnderIt)
{
	cpumask five = {{0x1f}};
	init_cpu_possible(&five);
	init_cpu_present(&five);
	init_cpu_online(&five);
	int first = 0, second = 0;
	host_set_cpu(3);
	cpumask two_and_four = {{0x14}};
	smp_call_function_many(&two_and_four, note, &second, false);
	host_set_cpu(0);
	cpumask one_and_two = {{0x6}};
	// At the head of the list, before the record of CPU 3.
	smp_call_function_many(&one_and_two, release_next_meanwhile, &first, false);

	unsigned long flags = arch_local_irq_save();
	host_set_cpu(1);
	generic_smp_call_function_interrupt();
	host_set_cpu(0);
	arch_local_irq_restore(flags);
	EXPECT_EQ(first, 2);
	EXPECT_EQ(second, 2);

	// Both records were released: they take new calls at once.
	host_set_cpu(3);
	smp_call_function_many(&two_and_four, note, &second, false);
	host_set_cpu(0);
	on_cpu(2, generic_smp_call_function_interrupt);
	on_cpu(4, generic_smp_call_function_interrupt);
	EXPECT_EQ(second, 4);
}

}  // namespace
