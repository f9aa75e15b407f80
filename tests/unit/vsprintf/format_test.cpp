// The formatter: conversions, flags and qualifiers, result rules, truncation and %n.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/mman.h>

#include "format_helpers.h"
#include "host_kernel.h"

#include <quorv/slab.h>

// Odd formats on purpose: the compiler's format checks know the C library's rules.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace {

struct format_case {
	const char *call;
	const char *expected;
	std::string actual;
};

#define CASE(expected, ...) { #__VA_ARGS__, expected, kfmt(__VA_ARGS__) }

TEST(vsnprintf, ConversionsFlagsAndQualifiers)
{
	const format_case cases[] = {
		CASE("  -42", "%5d", -42),
		CASE("-42  |", "%-5d|", -42),
		CASE("-0042", "%05d", -42),
		CASE("+3", "%+d", 3),
		CASE(" 3", "% d", 3),
		CASE("+0042", "%+05d", 42),
		CASE("5    |", "%-05d|", 5),
		CASE("5", "%+u", 5u),
		CASE("0xff", "%#x", 255),
		CASE("0XFF", "%#X", 255),
		CASE("010", "%#o", 8),
		CASE("0x000001", "%#08x", 1),
		CASE("0x0", "%#x", 0),
		CASE("007", "%.3d", 7),
		CASE("100", "%2d", 100),
		CASE("0", "%.0d", 0),
		CASE("5", "%.d", 5),
		CASE("00000005", "%08.3d", 5),
		CASE("-1", "%hhd", 255),
		CASE("5", "%hhu", 261),
		CASE("1", "%hu", 65537),
		CASE("-32768", "%hd", 32768),
		CASE("-2147483648", "%d", INT_MIN),
		CASE("-2147483648", "%ld", LONG_MIN),
		CASE("4294967295", "%u", UINT_MAX),
		CASE("ffffffff", "%lx", -1L),
		CASE("18446744073709551615", "%llu", ULLONG_MAX),
		CASE("-9223372036854775808", "%lld", LLONG_MIN),
		CASE("9223372036854775807", "%Ld", LLONG_MAX),
		CASE("1777777777777777777777", "%llo", ULLONG_MAX),
		CASE("FFFFFFFFFFFFFFFF", "%llX", ULLONG_MAX),
		CASE("4294967295", "%zu", SIZE_MAX),
		CASE("4294967295", "%zd", SIZE_MAX),  // size_t is widened without sign
		CASE("4294967295", "%Zd", SIZE_MAX),
		CASE("-5", "%td", (ptrdiff_t)-5),
		CASE("%q", "%q"),
		CASE("%", "%%"),
		CASE("%|", "%5%|"),
		CASE("abc%", "abc%"),
		CASE("%q", "%lq"),  // the qualifier is read, the bad conversion is not
		CASE("a1bxc", "a%db%sc", 1, "x"),
		CASE("42    |", "%*d|", -6, 42),
		CASE("7", "%.*d", -3, 7),
		CASE("   he", "%*.*s", 5, 2, "hello"),
		CASE("x", "%c", 'x'),
		CASE("  x|x  |", "%3c|%-3c|", 'x', 'x'),
		CASE("<NULL>", "%s", (const char *)nullptr),
		CASE("<NULL>", "%s", (const char *)4095),
		CASE("he", "%.2s", "hello"),
		CASE("abc    |    abc", "%-7s|%7s", "abc", "abc"),
		CASE("00001234", "%p", (void *)0x1234),
		CASE("      1234|", "%10p|", (void *)0x1234),
		CASE("1234      |", "%-10p|", (void *)0x1234),
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.expected, c.actual) << c.call;
}

// Decimal, octal and hex digits of many values must agree with the C library wherever the
// two define the same output (no precision with zero-padding, no '#' on zero).
TEST(vsnprintf, IntegerDigitsAgreeWithTheCLibrary)
{
	snprintf_fn libc = libc_snprintf();
	ASSERT_NE(nullptr, libc);

	unsigned long long values[200];
	int n = 0;
	values[n++] = 0;
	for (unsigned long long p = 1; n < 60; p *= 10) {
		values[n++] = p - 1;
		values[n++] = p;
		values[n++] = p + 1;
		if (p > ULLONG_MAX / 10)
			break;
	}
	unsigned long long x = 0x9e3779b97f4a7c15ULL;
	while (n < 200) {
		x = x * 6364136223846793005ULL + 1442695040888963407ULL;
		values[n++] = x >> (x % 61);
	}

	const char *fmts64[] = {"%llu", "%lld", "%llx", "%llo", "%24llu|", "%-24lld|", "%+lld",
				"% lld", "%.22llu", "%022lld", "%#llX"};
	const char *fmts32[] = {"%u", "%d", "%x", "%08X", "%-12d|", "%+d", "%hd", "%hhu", "%#o"};
	char want[128];
	for (int i = 0; i < n; i++) {
		for (const char *f : fmts64) {
			if (values[i] == 0 && strchr(f, '#'))
				continue;
			libc(want, sizeof(want), f, values[i]);
			EXPECT_EQ(std::string(want), kfmt(f, values[i])) << f << " of " << values[i];
		}
		for (const char *f : fmts32) {
			unsigned v = (unsigned)values[i];
			if (v == 0 && strchr(f, '#'))
				continue;
			libc(want, sizeof(want), f, v);
			EXPECT_EQ(std::string(want), kfmt(f, v)) << f << " of " << v;
		}
	}
}

TEST(vsnprintf, TruncatedOutputIsTerminatedAndCountsFullLength)
{
	const std::string full = "hello -12345 world";
	for (size_t size = 0; size <= full.size() + 2; size++) {
		char buf[64];
		memset(buf, 0x7f, sizeof(buf));
		int n = snprintf(buf, size, "%s %d %s", "hello", -12345, "world");
		EXPECT_EQ((int)full.size(), n) << size;
		if (size == 0) {
			EXPECT_EQ(0x7f, buf[0]);
			continue;
		}
		size_t kept = std::min(full.size(), size - 1);
		EXPECT_EQ(full.substr(0, kept), std::string(buf, kept)) << size;
		EXPECT_EQ('\0', buf[kept]) << size;
		for (size_t i = kept + 1; i < sizeof(buf); i++)
			ASSERT_EQ(0x7f, buf[i]) << "stored past the end with size " << size;
	}
}

TEST(vsnprintf, ResultRulesOfTheFamily)
{
	char buf[4];
	EXPECT_EQ(5, snprintf(buf, sizeof(buf), "%s", "hello"));
	EXPECT_STREQ("hel", buf);
	EXPECT_EQ(3, scnprintf(buf, sizeof(buf), "%s", "hello"));
	EXPECT_EQ(2, scnprintf(buf, sizeof(buf), "%s", "hi"));
	EXPECT_EQ(0, scnprintf(buf, 0, "%s", "hello"));
	EXPECT_EQ(5, snprintf(nullptr, 0, "%d", 12345));

	char big[32];
	EXPECT_EQ(11, sprintf(big, "%d-%s", 42, "abcdefgh"));
	EXPECT_STREQ("42-abcdefgh", big);
}

TEST(vsnprintf, NegativeSizeWarnsOnceAndStoresNothing)
{
	char buf[8] = "keep";
	EXPECT_EQ(0, snprintf(buf, (size_t)-1, "%d", 1));
	EXPECT_EQ(0, snprintf(buf, (size_t)INT_MAX + 1, "%d", 1));
	EXPECT_STREQ("keep", buf);
	// Once per boot: a repeated run of this test in the same process sees no new warning.
	static bool warned_before;
	EXPECT_EQ(warned_before ? 0 : 1, host_warnings());
	EXPECT_EQ(!warned_before, host_log().find("WARNING") != std::string::npos);
	warned_before = true;
}

// A page above 2 GiB, found by address rather than by where the host put its stack (near
// 4 GiB natively, near 1 GiB under the emulator); null when every place tried is taken.
char *high_page()
{
	static char *page;
	for (uintptr_t at = 0xa0000000; !page && at < 0xc0000000; at += 0x1000000) {
		void *p = mmap((void *)at, 4096, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (p == (void *)at)
			page = (char *)p;
		else if (p != MAP_FAILED)
			munmap(p, 4096);
	}
	return page;
}

// sprintf's bound reaches past the top of the address space for a buffer high in memory;
// the end is pulled back and formatting is normal.
TEST(vsnprintf, UnboundedSizeWrappingTheAddressSpace)
{
	char *page = high_page();
	ASSERT_NE(page, nullptr) << "no free page between 2.5 and 3 GiB";
	char *buf = page + 256;
	ASSERT_LT((uintptr_t)buf + (uintptr_t)INT_MAX, (uintptr_t)buf) << "the end must wrap";
	memset(buf, 0x7f, 32);
	EXPECT_EQ(9, sprintf(buf, "%s=%04d", "abcd", 7));
	EXPECT_STREQ("abcd=0007", buf);
	EXPECT_EQ(0x7f, buf[10]);
}

TEST(vsnprintf, NrCharsStoresTheUnboundedCountInTheNamedSize)
{
	char buf[4];
	int count = -1;
	snprintf(buf, sizeof(buf), "hello%n world", &count);
	EXPECT_EQ(5, count);

	struct {
		signed char c;
		char guard1[3];
		short h;
		char guard2[2];
		long long ll;
	} r;
	memset(&r, 0x55, sizeof(r));
	char out[32];
	snprintf(out, sizeof(out), "ab%hhncd%hnef%lln", &r.c, &r.h, &r.ll);
	EXPECT_EQ(2, r.c);
	EXPECT_EQ(4, r.h);
	EXPECT_EQ(6, r.ll);
	EXPECT_EQ(0x55, (unsigned char)r.guard1[0]);
	EXPECT_EQ(0x55, (unsigned char)r.guard2[0]);
}

TEST(kasprintf, AllocatesExactlyTheFormattedText)
{
	char *p = kasprintf(GFP_KERNEL, "%s-%d", "eth", 12);
	ASSERT_NE(nullptr, p);
	EXPECT_STREQ("eth-12", p);
	EXPECT_EQ(7u, ksize(p));
	kfree(p);

	char *empty = kasprintf(GFP_KERNEL, "%s", "");
	ASSERT_NE(nullptr, empty);
	EXPECT_STREQ("", empty);
	kfree(empty);
}

}  // namespace
