// Human-readable sizes and hex dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_kernel.h"

#include <quorv/hexdump.h>
#include <quorv/printk.h>
#include <quorv/string_helpers.h>

namespace {

// Formats sizes and hex dumps and compares the text exactly. Small wrappers supply the line
// buffers and return strings; the hex one also checks that the result ends within the length it
// was given. The dump tests then go from a single line, through shrinking buffers, to whole dumps
// read back from the captured kernel log.
std::string size_text(u64 size, string_size_units units, int len = 32)
{
	char buf[32];
	EXPECT_EQ(string_get_size(size, units, buf, len), 0);
	return buf;
}

TEST(string_get_size, ThreeSignificantFiguresTruncated)
{
	// The number of decimals falls as the whole part grows: 1.50, 12.3, 999. The largest u64 is
	// just under 16 EiB, and truncation makes it 15.9.
	const struct {
		u64 size;
		string_size_units units;
		const char *want;
	} cases[] = {
		{0, STRING_UNITS_10, "0 B"},
		{999, STRING_UNITS_10, "999 B"},
		{1000, STRING_UNITS_10, "1.00 kB"},
		{1500, STRING_UNITS_10, "1.50 kB"},
		{1999, STRING_UNITS_10, "1.99 kB"},  // truncated, not rounded
		{12345, STRING_UNITS_10, "12.3 kB"},
		{999999, STRING_UNITS_10, "999 kB"},
		{1023, STRING_UNITS_2, "1023 B"},
		{2048, STRING_UNITS_2, "2.00 KiB"},
		{1536ull << 20, STRING_UNITS_2, "1.50 GiB"},
		{~0ull, STRING_UNITS_10, "18.4 EB"},
		{~0ull, STRING_UNITS_2, "15.9 EiB"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(size_text(c.size, c.units), c.want) << c.size;
	// Three characters and the terminator fit, so "1.50 kB" becomes "1.5".
	EXPECT_EQ(size_text(1500, STRING_UNITS_10, 4), "1.5");  // cut to the buffer
}

std::string dump_line(const void *buf, size_t len, int rowsize, int groupsize, bool ascii,
		      size_t linebuflen = 200)
{
	char line[200];
	// The filler contains no NUL, so a terminator found later was written by the call.
	memset(line, '#', sizeof(line));
	hex_dump_to_buffer(buf, len, rowsize, groupsize, line, linebuflen, ascii);
	EXPECT_LT(strlen(line), linebuflen);
	return line;
}

TEST(hex_dump_to_buffer, GroupsAndTextColumn)
{
	const u8 three[] = {0x00, 0x41, 0x7f};
	EXPECT_EQ(dump_line(three, 3, 16, 1, false), "00 41 7f");
	// The text column depends on the row size, not on the data: 16 * 3 + 1 = 49, so 8 hex
	// characters are followed by 41 spaces. Bytes that cannot be printed show as dots.
	EXPECT_EQ(dump_line(three, 3, 16, 1, true), "00 41 7f" + std::string(49 - 8, ' ') + ".A.");

	const u8 eight[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
	// Larger groups are read as integers in host order, so on a little-endian machine 01 02 prints
	// as 0201.
	EXPECT_EQ(dump_line(eight, 8, 16, 2, false), "0201 0403 0605 0807");
	EXPECT_EQ(dump_line(eight, 8, 16, 4, false), "04030201 08070605");
	EXPECT_EQ(dump_line(eight, 8, 16, 8, false), "0807060504030201");
	// Text after (group width + 1) x groups + 1 columns.
	EXPECT_EQ(dump_line(eight, 8, 16, 4, true), "04030201 08070605" + std::string(2, ' ') + "........");
	// A length that is not a multiple of the group size falls back to bytes.
	EXPECT_EQ(dump_line(eight, 7, 16, 4, false), "01 02 03 04 05 06 07");
	// Odd row sizes mean 16; a row never holds more.
	u8 many[40];
	for (int i = 0; i < 40; i++)
		many[i] = (u8)('a' + i % 26);
	// A row of 20 falls back to 16. Each byte takes two digits and a space, with no space after
	// the last: 47 characters.
	EXPECT_EQ(dump_line(many, 40, 20, 1, false).size(), 16u * 3 - 1);
	EXPECT_EQ(dump_line(many, 40, 32, 1, false).size(), 32u * 3 - 1);
	EXPECT_EQ(dump_line(many, 0, 16, 1, true), "");
}

TEST(hex_dump_to_buffer, NeverWritesPastTheLineBuffer)
{
	u8 data[32];
	for (int i = 0; i < 32; i++)
		data[i] = (u8)i;
	for (int group : {1, 2, 4, 8}) {
		// The lengths run from room for only the terminator to more than the 8-byte grouping
		// needs, so both cut and complete lines occur. The top value of 119 keeps the guard byte
		// inside the array.
		for (size_t linebuflen = 1; linebuflen < 120; linebuflen++) {
			char line[128];
			// None of the data bytes prints as '#', so a changed guard byte can only come from a
			// write past the limit.
			memset(line, '#', sizeof(line));
			hex_dump_to_buffer(data, 32, 32, group, line, linebuflen, true);
			ASSERT_LT(strlen(line), linebuflen) << group << " " << linebuflen;
			ASSERT_EQ(line[linebuflen], '#');
		}
	}
}

TEST(print_hex_dump, PrefixTypesAndLines)
{
	const char text[] = "0123456789abcdefXY";
	// 18 leaves out the literal's terminator; one full row and a row of two bytes remain, the
	// second at offset 0x10.
	print_hex_dump(KERN_INFO, "pfx ", DUMP_PREFIX_OFFSET, 16, 1, text, 18, false);
	EXPECT_EQ(host_log(), "<6>pfx 00000000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\n"
			      "<6>pfx 00000010: 58 59\n");
	host_log_clear();
	print_hex_dump_bytes("", DUMP_PREFIX_NONE, "hi", 2);
	// The short form uses debug level, single-byte groups and the text column, which again starts
	// at column 49.
	EXPECT_EQ(host_log(), "<7>68 69" + std::string(49 - 5, ' ') + "hi\n");
}

} // namespace
