// Slot layout and slab sizing: where the object, its red zone, the free pointer, the tracks
// and the padding go, and which patterns they carry.
#include "slub_fixture.h"

namespace {

using layout_test = slub_test;

// Writes 24 bytes whatever the object size. The layout table gives it to a 20-byte cache but
// allocates nothing there, so in that case it only has to be present.
void fill_with_0x11(void *p) { memset(p, 0x11, 24); }

// The first five members describe the request, the rest the expected slot. offset is where the
// free pointer goes; 0 puts it inside the object.
struct layout_case {
	const char *name;
	size_t objsize;
	unsigned long flags;
	bool ctor;
	size_t align;
	int size, inuse, offset, alignment;
	bool object_poison;
};

TEST_F(layout_test, SlotLayoutFollowsTheDebugFlags)
{
	// Pointers are 4 bytes. With all debugging, a 64-byte object has its red zone at 64, the free
	// pointer at 68 and two tracks from 72 to 104; one more red zone word makes 108, rounded up to
	// 112. With RCU the object is not poisoned, because readers may still look at it after the
	// free.
	const layout_case cases[] = {
		{"plain", 4, 0, false, 0, 8, 4, 0, 8, false},
		{"red zone after an aligned object", 4, SLAB_RED_ZONE, false, 0, 16, 8, 0, 8, false},
		{"red zone in the rounding", 5, SLAB_RED_ZONE, false, 0, 16, 8, 0, 8, false},
		{"poison", 20, SLAB_POISON, false, 0, 24, 20, 20, 8, true},
		{"constructor", 20, 0, true, 0, 24, 20, 20, 8, false},
		{"rcu", 20, SLAB_DESTROY_BY_RCU, false, 0, 24, 20, 20, 8, false},
		{"poison with rcu", 20, SLAB_POISON | SLAB_DESTROY_BY_RCU, false, 0, 24, 20, 20, 8, false},
		{"store user", 64, SLAB_STORE_USER, false, 0, 96, 64, 0, 8, false},
		{"all debugging", 64, SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER, false, 0, 112, 68, 68, 8, true},
		{"cache line halved", 20, SLAB_HWCACHE_ALIGN, false, 0, 32, 20, 0, 32, false},
		{"whole cache line", 100, SLAB_HWCACHE_ALIGN, false, 0, 128, 100, 0, 64, false},
		{"requested alignment", 24, 0, false, 16, 32, 24, 0, 16, false},
	};
	for (const layout_case &c : cases) {
		kmem_cache *s = own_cache(c.name, c.objsize, c.flags, c.ctor ? fill_with_0x11 : nullptr, c.align);
		ASSERT_NE(s, nullptr) << c.name;
		EXPECT_EQ(s->objsize, (int)c.objsize) << c.name;
		EXPECT_EQ(s->size, c.size) << c.name;
		EXPECT_EQ(s->inuse, c.inuse) << c.name;
		EXPECT_EQ(s->offset, c.offset) << c.name;
		EXPECT_EQ(s->align, c.alignment) << c.name;
		EXPECT_EQ((s->flags & SLAB_OBJECT_POISON) != 0, c.object_poison) << c.name;
		// The CPU's copy counts in pointers, not bytes: 68 becomes 17.
		EXPECT_EQ(s->cpu_slab[0]->offset, (unsigned)c.offset / 4) << c.name;
		kmem_cache_destroy(s);
	}
}

TEST_F(layout_test, SlabsHoldEnoughObjectsWithLittleWaste)
{
	// Four CPU ids: at least 16 objects per slab where the orders allow it.
	struct {
		int index, order, objects;
	} cases[] = {
		{3, 0, 512},   // 8 bytes
		{7, 0, 32},    // 128
		{11, 3, 16},   // 2048
		{12, 3, 8},    // 4096: as many as order 3 holds
		{13, 3, 4},    // 8192
		{1, 0, 42},    // 96: 4096 / 96 leaves 64 bytes, under 1/16
	};
	for (const auto &c : cases) {
		kmem_cache *s = &kmalloc_caches[c.index];
		EXPECT_EQ(slab_order(s), c.order) << s->name;
		EXPECT_EQ(objects_per_slab(s), c.objects) << s->name;
		// The order sits in the upper 16 bits. min describes the smallest slab that holds one
		// object, so 8192-byte objects have order 1 here although their usual order is 3.
		EXPECT_EQ(s->min.x >> 16, get_order(s->size)) << s->name;
		EXPECT_EQ(s->allocflags, c.order ? GFP_COMP : 0u) << s->name;
	}
	kmem_cache *big = own_cache("big", 20000);
	// 20000 bytes fit no slab below order 3. The 12768 left over are far beyond 1/16 and are
	// accepted, as no order within the limit does better.
	EXPECT_EQ(slab_order(big), 3);
	EXPECT_EQ(objects_per_slab(big), 1);
	kmem_cache_destroy(big);
}

TEST_F(layout_test, ObjectTooBigForAnySlabFailsCreation)
{
	// 5 MiB is more than the largest block, order 10, which is 4 MiB.
	EXPECT_EQ(own_cache("huge", 5u << 20), nullptr);
	EXPECT_DEATH(own_cache("huge", 5u << 20, SLAB_PANIC), "");
}

// Freed last, a heads the chain, so its first word points to b and the next two allocations return
// a, then b. The other 20 bytes must stay untouched.
TEST_F(layout_test, PlainFreeObjectCarriesTheFreePointerInItsFirstWord)
{
	kmem_cache *s = own_cache("plain", 24);
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	memset(a, 0x11, 24);
	memset(b, 0x11, 24);
	kmem_cache_free(s, b);
	kmem_cache_free(s, a);
	EXPECT_EQ(*(void **)a, b);
	EXPECT_TRUE(bytes_are(a, 4, 24, 0x11));
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), a);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), b);
}

// The constructor does not run again between uses, so the free pointer may not overwrite the
// object and goes behind it, at offset 24.
TEST_F(layout_test, ConstructedObjectKeepsItsContentsWhileFree)
{
	kmem_cache *s = own_cache("ctor", 24, 0, fill_with_0x11);
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(bytes_are(a, 0, 24, 0x11));
	kmem_cache_free(s, b);
	kmem_cache_free(s, a);
	EXPECT_TRUE(bytes_are(a, 0, 24, 0x11));
	EXPECT_EQ(*(void **)((char *)a + 24), b);
}

int ctor_calls;
void count_ctor(void *) { ctor_calls++; }

TEST_F(layout_test, ConstructorRunsOnceForEverySlotOfANewSlab)
{
	ctor_calls = 0;
	kmem_cache *s = own_cache("counted", 256, 0, count_ctor);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(ctor_calls, objects_per_slab(s));
	kmem_cache_free(s, p);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	EXPECT_EQ(ctor_calls, objects_per_slab(s));
}

TEST_F(layout_test, DebugSlotsCarryPoisonRedZonesAndPadding)
{
	// 20 bytes: red zone [20, 24), free pointer at 24, padding [28, 32).
	kmem_cache *s = own_cache("patterns", 20, SLAB_RED_ZONE | SLAB_POISON);
	ASSERT_EQ(s->size, 32);
	auto *a = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	// The neighbouring slot has not been handed out, so it shows the free patterns beside those of
	// the live object.
	auto *next = a + s->size;

	EXPECT_TRUE(bytes_are(a, 20, 24, 0xcc));  // handed out
	EXPECT_TRUE(bytes_are(next, 0, 19, 0x6b));
	EXPECT_EQ(next[19], 0xa5);
	EXPECT_TRUE(bytes_are(next, 20, 24, 0xbb));  // free
	EXPECT_TRUE(bytes_are(next, 28, 32, 0x5a));

	kmem_cache_free(s, a);
	EXPECT_TRUE(bytes_are(a, 0, 19, 0x6b));
	EXPECT_EQ(a[19], 0xa5);
	EXPECT_TRUE(bytes_are(a, 20, 24, 0xbb));
	EXPECT_TRUE(slab_of(a)->flags & (1UL << PG_slub_debug));
}

TEST_F(layout_test, PoisonedSlabPaddingIsFilled)
{
	// 48-byte slots: 85 per page and 16 bytes left at its end.
	kmem_cache *s = own_cache("padded", 44, SLAB_POISON);
	ASSERT_EQ(s->size, 48);
	ASSERT_EQ(slab_order(s), 0);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_TRUE(bytes_are((char *)page_address(slab_of(p)) + 4080, 0, 16, 0x5a));
}

TEST_F(layout_test, ZeroedAllocationClearsTheWholeObject)
{
	kmem_cache *s = own_cache("zeroed", 40);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	memset(p, 0xff, 40);
	kmem_cache_free(s, p);
	p = kmem_cache_alloc(s, GFP_KERNEL | GFP_ZERO);
	EXPECT_TRUE(bytes_are(p, 0, 40, 0));
}

// A caller may use the whole slot only if nothing else lives in it. An 18-byte object has inuse 20
// and size 24: red zone and poison checks limit the caller to 18, and tracks or an RCU free
// pointer behind the object limit it to 20.
TEST_F(layout_test, KsizeReportsWhatTheCallerMayUse)
{
	struct {
		unsigned long flags;
		int (*expected)(const kmem_cache *);
	} cases[] = {
		{0, [](const kmem_cache *s) { return s->size; }},
		{SLAB_RED_ZONE, [](const kmem_cache *s) { return s->objsize; }},
		{SLAB_POISON, [](const kmem_cache *s) { return s->objsize; }},
		{SLAB_STORE_USER, [](const kmem_cache *s) { return s->inuse; }},
		{SLAB_DESTROY_BY_RCU, [](const kmem_cache *s) { return s->inuse; }},
	};
	for (const auto &c : cases) {
		kmem_cache *s = own_cache("ksize", 18, c.flags);
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		EXPECT_EQ(ksize(p), (size_t)c.expected(s)) << c.flags;
		kmem_cache_free(s, p);
		kmem_cache_destroy(s);
		// RCU slabs are released only after a grace period; this waits for the pending releases
		// before the next case.
		rcu_barrier();
	}
}

}  // namespace
