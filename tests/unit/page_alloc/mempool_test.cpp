// Mempools: the reserve under a failing backing allocator, waiting for a returned element,
// the request flags the backing allocator sees, resizing, and a pool of pages.
#include <gtest/gtest.h>

#include <vector>

#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/mempool.h>
#include <quorv/slab.h>

namespace {

// Plays the allocator behind a pool and records how the pool uses it. The flags of each request
// are noted before a failure is decided, so refused requests show up too. The live count rises on
// allocation and falls on free, so 0 after a pool is destroyed means every element came back.
struct backing {
	int fail = 0;  // 1: every allocation fails
	std::vector<gfp_t> seen;
	int live = 0;
};

void *test_alloc(gfp_t gfp, void *data)
{
	auto *b = (backing *)data;
	b->seen.push_back(gfp);
	if (b->fail)
		return nullptr;
	b->live++;
	return kmalloc(16, GFP_KERNEL);
}

void test_free(void *element, void *data)
{
	((backing *)data)->live--;
	kfree(element);
}

TEST(mempool, ReserveServesWhenTheAllocatorFailsThenAtomicGetsNothing)
{
	backing b;
	mempool_t *pool = mempool_create(3, test_alloc, test_free, &b);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 3);
	// Creation has already filled the reserve through the backing allocator. From here on that
	// allocator refuses, so each element must come out of the reserve, 3 down to 0.
	b.fail = 1;
	void *e[3];
	for (void *&p : e)
		ASSERT_NE(p = mempool_alloc(pool, GFP_KERNEL), nullptr);
	EXPECT_EQ(pool->curr_nr, 0);
	EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr);

	// A request that may wait sleeps until an element comes back.
	void *late = nullptr;
	fake_task *t = fake_task_start("waiter", [&] { late = mempool_alloc(pool, GFP_KERNEL); });
	// Makes sure the task has found the reserve empty and gone to sleep before an element is
	// returned; otherwise the check on late would race with it.
	fake_task_wait_sleeping(t);
	EXPECT_EQ(late, nullptr);
	mempool_free(e[0], pool);
	fake_task_join(t);
	// The backing allocator still fails, so the waiter can only have received the returned
	// element.
	EXPECT_EQ(late, e[0]);

	mempool_free(late, pool);
	mempool_free(e[1], pool);
	mempool_free(e[2], pool);
	mempool_destroy(pool);
	EXPECT_EQ(b.live, 0);
}

TEST(mempool, BackingAllocatorSeesNoChargeNoReserveNoWaitFirst)
{
	backing b;
	mempool_t *pool = mempool_create(1, test_alloc, test_free, &b);
	// Filling the reserve at creation was recorded too; clearing leaves just the request made by
	// mempool_alloc.
	b.seen.clear();
	void *p = mempool_alloc(pool, GFP_KERNEL | GFP_UBC);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(b.seen.size(), 1u);
	EXPECT_EQ(b.seen[0], (GFP_KERNEL | GFP_NOMEMALLOC | GFP_NORETRY | GFP_NOWARN) & ~(GFP_WAIT | GFP_IO));
	// The reserve is full: a freed element goes back to the allocator.
	int live = b.live;
	mempool_free(p, pool);
	EXPECT_EQ(b.live, live - 1);
	mempool_destroy(pool);
}

TEST(mempool, ResizeShrinksAndGrowsTheReserve)
{
	backing b;
	mempool_t *pool = mempool_create(4, test_alloc, test_free, &b);
	EXPECT_EQ(mempool_resize(pool, 2, GFP_KERNEL), 0);
	EXPECT_EQ(pool->min_nr, 2);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(b.live, 2);
	EXPECT_EQ(mempool_resize(pool, 6, GFP_KERNEL | GFP_UBC), 0);
	EXPECT_EQ(pool->curr_nr, 6);
	// The charge flag is also removed when a resize refills the reserve.
	EXPECT_EQ(b.seen.back() & GFP_UBC, 0u);
	b.fail = 1;
	EXPECT_EQ(mempool_resize(pool, 8, GFP_KERNEL), 0) << "a failed refill still succeeds";
	EXPECT_EQ(pool->curr_nr, 6);
	b.fail = 0;
	EXPECT_EQ(mempool_resize(pool, 6, GFP_KERNEL), 0);
	mempool_destroy(pool);
	EXPECT_EQ(b.live, 0);
}

TEST(mempool, CreationFailsCleanly)
{
	backing b;
	b.fail = 1;
	EXPECT_EQ(mempool_create(2, test_alloc, test_free, &b), nullptr);
	b.fail = 0;
	host_kmalloc_fail_after(1);
	EXPECT_EQ(mempool_create(2, test_alloc, test_free, &b), nullptr);
	host_kmalloc_fail_after(-1);
	EXPECT_EQ(b.live, 0);
}

TEST(mempool, PoolOfPages)
{
	fake_machine::build({.dma = 512, .normal = 512, .high = 0});
	// The last argument is handed to the page callbacks as the order, so each element is a block
	// of two pages.
	mempool_t *pool = mempool_create(2, mempool_alloc_pages, mempool_free_pages, (void *)1UL);
	ASSERT_NE(pool, nullptr);
	page *pg = (page *)mempool_alloc(pool, GFP_KERNEL);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(page_count(pg), 1);
	mempool_free(pg, pool);
	mempool_destroy(pool);
}

}  // namespace
