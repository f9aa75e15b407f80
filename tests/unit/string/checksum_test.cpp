// The Internet checksum against a plain word-by-word reference, at every alignment, and the
// copying variant.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <asm/checksum.h>

namespace {
// RFC 1071 by the book: 16-bit little-endian words from the start of the buffer, an odd
// last byte in the low half, carries folded back, complemented.
uint16_t reference_csum(const uint8_t *p, int len, uint32_t sum)
{
	uint64_t acc = sum;
	for (int i = 0; i + 1 < len; i += 2)
		acc += p[i] | (p[i + 1] << 8);
	if (len & 1)
		acc += p[len - 1];
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	return (uint16_t)~acc;
}

std::vector<uint8_t> pattern(size_t n)
{
	std::vector<uint8_t> v(n);
	uint32_t x = 12345;
	for (auto &b : v) {
		x = x * 1103515245 + 12345;
		b = (uint8_t)(x >> 16);
	}
	return v;
}
}

TEST(checksum, MatchesReferenceForEveryLengthAndAlignment)
{
	auto data = pattern(600);
	std::vector<uint8_t> buf(700);
	for (int offset = 0; offset < 8; offset++) {
		for (int len : {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 63, 127, 128, 129, 255, 511, 513}) {
			memcpy(buf.data() + offset, data.data(), len);
			for (uint32_t seed : {0u, 0x1234u, 0xffffffffu}) {
				uint32_t sum = csum_partial(buf.data() + offset, len, seed);
				EXPECT_EQ(csum_fold(sum), reference_csum(data.data(), len, seed))
					<< "offset " << offset << " len " << len << " seed " << seed;
			}
		}
	}
}

TEST(checksum, AllOnesDataFoldsWithoutLosingCarries)
{
	std::vector<uint8_t> ones(1001, 0xff);
	EXPECT_EQ(csum_fold(csum_partial(ones.data(), 1000, 0)), reference_csum(ones.data(), 1000, 0));
	EXPECT_EQ(csum_fold(csum_partial(ones.data() + 1, 1000, 0xffffffff)),
		  reference_csum(ones.data(), 1000, 0xffffffff));
}

TEST(checksum, KnownIPv4Header)
{
	// 20-byte header with its checksum field (bytes 10-11) zeroed; the right value is b8 61.
	uint8_t hdr[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
			   0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
	__sum16 check = ip_fast_csum(hdr, 5);
	memcpy(&hdr[10], &check, 2);
	EXPECT_EQ(hdr[10], 0xb8);
	EXPECT_EQ(hdr[11], 0x61);
	EXPECT_EQ(ip_fast_csum(hdr, 5), 0);  // a header with a right checksum sums to zero
	EXPECT_EQ(ip_compute_csum(hdr, 20), 0);
}

TEST(checksum, HeaderSumMatchesReferenceForEveryHeaderLength)
{
	auto data = pattern(64);
	std::vector<uint8_t> ones(64, 0xff);
	for (unsigned int ihl = 5; ihl <= 15; ihl++) {
		for (int offset : {0, 1, 2}) {
			std::vector<uint8_t> buf(70);
			memcpy(buf.data() + offset, data.data(), ihl * 4);
			EXPECT_EQ(ip_fast_csum(buf.data() + offset, ihl), reference_csum(data.data(), (int)ihl * 4, 0))
				<< "ihl " << ihl << " offset " << offset;
		}
		// Every word all ones: the carries out of each add must come back in.
		EXPECT_EQ(ip_fast_csum(ones.data(), ihl), reference_csum(ones.data(), (int)ihl * 4, 0)) << ihl;
	}
}

TEST(checksum, PseudoHeaderMatchesTheBytesItStandsFor)
{
	// saddr 10.0.0.1, daddr 10.0.0.2, proto 17, length 28, as they would sit in memory.
	uint8_t pseudo[12] = {10, 0, 0, 1, 10, 0, 0, 2, 0, 17, 0, 28};
	uint32_t saddr, daddr;
	memcpy(&saddr, pseudo, 4);
	memcpy(&daddr, pseudo + 4, 4);
	EXPECT_EQ(csum_tcpudp_magic(saddr, daddr, 28, 17, 0), reference_csum(pseudo, 12, 0));
}

TEST(checksum, CopyingVariantCopiesAndSums)
{
	auto data = pattern(300);
	for (int len : {0, 1, 3, 4, 6, 64, 67, 255}) {
		std::vector<uint8_t> dst(len + 8, 0xee);
		int src_err = 0, dst_err = 0;
		uint32_t sum = csum_partial_copy_generic(data.data() + 1, dst.data() + 3, len, 7, &src_err, &dst_err);
		EXPECT_EQ(src_err, 0);
		EXPECT_EQ(dst_err, 0);
		EXPECT_EQ(0, memcmp(dst.data() + 3, data.data() + 1, len));
		EXPECT_EQ(dst[2], 0xee);
		EXPECT_EQ(dst[3 + len], 0xee);
		EXPECT_EQ(csum_fold(sum), reference_csum(data.data() + 1, len, 7)) << len;
	}
}
