// The kernel's string and memory routines, including the cases where they differ from the
// C library's (exact -1/0/1 comparisons, zero padding, bounded appends).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorv/string.h>
#include <quorv/slab.h>

namespace {
// Hides a value from the optimiser, so that a call is not folded at compile time.
template <typename T>
T opaque(T v)
{
	__asm__("" : "+r"(v));
	return v;
}
}

TEST(string, CompareReturnsExactlyMinusOneZeroOne)
{
	// The C library's strcmp may return any negative value; getting -1 here also shows the
	// test binds to the kernel's routine.
	EXPECT_EQ(strcmp("a", "c"), -1);
	EXPECT_EQ(strcmp("c", "a"), 1);
	EXPECT_EQ(strcmp("abc", "abc"), 0);
	EXPECT_EQ(strcmp("ab", "abc"), -1);
	EXPECT_EQ(strcmp("\x80", "a"), 1);  // unsigned bytes
	EXPECT_EQ(strncmp("abcd", "abce", 3), 0);
	EXPECT_EQ(strncmp("abcd", "abce", 4), -1);
	EXPECT_EQ(strncmp("x", "y", 0), 0);
	EXPECT_EQ(strncmp("\xff", "\x01", 1), 1);
}

TEST(string, MemmoveHandlesOverlapBothWays)
{
	for (int shift : {-5, -4, -1, 1, 3, 4, 9}) {
		for (size_t n : {0u, 1u, 3u, 4u, 7u, 33u}) {
			char buf[64], ref[64];
			for (int i = 0; i < 64; i++)
				buf[i] = ref[i] = (char)i;
			int from = 20, to = 20 + shift;
			char moved[64];
			std::memcpy(moved, ref + from, n);
			std::memcpy(ref + to, moved, n);
			EXPECT_EQ(memmove(buf + to, buf + from, n), buf + to);
			EXPECT_EQ(0, std::string(buf, 64).compare(std::string(ref, 64)))
				<< "shift " << shift << " n " << n;
		}
	}
}

TEST(string, MemcpyAndMemsetCoverEveryLengthAndAlignment)
{
	unsigned char src[80], dst[80];
	for (int i = 0; i < 80; i++)
		src[i] = (unsigned char)(i * 7 + 1);
	for (int off = 0; off < 4; off++) {
		for (size_t n = 0; n < 40; n++) {
			std::fill(dst, dst + 80, 0xee);
			memcpy(dst + off, src + 3, n);
			for (size_t i = 0; i < 80; i++) {
				bool inside = i >= (size_t)off && i < off + n;
				ASSERT_EQ(dst[i], inside ? src[3 + i - off] : 0xee) << off << " " << n;
			}
		}
	}
}

// The fill goes a word at a time: only the low byte of the value counts, and not one byte
// outside the range changes, whatever the range's alignment and length.
TEST(string, MemsetFillsExactlyTheRangeWithTheLowByte)
{
	unsigned char dst[80];
	for (int value : {0x5a, 0x1a5, -1, 0}) {
		unsigned char want = (unsigned char)value;
		for (int off = 0; off < 4; off++) {
			for (size_t n = 0; n < 40; n++) {
				std::fill(dst, dst + 80, 0xee);
				EXPECT_EQ(memset(dst + off, opaque(value), opaque(n)), dst + off);
				for (size_t i = 0; i < 80; i++) {
					bool inside = i >= (size_t)off && i < off + n;
					ASSERT_EQ(dst[i], inside ? want : 0xee) << value << " " << off << " " << n << " " << i;
				}
			}
		}
	}
}

TEST(string, BoundedCopiesAndAppends)
{
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	strncpy(buf, "ab", 6);
	EXPECT_EQ(0, memcmp(buf, "ab\0\0\0\0xx", 8));  // zero padding up to count

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strlcpy(buf, "hello", 3), 5u);
	EXPECT_STREQ(buf, "he");
	EXPECT_EQ(strlcpy(buf, "hello", 0), 5u);
	EXPECT_EQ(buf[0], 'h');  // size 0 stores nothing
	EXPECT_EQ(strlcpy(buf, "hi", sizeof(buf)), 2u);
	EXPECT_STREQ(buf, "hi");

	EXPECT_EQ(strlcat(buf, "world", 6), 7u);  // strlen(dst) + strlen(src)
	EXPECT_STREQ(buf, "hiwor");
	EXPECT_EQ(strlcat(buf, "", 8), 5u);

	strcpy(buf, "ab");
	EXPECT_STREQ(strncat(buf, "cdef", 2), "abcd");
	EXPECT_STREQ(strcat(buf, "e"), "abcde");
}

TEST(stringDeathTest, StrlcatOfFullDestinationIsABug)
{
	char buf[4] = "abc";
	EXPECT_DEATH(strlcat(buf, "d", 3), "BUG");
}

TEST(string, SearchRoutines)
{
	const char *s = opaque("hello world");
	EXPECT_EQ(strchr(s, 'o'), s + 4);
	EXPECT_EQ(strchr(s, 0), s + 11);  // the terminator is found for 0
	EXPECT_EQ(strchr(s, 'z'), nullptr);
	EXPECT_EQ(strrchr(s, 'o'), s + 7);
	EXPECT_EQ(strrchr(s, 0), s + 11);
	EXPECT_EQ(strnchr(s, 4, 'o'), nullptr);
	EXPECT_EQ(strnchr(s, 5, 'o'), s + 4);
	EXPECT_EQ(strstr(s, opaque("")), s);
	EXPECT_EQ(strstr(s, opaque("world")), s + 6);
	EXPECT_EQ(strstr(s, opaque("worlds")), nullptr);
	EXPECT_EQ(strpbrk(s, opaque("wr")), s + 6);
	EXPECT_EQ(strpbrk(s, opaque("xyz")), nullptr);
	EXPECT_EQ(memchr(s, 'w', opaque(0)), nullptr);
	EXPECT_EQ(memchr(s, 'w', opaque(11)), s + 6);
	EXPECT_EQ(memscan((void *)s, 'w', 11), s + 6);
	EXPECT_EQ(memscan((void *)s, 'q', 11), s + 11);  // one past the area
	EXPECT_EQ(strspn(s, "hel"), 4u);
	EXPECT_EQ(strcspn(s, " "), 5u);
	EXPECT_EQ(strlen(s), 11u);
	EXPECT_EQ(strnlen(s, 3), 3u);
	EXPECT_EQ(strnlen(s, 50), 11u);
	EXPECT_EQ(strnlen(s, 0), 0u);
	EXPECT_LT(memcmp("a\x80", "a\x81", 2), 0);
	EXPECT_GT(memcmp("\x90", "\x10", 1), 0);
}

TEST(string, StrsepSplitsInPlace)
{
	char text[] = "a,b;;c";
	char *cursor = text;
	std::vector<std::string> tokens;
	while (char *tok = strsep(&cursor, ",;"))
		tokens.push_back(tok);
	EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "", "c"}));
	EXPECT_EQ(cursor, nullptr);
}

TEST(string, CaseInsensitiveCompareFoldsBothSides)
{
	EXPECT_LT(strcasecmp("ABC", "abd"), 0);
	EXPECT_EQ(strcasecmp("HeLLo", "hello"), 0);
	EXPECT_EQ(strncasecmp("abX", "ABy", 2), 0);
	EXPECT_EQ(strncasecmp("a", "b", 0), 0);
	EXPECT_EQ(strnicmp("\xc0", "\xe0", 1), 0);  // Latin-1 upper half folds too
	EXPECT_GT(strcasecmp("b", "A"), 0);
}

TEST(string, WhiteSpaceTrimmingAndSysfsCompare)
{
	char a[] = "  \tvalue \n ";
	char *v = strstrip(a);
	EXPECT_STREQ(v, "value");
	EXPECT_EQ(v, a + 3);
	char empty[] = "";
	EXPECT_EQ(strstrip(empty), empty);
	char blank[] = "   ";
	EXPECT_STREQ(strstrip(blank), "");
	EXPECT_STREQ(skip_spaces(" \t x"), "x");

	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_TRUE(sysfs_streq("on", "on"));
	EXPECT_FALSE(sysfs_streq("on", "o"));
	EXPECT_FALSE(sysfs_streq("on\n\n", "on"));
	EXPECT_FALSE(sysfs_streq("o\nn", "on"));
}

TEST(string, DuplicatesAreTerminatedAndBounded)
{
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrndup(nullptr, 3, GFP_KERNEL), nullptr);
	char *d = kstrdup("abc", GFP_KERNEL);
	EXPECT_STREQ(d, "abc");
	kfree(d);
	d = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(d, "abc");
	kfree(d);
	char *m = (char *)kmemdup("x\0y", 3, GFP_KERNEL);
	EXPECT_EQ(0, memcmp(m, "x\0y", 3));
	kfree(m);
}
