// The MSR helpers: a chosen CPU's MSR read and written through a cross-CPU call, the safe
// forms that report a refused access, and the mask forms that run on the caller too.
#include "traps_fixture.h"

#include <asm/msr.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/percpu.h>

namespace {

class msr_helpers : public processor_fixture {};

TEST_F(msr_helpers, ThisCpuReadsAndWrites)
{
	host_msr_set(0x1a0, 0x0000000100000040ULL);
	u32 l = 0, h = 0;
	EXPECT_EQ(rdmsr_on_cpu(0, 0x1a0, &l, &h), 0);
	EXPECT_EQ(l, 0x40u);
	EXPECT_EQ(h, 1u);
	EXPECT_EQ(wrmsr_on_cpu(0, 0x1a0, 0x41, 2), 0);
	uint64_t v = 0;
	ASSERT_TRUE(host_msr_get(0x1a0, &v));
	EXPECT_EQ(v, 0x0000000200000041ULL);
	EXPECT_EQ(wrmsr_safe_on_cpu(0, 0x1a0, 0x42, 0), 0);
	EXPECT_EQ(rdmsr_safe_on_cpu(0, 0x1a0, &l, &h), 0);
	EXPECT_EQ(l, 0x42u);
}

TEST_F(msr_helpers, RefusedAccessesAndAbsentCpus)
{
	u32 l = 7, h = 7;
	EXPECT_EQ(rdmsr_safe_on_cpu(0, 0x12345, &l, &h), -EIO) << "no such MSR";
	EXPECT_EQ(wrmsr_safe_on_cpu(0, 0x12345, 1, 0), -EIO);
	u32 regs[8] = {0, 0x12345};
	EXPECT_EQ(rdmsr_safe_regs_on_cpu(0, regs), -EIO);

	// Another CPU is not running: the call fails and the values read are 0.
	host_msr_set(0x10, 5);
	l = h = 7;
	EXPECT_EQ(rdmsr_on_cpu(1, 0x10, &l, &h), -ENXIO);
	EXPECT_EQ(l, 0u);
	EXPECT_EQ(h, 0u);
	EXPECT_EQ(rdmsr_safe_on_cpu(1, 0x10, &l, &h), -ENXIO);
}

TEST_F(msr_helpers, MaskFormsRunOnTheCallerToo)
{
	struct msr *msrs = msrs_alloc();
	ASSERT_NE(msrs, nullptr);
	host_msr_set(0xe7, 0x0000000300000004ULL);
	cpumask only_me = {};
	cpumask_set_cpu(0, &only_me);
	rdmsr_on_cpus(&only_me, 0xe7, msrs);
	EXPECT_EQ(per_cpu_ptr(msrs, 0)->l, 4u);
	EXPECT_EQ(per_cpu_ptr(msrs, 0)->h, 3u);
	EXPECT_EQ(per_cpu_ptr(msrs, 1)->l, 0u) << "other CPUs' elements untouched";

	per_cpu_ptr(msrs, 0)->l = 9;
	wrmsr_on_cpus(&only_me, 0xe7, msrs);
	uint64_t v = 0;
	ASSERT_TRUE(host_msr_get(0xe7, &v));
	EXPECT_EQ(v, 0x0000000300000009ULL);

	cpumask none = {};
	per_cpu_ptr(msrs, 0)->l = 1;
	rdmsr_on_cpus(&none, 0xe7, msrs);
	EXPECT_EQ(per_cpu_ptr(msrs, 0)->l, 1u) << "the caller is not in the mask";
	msrs_free(msrs);

	int before = host_cpu().wbinvds;
	wbinvd_on_cpu(0);
	EXPECT_EQ(wbinvd_on_all_cpus(), 0);
	EXPECT_EQ(host_cpu().wbinvds, before + 2);
}

}  // namespace
