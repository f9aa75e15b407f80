// The hexadecimal and list text forms of bitmaps: output, parsing and parse errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorv/bitmap.h>
#include <quorv/errno.h>

namespace {

// Checks the two text forms of a bitmap in both directions: hexadecimal words separated by commas,
// highest word first, and decimal numbers and ranges. hex_of builds a map from bit numbers and
// prints it, while set_bits turns a parsed map into an ascending list that can be compared with
// the parse_case tables. A table row that expects an error checks the return code alone.
std::vector<int> set_bits(const unsigned long *map, int nbits)
{
	std::vector<int> out;
	for (int i = 0; i < nbits; i++)
		if (test_bit(i, map))
			out.push_back(i);
	return out;
}

// buflen may be lowered to test truncation but must not exceed the 128 bytes of buf. Each call
// also checks that the returned length matches the text.
std::string hex_of(const std::vector<int> &bits, int nbits, unsigned buflen = 128)
{
	DECLARE_BITMAP(map, 128) = {};
	for (int b : bits)
		__set_bit(b, map);
	char buf[128];
	int len = bitmap_scnprintf(buf, buflen, map, nbits);
	EXPECT_EQ((size_t)len, strlen(buf));
	return buf;
}

TEST(bitmap_scnprintf, PrintsWordsFromTheTopWithShortLeadingWord)
{
	// Bit 35 is bit 3 of the second word, hence the 8. That word has eight valid bits, so it
	// prints as two digits; with 33 bits it would be one.
	EXPECT_EQ(hex_of({0, 35}, 40), "08,00000001");
	EXPECT_EQ(hex_of({0}, 32), "00000001");
	EXPECT_EQ(hex_of({31, 32}, 64), "00000001,80000000");
	EXPECT_EQ(hex_of({0, 3}, 4), "9");
	EXPECT_EQ(hex_of({}, 33), "0,00000000");
}

TEST(bitmap_scnprintf, IgnoresBitsPastTheEndAndTruncatesToBuffer)
{
	unsigned long map[1] = {0xffffffffUL};
	char buf[16];
	EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), map, 12), 3);
	EXPECT_STREQ(buf, "fff");
	// Five bytes hold four characters and the terminator.
	EXPECT_EQ(hex_of({0, 35}, 40, 5), "08,0");
	EXPECT_EQ(bitmap_scnprintf(buf, 0, map, 32), 0);
}

// Shared by both parser tables; bits is read only when result is 0.
struct parse_case {
	const char *text;
	int nbits;
	int result;
	std::vector<int> bits;
};

TEST(bitmap_parse, TableOfInputs)
{
	// Overflow depends on a chunk's value, not its digit count: 123456789 needs more than 32 bits,
	// while 012345678 has nine digits and fits.
	const parse_case cases[] = {
		{"1,00000000", 64, 0, {32}},
		{"1,00000000", 32, -EOVERFLOW, {}},
		{"1 2", 32, -EINVAL, {}},
		{"123456789", 64, -EOVERFLOW, {}},
		{"012345678", 32, 0, {3, 4, 5, 6, 9, 10, 12, 14, 18, 20, 21, 25, 28}},
		{"  ff  ", 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
		{"1ff", 8, -EOVERFLOW, {}},
		{"0,0,80", 8, 0, {7}},
		{"3\n", 2, 0, {0, 1}},
		{"1,", 32, 0, {0}},
		{"", 32, -EINVAL, {}},
		{"1,,2", 64, -EINVAL, {}},
		{"x", 32, -EINVAL, {}},
		{"1 ,2", 64, -EINVAL, {}},
		{"A,b", 64, 0, {0, 1, 3, 33, 35}},
	};
	for (const auto &c : cases) {
		DECLARE_BITMAP(map, 64);
		// Old garbage in the map makes a successful parse prove that it clears bits as well as
		// setting them.
		map[0] = map[1] = 0xdeadbeef;
		int ret = bitmap_parse(c.text, strlen(c.text), map, c.nbits);
		EXPECT_EQ(ret, c.result) << '"' << c.text << '"';
		if (ret == 0) {
			EXPECT_EQ(set_bits(map, c.nbits), c.bits) << '"' << c.text << '"';
		}
	}
}

TEST(bitmap_parse, StopsAtTheGivenLengthAndAtAZeroByte)
{
	DECLARE_BITMAP(map, 64);
	// The length of 2 hides the invalid tail, and 0x12 is bits 1 and 4.
	EXPECT_EQ(bitmap_parse("12,zz", 2, map, 64), 0);
	EXPECT_EQ(set_bits(map, 64), (std::vector<int>{1, 4}));
	const char embedded[] = {'5', '\0', '!', '!'};
	EXPECT_EQ(bitmap_parse(embedded, sizeof(embedded), map, 64), 0);
	EXPECT_EQ(set_bits(map, 64), (std::vector<int>{0, 2}));
}

TEST(bitmap_parse_user, ReadsUserMemoryAndReportsAFault)
{
	DECLARE_BITMAP(map, 64);
	const char text[] = "f0,0000000f";
	// The first chunk is the high word, so f0 sets bits 36 to 39. The length leaves out the
	// terminator.
	EXPECT_EQ(bitmap_parse_user(text, sizeof(text) - 1, map, 64), 0);
	EXPECT_EQ(set_bits(map, 64), (std::vector<int>{0, 1, 2, 3, 36, 37, 38, 39}));
	EXPECT_EQ(bitmap_parse_user((const char *)16, 4, map, 64), -EFAULT);
}

TEST(bitmap_parselist, TableOfInputs)
{
	// 4294967296 is 2 to the power 32 and would wrap to a valid 0 in 32 bits, so it must be
	// reported as out of range. Entries may come in any order and a trailing comma is accepted.
	const parse_case cases[] = {
		{"0-3,5", 32, 0, {0, 1, 2, 3, 5}},
		{"3-1", 32, -EINVAL, {}},
		{"40", 32, -ERANGE, {}},
		{"31", 32, 0, {31}},
		{"1,2\n", 32, 0, {1, 2}},
		{"", 32, -EINVAL, {}},
		{"1-", 32, -EINVAL, {}},
		{"-1", 32, -EINVAL, {}},
		{"1 2", 32, -EINVAL, {}},
		{"2,1-1,", 32, 0, {1, 2}},
		{"4294967296", 32, -ERANGE, {}},
		{"0-4294967297", 32, -ERANGE, {}},
		{"30-33", 64, 0, {30, 31, 32, 33}},
	};
	for (const auto &c : cases) {
		DECLARE_BITMAP(map, 64);
		map[0] = map[1] = 0xdeadbeef;
		int ret = bitmap_parselist(c.text, map, c.nbits);
		EXPECT_EQ(ret, c.result) << '"' << c.text << '"';
		if (ret == 0) {
			EXPECT_EQ(set_bits(map, c.nbits), c.bits) << '"' << c.text << '"';
		}
	}
}

TEST(bitmap_scnlistprintf, PrintsRunsAndRoundTripsThroughParselist)
{
	DECLARE_BITMAP(map, 96) = {};
	char buf[64];
	EXPECT_EQ(bitmap_scnlistprintf(buf, sizeof(buf), map, 96), 0);
	EXPECT_STREQ(buf, "");
	for (int b : {0, 1, 2, 3, 5, 31, 32, 33, 95})
		__set_bit(b, map);
	int len = bitmap_scnlistprintf(buf, sizeof(buf), map, 96);
	EXPECT_STREQ(buf, "0-3,5,31-33,95");
	EXPECT_EQ(len, 14);

	// back starts uninitialised, so the round trip also depends on the parser clearing it.
	DECLARE_BITMAP(back, 96);
	ASSERT_EQ(bitmap_parselist(buf, back, 96), 0);
	EXPECT_TRUE(bitmap_equal(map, back, 96));

	EXPECT_EQ(bitmap_scnlistprintf(buf, 0, map, 96), 0);
	EXPECT_EQ(bitmap_scnlistprintf(buf, 4, map, 96), 3);
	EXPECT_STREQ(buf, "0-3");
}

} // namespace
