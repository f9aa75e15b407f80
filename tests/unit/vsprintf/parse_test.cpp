// Number parsing and scanning: simple_strto*, strict_strto*, sscanf.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include <quorv/errno.h>
#include <quorv/sprintf.h>

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace {

// Checks three levels of number parsing against literal inputs. The simple_ functions take the
// digits they can and report where they stopped, the strict_ functions accept a whole string or
// fail with -EINVAL and a zero result, and sscanf returns how many conversions it stored. Outputs
// are often preset to a marker such as 99, -1 or 0x55, so a test can tell a stored value from an
// untouched one.
TEST(simple_strtoul, BaseGuessingPrefixesAndStopCharacter)
{
	struct {
		const char *in;
		unsigned base;
		unsigned long value;
		int end;
	} cases[] = {
		{"0x1g", 0, 1, 3},
		{"0xg", 0, 0, 1},  // no hex digit after 0x: octal, the '0' alone
		{"0X1F", 0, 31, 4},
		{"017", 0, 15, 3},
		{"019", 0, 1, 2},
		{"123abc", 10, 123, 3},
		{"ff", 16, 255, 2},
		{"0xff", 16, 255, 4},
		{"0xg", 16, 0, 2},
		{"101", 2, 5, 3},
		{"4294967296", 10, 0, 10},  // wraps, no overflow check
		{" 12", 10, 0, 0},          // no white space skipping
		{"-1", 10, 0, 0},           // no sign
		{"\xe9", 16, 0, 0},         // a Latin-1 letter is not a digit
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(c.value, simple_strtoul(c.in, &end, c.base)) << c.in;
		// The stop offset separates cases whose value is the same: "0xg" gives 0 in both bases,
		// but stops after 1 character with base 0 and after 2 with base 16.
		EXPECT_EQ(c.end, end - c.in) << c.in;
	}
	EXPECT_EQ(42u, simple_strtoul("42", nullptr, 10));
}

TEST(simple_strtoul, SignedAndLongForms)
{
	char *end;
	EXPECT_EQ(-12, simple_strtol("-12x", &end, 10));
	EXPECT_EQ('x', *end);
	// The magnitude 2147483648 is one above LONG_MAX here, yet the negative result is exact.
	EXPECT_EQ(LONG_MIN, simple_strtol("-2147483648", nullptr, 10));
	// The base is guessed after the sign, so "-0xff" is still read as hex.
	EXPECT_EQ(-255, simple_strtol("-0xff", nullptr, 0));
	EXPECT_EQ(ULLONG_MAX, simple_strtoull("18446744073709551615", nullptr, 10));
	EXPECT_EQ(0x123456789abcdef0ULL, simple_strtoull("0x123456789abcdef0", nullptr, 0));
	EXPECT_EQ(LLONG_MIN, simple_strtoll("-9223372036854775808", &end, 10));
	EXPECT_EQ('\0', *end);
}

TEST(strict_strtoul, OnlyDigitsAndOneFinalNewline)
{
	struct {
		const char *in;
		unsigned base;
		int err;
		unsigned long value;
	} cases[] = {
		{"12", 10, 0, 12},
		{"12\n", 10, 0, 12},
		{"0x1f", 0, 0, 31},
		{"0x1f", 16, 0, 31},
		{"0", 0, 0, 0},
		{"12 ", 10, -EINVAL, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
		{"12\n\n", 10, -EINVAL, 0},
		{"12\nx", 10, -EINVAL, 0},
		{"0x", 16, -EINVAL, 0},  // the prefix alone has no digits
		{"abc", 10, -EINVAL, 0},
		{"-5", 10, -EINVAL, 0},
		{"+5", 10, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		// Starting from 99 shows that a failure also writes the result, as 0.
		unsigned long v = 99;
		EXPECT_EQ(c.err, strict_strtoul(c.in, c.base, &v)) << c.in;
		EXPECT_EQ(c.value, v) << c.in;
	}
}

TEST(strict_strtoul, SignedAndLongForms)
{
	long l = 99;
	EXPECT_EQ(0, strict_strtol("-5\n", 10, &l));
	EXPECT_EQ(-5, l);
	EXPECT_EQ(0, strict_strtol("-2147483648", 10, &l));
	EXPECT_EQ(LONG_MIN, l);
	// Just one '-' is accepted, directly before the digits; a plus sign is refused.
	for (const char *bad : {"+5", "-", "--5", "- 5", "5-"}) {
		l = 99;
		EXPECT_EQ(-EINVAL, strict_strtol(bad, 10, &l)) << bad;
		EXPECT_EQ(0, l) << bad;
	}

	unsigned long long ull;
	EXPECT_EQ(0, strict_strtoull("18446744073709551615\n", 10, &ull));
	EXPECT_EQ(ULLONG_MAX, ull);
	long long ll;
	EXPECT_EQ(0, strict_strtoll("-9223372036854775808", 10, &ll));
	EXPECT_EQ(LLONG_MIN, ll);
	// The leading 1 is not kept as a partial result.
	EXPECT_EQ(-EINVAL, strict_strtoll("1x", 10, &ll));
	EXPECT_EQ(0, ll);
}

TEST(sscanf, StopsAtTheFirstMismatch)
{
	int a = -1, b = -1;
	EXPECT_EQ(1, sscanf("a=12 b=x", "a=%d b=%d", &a, &b));
	EXPECT_EQ(12, a);
	EXPECT_EQ(-1, b);
	// The 1 is stored before ';' fails to match ',', so the count is 1.
	EXPECT_EQ(1, sscanf("1;2", "%d,%d", &a, &b));
	// %u does not accept a minus sign.
	EXPECT_EQ(0, sscanf("-1", "%u", (unsigned *)&a));
	EXPECT_EQ(0, sscanf("x", "%d", &a));
	EXPECT_EQ(0, sscanf("5", "%q", &a));
	EXPECT_EQ(1, sscanf("%5", "%%%d", &a));
	EXPECT_EQ(5, a);
	EXPECT_EQ(0, sscanf("x5", "%%%d", &a));
	EXPECT_EQ(0, sscanf("", "%d", &a));
}

TEST(sscanf, IntegerBasesAndQualifiers)
{
	unsigned x, o;
	int d, i1, i2, i3, i4;
	// %i picks the base from the prefix: 0x10 is 16, 010 is 8, 10 is 10, and a sign may come
	// before the prefix.
	EXPECT_EQ(7, sscanf("0x1f 017 -12 0x10 010 10 -0x10", "%x %o %d %i %i %i %i", &x, &o, &d, &i1,
			    &i2, &i3, &i4));
	EXPECT_EQ(31u, x);
	EXPECT_EQ(15u, o);
	EXPECT_EQ(-12, d);
	EXPECT_EQ(16, i1);
	EXPECT_EQ(8, i2);
	EXPECT_EQ(10, i3);
	EXPECT_EQ(-16, i4);

	// 8 is not an octal digit, so nothing is converted.
	EXPECT_EQ(0, sscanf("8", "%o", &o));

	int v;
	EXPECT_EQ(1, sscanf("12345", "%3d", &v));  // the width only limits %c and %s
	EXPECT_EQ(12345, v);

	struct {
		signed char c;
		char guard;
		short h;
		long long ll;
		size_t z;
	} r;
	// The guard byte directly follows c, so a %hhd that stored more than one byte would change its
	// 0x55.
	memset(&r, 0x55, sizeof(r));
	// -9000000000 needs more than 32 bits, and 4000000000 fits a 32-bit size_t but not an int.
	EXPECT_EQ(4, sscanf("-3 -4 -9000000000 4000000000", "%hhd %hd %lld %zu", &r.c, &r.h, &r.ll, &r.z));
	EXPECT_EQ(-3, r.c);
	EXPECT_EQ(0x55, r.guard);
	EXPECT_EQ(-4, r.h);
	EXPECT_EQ(-9000000000LL, r.ll);
	EXPECT_EQ(4000000000u, r.z);
}

TEST(sscanf, CharactersStringsAndSkips)
{
	char c[4];
	memset(c, 'z', sizeof(c));
	EXPECT_EQ(1, sscanf("abcd", "%2c", c));
	EXPECT_EQ(0, memcmp("abzz", c, 4));  // no terminator

	// Unlike %d and %s, %c does not skip leading white space.
	EXPECT_EQ(1, sscanf(" x", "%c", c));
	EXPECT_EQ(' ', c[0]);

	char s1[8], s2[8];
	// The width ends the first string after "abc"; the second picks up at "def" and stops at the
	// blank, leaving "gh" unread.
	EXPECT_EQ(2, sscanf("  abcdef gh", "%3s%s", s1, s2));
	EXPECT_STREQ("abc", s1);
	EXPECT_STREQ("def", s2);

	int v = 0;
	// The skipped word is consumed but not counted.
	EXPECT_EQ(1, sscanf("skip 5", "%*s %d", &v));
	EXPECT_EQ(5, v);
	// One blank in the format matches a run of blanks, and %d skips white space even without one.
	EXPECT_EQ(2, sscanf("1    2", "%d %d", &v, &v));
	EXPECT_EQ(2, sscanf("1 2", "%d%d", &v, &v));
}

TEST(sscanf, NrCharsCountsConsumedInput)
{
	int a, n = -1;
	// %n stores 2, the characters read so far, without adding to the returned count.
	EXPECT_EQ(1, sscanf("12 34", "%d%n", &a, &n));
	EXPECT_EQ(2, n);

	// The input ran out with "%n" next in the format: it is still stored.
	n = -1;
	EXPECT_EQ(1, sscanf("12", "%d%n", &a, &n));
	EXPECT_EQ(2, n);

	// Scanning stopped on a mismatch: the "%n" behind it is not reached.
	n = -1;
	EXPECT_EQ(0, sscanf("b", "a%n", &n));
	EXPECT_EQ(-1, n);
}

}  // namespace
