// The multicall batch: what reaches the hypervisor in which multicall, argument space, the
// extension of the last entry, callbacks, failure reports, and batching only in lazy mode.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/paravirt.h>
#include <asm/xen/multicalls.h>

namespace {

class multicall : public ::testing::Test {
protected:
	void TearDown() override
	{
		if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU)
			paravirt_leave_lazy_mmu();
		__get_cpu_var(mc_buffer) = {};
	}
	// Queues one vm_assist enable of the given type (a call the simulator records).
	static multicall_space queue(unsigned long type, size_t args = 0)
	{
		multicall_space s = __xen_mc_entry(args);
		*s.mc = {};
		s.mc->op = __HYPERVISOR_vm_assist;
		s.mc->args[0] = VMASST_CMD_enable;
		s.mc->args[1] = type;
		return s;
	}
};

TEST_F(multicall, BatchSplitsAtThirtyTwoEntriesOrFiveHundredTwelveArgumentBytes)
{
	struct {
		const char *name;
		std::vector<size_t> args;  // argument bytes of each queued entry
		std::vector<long> batches; // entry counts of the multicalls issued
	} cases[] = {
		{"32 entries fit", std::vector<size_t>(32, 0), {32}},
		{"the 33rd starts a new batch", std::vector<size_t>(33, 0), {32, 1}},
		{"512 bytes fit", {256, 256}, {2}},
		{"rounded-up index plus request over 512", {3, 506}, {1, 1}},
		{"exactly 512 after rounding", {4, 504}, {2}},
	};
	for (const auto &c : cases) {
		xensim::reset();
		unsigned long flags;
		local_irq_save(flags);
		for (size_t a : c.args)
			queue(1, a);
		xen_mc_flush();
		local_irq_restore(flags);
		EXPECT_EQ(xensim::sim().multicall_sizes, c.batches) << c.name;
		EXPECT_EQ(xensim::sim().vm_assists.size(), c.args.size()) << c.name;
	}
}

TEST_F(multicall, ArgumentSpaceIsEightByteAligned)
{
	multicall_space a = queue(0, 3);
	multicall_space b = queue(0, 8);
	multicall_space c = queue(0, 1);
	EXPECT_EQ((u8 *)b.args - (u8 *)a.args, 8);
	EXPECT_EQ((u8 *)c.args - (u8 *)b.args, 8);
	EXPECT_EQ((unsigned long)a.args % 8, 0u);
	xen_mc_flush();
}

TEST_F(multicall, ExtendArgsGrowsOnlyTheLastEntryOfTheSameOperation)
{
	multicall_space none = xen_mc_extend_args(__HYPERVISOR_vm_assist, 8);
	EXPECT_EQ(none.mc, nullptr) << "no entry queued";

	multicall_space first = queue(0, 8);
	multicall_space other = xen_mc_extend_args(__HYPERVISOR_mmu_update, 8);
	EXPECT_EQ(other.mc, nullptr) << "different operation";

	multicall_space more = xen_mc_extend_args(__HYPERVISOR_vm_assist, 16);
	ASSERT_EQ(more.mc, first.mc);
	EXPECT_EQ((u8 *)more.args, (u8 *)first.args + 8);

	multicall_space too_much = xen_mc_extend_args(__HYPERVISOR_vm_assist, MC_ARGS);
	EXPECT_EQ(too_much.mc, nullptr) << "past the argument space";
	xen_mc_flush();
	EXPECT_EQ(xensim::sim().multicall_sizes, std::vector<long>{1});
}

std::vector<int> ran;
void note(void *data) { ran.push_back((int)(long)data); }

TEST_F(multicall, FailedEntryReportsEveryEntryRunsCallbacksAndWarnsOnce)
{
	ran.clear();
	xensim::sim().fail_entry = [](const xensim::call &c) { return c.args[1] == 7 ? -EINVAL : 0L; };
	xen_mc_batch();
	queue(1);
	xen_mc_callback(note, (void *)1);
	queue(7);
	queue(2);
	xen_mc_callback(note, (void *)2);
	xen_mc_issue(PARAVIRT_LAZY_MMU);

	EXPECT_EQ(ran, (std::vector<int>{1, 2}));
	EXPECT_EQ(host_warnings(), 1);
	std::string log = host_log();
	EXPECT_NE(log.find("1 multicall(s) failed: cpu 0"), std::string::npos) << log;
	EXPECT_NE(log.find("call  1/3: op=21 arg=[0] result=0"), std::string::npos) << log;
	EXPECT_NE(log.find("call  2/3: op=21 arg=[0] result=-22"), std::string::npos) << log;
	EXPECT_NE(log.find("call  3/3: op=21 arg=[0] result=0"), std::string::npos) << log;
	EXPECT_EQ(xensim::sim().vm_assists, (std::vector<uint32_t>{1, 2}));
}

TEST_F(multicall, ThirtyThirdCallbackFlushesTheBatchFirst)
{
	ran.clear();
	unsigned long flags;
	local_irq_save(flags);
	queue(1);
	for (long i = 0; i < MC_BATCH + 1; i++)
		xen_mc_callback(note, (void *)i);
	EXPECT_EQ(ran.size(), (size_t)MC_BATCH);
	EXPECT_EQ(xensim::sim().multicall_sizes, std::vector<long>{1});
	xen_mc_flush();
	local_irq_restore(flags);
	EXPECT_EQ(ran.size(), (size_t)MC_BATCH + 1);
	EXPECT_EQ(ran.back(), MC_BATCH);
}

TEST_F(multicall, IssueWaitsInItsLazyModeAndRestoresTheInterruptFlag)
{
	local_irq_enable();
	paravirt_enter_lazy_mmu();
	xen_mc_batch();
	EXPECT_TRUE(irqs_disabled());
	queue(1);
	xen_mc_issue(PARAVIRT_LAZY_MMU);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_TRUE(xensim::sim().multicall_sizes.empty()) << "held while lazy";

	xen_mc_batch();
	queue(2);
	xen_mc_issue(PARAVIRT_LAZY_CPU);
	EXPECT_EQ(xensim::sim().multicall_sizes, std::vector<long>{2}) << "another mode flushes";
	paravirt_leave_lazy_mmu();
}

}  // namespace
