// Bit reversal and the per-CPU pseudo-random generator.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "host_kernel.h"

#include <quorv/bitrev.h>
#include <quorv/cpumask.h>
#include <quorv/jiffies.h>
#include <quorv/random.h>

namespace {

// Checks bit reversal against worked values, then the generator's seeding, its separate per-CPU
// states and one step of its arithmetic. The per-CPU tests switch the simulated CPU before
// drawing, since random32 uses the current CPU's state.
TEST(bitrev, ReversesBytesHalfWordsAndWords)
{
	EXPECT_EQ(byte_rev_table[0x01], 0x80);
	EXPECT_EQ(byte_rev_table[0x0f], 0xf0);
	EXPECT_EQ(byte_rev_table[0xa6], 0x65);
	EXPECT_EQ(bitrev16(0x1234), 0x2c48);
	EXPECT_EQ(bitrev32(0x00000001u), 0x80000000u);
	// Each byte is reversed and the byte order turned round: 78, 56, 34, 12 become 1e, 6a, 2c, 48.
	EXPECT_EQ(bitrev32(0x12345678u), 0x1e6a2c48u);
	for (u32 x : {0u, 1u, 0xdeadbeefu, 0x80000001u})
		EXPECT_EQ(bitrev32(bitrev32(x)), x);
}

// Four possible CPUs for the generator tests; the host starts with CPU 0 alone.
class random32_test : public ::testing::Test {
protected:
	static constexpr int cpus = 4;
	void SetUp() override
	{
		for (int cpu = 1; cpu < cpus; cpu++)
			set_cpu_possible(cpu, true);
		jiffies = 1000;
	}
	void TearDown() override
	{
		for (int cpu = 1; cpu < cpus; cpu++)
			set_cpu_possible(cpu, false);
		host_set_cpu(0);
	}
	// Leaves the given CPU selected; TearDown returns to CPU 0.
	static std::vector<u32> draw(int cpu, int n)
	{
		host_set_cpu(cpu);
		std::vector<u32> v;
		for (int i = 0; i < n; i++)
			v.push_back(random32());
		return v;
	}
};

TEST_F(random32_test, EveryCpuGetsItsOwnSequence)
{
	for (auto seed : {random32_init, random32_reseed}) {
		ASSERT_EQ(seed(), 0);
		// Equal sequences collapse in the set, so its size reaches four only if all differ.
		std::set<std::vector<u32>> seen;
		for (int cpu = 0; cpu < cpus; cpu++)
			seen.insert(draw(cpu, 8));
		EXPECT_EQ(seen.size(), (size_t)cpus);
	}
}

TEST_F(random32_test, SrandomWithZeroLeavesStatesAlone)
{
	random32_init();
	std::vector<u32> plain = draw(2, 6);
	// Drawing advances the state, so each comparison starts from a fresh init.
	random32_init();
	srandom32(0);
	EXPECT_EQ(draw(2, 6), plain);
	random32_init();
	srandom32(0x1234);
	EXPECT_NE(draw(2, 6), plain);
}

TEST(random32, SeedRuleKeepsComponentsAboveTheirMinimum)
{
	EXPECT_EQ(__seed(0, 1), 1u);
	// A seed below the minimum has the minimum added, 6 + 7 = 13; one equal to it stays.
	EXPECT_EQ(__seed(6, 7), 13u);
	EXPECT_EQ(__seed(7, 7), 7u);
	EXPECT_EQ(__seed(0xffffffffu, 15), 0xffffffffu);
}

TEST(random32, GeneratorStepFromKnownState)
{
	// One step from {1 << 12, 1 << 4, 1 << 17}: each component's shift terms worked by hand.
	rnd_state s = {1u << 12, 1u << 4, 1u << 17};
	u32 r = __random32(&s);
	EXPECT_EQ(s.s1, (1u << 24) ^ (((1u << 25) ^ (1u << 12)) >> 19));
	EXPECT_EQ(s.s2, (1u << 8) ^ (((1u << 6) ^ (1u << 4)) >> 25));
	// 1 << 17 shifted left by 17 leaves the 32-bit word, hence the 0.
	EXPECT_EQ(s.s3, 0u ^ (((1u << 20) ^ (1u << 17)) >> 11));
	EXPECT_EQ(r, s.s1 ^ s.s2 ^ s.s3);
}

} // namespace
