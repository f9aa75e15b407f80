// The LRU lists: batched insertion, two-step promotion, rotation to the inactive tail, and
// release of the last reference of a listed page; the page vectors' release order.
#include <gtest/gtest.h>

#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/list.h>
#include <quorv/pagevec.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>

namespace {

class lru : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		lru_add_drain();
	}
	void TearDown() override
	{
		lru_add_drain();
		for (page *pg : pages)
			put_page(pg);
	}

	// A fresh page the test holds one reference on (dropped at the end).
	page *new_page()
	{
		page *pg = alloc_pages(GFP_KERNEL, 0);
		EXPECT_NE(pg, nullptr);
		pages.push_back(pg);
		return pg;
	}
	// Gives up the test's reference early.
	void drop(page *pg)
	{
		std::erase(pages, pg);
		put_page(pg);
	}

	static zone *normal() { return fake_machine::zone_of(ZONE_NORMAL); }
	static long count(zone_stat_item item) { return fake_machine::zone_stat(item); }
	// The pages of one list of the normal zone, head first.
	static std::vector<page *> list(int l)
	{
		std::vector<page *> v;
		for (list_head *p = normal()->lru[l].next; p != &normal()->lru[l]; p = p->next)
			v.push_back(list_entry(p, page, lru));
		return v;
	}

	std::vector<page *> pages;
};

TEST_F(lru, AddedPagesWaitInTheCpuVectorUntilDrained)
{
	page *pg = new_page();
	lru_cache_add_file(pg);
	EXPECT_FALSE(PageLRU(pg));
	EXPECT_TRUE(list(LRU_INACTIVE_FILE).empty());
	EXPECT_EQ(page_count(pg), 2);  // the vector holds one

	lru_add_drain();
	EXPECT_TRUE(PageLRU(pg));
	EXPECT_FALSE(PageActive(pg));
	EXPECT_EQ(list(LRU_INACTIVE_FILE), std::vector<page *>{pg});
	EXPECT_EQ(count(NR_INACTIVE_FILE), 1);
	EXPECT_EQ(page_count(pg), 1);
	EXPECT_EQ(normal()->reclaim_stat.recent_scanned[1], 1u);
	EXPECT_EQ(normal()->reclaim_stat.recent_rotated[1], 0u);
}

TEST_F(lru, FullVectorFlushesWithoutADrainAndListsNewestFirst)
{
	std::vector<page *> added;
	for (int i = 0; i < PAGEVEC_SIZE - 1; i++) {
		added.push_back(new_page());
		lru_cache_add_anon(added.back());
	}
	EXPECT_TRUE(list(LRU_INACTIVE_ANON).empty());

	added.push_back(new_page());
	lru_cache_add_anon(added.back());
	std::vector<page *> expect(added.rbegin(), added.rend());
	EXPECT_EQ(list(LRU_INACTIVE_ANON), expect);
	EXPECT_EQ(count(NR_INACTIVE_ANON), PAGEVEC_SIZE);
}

TEST_F(lru, FlushSwitchesZoneLocksAndCountersPerPage)
{
	std::vector<page *> dma, norm;
	for (int i = 0; i < 3; i++) {
		page *d = alloc_pages(GFP_KERNEL | GFP_DMA, 0);
		ASSERT_NE(d, nullptr);
		pages.push_back(d);
		dma.push_back(d);
		norm.push_back(new_page());
		lru_cache_add_file(d);
		lru_cache_add_file(norm.back());
	}
	lru_add_drain();
	zone *dz = fake_machine::zone_of(ZONE_DMA);
	refresh_cpu_vm_stats(0);
	EXPECT_EQ(zone_page_state(dz, NR_INACTIVE_FILE), 3u);
	EXPECT_EQ(zone_page_state(normal(), NR_INACTIVE_FILE), 3u);
	EXPECT_EQ(list(LRU_INACTIVE_FILE), (std::vector<page *>{norm[2], norm[1], norm[0]}));
	EXPECT_EQ(dz->reclaim_stat.recent_scanned[1], 3u);
	EXPECT_FALSE(spin_is_locked(&dz->lru_lock));
	EXPECT_FALSE(spin_is_locked(&normal()->lru_lock));
}

TEST_F(lru, ActiveListAdditionCountsAsRotated)
{
	page *pg = new_page();
	SetPageActive(pg);  // cleared on the way in, set again by the active list
	lru_cache_add_active_file(pg);
	lru_add_drain();
	EXPECT_TRUE(PageActive(pg));
	EXPECT_EQ(list(LRU_ACTIVE_FILE), std::vector<page *>{pg});
	EXPECT_EQ(normal()->reclaim_stat.recent_rotated[1], 1u);
}

TEST_F(lru, SecondAccessPromotesAnInactivePage)
{
	page *pg = new_page();
	lru_cache_add_file(pg);
	lru_add_drain();
	unsigned long activations = vm_events(PGACTIVATE);

	mark_page_accessed(pg);
	EXPECT_TRUE(PageReferenced(pg));
	EXPECT_FALSE(PageActive(pg));
	EXPECT_EQ(list(LRU_INACTIVE_FILE), std::vector<page *>{pg});

	mark_page_accessed(pg);
	EXPECT_FALSE(PageReferenced(pg));
	EXPECT_TRUE(PageActive(pg));
	EXPECT_TRUE(list(LRU_INACTIVE_FILE).empty());
	EXPECT_EQ(list(LRU_ACTIVE_FILE), std::vector<page *>{pg});
	EXPECT_EQ(count(NR_INACTIVE_FILE), 0);
	EXPECT_EQ(count(NR_ACTIVE_FILE), 1);
	EXPECT_EQ(vm_events(PGACTIVATE), activations + 1);

	// On an active page an access only sets the referenced bit.
	mark_page_accessed(pg);
	EXPECT_TRUE(PageReferenced(pg));
	mark_page_accessed(pg);
	EXPECT_TRUE(PageActive(pg));
	EXPECT_EQ(count(NR_ACTIVE_FILE), 1);
}

TEST_F(lru, PageStillInTheVectorIsNotPromoted)
{
	page *pg = new_page();
	lru_cache_add_file(pg);
	mark_page_accessed(pg);
	mark_page_accessed(pg);
	EXPECT_FALSE(PageActive(pg));
	lru_add_drain();
	EXPECT_EQ(list(LRU_INACTIVE_FILE), std::vector<page *>{pg});
}

TEST_F(lru, RotationMovesOnlyCleanInactiveListedPagesToTheTail)
{
	struct {
		const char *name;
		void (*prepare)(page *);
		bool moves;
	} cases[] = {
		{"clean inactive", [](page *) {}, true},
		{"dirty", [](page *pg) { SetPageDirty(pg); }, false},
		{"locked", [](page *pg) { SetPageLocked(pg); }, false},
		{"active", [](page *pg) { activate_page(pg); }, false},
	};
	for (const auto &c : cases) {
		page *first = new_page();
		page *victim = new_page();
		lru_cache_add_file(victim);
		lru_cache_add_file(first);
		lru_add_drain();
		c.prepare(victim);
		unsigned long rotated = vm_events(PGROTATED);

		rotate_reclaimable_page(victim);
		lru_add_drain();
		std::vector<page *> inactive = list(LRU_INACTIVE_FILE);
		if (c.moves) {
			EXPECT_EQ(inactive, (std::vector<page *>{first, victim})) << c.name;
			EXPECT_EQ(vm_events(PGROTATED), rotated + 1) << c.name;
		} else {
			EXPECT_EQ(vm_events(PGROTATED), rotated) << c.name;
		}
		EXPECT_EQ(page_count(victim), 1) << c.name;
		ClearPageDirty(victim);
		ClearPageLocked(victim);
		drop(victim);
		drop(first);
	}
}

TEST_F(lru, RotationIgnoresPagesOffTheLists)
{
	page *pg = new_page();
	rotate_reclaimable_page(pg);
	EXPECT_EQ(page_count(pg), 1);  // not even queued
	lru_cache_add_file(pg);
	rotate_reclaimable_page(pg);  // still in the add vector
	EXPECT_EQ(page_count(pg), 2);
}

TEST_F(lru, LastReferenceOfAListedPageUnlinksItBeforeFreeing)
{
	unsigned long in_use = fake_machine::pages_in_use();
	page *pg = new_page();
	SetPageSwapBacked(pg);
	lru_cache_add_active_anon(pg);
	lru_add_drain();
	ASSERT_EQ(count(NR_ACTIVE_ANON), 1);

	drop(pg);
	EXPECT_TRUE(list(LRU_ACTIVE_ANON).empty());
	EXPECT_EQ(count(NR_ACTIVE_ANON), 0);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(lru, UnevictablePagesLeaveTheirListClean)
{
	page *pg = new_page();
	add_page_to_unevictable_list(pg);
	EXPECT_TRUE(PageLRU(pg));
	EXPECT_EQ(list(LRU_UNEVICTABLE), std::vector<page *>{pg});
	EXPECT_EQ(count(NR_UNEVICTABLE), 1);
	rotate_reclaimable_page(pg);
	EXPECT_EQ(page_count(pg), 1);

	drop(pg);
	EXPECT_TRUE(list(LRU_UNEVICTABLE).empty());
	EXPECT_EQ(count(NR_UNEVICTABLE), 0);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(lru, ReleasedVectorFreesLastPageFirst)
{
	// Freed hot pages go to the head of the CPU's list, so the page freed last (the vector's
	// first) is the next one handed out.
	pagevec pvec;
	pagevec_init(&pvec, 0);
	page *held = new_page();
	get_page(held);
	std::vector<page *> own;
	for (int i = 0; i < 4; i++) {
		page *pg = alloc_pages(GFP_KERNEL, 0);
		own.push_back(pg);
		pagevec_add(&pvec, pg);
	}
	pagevec_add(&pvec, held);
	unsigned long in_use = fake_machine::pages_in_use();

	pagevec_release(&pvec);
	EXPECT_EQ(pagevec_count(&pvec), 0u);
	EXPECT_EQ(page_count(held), 1);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use - 4);
	for (page *expect : own) {
		page *pg = alloc_pages(GFP_KERNEL, 0);
		EXPECT_EQ(pg, expect);
		pages.push_back(pg);
	}
}

TEST_F(lru, VectorReleaseDrainsTheAddVectorsFirst)
{
	// The page's only other reference sits in the add vector: without the drain the release
	// would leave it there, with the drain the page is listed, then freed and unlinked.
	unsigned long in_use = fake_machine::pages_in_use();
	page *pg = alloc_pages(GFP_KERNEL, 0);
	lru_cache_add_file(pg);
	pagevec pvec;
	pagevec_init(&pvec, 0);
	pagevec_add(&pvec, pg);
	__pagevec_release(&pvec);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use);
	EXPECT_TRUE(list(LRU_INACTIVE_FILE).empty());
	EXPECT_EQ(count(NR_INACTIVE_FILE), 0);
}

TEST_F(lru, ReleaseOfAPrivateListGoesFromTheLastEntry)
{
	LIST_HEAD(priv);
	page *a = alloc_pages(GFP_KERNEL, 0);
	page *b = alloc_pages(GFP_KERNEL, 0);
	list_add_tail(&a->lru, &priv);
	list_add_tail(&b->lru, &priv);
	put_pages_list(&priv);
	EXPECT_TRUE(list_empty(&priv));
	// b was freed first, a last: a is the hottest page now.
	page *next = alloc_pages(GFP_KERNEL, 0);
	pages.push_back(next);
	EXPECT_EQ(next, a);
}

TEST_F(lru, SwapClusterFollowsTheMachineSize)
{
	unsigned long saved = totalram_pages;
	for (auto [ram, cluster] : {std::pair{4095UL, 2}, {4096UL, 3}, {100000UL, 3}, {1UL, 2}}) {
		totalram_pages = ram;
		swap_setup();
		EXPECT_EQ(page_cluster, cluster) << ram;
	}
	totalram_pages = saved;
}

}  // namespace
