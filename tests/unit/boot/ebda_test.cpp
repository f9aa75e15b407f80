// The BIOS's reserved range below 1 MB, from the BIOS data words.
#include <gtest/gtest.h>

#include <asm/setup.h>

TEST(bios_reserved_start, FollowsTheEbdaOrFallsBack)
{
	struct {
		u16 lowmem_kb, ebda_segment;
		unsigned int start;
	} cases[] = {
		{640, 0x9fc0, 0x9fc00},  // EBDA in the top 64 KB, not subtracted
		{639, 0x9fc0, 0x9fc00},  // subtracted: the EBDA still starts there
		{640, 0, 0x9f000},       // no EBDA reported
		{600, 0, 0x96000},       // no EBDA, less memory: taken as it is
		{0, 0, 0x9f000},         // nothing reported at all
		{1024, 0x9fc0, 0x9f000}, // a count reaching 1 MB cannot be right
		{1024, 0, 0x9f000},
	};
	for (const auto &c : cases)
		EXPECT_EQ(bios_reserved_start(c.lowmem_kb, c.ebda_segment), c.start)
			<< c.lowmem_kb << " KB, EBDA segment " << std::hex << c.ebda_segment;
}
