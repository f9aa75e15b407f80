// Integer helpers: 64-bit division, square root, gcd, lcm and BCD.
#include <gtest/gtest.h>

#include <cstdint>

#include <quorv/bcd.h>
#include <quorv/gcd.h>
#include <quorv/kernel.h>
#include <quorv/lcm.h>
#include <quorv/math64.h>

namespace {

// Compares the division helpers with the compiler's own 64-bit operators, and the other integer
// helpers with results worked out by hand. The inputs sit at edges: zero operands, the largest
// values, high words just below the divisor, and perfect squares with their neighbours. The tests
// share no state and can run in any order.
TEST(div64, UnsignedBy32BitDivisors)
{
	const struct {
		u64 n;
		u32 d;
	} cases[] = {
		{0, 7},
		{6, 7},
		{0xffffffffffffffffull, 1},
		{0xffffffffffffffffull, 0xffffffffu},
		{0x123456789abcdef0ull, 10},
		{0x00000005ffffffffull, 6},  // high word below the divisor
		{0x0000000100000000ull, 0x80000001u},
	};
	for (const auto &c : cases) {
		u32 rem;
		EXPECT_EQ(div_u64_rem(c.n, c.d, &rem), c.n / c.d) << c.n << "/" << c.d;
		EXPECT_EQ(rem, c.n % c.d);
		// Both in-place forms overwrite n with the quotient and return the remainder, so n has to
		// be reloaded before the second one.
		u64 n = c.n;
		EXPECT_EQ(__div64_32(&n, c.d), c.n % c.d);
		EXPECT_EQ(n, c.n / c.d);
		n = c.n;
		EXPECT_EQ(do_div(n, c.d), c.n % c.d);
		EXPECT_EQ(n, c.n / c.d);
	}
}

TEST(div64, SignedTruncatesTowardsZero)
{
	// INT64_MIN / -1 must stay out of this table: its quotient does not fit in s64, and the
	// reference division would be undefined.
	const struct {
		s64 n;
		s32 d;
	} cases[] = {{7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {INT64_MIN, 3}, {INT64_MIN + 1, INT32_MIN},
		     {-1, INT32_MIN}, {123456789012345ll, -1000}};
	for (const auto &c : cases) {
		s32 rem;
		EXPECT_EQ(div_s64_rem(c.n, c.d, &rem), c.n / c.d) << c.n << "/" << c.d;
		// The remainder takes the dividend's sign: -7 / 2 is -3 with -1 left over.
		EXPECT_EQ(rem, c.n % c.d) << c.n << "/" << c.d;
	}
}

TEST(div64, SixtyFourBitDivisors)
{
	EXPECT_EQ(div64_u64(1000000, 3), 333333u);
	EXPECT_EQ(div64_u64(0xffffffffffffffffull, 0x100000000ull), 0xffffffffull);
	EXPECT_EQ(div64_u64(0x300000000ull, 0x100000000ull), 3u);
	// Above 32 bits the divisor's low bits are dropped: close to, not always, the quotient.
	u64 n = 0xfedcba9876543210ull, d = 0x1234567890ull;
	u64 q = div64_u64(n, d);
	// The smaller quotient is subtracted from the larger, since an unsigned difference below zero
	// would wrap to a huge number.
	EXPECT_LE(q > n / d ? q - n / d : n / d - q, 1u);
}

TEST(div64, IterativeForSmallQuotients)
{
	u64 rem;
	// Suited to small quotients because it subtracts the divisor repeatedly: three rounds leave
	// 999999999.
	EXPECT_EQ(iter_div_u64_rem(3999999999ull, 1000000000u, &rem), 3u);
	EXPECT_EQ(rem, 999999999u);
	EXPECT_EQ(iter_div_u64_rem(5, 10, &rem), 0u);
	EXPECT_EQ(rem, 5u);
}

TEST(int_sqrt, FloorOfTheRoot)
{
	// 65535 squared is 4294836225, which still fits in 32 bits; one less must already give 65534.
	// The u suffix keeps the product out of signed overflow.
	const struct {
		unsigned long x, root;
	} cases[] = {{0, 0}, {1, 1}, {3, 1}, {15, 3}, {16, 4}, {17, 4}, {1u << 30, 1u << 15},
		     {0xffffffffu, 65535}, {65535u * 65535u, 65535}, {65535u * 65535u - 1, 65534}};
	for (const auto &c : cases)
		EXPECT_EQ(int_sqrt(c.x), c.root) << c.x;
}

TEST(gcd_lcm, CommonCases)
{
	EXPECT_EQ(gcd(12, 18), 6u);
	EXPECT_EQ(gcd(18, 12), 6u);
	EXPECT_EQ(gcd(17, 5), 1u);
	EXPECT_EQ(gcd(7, 0), 7u);
	EXPECT_EQ(gcd(0, 7), 7u);
	EXPECT_EQ(gcd(0, 0), 0u);
	EXPECT_EQ(lcm(4, 6), 12u);
	// With one operand zero the result is the other operand, not the mathematical 0.
	EXPECT_EQ(lcm(0, 6), 6u);
	EXPECT_EQ(lcm(4, 0), 4u);
	EXPECT_EQ(lcm(0, 0), 0u);
	EXPECT_EQ(lcm(0x10000, 0x10000), 0x10000u);  // the product alone would overflow
	// The gcd is 0x10000, so dividing first gives 3 * 0x20000, while the full product needs more
	// than 32 bits.
	EXPECT_EQ(lcm(0x30000, 0x20000), 0x60000u);
}

TEST(bcd, BothDirections)
{
	EXPECT_EQ(bcd2bin(0x59), 59u);
	EXPECT_EQ(bcd2bin(0x00), 0u);
	EXPECT_EQ(bin2bcd(59), 0x59);
	EXPECT_EQ(bin2bcd(7), 0x07);
	// Two decimal digits fill one BCD byte, hence the range 0 to 99.
	for (unsigned v = 0; v < 100; v++)
		EXPECT_EQ(bcd2bin(bin2bcd(v)), v);
}

} // namespace
