// Finding the iBFT in low memory: 16-byte steps from 0x80000, the video area skipped, and a
// table whose length runs past 0xFFFFF ignored so the scan goes on.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "host_kernel.h"

#include <quorv/iscsi_ibft.h>

namespace {

constexpr unsigned long base = 0x80000, end = 0x100000;

void put_table(std::vector<u8> &area, unsigned long phys, u32 len)
{
	memcpy(&area[phys - base], "iBFT", 4);
	memcpy(&area[phys - base + 4], &len, 4);
}

TEST(IbftFind, ScanRules)
{
	host_reset();
	std::vector<u8> area(end - base);
	EXPECT_EQ(ibft_find_in(area.data(), base, area.size()), -1);

	put_table(area, 0xa0100, 0x100);  // in the video area: never looked at
	EXPECT_EQ(ibft_find_in(area.data(), base, area.size()), -1);

	put_table(area, 0xfff00, 0x200);  // runs past 0xFFFFF: ignored
	EXPECT_EQ(ibft_find_in(area.data(), base, area.size()), -1);

	put_table(area, 0x9fff0, 0x10);  // the last step below the video area
	EXPECT_EQ(ibft_find_in(area.data(), base, area.size()), (long)(0x9fff0 - base));

	put_table(area, 0x9fff0, 0xfffffff0);  // a huge length does not wrap round
	put_table(area, 0xc0000, 0x40);
	EXPECT_EQ(ibft_find_in(area.data(), base, area.size()), (long)(0xc0000 - base));
}

}  // namespace
