// The accounting record's numbers: comp_t rounds on the last bit shifted out (and a rounding
// that overflows the mantissa takes one more exponent step); the elapsed time is the bits of
// a single-precision float.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <cstring>
#include <quorv/acct.h>

namespace {

TEST(AcctEncode, CompT)
{
	const struct {
		unsigned long value;
		comp_t encoded;
	} cases[] = {
		{0, 0},
		{8191, 0x1fff},
		{8192, 0x2400},  // 1024 x 8
		{8200, 0x2401},
		{8196, 0x2401},  // bit 2 shifted out rounds up
		{65535, 0x4400},  // rounding overflows the mantissa: 1024 x 64
	};
	for (const auto &c : cases)
		EXPECT_EQ(encode_comp_t(c.value), c.encoded) << c.value;
}

TEST(AcctEncode, ElapsedAsFloat)
{
	for (u64 ticks : {1ULL, 100ULL, 12345ULL, 1ULL << 40}) {
		float expected = (float)ticks;
		u32 bits;
		memcpy(&bits, &expected, sizeof(bits));
		EXPECT_EQ(encode_float(ticks), bits) << ticks;
	}
	EXPECT_EQ(encode_float(0), 0u);
	EXPECT_EQ(encode_float(100), 0x42c80000u);  // 100.0
}

}  // namespace
