// Slab pages given back to the page allocator while a task reclaims are counted in its
// reclaim record, so that reclaim knows what its shrinkers freed.
#include <vector>

#include "slub_fixture.h"

#include <quorv/sched.h>
#include <quorv/swap.h>

namespace {

using reclaim_test = slub_test;

TEST_F(reclaim_test, FreedSlabPagesAreCountedForTheReclaimer)
{
	kmem_cache *s = own_cache("shrunk", 256, 0, nullptr);
	int per_slab = objects_per_slab(s);
	unsigned long pages_per_slab = 1UL << slab_order(s);
	std::vector<void *> objs;
	for (int i = 0; i < 4 * per_slab; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	for (void *p : objs)
		kmem_cache_free(s, p);
	int slabs = nr_slabs(s);
	ASSERT_GT(slabs, 0);

	reclaim_state rs = {0};
	current->reclaim_state = &rs;
	EXPECT_EQ(kmem_cache_shrink(s), 0);
	current->reclaim_state = nullptr;
	EXPECT_EQ(nr_slabs(s), 0);
	EXPECT_EQ(rs.reclaimed_slab, (unsigned long)slabs * pages_per_slab);

	// Outside reclaim nothing is counted (and nothing is dereferenced).
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	EXPECT_EQ(kmem_cache_shrink(s), 0);
	kmem_cache_destroy(s);
}

}  // namespace
