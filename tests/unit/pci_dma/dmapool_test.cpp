// DMA pools over coherent pages from the real page allocator: block sizes and boundaries,
// the blocks a page threads, frees of blocks the pool does not have out, and destruction
// with blocks still out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/dma-mapping.h>
#include <quorv/dmapool.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

namespace {

// Runs pools on a small fake machine that is rebuilt for each test. dma_ops is global, so the
// operations found at the start go back at the end. Tests get blocks through take() and keep each
// CPU address with its bus address, since a free needs the matching pair.
class dmapool_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_ops = dma_ops;
		// Cleared before no_iommu_init(), so operations left from earlier are not in place when it
		// runs.
		dma_ops = nullptr;
		host_reset();
		// Pools without a device take memory in the ISA reach: the RAM lies at 8 MB.
		ASSERT_TRUE(fake_machine::place(8UL << 20));
		fake_machine::build({.dma = 2048, .normal = 1024, .high = 0});
		no_iommu_init();
	}
	void TearDown() override { dma_ops = saved_ops; }

	// Every block the pool hands out before it needs a page beyond pages.
	struct block {
		void *addr;
		dma_addr_t bus;
	};
	// Returns blocks in the order the pool gave them, which callers use to tell one page's blocks
	// from the next. A failed allocation is reported without stopping the loop; the caller frees
	// the blocks.
	std::vector<block> take(dma_pool *pool, size_t n)
	{
		std::vector<block> v;
		for (size_t i = 0; i < n; i++) {
			block b;
			b.addr = dma_pool_alloc(pool, GFP_KERNEL, &b.bus);
			EXPECT_NE(b.addr, nullptr);
			v.push_back(b);
		}
		return v;
	}
	bool logged(const std::string &s) { return host_log().find(s) != std::string::npos; }

	const dma_map_ops *saved_ops;
};

TEST_F(dmapool_test, CreationRoundsSizesAndRefusesBadArguments)
{
	struct {
		size_t size, align, boundary;
		bool made;
		long step;  // bytes between the first two blocks
	} const cases[] = {
		{24, 16, 0, true, 32},   {2, 0, 0, true, 4},        {100, 4, 0, true, 100},
		{0, 8, 0, false, 0},     {32, 3, 0, false, 0},      {48, 16, 32, false, 0},
		{48, 16, 3000, false, 0}, {48, 16, 1024, true, 48},
	};
	for (const auto &c : cases) {
		dma_pool *pool = dma_pool_create("sizes", nullptr, c.size, c.align, c.boundary);
		EXPECT_EQ(pool != nullptr, c.made) << c.size << "/" << c.align << "/" << c.boundary;
		if (!pool)
			continue;
		auto b = take(pool, 2);
		// The first two blocks of a new pool are neighbours, so their distance is the rounded
		// size: 24 bytes aligned to 16 gives 32.
		EXPECT_EQ((long)(b[1].bus - b[0].bus), c.step) << c.size;
		EXPECT_EQ((char *)b[1].addr - (char *)b[0].addr, c.step) << c.size;
		for (auto &x : b)
			dma_pool_free(pool, x.addr, x.bus);
		dma_pool_destroy(pool);
	}
}

TEST_F(dmapool_test, BlocksNeverCrossTheBoundary)
{
	dma_pool *pool = dma_pool_create("lines", nullptr, 48, 0, 1024);
	ASSERT_NE(pool, nullptr);
	auto blocks = take(pool, 200);
	for (auto &b : blocks) {
		// A 1024-byte stretch holds 21 blocks of 48 bytes, 1008 in all; one more at offset 1008
		// would end at 1056.
		EXPECT_LE((b.bus & 1023) + 48, 1024u);
		EXPECT_EQ((char *)b.addr - (char *)page_address(virt_to_page(b.addr)), (long)(b.bus & 4095));
	}
	for (auto &b : blocks)
		dma_pool_free(pool, b.addr, b.bus);
	dma_pool_destroy(pool);
}

TEST_F(dmapool_test, APageThreadsAllButItsLastBlock)
{
	dma_pool *pool = dma_pool_create("64", nullptr, 64, 0, 0);
	auto blocks = take(pool, 64);
	std::set<dma_addr_t> first_page;
	// 4096 / 64 is 64, yet a page gives 63: the block at 4032 stays unused and the 64th comes from
	// another page.
	for (int i = 0; i < 63; i++) {
		EXPECT_EQ(blocks[i].bus & ~4095ULL, blocks[0].bus & ~4095ULL);
		first_page.insert(blocks[i].bus & 4095);
	}
	EXPECT_EQ(first_page.size(), 63u);
	EXPECT_EQ(first_page.count(4032), 0u);
	EXPECT_NE(blocks[63].bus & ~4095ULL, blocks[0].bus & ~4095ULL);
	for (auto &b : blocks)
		dma_pool_free(pool, b.addr, b.bus);
	dma_pool_destroy(pool);
}

TEST_F(dmapool_test, FreesOfBlocksNotOutAreRefused)
{
	dma_pool *pool = dma_pool_create("frees", nullptr, 64, 0, 0);
	auto blocks = take(pool, 10);
	block b5 = blocks[5], b6 = blocks[6];
	dma_pool_free(pool, b5.addr, b5.bus);
	struct {
		const char *what;
		void *addr;
		dma_addr_t bus;
	} const bad[] = {
		{"twice", b5.addr, b5.bus},
		{"inside a block", (char *)b6.addr + 4, b6.bus + 4},
		{"address and bus address apart", b6.addr, b6.bus + 64},
		{"in the page's unused tail", (char *)blocks[0].addr + 4032, blocks[0].bus + 4032},
		{"outside every page", b6.addr, blocks[0].bus + (1 << 20)},
	};
	for (const auto &c : bad) {
		host_log_clear();
		dma_pool_free(pool, c.addr, c.bus);
		char text[96];
		snprintf(text, sizeof(text), "dma_pool_free frees, %p/%lx (bad dma)\n", c.addr, (unsigned long)c.bus);
		EXPECT_TRUE(logged(text)) << c.what << ": " << host_log();
	}
	// The chain is whole: what the page has free comes out once each, the refused blocks not.
	auto rest = take(pool, 54);
	std::set<void *> seen;
	int back = 0;
	for (auto &b : rest) {
		EXPECT_TRUE(seen.insert(b.addr).second);
		EXPECT_NE(b.addr, b6.addr);
		back += b.addr == b5.addr;
	}
	EXPECT_EQ(back, 1);
	// 63 blocks less the 10 taken plus the one freed makes 54, so the page is now exactly used up.
	// A last block on another page would mean the chain had lost one.
	EXPECT_EQ(rest.back().bus & ~4095ULL, blocks[0].bus & ~4095ULL);
	for (auto &b : rest)
		dma_pool_free(pool, b.addr, b.bus);
	// Block 5 came out again in rest and was freed there, so it is skipped here.
	for (int i = 0; i < 10; i++)
		if (i != 5)
			dma_pool_free(pool, blocks[i].addr, blocks[i].bus);
	dma_pool_destroy(pool);
}

TEST_F(dmapool_test, DestroyLeavesABusyPageAlone)
{
	unsigned long in_use = fake_machine::pages_in_use();
	dma_pool *pool = dma_pool_create("busy", nullptr, 128, 0, 0);
	auto blocks = take(pool, 40);  // two pages
	// A page hands out 31 blocks of 128 bytes, so block 31 already lies on the second page.
	// Freeing 0 to 31 empties the first page and leaves 8 blocks out on the second.
	for (int i = 0; i < 32; i++)
		dma_pool_free(pool, blocks[i].addr, blocks[i].bus);  // the first page idle
	host_log_clear();
	dma_pool_destroy(pool);
	char text[80];
	snprintf(text, sizeof(text), "dma_pool_destroy busy, %p busy\n", page_address(virt_to_page(blocks[39].addr)));
	EXPECT_TRUE(logged(text)) << host_log();
	// in_use was counted before the pool existed: the idle page went back, the busy one is still
	// allocated.
	EXPECT_EQ(fake_machine::pages_in_use(), in_use + 1);
}

}  // namespace
