// Cache management: merging compatible caches, destruction, the boot options and pointer
// validation.
#include <string>

#include "host_kernel.h"
#include "slub_fixture.h"

#include <quorv/init.h>

namespace {

using cache_test = slub_test;

void noop_ctor(void *) {}

// Compares addresses and never looks inside s, so it can still be asked about a cache that has
// already been destroyed.
bool listed(kmem_cache *s)
{
	for (kmem_cache *c : list_entries(&slab_caches, &kmem_cache::list))
		if (c == s)
			return true;
	return false;
}

// Both requests come to 40-byte slots without flags, so one cache serves two creators and refcount
// counts them. Each owes one kmem_cache_destroy: the first takes the count from 2 to 1 and leaves
// the cache listed and working, the second removes it.
TEST_F(cache_test, SecondCacheOfTheSameGeometryIsTheFirst)
{
	kmem_cache *a = kmem_cache_create("first", 40, 0, 0, nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(kmem_cache_create("second", 40, 0, 0, nullptr), a);
	EXPECT_EQ(a->refcount, 2);
	EXPECT_STREQ(kmem_cache_name(a), "first");

	kmem_cache_destroy(a);
	EXPECT_TRUE(listed(a));
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	EXPECT_NE(p, nullptr);
	kmem_cache_free(a, p);
	kmem_cache_destroy(a);
	EXPECT_FALSE(listed(a));
}

TEST_F(cache_test, PlainCacheMergesIntoTheKmallocClass)
{
	kmem_cache *s = kmem_cache_create("objects", 64, 8, 0, nullptr);
	EXPECT_EQ(s, &kmalloc_caches[6]);
	EXPECT_EQ(s->refcount, 2);
	kmem_cache_destroy(s);
	EXPECT_EQ(s->refcount, 1);
	EXPECT_TRUE(listed(s));
}

TEST_F(cache_test, MergedCacheServesTheLargerSizeAndZeroesIt)
{
	kmem_cache *a = kmem_cache_create("thirty-six", 36, 0, 0, nullptr);
	ASSERT_EQ(a->size, 40);
	EXPECT_EQ(kmem_cache_create("forty", 40, 0, 0, nullptr), a);
	EXPECT_EQ(kmem_cache_size(a), 40u);
	EXPECT_EQ(a->cpu_slab[0]->objsize, 40u);

	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	memset(p, 0xff, 40);
	kmem_cache_free(a, p);
	// The slot freed last is handed out first, so this is the memory just filled with 0xff.
	// Clearing only the first creator's 36 bytes would leave bytes 36 to 39 at 0xff.
	p = kmem_cache_alloc(a, GFP_KERNEL | GFP_ZERO);
	EXPECT_TRUE(bytes_are(p, 0, 40, 0));
}

// Each flag is tried both ways. A plain 40-byte request must not land in the special cache, and a
// special 64-byte request must not land in kmalloc-64, which does take a plain request of that
// size.
TEST_F(cache_test, SpecialCachesNeitherMergeNorReceiveMerges)
{
	const unsigned long never[] = {SLAB_RED_ZONE,       SLAB_POISON, SLAB_STORE_USER, SLAB_DESTROY_BY_RCU,
				       SLAB_TRACE,          SLAB_NOLEAKTRACE, SLAB_UBC};
	for (unsigned long flags : never) {
		kmem_cache *special = kmem_cache_create("special", 40, 0, flags, nullptr);
		kmem_cache *plain = kmem_cache_create("plain", 40, 0, 0, nullptr);
		EXPECT_NE(plain, special) << flags;
		EXPECT_EQ(special->refcount, 1) << flags;
		EXPECT_NE(kmem_cache_create("special again", 64, 0, flags, nullptr), &kmalloc_caches[6]) << flags;
	}
	// A constructor bars merging as well: it runs once per slot of a new slab, so a plain user
	// sharing the cache would overwrite contents that are not built again.
	kmem_cache *constructed = kmem_cache_create("constructed", 48, 0, 0, noop_ctor);
	EXPECT_NE(kmem_cache_create("plain 48", 48, 0, 0, nullptr), constructed);
	EXPECT_EQ(constructed->refcount, 1);
	EXPECT_NE(kmem_cache_create("constructed 64", 64, 0, 0, noop_ctor), &kmalloc_caches[6]);
}

TEST_F(cache_test, ChargedTwinsNeverReceiveMerges)
{
	for (int i = 1; i < SLUB_PAGE_SHIFT; i++)
		EXPECT_NE(kmem_cache_create("any", ub_kmalloc_caches[i].size, 0, 0, nullptr), &ub_kmalloc_caches[i]);
}

TEST_F(cache_test, MergingNeedsTheSameDmaAndReclaimFlags)
{
	kmem_cache *reclaim = kmem_cache_create("reclaim", 40, 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	EXPECT_NE(kmem_cache_create("plain", 40, 0, 0, nullptr), reclaim);
	EXPECT_EQ(kmem_cache_create("reclaim too", 40, 0, SLAB_RECLAIM_ACCOUNT, nullptr), reclaim);
}

// Slots of the first cache lie 40 bytes apart, so its second slot would miss a 16-byte boundary. A
// 32-byte object would waste 8 bytes of each slot, two 4-byte words, while 37 wastes only 3.
TEST_F(cache_test, MergingKeepsAlignmentAndWastesLessThanAWord)
{
	kmem_cache *a = kmem_cache_create("forty", 40, 0, 0, nullptr);
	EXPECT_NE(kmem_cache_create("aligned", 40, 16, 0, nullptr), a);  // 40 is no multiple of 16
	EXPECT_NE(kmem_cache_create("smaller", 32, 0, 0, nullptr), a);    // a word or more left over
	EXPECT_EQ(kmem_cache_create("nearly", 37, 0, 0, nullptr), a);
}

TEST_F(cache_test, NomergeKeepsEveryCacheApart)
{
	slub_nomerge = 1;
	kmem_cache *a = kmem_cache_create("a", 40, 0, 0, nullptr);
	EXPECT_NE(kmem_cache_create("b", 40, 0, 0, nullptr), a);
	EXPECT_NE(kmem_cache_create("c", 64, 0, 0, nullptr), &kmalloc_caches[6]);
}

// SLAB_PANIC makes a failure such as an oversized object fatal, but a missing name gives a null
// result and exactly one warning.
TEST_F(cache_test, NullNameWarnsAndFailsEvenWithPanic)
{
	EXPECT_EQ(kmem_cache_create(nullptr, 40, 0, SLAB_PANIC, nullptr), nullptr);
	EXPECT_EQ(host_warnings(), 1);
}

TEST_F(cache_test, NewCachesComeFirstOnTheList)
{
	kmem_cache *s = own_cache("newest", 40);
	EXPECT_EQ(list_first_entry(&slab_caches, kmem_cache, list), s);
}

// The object is still allocated, so destroy finds it and reports it by address. It is the first
// slot of its slab, hence offset 0.
TEST_F(cache_test, DestroyingACacheInUseReportsItsObjects)
{
	kmem_cache *s = own_cache("leaky", 64);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_destroy(s);
	std::string log = host_log();
	EXPECT_NE(log.find("BUG leaky: Objects remaining on kmem_cache_close()"), std::string::npos);
	char line[64];
	snprintf(line, sizeof(line), "INFO: Object 0x%p @offset=0\n", p);
	EXPECT_NE(log.find(line), std::string::npos);
	EXPECT_NE(log.find("SLUB leaky: kmem_cache_destroy called for cache that still has objects.\n"),
		  std::string::npos);
	EXPECT_FALSE(listed(s));
}

TEST_F(cache_test, DestroyingAnEmptyCacheReturnsItsSlabs)
{
	kmem_cache *s = own_cache("tidy", 64);
	// Read before the first allocation, so an equal count after the destroy means that the pages
	// taken for slabs were given back.
	unsigned before = host_pages_in_use();
	for (int i = 0; i < 100; i++)
		kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	kmem_cache_destroy(s);
	EXPECT_EQ(host_log().find("still has objects"), std::string::npos);
	EXPECT_EQ(host_pages_in_use(), before);
}

// A pointer passes when its page belongs to the given cache and it lies a whole number of slots
// from the slab's start. With 64-byte slots p + 64 passes, while p + 8 and p + 1 fall inside a
// slot. The other cache has the same size, so only ownership can reject p there.
TEST_F(cache_test, PointerValidationAcceptsOnlySlotStartsOfTheCache)
{
	kmem_cache *s = own_cache("valid", 64);
	kmem_cache *other = own_cache("other", 64);
	char *p = (char *)kmem_cache_alloc(s, GFP_KERNEL);
	static char outside[64];
	EXPECT_EQ(kmem_ptr_validate(s, p), 1);
	EXPECT_EQ(kmem_ptr_validate(s, p + s->size), 1);  // a free slot is still a slot
	EXPECT_EQ(kmem_ptr_validate(s, p + 8), 0);
	EXPECT_EQ(kmem_ptr_validate(s, p + 1), 0);
	EXPECT_EQ(kmem_ptr_validate(other, p), 0);
	EXPECT_EQ(kmem_ptr_validate(s, outside), 0);
	EXPECT_EQ(kmem_ptr_validate(s, nullptr), 0);
}

// Boot options.

obs_kernel_param *boot_option(const char *name)
{
	// Matches the whole name, so a trailing '=' counts: "slub_min_order=" has it, "slub_debug"
	// does not, and the values given for slub_debug start with it instead.
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++)
		if (!strcmp(p->str, name))
			return p;
	return nullptr;
}

int run_option(const char *name, const char *value)
{
	// The handler gets a writable copy. It is static because a handler may keep a pointer into it:
	// the cache prefix of slub_debug is read after this call has returned. The next call
	// overwrites it.
	static char buf[64];
	snprintf(buf, sizeof(buf), "%s", value);
	obs_kernel_param *p = boot_option(name);
	return p ? p->setup_func(buf) : -1;
}

TEST_F(cache_test, OrderAndObjectOptionsSetTheirLimits)
{
	EXPECT_EQ(run_option("slub_min_order=", "1"), 1);
	EXPECT_EQ(slub_min_order, 1);
	EXPECT_EQ(run_option("slub_max_order=", "12"), 1);
	EXPECT_EQ(slub_max_order, 10);
	EXPECT_EQ(run_option("slub_min_objects=", "7"), 1);
	EXPECT_EQ(slub_min_objects, 7);
	EXPECT_EQ(run_option("slub_nomerge", ""), 1);
	EXPECT_EQ(slub_nomerge, 1);

	// Orders that would shift page sizes out of range are brought into 0..10.
	run_option("slub_min_order=", "-5");
	EXPECT_EQ(slub_min_order, 0);
	run_option("slub_min_order=", "40");
	EXPECT_EQ(slub_min_order, 10);
	run_option("slub_max_order=", "-1");
	EXPECT_EQ(slub_max_order, 0);
}

// The object count overrules the minimum order. Order 10 is 4 MiB, 65536 slots of 64 bytes, one
// more than 16 bits can hold; order 9 is 2 MiB and gives 32768.
TEST_F(cache_test, LargestMinimumOrderStillMakesCaches)
{
	slub_min_order = 10;
	kmem_cache *s = own_cache("huge slabs", 64);
	ASSERT_NE(s, nullptr);
	// An order-10 slab would hold 65536 objects, more than the 16-bit field counts.
	EXPECT_EQ(slab_order(s), 9);
	EXPECT_EQ(objects_per_slab(s), 32768);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(slab_of(p)->objects, 32768);
}

TEST_F(cache_test, MinimumOrderShapesNewCaches)
{
	slub_min_order = 1;
	kmem_cache *s = own_cache("min order", 64);
	EXPECT_EQ(slab_order(s), 1);
	EXPECT_EQ(objects_per_slab(s), 128);
}

TEST_F(cache_test, DebugOptionSelectsFlagsAndCaches)
{
	const unsigned long full = SLAB_DEBUG_FREE | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER;
	// Letters pick flags in either case, a comma starts the cache name prefix, and no letters at
	// all mean full debugging. A '-' selects no flags, and O alone sets the order switch while
	// keeping the full set.
	struct {
		const char *value;
		unsigned long flags;
		const char *prefix;
		int higher_order_off;
	} cases[] = {
		{"", full, nullptr, 0},
		{"=", full, nullptr, 0},
		{"=O", full, nullptr, 1},
		{"=,dentry", full, "dentry", 0},
		{"=-", 0, nullptr, 0},
		{"=FZ,kmalloc-", SLAB_DEBUG_FREE | SLAB_RED_ZONE, "kmalloc-", 0},
		{"=put", SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE, nullptr, 0},
	};
	for (const auto &c : cases) {
		// The handler leaves its results in globals, so without this reset a prefix or the order
		// switch from one case could carry over into the next.
		slub_debug = 0;
		slub_debug_slabs = nullptr;
		disable_higher_order_debug = 0;
		EXPECT_EQ(run_option("slub_debug", c.value), 1) << c.value;
		EXPECT_EQ(slub_debug, c.flags) << c.value;
		if (c.prefix)
			EXPECT_STREQ(slub_debug_slabs, c.prefix) << c.value;
		else
			EXPECT_EQ(slub_debug_slabs, nullptr) << c.value;
		EXPECT_EQ(disable_higher_order_debug, c.higher_order_off) << c.value;
	}
}

TEST_F(cache_test, DebugOptionSkipsUnknownLetters)
{
	EXPECT_EQ(run_option("slub_debug", "=zx"), 1);
	EXPECT_EQ(slub_debug, SLAB_RED_ZONE);
	EXPECT_NE(host_log().find("slub_debug option 'x' unknown. skipped\n"), std::string::npos);
}

// The flags are added by name at creation, not passed by the caller. A matching cache gets the red
// zone and so cannot merge, even with kmalloc-64; other names merge as usual.
TEST_F(cache_test, DebugFlagsReachOnlyCachesWithThePrefix)
{
	slub_debug = SLAB_RED_ZONE | SLAB_DEBUG_FREE;
	slub_debug_slabs = (char *)"dbg";
	kmem_cache *debugged = kmem_cache_create("dbg-one", 40, 0, 0, nullptr);
	EXPECT_TRUE(debugged->flags & SLAB_RED_ZONE);
	EXPECT_NE(kmem_cache_create("dbg-sixty-four", 64, 0, 0, nullptr), &kmalloc_caches[6]);
	kmem_cache *other = kmem_cache_create("other", 40, 0, 0, nullptr);
	EXPECT_NE(other, debugged);
	EXPECT_FALSE(other->flags & SLAB_RED_ZONE);
	EXPECT_EQ(kmem_cache_create("other too", 64, 0, 0, nullptr), &kmalloc_caches[6]);
}

// Metadata added to a 4096-byte object would push its slot past one page, so the flags that need
// room are dropped, while SLAB_DEBUG_FREE needs none and stays. A 64-byte object still fits with
// its metadata and keeps the red zone.
TEST_F(cache_test, HigherOrderSwitchDropsDebugMetadataThatWouldRaiseTheOrder)
{
	slub_debug = SLAB_DEBUG_FREE | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER;
	disable_higher_order_debug = 1;
	kmem_cache *page_sized = kmem_cache_create("page sized", 4096, 0, 0, nullptr);
	EXPECT_EQ(page_sized->flags & (SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER), 0u);
	EXPECT_TRUE(page_sized->flags & SLAB_DEBUG_FREE);
	EXPECT_EQ(page_sized->size, 4096);
	kmem_cache *small = kmem_cache_create("small", 64, 0, 0, nullptr);
	EXPECT_TRUE(small->flags & SLAB_RED_ZONE);
}

}  // namespace
