// Deferred formatting: arguments packed by bprintf and rendered by bstr_printf.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "format_helpers.h"

// Null and error pointers for %s on purpose.
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// Packs arguments into 32-bit words with bprintf, then has bstr_printf rebuild the text from those
// words and the same format. The round trip is compared with kfmt, which formats the arguments
// directly, or with literal text. The other tests call the two steps separately to pin down the
// word count, the packing layout and both kinds of short buffer. The format must be the same in
// both steps, since it tells bstr_printf how to walk the words.
template <typename... A>
std::string round_trip(const char *fmt, A... args)
{
	u32 bin[64];
	int words = bprintf(bin, 64, fmt, args...);
	EXPECT_LE(words, 64) << fmt;
	char out[256];
	int n = bstr_printf(out, sizeof(out), fmt, bin);
	EXPECT_EQ((int)strlen(out), n) << fmt;
	return out;
}

TEST(bin_printf, RendersTheSameTextAsVsnprintf)
{
	const u8 ip[4] = {192, 168, 0, 1};
	const u8 mac[6] = {1, 2, 3, 4, 5, 6};
	int count = 0;

	EXPECT_EQ(kfmt("%d %ld %u %hd %hhd %c %s", -5, -70000L, 3000000000u, (short)-2,
		       (signed char)-3, 'x', "str"),
		  round_trip("%d %ld %u %hd %hhd %c %s", -5, -70000L, 3000000000u, (short)-2,
			     (signed char)-3, 'x', "str"));
	EXPECT_EQ(kfmt("%lld|%llx|%d", LLONG_MIN, 0x1122334455667788ULL, 7),
		  round_trip("%lld|%llx|%d", LLONG_MIN, 0x1122334455667788ULL, 7));
	EXPECT_EQ(kfmt("%c%hu%hhu%lld", 'a', (unsigned short)65535, (unsigned char)200, -1LL),
		  round_trip("%c%hu%hhu%lld", 'a', (unsigned short)65535, (unsigned char)200, -1LL));
	EXPECT_EQ(kfmt("%*d|%-*.*s|", 6, 42, 8, 3, "abcdef"),
		  round_trip("%*d|%-*.*s|", 6, 42, 8, 3, "abcdef"));
	EXPECT_EQ("<NULL>q|<NULL>",
		  round_trip("%s%c%s|%s", (const char *)nullptr, 'q', "", (const char *)0xfffff001));
	EXPECT_EQ(kfmt("%pI4 %p %pM %%", ip, (void *)0x1234, mac),
		  round_trip("%pI4 %p %pM %%", ip, (void *)0x1234, mac));
	EXPECT_EQ(kfmt("%zu %td", (size_t)7, (ptrdiff_t)-7), round_trip("%zu %td", (size_t)7, (ptrdiff_t)-7));
	// The pointer for %n is passed over: 5 still reaches %d, and count stays 0.
	EXPECT_EQ("a5", round_trip("a%n%d", &count, 5));
	EXPECT_EQ(0, count);
}

TEST(bin_printf, WordCountFollowsNaturalAlignment)
{
	u32 bin[16];
	EXPECT_EQ(2, bprintf(bin, 16, "%c%d", 'a', 1));           // 1 byte, 3 padding, 4
	EXPECT_EQ(1, bprintf(bin, 16, "%c%c%hd", 'a', 'b', 1));   // 1 + 1 + 2
	// Padding to 8 instead of 4 would make this four words.
	EXPECT_EQ(3, bprintf(bin, 16, "%hd%lld", 1, 2LL));        // 2, padding to 4, 8
	EXPECT_EQ(1, bprintf(bin, 16, "%s", "abc"));              // strings keep their terminator
	EXPECT_EQ(2, bprintf(bin, 16, "%s", "abcd"));
	// 1 + 7 bytes fill two words; aligning the string to 4 would need 11 bytes, so three.
	EXPECT_EQ(2, bprintf(bin, 16, "%c%s", 'x', "abcdef"));    // strings are not aligned
	EXPECT_EQ(0, bprintf(bin, 16, "plain %% text"));
}

TEST(bin_printf, SmallBufferStoresOnlyWholeArgumentsButCountsAll)
{
	u32 bin[4];
	memset(bin, 0xee, sizeof(bin));
	// The full need is 4 + 4 + 6 = 14 bytes, rounded up to four words, though only the first
	// argument fits.
	EXPECT_EQ(4, bprintf(bin, 1, "%d%d%s", 1, 2, "hello"));
	EXPECT_EQ(1u, bin[0]);
	EXPECT_EQ(0xeeeeeeeeu, bin[1]);

	// A string that ends exactly at the end of the buffer fits.
	EXPECT_EQ(2, bprintf(bin, 2, "%d%s", 1, "abc"));
	char out[16];
	EXPECT_EQ(4, bstr_printf(out, sizeof(out), "%d%s", bin));
	EXPECT_STREQ("1abc", out);
}

TEST(bin_printf, TruncatesLikeVsnprintf)
{
	u32 bin[8];
	bprintf(bin, 8, "%s-%ld", "hello", -123L);
	char out[6];
	// The full text "hello--123" has 10 characters; out keeps five and the terminator.
	EXPECT_EQ(10, bstr_printf(out, sizeof(out), "%s-%ld", bin));
	EXPECT_STREQ("hello", out);
}

}  // namespace
