// The map-page chain of an image in a swap area: each map page lists 511 blocks in stream
// order and links to the next, the last with no link; the reader gives the pages back in
// that order, and a chain whose entries or links cannot name a block is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "swap_blocks_host.h"
#include "swap_image.h"

#include <quorv/errno.h>
#include <quorv/mm.h>

namespace {

// Page i of a stream: its number in every word.
std::vector<u32> stream_page(u32 i) { return std::vector<u32>(PAGE_SIZE / 4, i * 2654435761u); }

const swap_map_page *map_at(u64 block) { return reinterpret_cast<const swap_map_page *>(host_swap_block(block)); }

class SwapMap : public ::testing::Test {
protected:
	void SetUp() override { fake_machine::build({.dma = 256, .normal = 1024, .high = 0}); }
	// No page of the machine is left taken.
	void TearDown() override { EXPECT_EQ(fake_machine::pages_in_use(), 0u); }
	// Writes n pages as the image writer does (the first synchronously, the rest chained);
	// returns the first map page's block.
	u64 write_image(u32 n)
	{
		swap_map_handle h{};
		EXPECT_EQ(get_swap_writer(&h), 0);
		u64 start = h.cur_swap;
		bio *chain = nullptr;
		for (u32 i = 0; i < n; i++)
			EXPECT_EQ(swap_write_page(&h, stream_page(i).data(), i ? &chain : nullptr), 0) << i;
		EXPECT_EQ(swap_wait_chain(&chain), 0);
		EXPECT_EQ(flush_swap_writer(&h), 0);
		release_swap_map(&h);
		return start;
	}
	// Reads n pages back; the first error, or 0 with every page as written.
	int read_image(u64 start, u32 n)
	{
		swap_map_handle h{};
		int error = get_swap_reader(&h, start);
		std::vector<std::vector<u32>> pages(n, std::vector<u32>(PAGE_SIZE / 4));
		bio *chain = nullptr;
		for (u32 i = 0; !error && i < n; i++)
			error = swap_read_page(&h, pages[i].data(), i ? &chain : nullptr);
		int waited = swap_wait_chain(&chain);
		error = error ? error : waited;
		release_swap_map(&h);
		EXPECT_EQ(host_swap_in_flight(), 0);
		for (u32 i = 0; !error && i < n; i++)
			EXPECT_EQ(pages[i], stream_page(i)) << "page " << i;
		return error;
	}
};

TEST_F(SwapMap, PagesOf511EntriesLinkedInStreamOrder)
{
	struct Case {
		u32 pages;
		std::vector<u32> per_map;  // entries in each map page of the chain
	};
	for (const Case &c : {Case{1, {1}}, Case{510, {510}}, Case{511, {511, 0}}, Case{512, {511, 1}},
			      Case{1022, {511, 511, 0}}, Case{1300, {511, 511, 278}}}) {
		SCOPED_TRACE(c.pages);
		host_swap_area(4096);
		u64 block = write_image(c.pages);
		std::vector<u32> per_map;
		u32 listed = 0;
		for (int hops = 0; block && hops < 10; hops++) {
			const swap_map_page *m = map_at(block);
			u32 k = 0;
			while (k < MAP_PAGE_ENTRIES && m->entries[k])
				k++;
			for (u32 j = k; j < MAP_PAGE_ENTRIES; j++)
				EXPECT_EQ(m->entries[j], 0u);
			// Every listed block holds the stream page of its place.
			for (u32 j = 0; j < k; j++)
				EXPECT_EQ(memcmp(host_swap_block(m->entries[j]), stream_page(listed + j).data(), PAGE_SIZE), 0);
			listed += k;
			per_map.push_back(k);
			block = m->next_swap;
		}
		EXPECT_EQ(per_map, c.per_map);
		EXPECT_EQ(host_swap_allocated(), c.pages + c.per_map.size());
		EXPECT_EQ(host_swap_in_flight(), 0);
	}
}

TEST_F(SwapMap, ReaderGivesThePagesBack)
{
	for (u32 n : {1u, 511u, 512u, 1300u}) {
		SCOPED_TRACE(n);
		host_swap_area(4096);
		EXPECT_EQ(read_image(write_image(n), n), 0);
	}
}

TEST_F(SwapMap, CorruptChainsAreRefused)
{
	constexpr u32 N = 600;  // two map pages
	constexpr u64 FAR = 1ULL << 40, WRAP = SWAP_BLOCK_MAX + 1;
	struct Case {
		const char *what;
		std::function<void(swap_map_page *first)> spoil;
		int error;
	};
	for (const Case &c : {
		     Case{"an entry of 0 before the end", [](swap_map_page *m) { m->entries[100] = 0; }, -EFAULT},
		     Case{"an entry past the area", [](swap_map_page *m) { m->entries[7] = FAR; }, -EIO},
		     Case{"an entry past any sector", [](swap_map_page *m) { m->entries[7] = WRAP; }, -EFAULT},
		     Case{"a link past the area", [](swap_map_page *m) { m->next_swap = FAR; }, -EIO},
		     Case{"a link past any sector", [](swap_map_page *m) { m->next_swap = WRAP; }, -EFAULT},
		     Case{"a link to nothing", [](swap_map_page *m) { m->next_swap = 0; }, -EINVAL},
		     Case{"a data page unreadable", [](swap_map_page *m) { host_swap_fail_reads({m->entries[300]}); }, -EIO},
		     Case{"the next map page unreadable", [](swap_map_page *m) { host_swap_fail_reads({m->next_swap}); },
			  -EIO},
	     }) {
		SCOPED_TRACE(c.what);
		host_swap_area(4096);
		u64 start = write_image(N);
		c.spoil(reinterpret_cast<swap_map_page *>(host_swap_block(start)));
		EXPECT_EQ(read_image(start, N), c.error);
	}
}

TEST_F(SwapMap, StartOfNoBlockOrBeyondAnySectorIsRefused)
{
	host_swap_area(64);
	swap_map_handle h{};
	EXPECT_EQ(get_swap_reader(&h, 0), -EINVAL);
	EXPECT_EQ(get_swap_reader(&h, SWAP_BLOCK_MAX + 1), -EFAULT);
	EXPECT_EQ(h.cur, nullptr);
}

TEST_F(SwapMap, AFullAreaEndsTheWriter)
{
	host_swap_area(300);
	swap_map_handle h{};
	ASSERT_EQ(get_swap_writer(&h), 0);
	bio *chain = nullptr;
	int error = 0;
	u32 written = 0;
	while (!error && written < 1000)
		if (!(error = swap_write_page(&h, stream_page(written).data(), &chain)))
			written++;
	EXPECT_EQ(error, -ENOSPC);
	EXPECT_EQ(written, 298u);  // block 0 unused, one map page
	EXPECT_EQ(swap_wait_chain(&chain), 0);
	release_swap_map(&h);
	EXPECT_EQ(host_swap_in_flight(), 0);
}

}  // namespace
