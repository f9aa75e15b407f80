// kmalloc's size classes, the zero-size pointer, large blocks, and the DMA and charged twins.
#include <string>

#include "built_sizes.h"
#include "host_kernel.h"
#include "slub_fixture.h"
#include "ub_kmem_host.h"

#include <quorv/beancounter.h>
#include <quorv/slab.h>

namespace {

// Charges made while the caches were created (their names) are not the tests'.
class kmalloc_test : public slub_test {
protected:
	// The base set-up must come first: the reset then clears what it charged, and the tests can
	// compare charge counts with fixed numbers.
	void SetUp() override
	{
		slub_test::SetUp();
		host_ub_reset();
	}
};

TEST_F(kmalloc_test, StartUpReportsTheGeneralCaches)
{
	EXPECT_NE(host_log().find("SLUB: Genslabs=13, HWalign=64, Order=0-3, MinObjects=0, CPUs=4, Nodes=1\n"),
		  std::string::npos);
	EXPECT_TRUE(slab_is_available());
	EXPECT_EQ(kmem_size, (int)(offsetof(kmem_cache, cpu_slab) + 4 * sizeof(void *)));
}

TEST_F(kmalloc_test, ClassesAndTwinsHaveTheirNames)
{
	for (int i = 1; i < SLUB_PAGE_SHIFT; i++) {
		// Classes 1 and 2 hold the two sizes that are no powers of two; from 3 on class i serves 1
		// << i bytes, from 8 up to 8192.
		int size = i == 1 ? 96 : i == 2 ? 192 : 1 << i;
		std::string name = "kmalloc-" + std::to_string(size);
		EXPECT_EQ(kmalloc_caches[i].name, name);
		EXPECT_EQ(ub_kmalloc_caches[i].name, name + "-ubc");
		EXPECT_EQ(kmalloc_caches[i].objsize, size);
		EXPECT_EQ(kmalloc_caches[i].flags, 0u) << name;
		EXPECT_EQ(ub_kmalloc_caches[i].flags, SLAB_UBC | SLAB_NO_CHARGE) << name;
		EXPECT_EQ(kmalloc_caches[i].align, 8);
	}
}

// The sizes sit on both sides of the class limits: 64 takes class 6, 65 goes to the 96-byte class
// 1, and 97 to the 128-byte class 7.
TEST_F(kmalloc_test, SizesMapToTheirClasses)
{
	struct {
		size_t size;
		int index;
	} cases[] = {
		{1, 3},    {8, 3},     {9, 4},     {16, 4},    {17, 5},    {33, 6},    {64, 6},
		{65, 1},   {96, 1},    {97, 7},    {128, 7},   {129, 2},   {192, 2},   {193, 8},
		{256, 8},  {257, 9},   {1025, 11}, {4096, 12}, {4097, 13}, {8192, 13},
	};
	for (const auto &c : cases) {
		void *p = __kmalloc(c.size, GFP_KERNEL);
		ASSERT_NE(p, nullptr) << c.size;
		EXPECT_EQ(slab_of(p)->slab, &kmalloc_caches[c.index]) << c.size;
		EXPECT_EQ(ksize(p), (size_t)kmalloc_caches[c.index].size) << c.size;
		// The index used for sizes known at build time has to agree with the run-time lookup, or
		// equal requests would land in different classes.
		EXPECT_EQ(kmalloc_index(c.size), c.index) << c.size;
		kfree(p);
	}
}

TEST_F(kmalloc_test, ZeroBytesGiveTheZeroSizePointer)
{
	EXPECT_EQ(__kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	EXPECT_EQ(__kmalloc(0, GFP_KERNEL | GFP_DMA), ZERO_SIZE_PTR);
	EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
	kfree(ZERO_SIZE_PTR);
	kfree(nullptr);
	// Addresses up to ZERO_SIZE_PTR, which is 16, are taken for no block and ignored.
	kfree((void *)8);
}

// One byte more than the largest class goes to whole pages: 8193 bytes need three, rounded up to
// order 2, so 4 pages or 16384 bytes.
TEST_F(kmalloc_test, LargeRequestIsACompoundBlockOfPages)
{
	unsigned before = host_pages_in_use();
	void *p = __kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	page *pg = slab_of(p);
	EXPECT_FALSE(PageSlab(pg));
	EXPECT_TRUE(PageHead(pg));
	EXPECT_EQ(compound_order(pg), 2u);
	EXPECT_EQ(ksize(p), 16384u);
	EXPECT_EQ(ksize((char *)p + 8192), 16384u);  // an address in a tail page finds the head
	EXPECT_EQ(host_pages_in_use(), before + 4);
	EXPECT_EQ(kmem_dname_objuse(p), 4096);
	kfree(p);
	EXPECT_EQ(host_pages_in_use(), before);
}

TEST_F(kmalloc_test, FreeingAnAddressOfNoBlockIsABug)
{
	page *pg = alloc_pages(GFP_KERNEL, 0);
	EXPECT_DEATH(kfree(page_address(pg)), "");
	// The death test runs kfree in a child process, so the page is still held here.
	__free_pages(pg, 0);
}

// 200 bytes come from a size class and 10000 from a block of pages, two paths that both have to
// clear.
TEST_F(kmalloc_test, ZeroedRequestClearsJunk)
{
	auto *p = (unsigned char *)__kmalloc(200, GFP_KERNEL | GFP_ZERO);
	EXPECT_TRUE(bytes_are(p, 0, 200, 0));
	p = (unsigned char *)__kmalloc(10000, GFP_KERNEL | GFP_ZERO);
	EXPECT_TRUE(bytes_are(p, 0, 10000, 0));
}

TEST_F(kmalloc_test, BuildTimeSizedRequestsTakeTheSameClasses)
{
	EXPECT_EQ(slab_of(built_100(GFP_KERNEL))->slab, &kmalloc_caches[7]);
	EXPECT_EQ(slab_of(built_100(GFP_KERNEL | GFP_UBC))->slab, &ub_kmalloc_caches[7]);
	EXPECT_EQ(slab_of(built_100(GFP_KERNEL | GFP_DMA))->slab, kmalloc_caches_dma[7]);
	EXPECT_EQ(built_zero(GFP_KERNEL), ZERO_SIZE_PTR);
	void *large = built_large(GFP_KERNEL);
	EXPECT_EQ(ksize(large), 16384u);
	EXPECT_TRUE(bytes_are(large, 0, 10000, 0));
}

// The DMA caches are made one class at a time on demand: 100 and 120 bytes share class 7, and
// class 6 stays empty.
TEST_F(kmalloc_test, FirstDmaRequestCreatesTheClassCache)
{
	EXPECT_EQ(kmalloc_caches_dma[7], nullptr);
	void *p = __kmalloc(100, GFP_KERNEL | GFP_DMA);
	ASSERT_NE(p, nullptr);
	kmem_cache *dma = kmalloc_caches_dma[7];
	ASSERT_NE(dma, nullptr);
	EXPECT_STREQ(dma->name, "kmalloc_dma-128");
	EXPECT_EQ(dma->flags, SLAB_CACHE_DMA);
	EXPECT_EQ(slab_of(p)->slab, dma);
	EXPECT_TRUE(host_last_page_gfp() & GFP_DMA);
	EXPECT_EQ(list_first_entry(&slab_caches, kmem_cache, list), dma);

	EXPECT_EQ(slab_of(__kmalloc(120, GFP_KERNEL | GFP_DMA))->slab, dma);
	EXPECT_EQ(kmalloc_caches_dma[6], nullptr);
}

TEST_F(kmalloc_test, DmaRequestThatMayNotWaitGivesUpOnABusyLock)
{
	// Creating the DMA cache needs this lock. An atomic request may not sleep for it, so it fails
	// and leaves no entry behind; the retry after the release succeeds.
	down_write(&slub_lock);
	EXPECT_EQ(__kmalloc(100, GFP_ATOMIC | GFP_DMA), nullptr);
	up_write(&slub_lock);
	EXPECT_EQ(kmalloc_caches_dma[7], nullptr);
	EXPECT_NE(__kmalloc(100, GFP_ATOMIC | GFP_DMA), nullptr);
}

TEST_F(kmalloc_test, DmaAndChargingTogetherIsABug)
{
	EXPECT_DEATH(__kmalloc(100, GFP_KERNEL | GFP_DMA | GFP_UBC), "");
}

TEST_F(kmalloc_test, ChargedRequestComesFromTheTwinAndIsUnchargedAtFree)
{
	kmem_cache *twin = &ub_kmalloc_caches[7];
	void *p = __kmalloc(100, GFP_KERNEL | GFP_UBC);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(slab_of(p)->slab, twin);
	EXPECT_EQ(slab_ub(p), host_ub());
	EXPECT_EQ(host_ub_charged(), twin->objuse);
	// 36 / 32 is 1 in integer arithmetic, so each object is charged 129.
	EXPECT_EQ(twin->objuse, 128 + 36 / 32);
	EXPECT_EQ(kmem_obj_objuse(p), twin->objuse);

	kfree(p);
	EXPECT_EQ(host_ub_charged(), 0);
	// The entry has to be cleared at free, or the slot's next user could be uncharged without ever
	// having been charged.
	EXPECT_EQ(*ub_slab_ptr(twin, p), nullptr);
}

TEST_F(kmalloc_test, TwinChargesOnlyRequestsThatAskForIt)
{
	void *p = kmem_cache_alloc(&ub_kmalloc_caches[7], GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(host_ub_charges(), 0);
	EXPECT_EQ(slab_ub(p), nullptr);
	// The free goes by the owner recorded for the slot. None was stored, so nothing is uncharged.
	kfree(p);
	EXPECT_EQ(host_ub_uncharges(), 0);
}

TEST_F(kmalloc_test, RefusedChargeFailsTheRequestAndKeepsTheObject)
{
	host_ub_refuse(true);
	void *p = __kmalloc(100, GFP_KERNEL | GFP_UBC);
	EXPECT_EQ(p, nullptr);
	host_ub_refuse(false);
	void *q = __kmalloc(100, GFP_KERNEL | GFP_UBC);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(slab_of(q)->inuse, slab_of(q)->objects);  // the refused object went back
	kfree(q);
	EXPECT_EQ(host_ub_charged(), 0);
}

TEST_F(kmalloc_test, ChargedSlabsCarryAnOwnerPerSlot)
{
	void *p = __kmalloc(100, GFP_KERNEL | GFP_UBC);
	page *pg = slab_of(p);
	ASSERT_NE(pg->bc.slub_ubs, nullptr);
	EXPECT_EQ(pg->bc.slub_ubs[0], host_ub());
	EXPECT_EQ(slab_of(__kmalloc(100, GFP_KERNEL))->bc.slub_ubs, nullptr);
}

TEST_F(kmalloc_test, CachesMarkedNochargeChargeOnlyOnRequest)
{
	kmem_cache *s = kmem_cache_create("charged", 64, 0, SLAB_UBC, nullptr);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	EXPECT_EQ(host_ub_charges(), 1);
	EXPECT_EQ(host_ub_uncharges(), 1);

	// From here on a plain request goes uncharged. The frees tell the two objects apart by their
	// recorded owners, so the balance returns to 0 although one of them was never charged.
	kmem_mark_nocharge(s);
	void *quiet = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(host_ub_charges(), 1);
	void *asked = kmem_cache_alloc(s, GFP_KERNEL | GFP_UBC);
	EXPECT_EQ(host_ub_charges(), 2);
	EXPECT_EQ(host_ub_charged(), kmem_cache_objuse(s));
	kmem_cache_free(s, quiet);
	kmem_cache_free(s, asked);
	EXPECT_EQ(host_ub_charged(), 0);
}

TEST_F(kmalloc_test, OwnerVectorFailureFailsTheSlab)
{
	kmem_cache *s = own_cache("vectorless", 2048, SLAB_UBC);
	// A slab of this cache has 16 objects; at 4 bytes per pointer the vector takes 64 bytes, which
	// is class 6.
	kmem_cache *vectors = &kmalloc_caches[kmalloc_index(objects_per_slab(s) * sizeof(void *))];
	kmem_cache_shrink(vectors);
	ASSERT_EQ(nr_slabs(vectors), 0);  // the vector needs a slab of its own
	unsigned before = host_pages_in_use();
	host_pages_fail_after(1);  // the slab's pages, not the vector's
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL | GFP_NOWARN), nullptr);
	// The slab's pages were obtained before the vector failed, so they must be given back and the
	// slab must not be counted.
	EXPECT_EQ(host_pages_in_use(), before);
	EXPECT_EQ(nr_slabs(s), 0);
	EXPECT_EQ(s->grown.counter, 0);
}

// An uncharged object in a charging cache has a null owner, but a plain cache has no vector to
// look in, so asking it at all is a bug.
TEST_F(kmalloc_test, ChargeAccessorsTrapOnUnchargedCaches)
{
	void *p = __kmalloc(100, GFP_KERNEL);
	EXPECT_DEATH(slab_ub(p), "");
	EXPECT_DEATH(ub_slab_ptr(&kmalloc_caches[7], p), "");
}

}  // namespace
