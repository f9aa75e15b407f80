// The buddy allocator on the simulated machine: splitting and merging, per-CPU batches,
// migrate-type fallbacks, watermarks, the slow path's failure report and freeing checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/kernel_stat.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/vmstat.h>

namespace {

// The zone's free count with every CPU's pending delta folded in.
unsigned long zone_free(zone *z)
{
	// The zone counter lacks deltas still pending on a CPU, so both CPUs these tests run on are
	// folded first. Pages resting on a per-CPU list do not count as free here, which is why many
	// tests drain before they call this.
	refresh_cpu_vm_stats(0);
	refresh_cpu_vm_stats(1);
	return zone_page_state(z, NR_FREE_PAGES);
}

// Gives each test a freshly built machine with three zones of 512 pages, all released to the
// allocator, so an untouched zone is a single order-9 block. Because the build wipes the zones,
// pages that a test leaves allocated do not affect the next one.
class buddy : public ::testing::Test {
protected:
	void SetUp() override { fake_machine::build({.dma = 512, .normal = 512, .high = 512}); }
	zone *dma() { return fake_machine::zone_of(ZONE_DMA); }
	zone *normal() { return fake_machine::zone_of(ZONE_NORMAL); }
	zone *high() { return fake_machine::zone_of(ZONE_HIGHMEM); }
};

TEST_F(buddy, FreedMemoryMergesUpToTheZoneBoundary)
{
	// DMA and Normal hold 512 aligned frames each: one order-9 block each, which never merge
	// into the order-10 block they would make together.
	EXPECT_EQ(dma()->free_area[9].nr_free, 1u);
	EXPECT_EQ(normal()->free_area[9].nr_free, 1u);
	EXPECT_EQ(dma()->free_area[10].nr_free, 0u);
	EXPECT_EQ(normal()->free_area[10].nr_free, 0u);
	EXPECT_EQ(zone_free(normal()), 512u);
}

TEST_F(buddy, SplitOnAllocationAndMergeOnFree)
{
	page *pg = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(page_zone(pg), normal());
	EXPECT_EQ(page_count(pg), 1);
	EXPECT_FALSE(PageBuddy(pg));
	// The order-9 block was split: one free block of each order from 2 to 8 remains of it.
	for (int order = 2; order <= 8; order++)
		EXPECT_EQ(normal()->free_area[order].nr_free, 1u) << "order " << order;
	// The seven remaining blocks add up to 4 + 8 + 16 + 32 + 64 + 128 + 256 = 508 pages, the 512
	// less the 4 handed out.
	EXPECT_EQ(normal()->free_area[9].nr_free, 0u);
	EXPECT_EQ(zone_free(normal()), 508u);

	// The freed block finds its buddy free at every order from 2 to 8 and climbs back to order 9.
	// No drain is needed, since only order-0 pages go through the per-CPU lists.
	__free_pages(pg, 2);
	EXPECT_EQ(normal()->free_area[9].nr_free, 1u);
	EXPECT_EQ(normal()->free_area[2].nr_free, 0u);
	EXPECT_EQ(zone_free(normal()), 512u);
}

TEST_F(buddy, OrderTenIsTheTopAndBuddiesOfAnotherOrderDoNotMerge)
{
	// Replaces the machine from SetUp, because a 512-page zone cannot hold an order-10 block.
	fake_machine::build({.dma = 2048, .normal = 0, .high = 0});
	zone *z = dma();
	EXPECT_EQ(z->free_area[10].nr_free, 2u) << "two order-10 blocks never become one";

	page *a = alloc_pages(GFP_DMA, 1);
	page *b = alloc_pages(GFP_DMA, 1);
	ASSERT_TRUE(a && b);
	// Both requests are cut from the same order-2 block, so b starts two frames after a and is its
	// order-1 buddy. The rest of the test depends on this.
	ASSERT_EQ(page_to_pfn(b), page_to_pfn(a) + 2);
	// Freeing a at order 1 while its buddy b is held: a stays an order-1 block.
	__free_pages(a, 1);
	// The first page of a free block carries the buddy mark and keeps the block's order in its
	// private field. Merging compares that order, so a stale value would join blocks of different
	// sizes.
	EXPECT_TRUE(PageBuddy(a));
	EXPECT_EQ(page_private(a), 1u);
	// The two halves of b freed one by one at order 0 make one order-1 block again.
	split_page(b, 1);
	drain_all_pages();
	__free_pages(b, 0);
	__free_pages(b + 1, 0);
	// Order-0 frees stop at the CPU's list, so merging starts only with this drain. The halves of
	// b then form order 1, join a to form order 2, and go on up to order 10.
	drain_all_pages();
	EXPECT_EQ(z->free_area[10].nr_free, 2u);
}

TEST_F(buddy, PerCpuListsRefillAndDrainByBatch)
{
	// The limits are set by hand so that the arithmetic below does not depend on the defaults.
	// With 512 pages present, for example, high is 64 and batch is 16.
	setup_pagelist_highmark_all(8);  // high = present / 8, batch = high / 4
	per_cpu_pages *pcp = &normal()->pageset[0].pcp;
	const int high = normal()->present_pages / 8, batch = high / 4;
	ASSERT_EQ(pcp->high, high);
	ASSERT_EQ(pcp->batch, batch);

	page *first = alloc_page(GFP_KERNEL);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(pcp->count, batch - 1) << "one batch moved to the list, one page of it handed out";
	EXPECT_EQ(zone_free(normal()), 512u - batch);
	// Consecutive allocations get physically consecutive pages.
	page *second = alloc_page(GFP_KERNEL);
	EXPECT_EQ(second, first + 1);

	std::vector<page *> held = {first, second};
	// Takes enough pages to go through several refills. With high 64 and batch 16, 130 pages are
	// held after nine refills of 16, which leaves 14 on the list.
	for (int i = 0; i < 2 * high; i++)
		held.push_back(alloc_page(GFP_KERNEL));
	const int listed = pcp->count;
	// Fills the list to one short of high. In the same example 64 - 1 - 14 = 49 pages are freed,
	// held[0] to held[48]; held[49] then triggers the batch, and the last loop starts at held[50].
	for (int i = 0; i < high - 1 - listed; i++)
		__free_page(held[i]);
	EXPECT_EQ(pcp->count, high - 1);
	__free_page(held[high - 1 - listed]);  // count reaches high: exactly one batch goes back
	EXPECT_EQ(pcp->count, high - batch);
	for (size_t i = high - listed; i < held.size(); i++)
		__free_page(held[i]);

	drain_local_pages(nullptr);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(normal()->free_area[9].nr_free, 1u);
}

TEST_F(buddy, DrainAllPagesEmptiesEveryCpusList)
{
	setup_pagelist_highmark_all(8);
	set_cpu_online(1, true);
	setup_pagelist_highmark_all(8);
	// The page is allocated and freed as CPU 1, so it ends on that CPU's list. Switching back to
	// CPU 0 makes the drain reach a list that is not the caller's own.
	host_set_cpu(1);
	page *pg = alloc_page(GFP_KERNEL);
	__free_page(pg);
	host_set_cpu(0);
	EXPECT_GT(normal()->pageset[1].pcp.count, 0);
	drain_all_pages();
	EXPECT_EQ(normal()->pageset[1].pcp.count, 0);
	EXPECT_EQ(normal()->free_area[9].nr_free, 1u);
	// Building a machine sets CPU 0 online but does not clear the others, so the mask has to be
	// restored here or later tests would see two CPUs.
	set_cpu_online(1, false);
}

TEST_F(buddy, ZoneChoiceFollowsTheRequestFlags)
{
	page *pg = alloc_page(GFP_HIGHUSER);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(page_zone(pg), high());
	EXPECT_EQ(page_address(pg), nullptr) << "a high page has no address until it is mapped";
	__free_page(pg);
	pg = alloc_page(GFP_DMA);
	EXPECT_EQ(page_zone(pg), dma());
	__free_page(pg);
	// These checks only map flags to a zone index and allocate nothing, so the movable zone may be
	// empty. DMA wins over high memory when both are asked for.
	EXPECT_EQ(gfp_zone(GFP_MOVABLE | GFP_HIGHMEM), ZONE_MOVABLE);
	EXPECT_EQ(gfp_zone(GFP_DMA32), ZONE_NORMAL);
	EXPECT_EQ(gfp_zone(GFP_DMA | GFP_HIGHMEM), ZONE_DMA);
}

TEST_F(buddy, ZeroedAndCompoundPages)
{
	page *pg = alloc_pages(GFP_KERNEL, 1);
	// Dirties the pages so that the zero check below proves something. It works only if the next
	// request returns the same two pages, hence the assertion on pg.
	memset(page_address(pg), 0xaa, 2 * PAGE_SIZE);
	__free_pages(pg, 1);
	page *z = alloc_pages(GFP_KERNEL | GFP_ZERO | GFP_COMP, 1);
	ASSERT_EQ(z, pg);
	const unsigned char *p = (const unsigned char *)page_address(z);
	for (size_t i = 0; i < 2 * PAGE_SIZE; i++)
		ASSERT_EQ(p[i], 0) << i;
	EXPECT_TRUE(PageHead(z));
	EXPECT_TRUE(PageTail(z + 1));
	EXPECT_EQ(compound_head(z + 1), z);
	EXPECT_EQ(compound_order(z), 1);
	// Drops the last reference by hand, then frees through the destructor kept with the compound
	// page. The destructor is given only the head page, so the order has to come from the page
	// itself.
	ASSERT_TRUE(put_page_testzero(z));
	get_compound_page_dtor(z)(z);
	EXPECT_EQ(zone_free(normal()), 512u);
	EXPECT_EQ(host_taints(), 0u);
}

TEST_F(buddy, ExactAllocationFreesTheTail)
{
	void *p = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	// The three surplus pages may be waiting on the per-CPU list, where the free count would miss
	// them.
	drain_all_pages();
	EXPECT_EQ(zone_free(normal()), 512u - 5) << "order 3 taken, its last 3 pages given back";
	free_pages_exact(p, 5 * PAGE_SIZE);
	drain_all_pages();
	EXPECT_EQ(zone_free(normal()), 512u);
	EXPECT_EQ(normal()->free_area[9].nr_free, 1u);
}

TEST_F(buddy, BadPageOnFreeIsReportedAndKept)
{
	page *pg = alloc_page(GFP_KERNEL);
	// The low bit of the mapping pointer marks an anonymous page. It is clear in 0x1000, so the
	// free path treats the leftover mapping as an error.
	pg->mapping = (address_space *)0x1000;  // a page-cache mapping, not anonymous
	__free_page(pg);
	std::string log = host_log();
	EXPECT_NE(log.find("<1>BUG: Bad page state in process "), std::string::npos) << log;
	EXPECT_NE(log.find(" mapping:"), std::string::npos);
	EXPECT_TRUE(host_taints() & (1UL << TAINT_BAD_PAGE));
	// Without the drain, good pages still on the per-CPU list would be missing from the count as
	// well, hiding whether exactly one page was kept.
	drain_all_pages();
	EXPECT_EQ(zone_free(normal()), 511u) << "the bad page stays out of the free lists";
}

TEST_F(buddy, AnonymousMappingIsDroppedOnFree)
{
	page *pg = alloc_page(GFP_KERNEL);
	// With the low bit set the mapping counts as anonymous, and freeing clears it without a
	// report.
	pg->mapping = (address_space *)0x1001;
	__free_page(pg);
	EXPECT_EQ(host_taints(), 0u);
	EXPECT_EQ(pg->mapping, nullptr);
}

TEST_F(buddy, WatermarkEdges)
{
	zone *z = normal();
	unsigned long free = zone_free(z);
	// free - 2^0 + 1 must be above min + reserve.
	EXPECT_FALSE(zone_watermark_ok(z, 0, free, ZONE_NORMAL, 0));
	EXPECT_TRUE(zone_watermark_ok(z, 0, free - 1, ZONE_NORMAL, 0));
	// The reserve is looked up by the zone the request was aimed at, not by the zone being
	// checked. A mark of 502 plus 10 gives 512 and fails; 501 plus 10 gives 511 and passes.
	z->lowmem_reserve[ZONE_HIGHMEM] = 10;
	EXPECT_FALSE(zone_watermark_ok(z, 0, free - 10, ZONE_HIGHMEM, 0));
	EXPECT_TRUE(zone_watermark_ok(z, 0, free - 11, ZONE_HIGHMEM, 0));
	z->lowmem_reserve[ZONE_HIGHMEM] = 0;
	// GFP_ATOMIC: half the minimum, then a further quarter off: 37.5 %.
	unsigned long min = free * 8 / 3;  // 37.5 % of it is free
	const int atomic_flags = 0x20 | 0x10;
	// For 512 free pages min is 1365. Taking off half leaves 683 and a further quarter 513, still
	// above what is free. Starting from 1357 the result is 510, which passes; without the flags
	// 1357 stands as it is and fails.
	EXPECT_FALSE(zone_watermark_ok(z, 0, min, ZONE_NORMAL, atomic_flags));
	EXPECT_TRUE(zone_watermark_ok(z, 0, min - 8, ZONE_NORMAL, atomic_flags));
	EXPECT_FALSE(zone_watermark_ok(z, 0, min - 8, ZONE_NORMAL, 0));
}

TEST_F(buddy, FailureReportOnlyWhenAskedAndCounted)
{
	// Everything in DMA taken: a further DMA request fails.
	page *all = alloc_pages(GFP_DMA, 9);
	// One order-9 block is the whole zone, and a DMA request has no lower zone to fall back to.
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(alloc_page(GFP_DMA | GFP_KERNEL), nullptr);
	EXPECT_EQ(host_log().find("page allocation failure"), std::string::npos);
	EXPECT_EQ(kstat_glob.alloc_fails[KSTAT_ALLOCSTAT_LOW], 1u);

	alloc_fail_warn = 1;
	EXPECT_EQ(alloc_pages(GFP_DMA | GFP_KERNEL | GFP_NOWARN, 3), nullptr);
	EXPECT_EQ(host_log().find("page allocation failure"), std::string::npos);
	EXPECT_EQ(alloc_pages(GFP_DMA | GFP_KERNEL, 4), nullptr);
	std::string log = host_log();
	char line[96];
	snprintf(line, sizeof(line), "<4>%s: page allocation failure. order:4, mode:0x%x\n", current->comm,
		 GFP_DMA | GFP_KERNEL);
	EXPECT_NE(log.find(line), std::string::npos) << log;
	EXPECT_NE(log.find("Mem-Info:"), std::string::npos);
	EXPECT_NE(log.find("DMA per-cpu:"), std::string::npos);
	EXPECT_NE(log.find("DMA: 0*4kB 0*8kB"), std::string::npos) << log;
	EXPECT_NE(log.find(" pages RAM\n"), std::string::npos);
	// Both multi-page failures are counted, including the one whose report GFP_NOWARN suppressed.
	EXPECT_EQ(kstat_glob.alloc_fails[KSTAT_ALLOCSTAT_LOW_MP], 2u);
	EXPECT_EQ(kstat_glob.alloc_lat[KSTAT_ALLOCSTAT_LOW_MP].cur.count, 2u);
	// This one entry comes from the successful order-9 request at the top: latency is recorded for
	// successes too.
	EXPECT_EQ(kstat_glob.alloc_lat[KSTAT_ALLOCSTAT_ATOMIC].cur.count, 1u) << "GFP_DMA alone may not wait";
	__free_pages(all, 9);
}

TEST_F(buddy, AtomicRequestMayUseTheReserveBelowTheMinimum)
{
	zone *z = dma();
	unsigned long free = zone_free(z);
	// Puts all three marks at 513 with 512 pages free, so an ordinary request fails at each. For
	// the atomic request 513 shrinks to 257 and then 193, well below what is free.
	z->watermark[WMARK_MIN] = z->watermark[WMARK_LOW] = z->watermark[WMARK_HIGH] = free + 1;
	// Without retries no OOM kill is waited for: the request stays above the minimum.
	EXPECT_EQ(alloc_page(GFP_DMA | GFP_KERNEL | GFP_NORETRY), nullptr) << "below min, and nothing to reclaim";
	page *pg = alloc_page(GFP_DMA | GFP_ATOMIC);
	EXPECT_NE(pg, nullptr) << "atomic requests go down to the harder minimum";
	__free_page(pg);
}

class fallback : public ::testing::Test {
protected:
	// A DMA zone of exactly one free order-10 block, every page block movable; enough memory
	// for mobility grouping to be on.
	void SetUp() override
	{
		fake_machine::build({.dma = 1024, .normal = 2048, .high = 0});
		// The build clears this flag before it makes the zonelists, so a nonzero value means
		// grouping was turned off during set-up. A failed assertion here keeps the test body from
		// running.
		ASSERT_EQ(page_group_by_mobility_disabled, 0);
	}
	zone *z() { return fake_machine::zone_of(ZONE_DMA); }
};

TEST_F(fallback, UnmovableRequestClaimsAWholeMovableBlock)
{
	ASSERT_EQ(z()->free_area[10].nr_free, 1u);
	page *pg = alloc_page(GFP_DMA);
	ASSERT_EQ(pg, fake_machine::frame(0));
	// Bits 0 to 2 of a page block's flags hold its migrate type. The order-10 block covers two
	// page blocks of 512 frames, and both must change type.
	EXPECT_EQ(get_pageblock_flags_group(fake_machine::frame(0), 0, 2), (unsigned long)MIGRATE_UNMOVABLE);
	EXPECT_EQ(get_pageblock_flags_group(fake_machine::frame(512), 0, 2), (unsigned long)MIGRATE_UNMOVABLE);
	// One page out of 1024 leaves 512 + 256 + ... + 1 = 1023, one block per order. This also
	// relies on the per-CPU refill fetching a single page in a zone this small.
	for (int order = 0; order <= 9; order++) {
		EXPECT_EQ(fake_machine::blocks_on_list(z(), order, MIGRATE_UNMOVABLE), 1u) << order;
		EXPECT_EQ(fake_machine::blocks_on_list(z(), order, MIGRATE_MOVABLE), 0u) << order;
	}
}

TEST_F(fallback, MovableRequestFromASmallUnmovableBlockLeavesItUnmovable)
{
	page *first = alloc_page(GFP_DMA);
	// Take every unmovable block but the order-2 one.
	std::vector<std::pair<page *, int>> held;
	// Each request finds a free block of exactly its own order, so none of them splits the order-2
	// block.
	for (int order : {9, 8, 7, 6, 5, 4, 3, 1, 0})
		held.push_back({alloc_pages(GFP_DMA, order), order});
	ASSERT_EQ(z()->free_area[2].nr_free, 1u);
	// The block has to be noted before the request below takes it off the list.
	page *block = list_entry(z()->free_area[2].free_list[MIGRATE_UNMOVABLE].next, page, lru);

	page *pg = alloc_page(GFP_DMA | GFP_MOVABLE);
	EXPECT_EQ(pg, block);
	EXPECT_EQ(get_pageblock_flags_group(pg, 0, 2), (unsigned long)MIGRATE_UNMOVABLE);
	// Of the four pages one is handed out, leaving an order-1 and an order-0 block. They stay on
	// the unmovable lists because a block this small does not justify claiming the whole page
	// block.
	EXPECT_EQ(fake_machine::blocks_on_list(z(), 1, MIGRATE_UNMOVABLE), 1u);
	EXPECT_EQ(fake_machine::blocks_on_list(z(), 0, MIGRATE_UNMOVABLE), 1u);
	EXPECT_EQ(fake_machine::blocks_on_list(z(), 0, MIGRATE_MOVABLE), 0u);
	(void)first;
}

TEST_F(fallback, IsolatedBlocksTakeNoAllocationsAndTestClean)
{
	unsigned long b = fake_machine::base_pfn();
	page *held = alloc_page(GFP_DMA | GFP_MOVABLE);
	// Isolation succeeds although a page is in use; it only stops new allocations, and the
	// separate test tells when the range is empty.
	ASSERT_EQ(start_isolate_page_range(b, b + 1024), 0);
	EXPECT_EQ(test_pages_isolated(b, b + 1024), -EBUSY) << "one page is still in use";
	__free_page(held);  // into an isolated block: straight to the buddy lists
	EXPECT_EQ(z()->pageset[0].pcp.count, 0);
	EXPECT_EQ(test_pages_isolated(b, b + 1024), 0);
	EXPECT_EQ(alloc_page(GFP_DMA | GFP_MOVABLE), nullptr) << "nothing comes from isolated blocks";
	EXPECT_EQ(undo_isolate_page_range(b, b + 1024), 0);
	EXPECT_EQ(get_pageblock_flags_group(fake_machine::frame(512), 0, 2), (unsigned long)MIGRATE_MOVABLE);
	// All pages are free again, yet the test fails because the blocks are no longer isolated.
	EXPECT_EQ(test_pages_isolated(b, b + 1024), -EBUSY);
	page *pg = alloc_page(GFP_DMA | GFP_MOVABLE);
	EXPECT_NE(pg, nullptr);
}

}  // namespace
