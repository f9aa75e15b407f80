// CRC-32 in both bit orders: published check values and agreement with the bitwise definition
// at every alignment and tail length.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <quorv/crc32.h>

namespace {

// Two slow bit-by-bit routines serve as the reference for the table-driven ones, in the reflected
// and the plain bit order. The tests first pin known values and the table entries, then compare
// both routines with the reference over many buffers. Seeding and final inversion are left to the
// caller throughout, which is what lets a CRC be continued from one piece to the next.
const unsigned char digits[] = "123456789";

u32 bitwise_le(u32 crc, const unsigned char *p, size_t len)
{
	// Data enters at the low end: the bit shifted out on the right decides whether the polynomial
	// is folded in.
	while (len--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
	}
	return crc;
}

u32 bitwise_be(u32 crc, const unsigned char *p, size_t len)
{
	while (len--) {
		// The cast comes before the shift because a byte promotes to int, and 0x80 << 24 would not
		// fit in one.
		crc ^= (u32)*p++ << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ (crc & 0x80000000u ? 0x04c11db7u : 0);
	}
	return crc;
}

TEST(crc32, CheckValuesWithCallerSeedAndInversion)
{
	EXPECT_EQ(~crc32_le(~0u, digits, 9), 0xCBF43926u);
	EXPECT_EQ(~crc32_be(~0u, digits, 9), 0xFC891918u);
}

TEST(crc32, NeitherSeedsNorInverts)
{
	EXPECT_EQ(crc32_le(0, digits, 0), 0u);
	EXPECT_EQ(crc32_be(0x12345678, digits, 0), 0x12345678u);
	// With a zero seed, zero bytes never set a bit, so the length leaves no trace in the result.
	EXPECT_EQ(crc32_le(0, (const unsigned char *)"\0\0\0\0\0", 5), 0u);
	EXPECT_EQ(crc32_be(0, (const unsigned char *)"\0\0\0", 3), 0u);
}

TEST(crc32, TablesHoldTheByteCrcs)
{
	EXPECT_EQ(crc32table_le[0], 0u);
	EXPECT_EQ(crc32table_le[1], 0x77073096u);
	EXPECT_EQ(crc32table_le[255], 0x2d02ef8du);
	// This table is stored byte-swapped. Byte 1 enters at bit 24, reaches bit 31 after seven
	// shifts, and the eighth leaves exactly the polynomial.
	EXPECT_EQ(crc32table_be[1], __builtin_bswap32(0x04c11db7u));
	for (u32 i = 0; i < 256; i++) {
		unsigned char b = (unsigned char)i;
		ASSERT_EQ(crc32table_le[i], bitwise_le(0, &b, 1));
		ASSERT_EQ(crc32table_be[i], __builtin_bswap32(bitwise_be(0, &b, 1)));
	}
}

TEST(crc32, MatchesBitwiseDefinitionAtEveryAlignmentAndLength)
{
	std::vector<unsigned char> buf(160);
	u32 s = 1;
	for (auto &b : buf) {
		// A fixed seed makes a failure repeatable; the top byte is taken because the low bits of
		// such a generator repeat quickly.
		s = s * 1664525 + 1013904223;
		b = (unsigned char)(s >> 24);
	}
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len + off <= 150; len++) {
			const unsigned char *p = buf.data() + off;
			ASSERT_EQ(crc32_le(0x5a5a1234, p, len), bitwise_le(0x5a5a1234, p, len))
				<< off << "+" << len;
			ASSERT_EQ(crc32_be(0x5a5a1234, p, len), bitwise_be(0x5a5a1234, p, len))
				<< off << "+" << len;
		}
	}
}

TEST(crc32, SplitInputGivesTheSameValue)
{
	const unsigned char *text = (const unsigned char *)"The quick brown fox jumps over the lazy dog";
	size_t n = strlen((const char *)text);
	for (size_t cut = 0; cut <= n; cut++) {
		// Cuts at 0 and n pass an empty piece, which must hand the running value through
		// unchanged.
		EXPECT_EQ(crc32_le(crc32_le(~0u, text, cut), text + cut, n - cut), crc32_le(~0u, text, n));
		EXPECT_EQ(crc32_be(crc32_be(~0u, text, cut), text + cut, n - cut), crc32_be(~0u, text, n));
	}
}

} // namespace
