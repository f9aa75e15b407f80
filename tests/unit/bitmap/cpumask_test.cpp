// CPU-mask searches bounded by the CPU identifiers in use and by the online mask.
#include <gtest/gtest.h>

#include <quorv/cpumask.h>

namespace {

// Checks which CPU the mask searches return and where they give up: some stop at a fixed 32,
// others at nr_cpu_ids. mask_of builds the input masks. The tests change nr_cpu_ids and the online
// mask, which are global, so the fixture restores the first and takes the extra CPUs offline
// afterwards.
cpumask mask_of(std::initializer_list<int> cpus)
{
	cpumask m = CPU_MASK_NONE;
	for (int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

class cpumask_test : public ::testing::Test {
protected:
	void SetUp() override { saved_ids = nr_cpu_ids; }
	void TearDown() override
	{
		nr_cpu_ids = saved_ids;
		// CPU 0 is skipped and stays online, which is why AnyOnlineCpu counts two CPUs after
		// switching on only number 6.
		for (int c = 1; c < NR_CPUS; c++)
			set_cpu_online(c, false);
	}
	int saved_ids;
};

TEST_F(cpumask_test, FirstAndNextStopAt32)
{
	cpumask m = mask_of({3, 31});
	EXPECT_EQ(__first_cpu(&m), 3);
	EXPECT_EQ(__next_cpu(3, &m), 31);
	EXPECT_EQ(__next_cpu(31, &m), 32);
	cpumask none = CPU_MASK_NONE;
	EXPECT_EQ(__first_cpu(&none), 32);
}

TEST_F(cpumask_test, NextAndAndAnyButAreBoundedByNrCpuIds)
{
	nr_cpu_ids = 8;
	cpumask a = mask_of({1, 2, 5, 9}), b = mask_of({2, 5, 9});
	EXPECT_EQ(cpumask_next_and(-1, &a, &b), 2);
	EXPECT_EQ(cpumask_next_and(2, &a, &b), 5);
	// CPU 9 is in both masks but not below the limit of 8, so nothing is left after 5.
	EXPECT_GE(cpumask_next_and(5, &a, &b), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_but(&a, 1), 2);
	EXPECT_EQ(cpumask_any_but(&a, 2), 1);
	cpumask one = mask_of({4});
	EXPECT_GE(cpumask_any_but(&one, 4), nr_cpu_ids);

	int seen = 0, cpu;
	for_each_cpu(cpu, &a)
		seen |= 1 << cpu;
	EXPECT_EQ(seen, (1 << 1) | (1 << 2) | (1 << 5));
}

TEST_F(cpumask_test, AnyOnlineCpu)
{
	set_cpu_online(6, true);
	cpumask m = mask_of({4, 6, 7});
	EXPECT_EQ(__any_online_cpu(&m), 6);
	cpumask off = mask_of({4, 7});
	EXPECT_EQ(__any_online_cpu(&off), 32);
	EXPECT_EQ(num_online_cpus(), 2u);
}

TEST_F(cpumask_test, TextForms)
{
	cpumask m = mask_of({0, 1, 2, 7});
	char buf[40];
	cpulist_scnprintf(buf, sizeof(buf), &m);
	EXPECT_STREQ(buf, "0-2,7");
	cpumask_scnprintf(buf, sizeof(buf), &m);
	// Bits 0, 1, 2 and 7 add up to 0x87, padded to eight digits.
	EXPECT_STREQ(buf, "00000087");
	cpumask back;
	ASSERT_EQ(cpulist_parse("0-2,7", &back), 0);
	EXPECT_TRUE(cpumask_equal(&m, &back));
}

} // namespace
