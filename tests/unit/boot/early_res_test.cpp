// The early reservation list: packed slots, overlap-tolerant entries giving way.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <asm/e820.h>

namespace {

// Calls the early reservation functions on the global early_res table and compares a snapshot of
// it with the expected list. The fixture resets the table before each test, and used() copies the
// filled slots into comparable ranges in slot order, so the tests pin the order as well as the
// contents.
struct range {
	u64 start, end;
	std::string name;
	bool operator==(const range &o) const { return start == o.start && end == o.end && name == o.name; }
};

std::ostream &operator<<(std::ostream &os, const range &r)
{
	return os << std::hex << "[" << r.start << "-" << r.end << " " << r.name << "]";
}

class early_reservations : public testing::Test {
protected:
	void SetUp() override
	{
		// Slot 0 is seeded by hand, which is why each full list expected below begins with the
		// BIOS data page.
		memset(early_res, 0, sizeof(early_res));
		early_res[0] = {0, 0x1000, "BIOS data page", 0};
	}

	static std::vector<range> used()
	{
		std::vector<range> out;
		// An end of 0 marks the first free slot. A hole in the middle would hide the entries
		// behind it.
		for (int i = 0; i < MAX_EARLY_RES && early_res[i].end; i++)
			out.push_back({early_res[i].start, early_res[i].end, early_res[i].name});
		return out;
	}
};

TEST_F(early_reservations, KernelAndRamdiskAreRecordedInOrder)
{
	reserve_early(0x1000000, 0x1400000, "TEXT DATA BSS");
	reserve_early(0x2000000, 0x2000000, "EMPTY");  // nothing for an empty range
	reserve_early(0x3000000, 0x3100000, "RAMDISK");
	EXPECT_EQ(used(), (std::vector<range>{{0, 0x1000, "BIOS data page"},
					      {0x1000000, 0x1400000, "TEXT DATA BSS"},
					      {0x3000000, 0x3100000, "RAMDISK"}}));
}

TEST_F(early_reservations, OverlapTolerantEntryKeepsItsOutsideParts)
{
	// The tolerant entry is split around the VGA range: 0x9f000-0xa0000 and 0xb0000-0x100000
	// remain, and both come before the new entry in the table.
	reserve_early_overlap_ok(0x9f000, 0x100000, "BIOS reserved");
	reserve_early(0xa0000, 0xb0000, "VGA");
	EXPECT_EQ(used(), (std::vector<range>{{0, 0x1000, "BIOS data page"},
					      {0x9f000, 0xa0000, "BIOS reserved"},
					      {0xb0000, 0x100000, "BIOS reserved"},
					      {0xa0000, 0xb0000, "VGA"}}));
}

TEST_F(early_reservations, FreeRemovesExactRangeAndRepacks)
{
	reserve_early(0x10000, 0x20000, "A");
	reserve_early(0x30000, 0x40000, "B");
	// B moves down from slot 2 to slot 1; left where it was, used() would not reach it.
	free_early(0x10000, 0x20000);
	EXPECT_EQ(used(), (std::vector<range>{{0, 0x1000, "BIOS data page"}, {0x30000, 0x40000, "B"}}));
}

TEST_F(early_reservations, LongNamesAreCut)
{
	reserve_early(0x10000, 0x20000, "a name longer than fifteen");
	EXPECT_EQ(used().back().name, "a name longer t");
}

}  // namespace
