// SHA-1 block transform against the standard vectors (padding done here, as callers do), and
// the half-MD4 transform against its round description.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <quorv/cryptohash.h>

namespace {

// Whole message: transform each block, then the padding with the bit length.
std::string sha1_hex(const std::string &msg)
{
	u32 digest[SHA_DIGEST_WORDS], W[SHA_WORKSPACE_WORDS];
	sha_init(digest);
	// Integer division rounds down to whole blocks; the remaining 0-63 bytes go into the tail.
	size_t full = msg.size() / 64 * 64;
	for (size_t off = 0; off < full; off += 64)
		sha_transform(digest, msg.data() + off, W);
	std::vector<char> tail(msg.begin() + full, msg.end());
	tail.push_back((char)0x80);
	// Stopping at 56 leaves eight bytes for the length. A 56-byte message has 57 bytes after the
	// marker, so it pads to 120 and ends in two blocks.
	while (tail.size() % 64 != 56)
		tail.push_back(0);
	u64 bits = (u64)msg.size() * 8;
	// The length goes in with its most significant byte first.
	for (int i = 7; i >= 0; i--)
		tail.push_back((char)(bits >> (8 * i)));
	for (size_t off = 0; off < tail.size(); off += 64)
		sha_transform(digest, tail.data() + off, W);
	char hex[41];
	// Each call writes eight digits and a terminator that the next one overwrites; the last
	// terminator lands in hex[40].
	for (int i = 0; i < 5; i++)
		snprintf(hex + 8 * i, 9, "%08x", digest[i]);
	return hex;
}

TEST(sha1, StandardVectors)
{
	EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
	EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
		  "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	// 1,000,000 is 15,625 blocks of 64, so the tail holds padding only.
	EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(sha1, InitialStateAndScheduleInWorkspace)
{
	u32 digest[5];
	sha_init(digest);
	const u32 want[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
	EXPECT_EQ(0, memcmp(digest, want, sizeof(want)));

	// The workspace holds the message words read big-endian and the expanded schedule.
	char block[64] = {};
	block[0] = 0x01, block[3] = 0x02;
	u32 W[80] = {};
	sha_transform(digest, block, W);
	EXPECT_EQ(W[0], 0x01000002u);
	// Of these four words only W[0] is nonzero, so the value is 0x01000002 rotated by one,
	// 0x02000004.
	EXPECT_EQ(W[16], std::rotl(W[13] ^ W[8] ^ W[2] ^ W[0], 1));
	EXPECT_EQ(W[79], std::rotl(W[76] ^ W[71] ^ W[65] ^ W[63], 1));
}

// The three rounds as a table: which input word, which rotation.
u32 half_md4_by_table(u32 buf[4], const u32 in[8])
{
	static const int order[3][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 3, 5, 7, 0, 2, 4, 6},
					{3, 7, 2, 6, 1, 5, 0, 4}};
	static const int rot[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
	static const u32 k[3] = {0, 0x5a827999, 0x6ed9eba1};
	u32 v[4] = {buf[0], buf[1], buf[2], buf[3]};
	for (int r = 0; r < 3; r++) {
		for (int i = 0; i < 8; i++) {
			// The roles move round by one each step: step 0 updates v[0], step 1 v[3], then v[2]
			// and v[1]. Only a is a reference; b, c and d are copies.
			u32 &a = v[(4 - i % 4) % 4], b = v[(5 - i % 4) % 4], c = v[(6 - i % 4) % 4],
			    d = v[(7 - i % 4) % 4];
			// The mixing function is a bitwise choice in the first round, a majority in the second
			// and a parity in the third.
			u32 f = r == 0 ? (b & c) | (~b & d) : r == 1 ? (b & c) | (b & d) | (c & d) : b ^ c ^ d;
			a = std::rotl(a + f + in[order[r][i]] + k[r], rot[r][i % 4]);
		}
	}
	// The old state is added back only after all rounds, and the returned word is taken after that
	// addition.
	for (int i = 0; i < 4; i++)
		buf[i] += v[i];
	return buf[1];
}

TEST(half_md4, MatchesTheRoundDescription)
{
	u32 in[8];
	u32 s = 7;
	for (int trial = 0; trial < 50; trial++) {
		u32 a[4], b[4];
		// Both copies start equal because each transform updates its own state in place; the
		// generator's fixed seed keeps the trials repeatable.
		for (int i = 0; i < 4; i++)
			a[i] = b[i] = s = s * 69069 + 1;
		for (auto &w : in)
			w = s = s * 69069 + 1;
		u32 got = half_md4_transform(a, in);
		u32 want = half_md4_by_table(b, in);
		ASSERT_EQ(got, want);
		ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
		EXPECT_EQ(got, a[1]);
	}
}

} // namespace
