// The split of RAM into directly mapped low memory and high memory, the options that move
// it, the trim of the boot mapping beyond low memory, and what /dev/mem may reach.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "host_kernel.h"

#include <asm/e820.h>
#include <asm/pgtable.h>
#include <asm/x86_init.h>
#include <quorv/bootmem.h>
#include <quorv/init.h>

namespace {

// Puts the layout variables back before each test, since the options and the tests change them for
// the whole process. A highmem_pages of ~0UL means that no size was given.
class lowmem : public testing::Test {
protected:
	void SetUp() override
	{
		highmem_pages = ~0UL;
		__VMALLOC_RESERVE = 128UL << 20;
		__FIXADDR_TOP = 0xfffff000UL;
	}

	static void options(const char *line)
	{
		static char buf[COMMAND_LINE_SIZE];
		// The last byte is never written and starts as zero, so even a line that is too long ends
		// properly. strncpy also zero-fills the rest, which wipes an earlier, longer line.
		strncpy(buf, line, sizeof(buf) - 1);
		parse_early_options(buf);
	}
};

// Megabytes to page frames: with 4 KB pages, mb(512) is 512 << 8 = 0x20000.
constexpr unsigned long mb(unsigned long n) { return n << (20 - PAGE_SHIFT); }

struct split_case {
	const char *name;
	unsigned long ram_pfns;
	const char *line;
	unsigned long max_low, max_pfn;
	const char *message;
};

class split : public lowmem, public testing::WithParamInterface<split_case> {};

TEST_P(split, LowMemoryEndsWhereItMust)
{
	const split_case &c = GetParam();
	options(c.line);
	// An input and an output: find_low_pfn_range starts from this size and may lower it when
	// highmem= limits the memory in use.
	max_pfn = c.ram_pfns;
	find_low_pfn_range();
	EXPECT_EQ(max_low_pfn, c.max_low);
	EXPECT_EQ(max_pfn, c.max_pfn);
	if (c.message)
		EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
	else
		EXPECT_EQ(host_log(), "");
}

constexpr unsigned long maxmem_pfn = 0x377fe;  // 896 MB less the fixmap, kmap and vmalloc room

// The large machine has 0x7ffe0 frames, just under 2 GB. Above maxmem_pfn lie 0x7ffe0 - 0x377fe =
// 296930 frames, the 1159 MB of the warning. Asking for 256 MB of vmalloc space costs 136 MB of
// low memory: 128 MB over the default and 8 MB more.
INSTANTIATE_TEST_SUITE_P(
	lowmem, split,
	testing::Values(
		split_case{"SmallMachineIsAllLowMemory", mb(512), "", mb(512), mb(512), nullptr},
		split_case{"LargeMachineStopsAtTheLayoutLimit", 0x7ffe0, "", maxmem_pfn, 0x7ffe0, nullptr},
		split_case{"HighmemOptionCarvesTheTopOff", mb(512), "highmem=128M", mb(384), mb(512), nullptr},
		split_case{"HighmemLargerThanRamIsIgnored", mb(512), "highmem=1G", mb(512), mb(512),
			   "<3>highmem size (1024MB) is bigger than pages available (512MB)!"},
		split_case{"HighmemLeavingUnder64MIsIgnored", mb(512), "highmem=480M", mb(512), mb(512),
			   "<3>highmem size (480MB) results in <64MB lowmem, ignoring it!"},
		split_case{"HighmemOptionShrinksALargeMachine", 0x7ffe0, "highmem=512M", maxmem_pfn,
			   maxmem_pfn + mb(512), nullptr},
		split_case{"HighmemBeyondRamOnALargeMachineIsIgnored", 0x7ffe0, "highmem=4G", maxmem_pfn, 0x7ffe0,
			   "<4>only 1159MB highmem pages available, ignoring highmem size of 4096MB!"},
		split_case{"LargerVmallocShrinksLowMemory", 0x7ffe0, "vmalloc=256M", maxmem_pfn - mb(136),
			   0x7ffe0, nullptr},
		split_case{"VmallocLeavingNoDirectMappingFallsBack", 0x7ffe0, "vmalloc=1000M", maxmem_pfn,
			   0x7ffe0, "<4>vmalloc area too large, using the default of 128MB"}),
	[](const testing::TestParamInfo<split_case> &i) { return i.param.name; });

TEST_F(lowmem, LayoutBoundsFollowTheFixmapTop)
{
	EXPECT_EQ(PKMAP_BASE, 0xff800000UL);
	EXPECT_EQ(VMALLOC_END, 0xff7fe000UL);
	EXPECT_EQ(MAXMEM_PFN, maxmem_pfn);
	__FIXADDR_TOP = 0xf4fff000UL;  // 176 MB reserved at the top
	EXPECT_EQ(PKMAP_BASE, 0xf4800000UL);
	// Lowering the top from 0xfffff000 to 0xf4fff000 takes 0x0b000000 bytes, and the whole layout
	// below moves down by those 176 MB.
	EXPECT_EQ(MAXMEM_PFN, maxmem_pfn - mb(176));
}

TEST_F(lowmem, MissingValuesAreMalformed)
{
	options("highmem vmalloc");
	EXPECT_EQ(highmem_pages, ~0UL);
	EXPECT_EQ(__VMALLOC_RESERVE, 128UL << 20);
	EXPECT_NE(host_log().find("Malformed early option 'highmem'"), std::string::npos);
	EXPECT_NE(host_log().find("Malformed early option 'vmalloc'"), std::string::npos);
}

TEST_F(lowmem, DevMemReachesTheFirstMegabyteAndWhatIsNotRam)
{
	memset(&e820, 0, sizeof(e820));
	e820_add_region(0, 0x9fc00, E820_RAM);
	e820_add_region(0x100000, 0xf00000, E820_RAM);
	EXPECT_EQ(devmem_is_allowed(1), 1);
	// Frame 256 starts at exactly 1 MB and is RAM, yet the limit includes it, while 257 is
	// refused. The second region ends at 0x1000000, so frame 0x1000 is the first one past it.
	EXPECT_EQ(devmem_is_allowed(256), 1);
	EXPECT_EQ(devmem_is_allowed(257), 0);
	EXPECT_EQ(devmem_is_allowed(0x1000), 1);
	EXPECT_EQ(devmem_is_allowed(0xfec00), 1);
}

// Page tables in host memory, reached through the direct-mapping arithmetic.
struct alignas(4096) trim_tables {
	pgd_t pgd[4];
	// The low 12 bits of an entry hold flags, so each table it points to must start on a 4096-byte
	// boundary.
	alignas(4096) pmd_t pmd[512];
	alignas(4096) pte_t pte[512];
};
trim_tables t;

TEST_F(lowmem, BootMappingBeyondLowMemoryIsTrimmedUpToTheFirstHole)
{
	memset(&t, 0, sizeof(t));
	max_low_pfn = 0x1000;
	unsigned long va = PAGE_OFFSET + (0x1000UL << PAGE_SHIFT);
	t.pgd[pgd_index(va)].pgd = __pa(t.pmd) | _PAGE_PRESENT;
	t.pmd[pmd_index(va)].pmd = __pa(t.pte) | 0x067;
	for (unsigned i = 0; i < 8; i++)
		t.pte[i].pte = ((0x1000ULL + i) << PAGE_SHIFT) | 0x003;
	t.pte[10].pte = 0x100a003;  // beyond the hole
	// The trim starts at frame max_low_pfn + 1, so it clears entries 1 to 7 and ends at the empty
	// entry 8, before it can reach entry 10.
	native_pagetable_setup_start(t.pgd);
	EXPECT_NE(t.pte[0].pte, 0u) << "the last low frame's entry is kept";
	for (unsigned i = 1; i < 8; i++)
		EXPECT_EQ(t.pte[i].pte, 0u) << i;
	EXPECT_NE(t.pte[10].pte, 0u) << "the walk stops at the first absent entry";
}

}  // namespace
