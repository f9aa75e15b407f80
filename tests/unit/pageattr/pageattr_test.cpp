// Attribute changes over simulated kernel page tables: a direct mapping of 2 MiB entries laid
// out in the kernel's directory (only the tables exist; nothing reads through them), and the
// vmalloc window of the real vmalloc. Large pages split for good where a change covers part
// of them and stay whole where it covers all, the counts of both page sizes follow, the BIOS
// area keeps its execute permission, and a vmalloc page's entry changes and returns.
#include <gtest/gtest.h>

#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/setup.h>

#include "host_kernel.h"
#include "paravirt_host.h"
#include "vmalloc_fixture.h"

namespace {

// The direct mapping laid out here: physical 0 to 8 MiB (the BIOS area included) and 512 MiB
// to 520 MiB, four large pages each.
constexpr unsigned long LOW = PAGE_OFFSET, HIGH = PAGE_OFFSET + (512UL << 20);
constexpr unsigned long LARGE = 2UL << 20;
constexpr u64 LARGE_BITS = _PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_PSE;

class pageattr_test : public vmalloc_test {
protected:
	unsigned long saved_max_pfn_mapped = max_pfn_mapped, saved_max_low = max_low_pfn_mapped;
	u64 saved_mask = __supported_pte_mask;
	unsigned long saved_counts[PG_LEVEL_2M + 1];
	pgd_t saved_pgd;

	void SetUp() override
	{
		vmalloc_test::SetUp();
		memcpy(saved_counts, direct_pages_count, sizeof(saved_counts));
		saved_pgd = swapper_pg_dir[pgd_index(LOW)];
		// A middle directory for the direct mapping's quarter, unless the window has one there.
		if (!(pgd_val(saved_pgd) & _PAGE_PRESENT)) {
			page *pg = alloc_page(GFP_KERNEL | GFP_ZERO);
			ASSERT_NE(pg, nullptr);
			swapper_pg_dir[pgd_index(LOW)] = pgd_t{__pa(page_address(pg)) | _PAGE_PRESENT};
		}
		for (unsigned long base : {LOW, HIGH})
			for (unsigned long a = base; a < base + 4 * LARGE; a += LARGE)
				set_pte_atomic((pte_t *)pmd_offset(pgd_offset_k(a), a), __pte(__pa(a) | LARGE_BITS));
		max_pfn_mapped = max_low_pfn_mapped = __pa(HIGH + 4 * LARGE) >> PAGE_SHIFT;
		direct_pages_count[PG_LEVEL_2M] = 8;
		direct_pages_count[PG_LEVEL_4K] = 0;
		__supported_pte_mask |= _PAGE_NX;
	}

	void TearDown() override
	{
		for (unsigned long base : {LOW, HIGH})
			for (unsigned long a = base; a < base + 4 * LARGE; a += LARGE)
				set_pte_atomic((pte_t *)pmd_offset(pgd_offset_k(a), a), __pte(0));
		swapper_pg_dir[pgd_index(LOW)] = saved_pgd;
		max_pfn_mapped = saved_max_pfn_mapped;
		max_low_pfn_mapped = saved_max_low;
		__supported_pte_mask = saved_mask;
		memcpy(direct_pages_count, saved_counts, sizeof(saved_counts));
		vmalloc_test::TearDown();
	}

	static unsigned level_of(unsigned long a)
	{
		unsigned level;
		lookup_address(a, &level);
		return level;
	}

	static u64 bits_of(unsigned long a)
	{
		unsigned level;
		pte_t *pte = lookup_address(a, &level);
		return pte ? pte->pte & ~PTE_PFN_MASK : 0;
	}

	static u64 pfn_of(unsigned long a)
	{
		unsigned level;
		pte_t *pte = lookup_address(a, &level);
		u64 pfn = (pte->pte & PTE_PFN_MASK) >> PAGE_SHIFT;
		return level == PG_LEVEL_2M ? pfn + ((a & (LARGE - 1)) >> PAGE_SHIFT) : pfn;
	}
};

struct split_case {
	const char *what;
	unsigned long start;
	int pages;
	unsigned long split_large;  // large pages split by the change
	unsigned start_level;       // of the first page's entry afterwards
};

const split_case split_cases[] = {
	{"one page inside a large page", HIGH + 5 * PAGE_SIZE, 1, 1, PG_LEVEL_4K},
	{"a whole large page", HIGH + LARGE, 512, 0, PG_LEVEL_2M},
	{"across two large pages", HIGH + LARGE - 2 * PAGE_SIZE, 4, 2, PG_LEVEL_4K},
	{"a large page and a half", HIGH + 2 * LARGE, 768, 1, PG_LEVEL_2M},
};

// Read-only then writable again: the entries change and return, a partly covered large page
// is split for good, a wholly covered one stays whole, and the counts of both sizes follow.
TEST_F(pageattr_test, LargePagesSplitOnlyWherePartlyChanged)
{
	bool first = true;
	for (const split_case &c : split_cases) {
		if (!first) {
			TearDown();
			SetUp();
		}
		first = false;
		unsigned long last = c.start + (c.pages - 1) * PAGE_SIZE;
		ASSERT_EQ(set_memory_ro(c.start, c.pages), 0) << c.what;
		EXPECT_FALSE(bits_of(c.start) & _PAGE_RW) << c.what;
		EXPECT_FALSE(bits_of(last) & _PAGE_RW) << c.what;
		EXPECT_TRUE(bits_of(c.start - PAGE_SIZE) & _PAGE_RW) << c.what;
		EXPECT_TRUE(bits_of(last + PAGE_SIZE) & _PAGE_RW) << c.what;
		EXPECT_EQ(pfn_of(last), __pa(last) >> PAGE_SHIFT) << c.what;
		EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 8 - c.split_large) << c.what;
		EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], 512 * c.split_large) << c.what;
		EXPECT_EQ(level_of(c.start), c.start_level) << c.what;

		ASSERT_EQ(set_memory_rw(c.start, c.pages), 0) << c.what;
		EXPECT_TRUE(bits_of(c.start) & _PAGE_RW) << c.what;
		EXPECT_TRUE(bits_of(last) & _PAGE_RW) << c.what;
		// Never merged back.
		EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 8 - c.split_large) << c.what;
		EXPECT_EQ(level_of(c.start), c.start_level) << c.what;
	}
}

// Frames 160 to 255 (640 KiB to 1 MiB) stay executable whatever is asked: their large page
// splits, the pages around them take the change. A large page without protected frames takes
// it whole.
TEST_F(pageattr_test, BiosAreaStaysExecutable)
{
	// The whole first large page asked alike: its protected frames make it split all the same.
	ASSERT_EQ(set_memory_nx(LOW, 512), 0);
	EXPECT_EQ(level_of(LOW), PG_LEVEL_4K);
	EXPECT_TRUE(bits_of(LOW) & _PAGE_NX);
	EXPECT_TRUE(bits_of(LOW + 159 * PAGE_SIZE) & _PAGE_NX);
	EXPECT_FALSE(bits_of(LOW + 160 * PAGE_SIZE) & _PAGE_NX);
	EXPECT_FALSE(bits_of(LOW + 255 * PAGE_SIZE) & _PAGE_NX);
	EXPECT_TRUE(bits_of(LOW + 256 * PAGE_SIZE) & _PAGE_NX);
	EXPECT_TRUE(bits_of(LOW + 511 * PAGE_SIZE) & _PAGE_NX);

	ASSERT_EQ(set_memory_nx(LOW + LARGE, 512), 0);
	EXPECT_EQ(level_of(LOW + LARGE), PG_LEVEL_2M);
	EXPECT_TRUE(bits_of(LOW + LARGE) & _PAGE_NX);
	EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], 7u);

	ASSERT_EQ(set_memory_x(LOW, 1024), 0);
	EXPECT_FALSE(bits_of(LOW + LARGE) & _PAGE_NX);
	EXPECT_FALSE(bits_of(LOW + 159 * PAGE_SIZE) & _PAGE_NX);
}

// Cache changes write back the caches (this processor has no line flush); a change to what is
// already there writes nothing.
TEST_F(pageattr_test, CacheChangesWriteBackTheCaches)
{
	int saved_family = boot_cpu_data.x86;
	boot_cpu_data.x86 = 6;  // a processor with the write-back instruction
	int wbinvds = host_cpu().wbinvds;
	ASSERT_EQ(_set_memory_uc(HIGH + 3 * LARGE, 512), 0);
	EXPECT_EQ(bits_of(HIGH + 3 * LARGE) & _PAGE_CACHE_MASK, (u64)_PAGE_CACHE_UC_MINUS);
	EXPECT_EQ(level_of(HIGH + 3 * LARGE), PG_LEVEL_2M);
	EXPECT_GT(host_cpu().wbinvds, wbinvds);
	boot_cpu_data.x86 = saved_family;
	ASSERT_EQ(_set_memory_wb(HIGH + 3 * LARGE, 512), 0);
	EXPECT_EQ(bits_of(HIGH + 3 * LARGE) & _PAGE_CACHE_MASK, 0ULL);
	u64 before = bits_of(HIGH);
	ASSERT_EQ(set_memory_rw(HIGH, 512), 0);
	EXPECT_EQ(bits_of(HIGH), before);
	EXPECT_EQ(level_of(HIGH), PG_LEVEL_2M);
}

// A vmalloc page's own entry changes and returns.
TEST_F(pageattr_test, VmallocPageChangesAndReturns)
{
	void *p = vmalloc(4 * PAGE_SIZE);
	ASSERT_NE(p, nullptr);
	unsigned long a = addr_of(p) + PAGE_SIZE;
	ASSERT_EQ(level_of(a), PG_LEVEL_4K);
	ASSERT_EQ(set_memory_ro(a, 2), 0);
	EXPECT_FALSE(pte_val(*pte_of(a)) & _PAGE_RW);
	EXPECT_FALSE(pte_val(*pte_of(a + PAGE_SIZE)) & _PAGE_RW);
	EXPECT_TRUE(pte_val(*pte_of(a - PAGE_SIZE)) & _PAGE_RW);
	ASSERT_EQ(set_memory_rw(a, 2), 0);
	EXPECT_TRUE(pte_val(*pte_of(a)) & _PAGE_RW);
	vfree(p);
}

}  // namespace
