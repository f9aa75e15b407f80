// ioremap and the early fixed-slot mappings: the RAM test, what may be mapped and with which
// type, and the four early slots of 64 pages over a page table of their own.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "fixmap_host.h"
#include "host_kernel.h"
#include "ioremap_pages_host.h"
#include "paravirt_host.h"
#include "pat_host.h"
#include "vmalloc_host.h"

#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <quorv/mm.h>

namespace {

page descriptors[0x200];

class ioremap : public testing::Test {
protected:
	page *saved_mem_map = nullptr;

	void SetUp() override
	{
		memset(&e820, 0, sizeof(e820));
		e820_add_region(0, 0x9fc00, E820_RAM);
		e820_add_region(0x100000, 0x100800, E820_RAM);
		memset(descriptors, 0, sizeof(descriptors));
		saved_mem_map = mem_map;
		mem_map = descriptors;
		max_mapnr = 0x200;
		high_memory = __va(0x200000);
	}
	void TearDown() override { mem_map = saved_mem_map; }
};

TEST_F(ioremap, RamFramesAreThoseTheMapCoversWholeOutsideTheBiosArea)
{
	struct {
		unsigned long pfn;
		int ram;
	} cases[] = {{0, 0}, {1, 1}, {0x9e, 1}, {0x9f, 0}, {0xa0, 0}, {0xff, 0}, {0x100, 1}, {0x1ff, 1}, {0x200, 0}};
	for (auto c : cases)
		EXPECT_EQ(page_is_ram(c.pfn), c.ram) << std::hex << c.pfn;
}

TEST_F(ioremap, LegacyRangeIsTheDirectMappingWithoutAnArea)
{
	void *p = ioremap_nocache(0xb8000, 4000);
	EXPECT_EQ(p, __va(0xb8000));
	EXPECT_EQ(host_vm_areas_held(), 0u);
	EXPECT_TRUE(host_pat().reserved.empty());
	iounmap(p);
	EXPECT_TRUE(host_pat().freed.empty());
}

TEST_F(ioremap, DeviceRangeGetsAnAreaMappedPageByPageUncached)
{
	char *p = (char *)ioremap_nocache(0xfebf0010, 0x1ff0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p & 0xfff, 0x10u) << "the offset in the first page is kept";
	ASSERT_EQ(host_ioremap_pages().ranges.size(), 1u);
	const host_io_range &r = host_ioremap_pages().ranges[0];
	EXPECT_EQ(r.end - r.addr, 0x2000u);
	EXPECT_EQ(r.phys, 0xfebf0000u);
	EXPECT_EQ(r.prot & 0xfff, 0x573u) << "UC- with the I/O bit";
	EXPECT_TRUE(r.prot & _PAGE_NX);
	EXPECT_EQ(host_pat().reserved, (std::vector<host_memtype>{{0xfebf0000, 0xfebf2000, _PAGE_CACHE_UC_MINUS}}));

	iounmap(p);
	EXPECT_EQ(host_vm_areas_held(), 0u);
	EXPECT_EQ(host_pat().freed, (std::vector<host_memtype>{{0xfebf0000, 0xfebf2000, 0}}));
}

TEST_F(ioremap, RamInUseIsRefusedAndReservedRamIsMappedWithAWarning)
{
	EXPECT_EQ(ioremap_nocache(0x150000, 0x2000), nullptr) << "a free RAM page";
	EXPECT_EQ(host_vm_areas_held(), 0u);
	descriptors[0x150].flags |= 1UL << 10;
	void *p = ioremap_cache(0x150000, 0x2000);
	EXPECT_NE(p, nullptr) << "firmware-reserved RAM";
	EXPECT_LE(host_warnings(), 1);
	iounmap(p);
	EXPECT_NE(ioremap_nocache(0x150000, 0x1000), nullptr) << "a range within one page tests no frame";
}

TEST_F(ioremap, GrantedTypeRulesTheMapping)
{
	host_pat().grant = _PAGE_CACHE_UC_MINUS;
	pat_enabled = 1;
	void *p = ioremap_wc(0xfd000000, 0x1000);
	pat_enabled = 0;
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(host_ioremap_pages().ranges.back().prot & 0xfff, 0x573u) << "WC asked, UC- granted";
	iounmap(p);

	host_pat().grant = _PAGE_CACHE_WB;
	EXPECT_EQ(ioremap_nocache(0xfd000000, 0x1000), nullptr);
	EXPECT_NE(host_log().find("<3>ioremap error for 0xfd000000-0xfd001000, requested 0x10, got 0x0"),
		  std::string::npos)
		<< host_log();
	EXPECT_EQ(host_pat().freed.size(), 2u) << "the refused reservation is given back";

	host_pat().grant = -1;
	host_pat().fail = -22;
	EXPECT_EQ(ioremap_nocache(0xfd000000, 0x1000), nullptr);
	EXPECT_NE(host_log().find("<3>ioremap reserve_memtype failed -22"), std::string::npos);
}

TEST_F(ioremap, BadRangesAndFailuresLeaveNothingBehind)
{
	EXPECT_EQ(ioremap_nocache(0xfd000000, 0), nullptr);
	EXPECT_EQ(ioremap_nocache(0xfffffffffffff000ULL, 0x2000), nullptr);
	EXPECT_EQ(ioremap_nocache(1ULL << 40, 0x1000), nullptr);
	EXPECT_NE(host_log().find("<4>ioremap: invalid physical address 10000000000"), std::string::npos);

	host_ioremap_pages().fail = -12;
	EXPECT_EQ(ioremap_nocache(0xfd000000, 0x1000), nullptr);
	EXPECT_EQ(host_vm_areas_held(), 0u);
	EXPECT_EQ(host_pat().reserved.size(), host_pat().freed.size());

	iounmap((void *)0xf7000000);
	EXPECT_NE(host_log().find("<3>iounmap: bad address f7000000"), std::string::npos) << host_log();
}

// The early slots over a page directory, middle directory and the slots' own table in host
// memory, reached through the direct-mapping arithmetic.
struct alignas(4096) host_tables {
	pgd_t pgd[4];
	alignas(4096) pmd_t pmd[512];
};
host_tables tables;

class early_slots : public testing::Test {
protected:
	void SetUp() override
	{
		memset(&tables, 0, sizeof(tables));
		tables.pgd[3].pgd = __pa(tables.pmd) | _PAGE_PRESENT;
		host_cpu().cr3 = __pa(tables.pgd);
		early_ioremap_init();
	}

	static pte_t *slot_table()
	{
		pmd_t pmd = tables.pmd[pmd_index(fix_to_virt(FIX_BTMAP_BEGIN))];
		return (pte_t *)__va((unsigned long)(pmd.pmd & PTE_PFN_MASK));
	}
	static u64 entry(unsigned idx) { return slot_table()[pte_index(fix_to_virt(idx))].pte; }
};

TEST_F(early_slots, InitInstallsTheSlotTableUnderTheLoadedDirectory)
{
	pmd_t pmd = tables.pmd[pmd_index(fix_to_virt(FIX_BTMAP_BEGIN))];
	EXPECT_EQ(pmd.pmd & 0xfff, 0x067u);
	EXPECT_EQ(pmd_index(fix_to_virt(FIX_BTMAP_END)), pmd_index(fix_to_virt(FIX_BTMAP_BEGIN)));
	EXPECT_EQ(host_log().find("pmd "), std::string::npos);
}

TEST_F(early_slots, MappingFillsPagesDownFromTheSlotsFirstIndex)
{
	char *p = (char *)early_memremap(0x12345678, 0x2000);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p, fix_to_virt(FIX_BTMAP_BEGIN) + 0x678);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN) & PTE_PFN_MASK, 0x12345000u);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN - 1) & PTE_PFN_MASK, 0x12346000u);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN - 2) & PTE_PFN_MASK, 0x12347000u);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN) & 0xfff, 0x163u & 0xfff & ~_PAGE_GLOBAL)
		<< "kernel protection, masked by what the processor supports";
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN - 3), 0u);

	char *q = (char *)early_ioremap(0xfee00000, 0x400);
	EXPECT_EQ((unsigned long)q, fix_to_virt(FIX_BTMAP_BEGIN - 64)) << "the second slot";
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN - 64) & 0x400, 0x400u) << "I/O protection";

	early_iounmap(p, 0x2000);
	early_iounmap(q, 0x400);
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ(entry(FIX_BTMAP_BEGIN - i), 0u);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(early_slots, LimitsOfSizeAndSlotsAreEnforced)
{
	EXPECT_EQ(early_memremap(0x100000, 65 * 4096), nullptr) << "65 pages";
	EXPECT_EQ(early_memremap(0x100001, 64 * 4096), nullptr) << "an offset makes it 65 pages";
	EXPECT_EQ(early_memremap(0xfffffffffffff000ULL, 0x2000), nullptr) << "a wrapping range";
	void *maps[4];
	for (int i = 0; i < 4; i++)
		maps[i] = early_memremap(0x100000 * (i + 1), 64 * 4096);
	for (void *m : maps)
		EXPECT_NE(m, nullptr);
	EXPECT_EQ(early_memremap(0x900000, 4096), nullptr);
	EXPECT_NE(host_log().find("<6>early_iomap(00900000, 00001000) not found slot"), std::string::npos);
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	EXPECT_NE(host_log().find("early ioremap leak of 4 areas detected"), std::string::npos);
	for (void *m : maps)
		early_iounmap(m, 64 * 4096);
}

TEST_F(early_slots, UnmapMustMatchTheMapping)
{
	char *p = (char *)early_memremap(0x200000, 4097);
	ASSERT_NE(p, nullptr);
	early_iounmap(p, 4096);
	EXPECT_NE(host_log().find("size not consistent 00001001"), std::string::npos) << host_log();
	EXPECT_NE(entry(FIX_BTMAP_BEGIN), 0u) << "left in place";
	early_iounmap(p + 1, 4097);
	EXPECT_NE(host_log().find("not found slot"), std::string::npos);
	early_iounmap(p, 4097);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN), 0u);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN - 1), 0u) << "both pages of 4097 bytes";
}

TEST_F(early_slots, AfterPagingSetUpTheFixmapSetterIsUsed)
{
	early_ioremap_reset();
	void *p = early_memremap(0x300000, 0x1000);
	ASSERT_EQ(host_fixmap_sets().size(), 1u);
	EXPECT_EQ(host_fixmap_sets()[0].idx, (unsigned)FIX_BTMAP_BEGIN);
	EXPECT_EQ(host_fixmap_sets()[0].pte & PTE_PFN_MASK, 0x300000u);
	early_iounmap(p, 0x1000);
	EXPECT_EQ(host_fixmap_sets().back().pte, 0u);
	EXPECT_EQ(entry(FIX_BTMAP_BEGIN), 0u) << "the boot table is left alone";
}

}  // namespace
