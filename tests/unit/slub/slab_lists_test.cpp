// The life of a slab: a CPU's slab, full, partial, empty, discarded; objects freed by other
// CPUs; shrinking; and what the page allocator sees of it.
#include <vector>

#include "host_kernel.h"
#include "slub_fixture.h"

#include <quorv/vmstat.h>

namespace {

// 256-byte objects, 16 to a one-page slab; CPUs 0 and 1 online.
class slab_lists_test : public slub_test {
protected:
	int online_cpus() override { return 2; }
	void SetUp() override
	{
		slub_test::SetUp();
		s = own_cache("lists", 256);
		ASSERT_EQ(objects_per_slab(s), 16);
		ASSERT_EQ(slab_order(s), 0);
		// Shrinking borrows a table of one list head per slot from kmalloc: its size class
		// gets its slab before the pages are counted.
		kfree(kmalloc(16 * sizeof(list_head), GFP_KERNEL));
		base_pages = host_pages_in_use();
	}

	std::vector<void *> alloc_n(int n)
	{
		std::vector<void *> v;
		for (int i = 0; i < n; i++)
			v.push_back(kmem_cache_alloc(s, GFP_KERNEL));
		return v;
	}

	bool on_partial_list(page *pg)
	{
		for (page *p : list_entries(&s->local_node.partial, &page::lru))
			if (p == pg)
				return true;
		return false;
	}

	// The CPU's pool counts as filled and is empty: its records must come from kmalloc.
	static void init_cpu_pool_as_used_up(int cpu)
	{
		cpumask_set_cpu(cpu, &kmem_cach_cpu_free_init_once);
		per_cpu(kmem_cache_cpu_free, cpu) = nullptr;
	}

	kmem_cache *s;
	unsigned base_pages;
};

TEST_F(slab_lists_test, CpuTakesAWholeSlabThenANewOne)
{
	long slab_pages = host_zone_stat(NR_SLAB_UNRECLAIMABLE);
	auto objs = alloc_n(16);
	page *first = slab_of(objs[0]);
	for (void *p : objs)
		EXPECT_EQ(slab_of(p), first);
	EXPECT_EQ(first->inuse, 16);  // objects on the CPU's chain count as handed out
	EXPECT_TRUE(PageSlubFrozen(first));

	void *more = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_NE(slab_of(more), first);
	EXPECT_FALSE(PageSlubFrozen(first));
	EXPECT_FALSE(on_partial_list(first));  // full slabs are on no list
	EXPECT_EQ(nr_slabs(s), 2);
	EXPECT_EQ(host_pages_in_use(), base_pages + 2);
	EXPECT_EQ(host_zone_stat(NR_SLAB_UNRECLAIMABLE), slab_pages + 2);
}

TEST_F(slab_lists_test, FullSlabGoesPartialThenAwayWithItsLastObject)
{
	auto objs = alloc_n(16);
	page *full = slab_of(objs[0]);
	kmem_cache_alloc(s, GFP_KERNEL);  // moves the CPU on
	long slab_pages = host_zone_stat(NR_SLAB_UNRECLAIMABLE);

	kmem_cache_free(s, objs[3]);
	EXPECT_TRUE(on_partial_list(full));
	EXPECT_EQ(s->local_node.nr_partial, 1u);
	EXPECT_EQ(full->inuse, 15);

	for (void *p : objs)
		if (p != objs[3])
			kmem_cache_free(s, p);
	EXPECT_EQ(s->local_node.nr_partial, 0u);
	EXPECT_EQ(nr_slabs(s), 1);
	EXPECT_EQ(host_pages_in_use(), base_pages + 1);
	EXPECT_EQ(host_zone_stat(NR_SLAB_UNRECLAIMABLE), slab_pages - 1);
	EXPECT_EQ(s->grown.counter, 1);
}

TEST_F(slab_lists_test, ObjectsFreedOnAnotherCpuWaitOnTheirSlab)
{
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_alloc(s, GFP_KERNEL);
	host_set_cpu(1);
	kmem_cache_free(s, a);  // not CPU 1's slab: back onto the slab's own chain
	EXPECT_EQ(slab_of(a)->freelist, a);
	host_set_cpu(0);

	// CPU 0 uses up its private chain first, then takes the slab's chain.
	auto rest = alloc_n(14);
	for (void *p : rest)
		EXPECT_NE(p, a);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), a);
}

TEST_F(slab_lists_test, EachCpuAllocatesFromItsOwnSlab)
{
	void *on0 = kmem_cache_alloc(s, GFP_KERNEL);
	host_set_cpu(1);
	void *on1 = kmem_cache_alloc(s, GFP_KERNEL);
	host_set_cpu(0);
	EXPECT_NE(slab_of(on0), slab_of(on1));
	EXPECT_EQ(s->cpu_slab[0]->page, slab_of(on0));
	EXPECT_EQ(s->cpu_slab[1]->page, slab_of(on1));
}

TEST_F(slab_lists_test, EmptiedCpuSlabIsKeptOnThePartialListAndReused)
{
	host_set_cpu(1);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	host_set_cpu(0);
	page *kept = s->cpu_slab[1]->page;

	// CPU 1 going away deactivates its slab: empty, yet kept while few slabs are partial.
	slab_cpuup_callback(nullptr, CPU_DEAD, (void *)1);
	EXPECT_EQ(s->cpu_slab[1], nullptr);
	EXPECT_TRUE(on_partial_list(kept));
	EXPECT_EQ(kept->inuse, 0);
	EXPECT_EQ(host_pages_in_use(), base_pages + 1);

	// The next slab any CPU needs is that one, without a page request.
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(slab_of(p), kept);
	EXPECT_EQ(host_pages_in_use(), base_pages + 1);
	EXPECT_FALSE(on_partial_list(kept));
}

TEST_F(slab_lists_test, ShrinkFreesEmptySlabsAndPutsTheFullestFirst)
{
	auto objs = alloc_n(48);  // three full slabs, the third the CPU's
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));  // a fourth, empty, CPU slab
	page *s1 = slab_of(objs[0]), *s2 = slab_of(objs[16]);
	for (int i = 0; i < 11; i++)
		kmem_cache_free(s, objs[i]);  // s1: 5 in use
	for (int i = 16; i < 22; i++)
		kmem_cache_free(s, objs[i]);  // s2: 10 in use
	ASSERT_EQ(list_first_entry(&s->local_node.partial, page, lru), s1);

	EXPECT_EQ(kmem_cache_shrink(s), 0);
	EXPECT_EQ(s->local_node.nr_partial, 2u);
	EXPECT_EQ(list_first_entry(&s->local_node.partial, page, lru), s2);
	EXPECT_EQ(s->local_node.partial.prev, &s1->lru);
	EXPECT_EQ(nr_slabs(s), 3);
	EXPECT_EQ(host_pages_in_use(), base_pages + 3);
	EXPECT_EQ(s->cpu_slab[0]->page, nullptr);
}

TEST_F(slab_lists_test, ShrinkLeavesAnEmptySlabWhoseLockIsHeld)
{
	host_set_cpu(1);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	host_set_cpu(0);
	slab_cpuup_callback(nullptr, CPU_DEAD, (void *)1);
	page *busy = list_first_entry(&s->local_node.partial, page, lru);

	SetPageLocked(busy);
	kmem_cache_shrink(s);
	ClearPageLocked(busy);
	EXPECT_TRUE(on_partial_list(busy));
	kmem_cache_shrink(s);
	EXPECT_FALSE(on_partial_list(busy));
	EXPECT_EQ(host_pages_in_use(), base_pages);
}

TEST_F(slab_lists_test, RcuCacheReturnsSlabPagesAfterAGracePeriod)
{
	kmem_cache *r = own_cache("rcu", 248, SLAB_DESTROY_BY_RCU);
	ASSERT_EQ(r->size, 256);
	kmem_cache_shrink(r);  // the shrink's own working memory is there from now on
	unsigned before = host_pages_in_use();
	kmem_cache_free(r, kmem_cache_alloc(r, GFP_KERNEL));
	kmem_cache_shrink(r);
	EXPECT_EQ(nr_slabs(r), 0);
	EXPECT_EQ(host_pages_in_use(), before + 1);  // objects may still be looked at
	rcu_barrier();
	EXPECT_EQ(host_pages_in_use(), before);
}

TEST_F(slab_lists_test, ReclaimableCacheCountsItsPagesApart)
{
	kmem_cache *r = own_cache("reclaim", 2048, SLAB_RECLAIM_ACCOUNT);
	long before = host_zone_stat(NR_SLAB_UNRECLAIMABLE);
	kmem_cache_alloc(r, GFP_KERNEL);
	EXPECT_EQ(host_zone_stat(NR_SLAB_RECLAIMABLE), 8);
	EXPECT_EQ(host_zone_stat(NR_SLAB_UNRECLAIMABLE), before);
	EXPECT_TRUE(host_last_page_gfp() & GFP_RECLAIMABLE);
	EXPECT_TRUE(host_last_page_gfp() & GFP_COMP);
	EXPECT_EQ(host_last_page_order(), 3u);
}

TEST_F(slab_lists_test, LargeSlabFallsBackToTheSmallestOrder)
{
	kmem_cache *big = own_cache("big", 2048);
	ASSERT_EQ(slab_order(big), 3);
	long slab_pages = host_zone_stat(NR_SLAB_UNRECLAIMABLE);
	host_pages_fail_above_order(0);
	void *p = kmem_cache_alloc(big, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(slab_of(p)->objects, 2);
	EXPECT_EQ(host_zone_stat(NR_SLAB_UNRECLAIMABLE), slab_pages + 1);
}

TEST_F(slab_lists_test, PageShortageFailsWithAReportUnlessAskedNotTo)
{
	kmem_cache *big = own_cache("short", 2048);
	host_pages_fail_after(0);
	EXPECT_EQ(kmem_cache_alloc(big, GFP_KERNEL | GFP_NOWARN), nullptr);
	EXPECT_EQ(host_log().find("SLUB: Unable"), std::string::npos);

	EXPECT_EQ(kmem_cache_alloc(big, GFP_KERNEL), nullptr);
	EXPECT_NE(host_log().find("SLUB: Unable to allocate memory on node -1 (gfp=0xd0)\n"), std::string::npos);
	EXPECT_NE(host_log().find("  cache: short, object size: 2048, buffer size: 2048, default order: 3, "
				  "min order: 0\n"),
		  std::string::npos);
	EXPECT_NE(host_log().find("  node 0: slabs: 0, objs: 0, free: 0\n"), std::string::npos);
}

// What a page request saw: whether interrupts were on, and the task moved to CPU 1 there.
bool irqs_off_in_request;
void move_to_cpu1_in_request()
{
	irqs_off_in_request = irqs_disabled();
	host_set_cpu(1);
}

TEST_F(slab_lists_test, SlabRequestThatMaySleepRunsWithInterruptsOnAndServesTheCpuItEndsOn)
{
	host_set_cpu(1);
	void *on1 = kmem_cache_alloc(s, GFP_KERNEL);
	page *old1 = slab_of(on1);
	host_set_cpu(0);

	host_pages_on_request(move_to_cpu1_in_request);
	void *moved = kmem_cache_alloc(s, GFP_KERNEL);
	host_pages_on_request(nullptr);
	ASSERT_NE(moved, nullptr);
	EXPECT_FALSE(irqs_off_in_request);
	EXPECT_EQ(s->cpu_slab[1]->page, slab_of(moved));
	EXPECT_EQ(s->cpu_slab[0]->page, nullptr);
	EXPECT_FALSE(PageSlubFrozen(old1));  // CPU 1's old slab gave way
	EXPECT_TRUE(on_partial_list(old1));
	// CPU 1 now allocates from the new slab's chain.
	EXPECT_EQ(slab_of(kmem_cache_alloc(s, GFP_KERNEL)), slab_of(moved));
	host_set_cpu(0);

	// A request that may not sleep keeps interrupts off (a fresh cache: no partial slab).
	kmem_cache *atomic = own_cache("atomic", 512);
	irqs_off_in_request = false;
	host_pages_on_request([] { irqs_off_in_request = irqs_disabled(); });
	EXPECT_NE(kmem_cache_alloc(atomic, GFP_ATOMIC), nullptr);
	EXPECT_TRUE(irqs_off_in_request);
}

TEST_F(slab_lists_test, HighMemoryCannotHoldASlab)
{
	EXPECT_DEATH(kmem_cache_alloc(s, GFP_KERNEL | GFP_HIGHMEM), "");
}

TEST_F(slab_lists_test, CpuComingUpGetsARecordForEveryCache)
{
	set_cpu_online(2, true);
	slab_cpuup_callback(nullptr, CPU_UP_PREPARE, (void *)2);
	for (kmem_cache *c : list_entries(&slab_caches, &kmem_cache::list)) {
		ASSERT_NE(c->cpu_slab[2], nullptr) << c->name;
		EXPECT_EQ(c->cpu_slab[2]->offset, (unsigned)c->offset / 4);
		EXPECT_EQ(c->cpu_slab[2]->objsize, (unsigned)c->objsize);
	}
	// The first record comes first from the CPU's pool.
	EXPECT_EQ(list_first_entry(&slab_caches, kmem_cache, list)->cpu_slab[2], &per_cpu(kmem_cache_cpu, 2)[0]);

	host_set_cpu(2);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	host_set_cpu(0);
	ASSERT_NE(p, nullptr);
	slab_cpuup_callback(nullptr, CPU_DEAD, (void *)2);
	EXPECT_EQ(s->cpu_slab[2], nullptr);
	EXPECT_EQ(s->local_node.nr_partial, 1u);  // its slab, with one object in use
	kmem_cache_free(s, p);
	EXPECT_EQ(s->local_node.nr_partial, 0u);
}

TEST_F(slab_lists_test, CpuThatCannotGetEveryRecordIsRefused)
{
	set_cpu_online(2, true);
	init_cpu_pool_as_used_up(2);
	host_pages_fail_after(0);
	kmem_cache *records = &kmalloc_caches[kmalloc_index(ALIGN(sizeof(kmem_cache_cpu), 64))];
	while (kmem_cache_alloc(records, GFP_KERNEL | GFP_NOWARN))
		;  // the records' class has nothing left to give

	int answer = slab_cpuup_callback(nullptr, CPU_UP_PREPARE, (void *)2);
	EXPECT_EQ(answer, notifier_from_errno(-ENOMEM));
	for (kmem_cache *c : list_entries(&slab_caches, &kmem_cache::list))
		EXPECT_EQ(c->cpu_slab[2], nullptr) << c->name;
}

}  // namespace
