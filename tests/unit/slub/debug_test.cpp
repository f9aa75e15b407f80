// The checks of debug slabs: overwritten red zones and poison are reported and repaired,
// double frees refused, and users tracked.
#include <cstring>
#include <string>

#include "host_kernel.h"
#include "slub_fixture.h"

namespace {

using debug_test = slub_test;

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

std::string fmt(const char *f, const void *p)
{
	char buf[128];
	snprintf(buf, sizeof(buf), f, p);
	return buf;
}

// With no objects on the CPU's private chain and its node set to -1, allocation and free both
// leave the fast paths and meet the checks. The slab's inuse then counts single objects.
TEST_F(debug_test, DebugSlabForcesTheSlowPaths)
{
	kmem_cache *s = own_cache("checked", 32, SLAB_DEBUG_FREE);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(PageSlubDebug(slab_of(p)));
	EXPECT_EQ(s->cpu_slab[0]->node, -1);
	EXPECT_EQ(s->cpu_slab[0]->freelist, nullptr);  // no private chain
	EXPECT_EQ(slab_of(p)->inuse, 1);
	kmem_cache_free(s, p);
	EXPECT_EQ(slab_of(p)->inuse, 0);
	EXPECT_EQ(slab_of(p)->freelist, p);
}

// The 4-byte red zone starts at offset 20, and only byte 21 is spoiled, so it is both the first
// and the last of the reported range. The check at free restores the pattern but refuses the free,
// so the object stays counted.
TEST_F(debug_test, OverwrittenRedZoneIsReportedRestoredAndTheObjectKept)
{
	kmem_cache *s = own_cache("rz", 20, SLAB_RED_ZONE);
	auto *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	p[21] = 0;  // one byte past the object's end (the red zone is [20, 24))
	kmem_cache_free(s, p);

	EXPECT_TRUE(logged("BUG rz: Redzone overwritten\n"));
	EXPECT_TRUE(logged(fmt("INFO: 0x%p-", p + 21) + fmt("0x%p. First byte 0x0 instead of 0xcc\n", p + 21)));
	EXPECT_TRUE(logged(fmt("FIX rz: Restoring 0x%p-", p + 21)));
	EXPECT_EQ(p[21], 0xcc);
	EXPECT_EQ(slab_of(p)->inuse, 1);  // not freed
	EXPECT_NE(slab_of(p)->freelist, p);
}

// Linking p a second time would make its free pointer point to itself, and p would be handed out
// twice. Two objects are taken and one free counts, so inuse ends at 1.
TEST_F(debug_test, DoubleFreeIsRefused)
{
	kmem_cache *s = own_cache("twice", 32, SLAB_DEBUG_FREE);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	kmem_cache_free(s, p);
	EXPECT_TRUE(logged("BUG twice: Object already free\n"));
	EXPECT_TRUE(logged(fmt("FIX twice: Object at 0x%p not freed\n", p)));
	EXPECT_EQ(slab_of(q)->inuse, 1);
	// The chain is intact: p comes back once, then a fresh object.
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), p);
	void *r = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_NE(r, p);
	EXPECT_NE(r, q);
}

TEST_F(debug_test, FreeOfAnotherCachesObjectIsRefused)
{
	kmem_cache *s = own_cache("mine", 32, SLAB_DEBUG_FREE);
	kmem_cache *other = own_cache("theirs", 32, SLAB_DEBUG_FREE);
	void *mine = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_alloc(other, GFP_KERNEL);
	kmem_cache_free(other, mine);
	EXPECT_TRUE(logged("BUG theirs: page slab pointer corrupt.\n"));
	EXPECT_EQ(slab_of(mine)->inuse, 1);
}

TEST_F(debug_test, FreeOfAPointerInsideAnObjectIsRefused)
{
	kmem_cache *s = own_cache("inner", 32, SLAB_DEBUG_FREE);
	char *p = (char *)kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p + 8);
	EXPECT_TRUE(logged(fmt("BUG inner: Invalid object pointer 0x%p\n", p + 8)));
	EXPECT_EQ(slab_of(p)->inuse, 1);
}

// The write is found only when the object is next due to be allocated. The byte is repaired, but
// the slab is withdrawn by counting all its objects as used, and q comes from another slab.
TEST_F(debug_test, WriteAfterFreeSpoilsThePoisonAndTheSlab)
{
	kmem_cache *s = own_cache("uaf", 32, SLAB_POISON);
	auto *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	p[3] = 1;
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(logged("BUG uaf: Poison overwritten\n"));
	EXPECT_TRUE(logged("FIX uaf: Marking all objects used\n"));
	EXPECT_EQ(p[3], 0x6b);
	ASSERT_NE(q, nullptr);
	EXPECT_NE(slab_of(q), slab_of(p));
	EXPECT_EQ(slab_of(p)->inuse, slab_of(p)->objects);
}

TEST_F(debug_test, OverwrittenSlabPaddingIsReportedWhenTheSlabGoes)
{
	kmem_cache *s = own_cache("pad", 44, SLAB_POISON);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	unsigned char *end = (unsigned char *)page_address(slab_of(p)) + 4096;
	// Slots of 48 bytes end at 85 * 48 = 4080, so this byte, 4093, belongs to the padding and not
	// to an object. The padding is checked when shrink releases the empty slab, hence the free
	// first.
	end[-3] = 0;
	kmem_cache_free(s, p);
	kmem_cache_shrink(s);
	EXPECT_TRUE(logged("BUG pad: Padding overwritten. "));
	EXPECT_EQ(nr_slabs(s), 0);
}

TEST_F(debug_test, StoredUsersShowInReports)
{
	kmem_cache *s = own_cache("tracked", 32, SLAB_STORE_USER | SLAB_DEBUG_FREE);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	// The second free only provokes a report, which prints the tracks left by the allocation and
	// the first free.
	kmem_cache_free(s, p);
	EXPECT_TRUE(logged("INFO: Allocated in "));
	EXPECT_TRUE(logged("INFO: Freed in "));
	EXPECT_TRUE(logged(fmt("INFO: Object 0x%p @offset=0 fp=0x", p)));
}

TEST_F(debug_test, FullDebugSlabsOfTrackingCachesSitOnTheFullList)
{
	kmem_cache *s = own_cache("full", 1024, SLAB_STORE_USER);
	int n = objects_per_slab(s);
	// A slot takes 1024 bytes and 32 for the two tracks, 1056 in all. An order-3 slab of 32768
	// bytes holds 31 of them, so 64 entries are enough.
	void *objs[64];
	for (int i = 0; i < n; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	page *pg = slab_of(objs[0]);
	kmem_cache_alloc(s, GFP_KERNEL);  // deactivates the full slab
	EXPECT_EQ(s->local_node.full.next, &pg->lru);
	// One free slot makes the slab usable again, so it moves from the full list to the partial
	// one.
	kmem_cache_free(s, objs[0]);
	EXPECT_TRUE(list_empty(&s->local_node.full));
	EXPECT_EQ(s->local_node.nr_partial, 1u);
}

// Both lines show the count before the operation changes it: 0 ahead of the allocation, 1 ahead of
// the free.
TEST_F(debug_test, TracingPrintsEveryOperation)
{
	kmem_cache *s = own_cache("traced", 16, SLAB_TRACE);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	memcpy(p, "hi there" "\x01" "world!" "\x7f", 16);
	kmem_cache_free(s, p);
	EXPECT_TRUE(logged(fmt("TRACE traced alloc 0x%p inuse=0 fp=0x", p)));
	EXPECT_TRUE(logged(fmt("TRACE traced free 0x%p inuse=1 fp=0x", p)));
	// The freed object's dump: printable bytes (the blank too) as they are, others as dots.
	EXPECT_TRUE(logged(fmt("  Object 0x%p:  68 69 20 74 68 65 72 65 01 77 6f 72 6c 64 21 7f  hi there.world!.\n", p)));
}

}  // namespace
