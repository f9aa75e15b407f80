// Managed mappings, port regions and coherent pools: undone with the device's records, and
// failures leave no record behind.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "vmalloc_host.h"

#include <asm/e820.h>
#include <asm/io.h>
#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/err.h>
#include <quorv/ioport.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

#include <cstdlib>
#include <cstring>

namespace {

// Checks that device-managed mappings, port regions and coherent DMA memory are undone with the
// device, and that failed requests leave no record. DevresIoTest installs this array as the page
// map beside a small RAM layout, then counts mapped areas, warnings and records. CoherentPoolTest
// builds a pool by hand over heap memory, so that returned addresses and bitmap bits can be
// compared page by page. Where devres_release_all is called on a device, it plays the part of the
// device going away, and its result is the number of records undone.
page descriptors[0x200];

class DevresIoTest : public ::testing::Test {
protected:
	device dev{};
	page *saved_mem_map = nullptr;

	void SetUp() override
	{
		host_reset();
		// The device is never registered, so the lock and list that the managed calls use are set
		// up by hand.
		spin_lock_init(&dev.devres_lock);
		INIT_LIST_HEAD(&dev.devres_head);
		memset(&e820, 0, sizeof(e820));
		e820_add_region(0, 0x9fc00, E820_RAM);
		// The arguments are start and size, so this RAM runs from 0x100000 to 0x200800, slightly
		// past the 0x200 pages that the page map covers.
		e820_add_region(0x100000, 0x100800, E820_RAM);
		// Zeroed descriptors have no reserved flag, so the pages count as ordinary RAM, which the
		// refused mapping at 0x150000 depends on.
		memset(descriptors, 0, sizeof(descriptors));
		saved_mem_map = mem_map;
		mem_map = descriptors;
		max_mapnr = 0x200;
		high_memory = __va(0x200000);
	}
	void TearDown() override
	{
		// Undoes what a test that stopped early left behind, while mem_map still points at the
		// array.
		devres_release_all(&dev);
		mem_map = saved_mem_map;
	}
	bool has_records() { return !list_empty(&dev.devres_head); }
};

TEST_F(DevresIoTest, MappingsAreUndoneWithTheDevice)
{
	void *a = devm_ioremap(&dev, 0xfebf0000, 0x1000);
	void *b = devm_ioremap_nocache(&dev, 0xfebf1000, 0x1000);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(host_vm_areas_held(), 2u);
	// Unmapping by hand drops the record too, so the release below finds only b's.
	devm_iounmap(&dev, a);
	EXPECT_EQ(host_vm_areas_held(), 1u);
	EXPECT_EQ(host_warnings(), 0);
	EXPECT_EQ(devres_release_all(&dev), 1);
	EXPECT_EQ(host_vm_areas_held(), 0u);

	// Free RAM cannot be mapped: no record is left.
	EXPECT_EQ(devm_ioremap(&dev, 0x150000, 0x2000), nullptr);
	EXPECT_FALSE(has_records());
}

TEST_F(DevresIoTest, RegionsAreReleasedWithTheDevice)
{
	resource *r = devm_request_region(&dev, 0x3f8, 8, "serial");
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->start, 0x3f8u);
	// The end is inclusive: 0x3f8 + 8 - 1 = 0x3ff.
	EXPECT_EQ(r->end, 0x3ffu);
	// A conflicting request fails and records nothing.
	EXPECT_EQ(devm_request_region(&dev, 0x3fc, 8, "other"), nullptr);
	// A count of one shows that the refused request, which overlapped at 0x3fc to 0x3ff, added no
	// record.
	EXPECT_EQ(devres_release_all(&dev), 1);

	r = devm_request_region(&dev, 0x3f8, 8, "serial");
	ASSERT_NE(r, nullptr) << "released with the device";
	devm_release_region(&dev, 0x3f8, 8);
	EXPECT_EQ(host_warnings(), 0);
	EXPECT_FALSE(has_records());
	devm_release_region(&dev, 0x3f8, 8);  // neither region nor record is left
	EXPECT_EQ(host_warnings(), 1);
	EXPECT_NE(host_log().find("Trying to free nonexistent resource"), std::string::npos);
}

TEST_F(DevresIoTest, DeclaredPoolIsMappedAndManaged)
{
	// The result names the kind of memory granted, or is 0 on failure. The exclusive flag alone
	// grants nothing and is not part of the result.
	struct {
		int flags;
		size_t size;
		int result;
	} cases[] = {
		{DMA_MEMORY_MAP, 0x4000, DMA_MEMORY_MAP},
		{DMA_MEMORY_IO | DMA_MEMORY_EXCLUSIVE, 0x4000, DMA_MEMORY_IO},
		{DMA_MEMORY_EXCLUSIVE, 0x4000, 0},  // neither mapped nor I/O
		{DMA_MEMORY_MAP, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.flags);
		EXPECT_EQ(dmam_declare_coherent_memory(&dev, 0xfe000000, 0x10000000, c.size, c.flags), c.result);
		if (c.result) {
			ASSERT_NE(dev.dma_mem, nullptr);
			// The size is kept in pages: 0x4000 bytes make 4.
			EXPECT_EQ(dev.dma_mem->size, 4);
			EXPECT_EQ(dev.dma_mem->device_base, 0x10000000u);
			// A second pool is refused.
			EXPECT_EQ(dma_declare_coherent_memory(&dev, 0xfe100000, 0, 0x4000, c.flags), 0);
		}
		// The pool must be gone before the next case, since a device that has one refuses another.
		EXPECT_EQ(devres_release_all(&dev), c.result ? 1 : 0);
		EXPECT_EQ(dev.dma_mem, nullptr);
		EXPECT_EQ(host_vm_areas_held(), 0u);
	}
	dmam_release_declared_memory(&dev);
	// This one warning comes from releasing a pool that is not there; the cases above raised none.
	EXPECT_EQ(host_warnings(), 1);
}

// A pool over host memory, so that allocations can be written.
class CoherentPoolTest : public ::testing::Test {
protected:
	device dev{};
	dma_coherent_mem mem{};
	// One bit per page, so the 16 pages fit in a single word.
	unsigned long bitmap[1] = {};
	void *memory = nullptr;

	void SetUp() override { host_reset(); }
	void make_pool(int flags)
	{
		memory = aligned_alloc(PAGE_SIZE, 16 * PAGE_SIZE);
		// A non-zero fill, so that the later check for zeroed memory means something.
		memset(memory, 0xa5, 16 * PAGE_SIZE);
		mem = {memory, 0x20000000, 16, flags, bitmap};
		dev.dma_mem = &mem;
	}
	void TearDown() override { free(memory); }
};

TEST_F(CoherentPoolTest, TooLargeRequestFallsBackUnlessExclusive)
{
	for (int flags : {DMA_MEMORY_MAP, DMA_MEMORY_MAP | DMA_MEMORY_EXCLUSIVE}) {
		bitmap[0] = 0;
		// make_pool overwrites the pointer, so the first round's memory is freed here; on the
		// first round it is null, which free accepts.
		free(memory);
		make_pool(flags);
		dma_addr_t handle = 0;
		// Starts non-null, so the null seen below must have been written by the call.
		void *ret = (void *)1;
		// Non-zero means the pool's answer is final, even when ret is null; zero lets the caller
		// try elsewhere. A refusal returns the exclusive bit itself, a success returns 1.
		EXPECT_EQ(dma_alloc_from_coherent(&dev, 17 * PAGE_SIZE, &handle, &ret), flags & DMA_MEMORY_EXCLUSIVE);
		EXPECT_EQ(ret, nullptr);
		// The whole pool, then nothing more.
		EXPECT_EQ(dma_alloc_from_coherent(&dev, 16 * PAGE_SIZE, &handle, &ret), 1);
		EXPECT_EQ(ret, memory);
		// Even one byte needs a whole page, and none is left.
		EXPECT_EQ(dma_alloc_from_coherent(&dev, 1, &handle, &ret), flags & DMA_MEMORY_EXCLUSIVE);
	}
	device none{};
	void *ret;
	dma_addr_t handle;
	EXPECT_EQ(dma_alloc_from_coherent(&none, 1, &handle, &ret), 0);
	EXPECT_EQ(dma_alloc_from_coherent(nullptr, 1, &handle, &ret), 0);
}

TEST_F(CoherentPoolTest, AllocationsAreAlignedZeroedAndGivenBack)
{
	make_pool(DMA_MEMORY_MAP);
	dma_addr_t h1, h2;
	void *p1, *p2;
	ASSERT_EQ(dma_alloc_from_coherent(&dev, 100, &h1, &p1), 1);
	// The first request took page 0. A two-page run must start on an even page, so page 1 is
	// skipped and the run starts at page 2.
	ASSERT_EQ(dma_alloc_from_coherent(&dev, 2 * PAGE_SIZE, &h2, &p2), 1);
	EXPECT_EQ((uintptr_t)p1 % PAGE_SIZE, 0u);
	EXPECT_EQ(h1, 0x20000000u);
	EXPECT_EQ(p2, (char *)memory + 2 * PAGE_SIZE) << "a two-page run is naturally aligned";
	EXPECT_EQ(h2, 0x20002000u);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(((unsigned char *)p1)[i], 0);

	EXPECT_EQ(dma_release_from_coherent(&dev, 0, p1), 1);
	// The address just past the last page is already outside the pool, so the release is declined
	// with 0.
	EXPECT_EQ(dma_release_from_coherent(&dev, 0, (char *)memory + 16 * PAGE_SIZE), 0);
	int outside;
	EXPECT_EQ(dma_release_from_coherent(&dev, 0, &outside), 0);
	void *again;
	ASSERT_EQ(dma_alloc_from_coherent(&dev, 1, &h1, &again), 1);
	EXPECT_EQ(again, p1);
}

TEST_F(CoherentPoolTest, FixedRegionsInsideThePoolOnly)
{
	make_pool(DMA_MEMORY_MAP);
	// The offset 0x3010 lies in page 3. The result points at the start of that page, not at the
	// 0x10 within it.
	void *p = dma_mark_declared_memory_occupied(&dev, 0x20003010, 0x100);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(p, (char *)memory + 3 * PAGE_SIZE);
	EXPECT_TRUE(IS_ERR(dma_mark_declared_memory_occupied(&dev, 0x20003000, 1))) << "already taken";
	EXPECT_TRUE(IS_ERR(dma_mark_declared_memory_occupied(&dev, 0x20010000, 1))) << "past the pool";
	EXPECT_TRUE(IS_ERR(dma_mark_declared_memory_occupied(&dev, 0x1ffff000, 1))) << "before the pool";
	EXPECT_TRUE(IS_ERR(dma_mark_declared_memory_occupied(&dev, 0x2000f000, 2 * PAGE_SIZE)))
		<< "runs off its end";
	// None of the refused requests left a bit set, not even the one that began on the free page
	// 15.
	EXPECT_EQ(bitmap[0], 1UL << 3);
	device none{};
	EXPECT_EQ(PTR_ERR(dma_mark_declared_memory_occupied(&none, 0, 1)), -EINVAL);
}

} // namespace

namespace {

// Managed buffers from the device's pool: each goes back with the device, or at once with
// its record; a free of memory the device never got warns.
TEST_F(CoherentPoolTest, ManagedBuffersGoBackWithTheDevice)
{
	// This fixture's SetUp leaves the record list alone, so a test that uses managed calls
	// prepares it first.
	spin_lock_init(&dev.devres_lock);
	INIT_LIST_HEAD(&dev.devres_head);
	make_pool(DMA_MEMORY_MAP | DMA_MEMORY_EXCLUSIVE);
	dma_addr_t h1, h2, h3;
	void *p1 = dmam_alloc_coherent(&dev, PAGE_SIZE, &h1, GFP_KERNEL);
	void *p2 = dmam_alloc_noncoherent(&dev, 2 * PAGE_SIZE, &h2, GFP_KERNEL);
	// Page 1, skipped to align the two-page run, is the only gap among the first four, so this
	// request fills it.
	void *p3 = dmam_alloc_coherent(&dev, PAGE_SIZE, &h3, GFP_KERNEL);
	ASSERT_EQ(p1, memory);
	ASSERT_EQ(p2, (char *)memory + 2 * PAGE_SIZE);
	ASSERT_EQ(h3, 0x20001000u);
	EXPECT_EQ(bitmap[0], 0xfUL);

	dmam_free_coherent(&dev, PAGE_SIZE, p3, h3);
	// Clearing the bit of page 1 turns 1111 into 1101.
	EXPECT_EQ(bitmap[0], 0xdUL);
	EXPECT_EQ(host_warnings(), 0);
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(bitmap[0], 0UL);

	// Refused by an exclusive pool that is full: no record stays behind.
	void *whole = dmam_alloc_coherent(&dev, 16 * PAGE_SIZE, &h1, GFP_KERNEL);
	ASSERT_EQ(whole, memory);
	dma_addr_t none;
	EXPECT_EQ(dmam_alloc_coherent(&dev, PAGE_SIZE, &none, GFP_KERNEL), nullptr);
	// Only the whole-pool buffer is counted, not the refused one.
	EXPECT_EQ(devres_release_all(&dev), 1);

	int unmanaged;
	dmam_free_noncoherent(&dev, PAGE_SIZE, &unmanaged, 0);
	EXPECT_EQ(host_warnings(), 1);
}

} // namespace
