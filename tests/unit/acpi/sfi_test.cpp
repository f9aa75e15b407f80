// SFI table checks: a table's entry count never comes from a length below its header, and
// the checksum and length limits hold.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "host_kernel.h"

#include <quorv/sfi.h>

namespace {

// Builds SFI tables as raw bytes whose checksum balances, then checks how their claimed length is
// judged. The claimed length and the buffer size are separate, so a test can state a length that
// is too short or too long. Only bytes inside both are summed, which keeps the builder within its
// buffer.
std::vector<u8> sfi_table(const char *sig, u32 len, size_t size)
{
	std::vector<u8> t(size);
	sfi_table_header h = {};
	memcpy(h.sig, sig, 4);
	h.len = len;
	memcpy(t.data(), &h, sizeof(h));
	u8 sum = 0;
	for (size_t i = 0; i < size && i < len; i++)
		sum = (u8)(sum + t[i]);
	t[9] = (u8)-sum;
	return t;
}

struct count_case {
	u32 len;
	u32 entry_size;
	u32 entries;
};

class SfiEntries : public ::testing::TestWithParam<count_case> {};

TEST_P(SfiEntries, FromTheLength)
{
	host_reset();
	std::vector<u8> t = sfi_table("SYST", GetParam().len, 64);
	EXPECT_EQ(sfi_num_entries((sfi_table_header *)t.data(), GetParam().entry_size), GetParam().entries);
}

// The header takes 24 bytes, so 44 leaves 20, or two entries of 8 with 4 bytes over. Lengths below
// 24 must give 0 and not wrap to a huge count.
INSTANTIATE_TEST_SUITE_P(Cases, SfiEntries,
			 ::testing::Values(count_case{24, 8, 0}, count_case{40, 8, 2}, count_case{44, 8, 2},
					   count_case{32, 4, 2}, count_case{16, 8, 0}, count_case{0, 4, 0},
					   count_case{23, 4, 0}));

TEST(Sfi, VerifyChecksAndLengths)
{
	host_reset();
	std::vector<u8> good = sfi_table("CPUS", 32, 32);
	EXPECT_EQ(sfi_verify_table((sfi_table_header *)good.data()), 0);
	good[30]++;
	EXPECT_NE(sfi_verify_table((sfi_table_header *)good.data()), 0);
	EXPECT_NE(host_log().find("SFI: Checksum"), std::string::npos);
	// One byte above 1 MiB. The buffer has only 32 bytes, so the length must be refused before
	// anything is summed.
	std::vector<u8> huge = sfi_table("CPUS", 0x100001, 32);
	EXPECT_NE(sfi_verify_table((sfi_table_header *)huge.data()), 0);
	std::vector<u8> tiny = sfi_table("SYST", 12, 32);
	EXPECT_NE(sfi_verify_table((sfi_table_header *)tiny.data()), 0);
}

TEST(Sfi, LookupsFailWhileDisabled)
{
	host_reset();
	sfi_disabled = 1;
	EXPECT_EQ(sfi_table_parse("CPUS", nullptr, nullptr, [](sfi_table_header *) { return 0; }), -22);
	sfi_disabled = 0;
}

}  // namespace
