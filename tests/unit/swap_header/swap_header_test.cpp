// The first page of a swap area as swapon reads it (signature, version, byte order, size,
// bad pages) and the walk that maps a swap file's pages to device blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/swap.h>

#include "../../../mm/swap_header.h"

namespace {

struct header {
	unsigned char page[4096] = {};
	header(unsigned version, unsigned last_page, std::vector<unsigned> bad, bool swapped = false)
	{
		auto put = [&](size_t off, unsigned v) {
			if (swapped)
				v = __builtin_bswap32(v);
			memcpy(page + off, &v, 4);
		};
		put(1024, version);
		put(1028, last_page);
		put(1032, (unsigned)bad.size());
		for (size_t i = 0; i < bad.size() && i < 637; i++)
			put(1536 + 4 * i, bad[i]);
		memcpy(page + 4086, "SWAPSPACE2", 10);
	}
};

std::vector<unsigned short> the_map;

unsigned short *alloc_map(unsigned long maxpages, void *)
{
	the_map.assign(maxpages, 0);
	return the_map.data();
}

struct header_case {
	const char *what;
	unsigned version, last_page;
	std::vector<unsigned> bad;
	bool swapped, regular_file;
	unsigned long size_pages;
	int result;
	unsigned long good;  // when accepted
	const char *message;
};

TEST(SwapHeader, ChecksAndMessages)
{
	const header_case cases[] = {
		{"plain", 1, 100, {}, false, false, 100, 0, 99, nullptr},
		{"other byte order", 1, 100, {5, 7}, true, false, 0, 0, 97, nullptr},
		{"bad pages on a device", 1, 100, {3, 4, 5}, false, false, 100, 0, 96, nullptr},
		{"bad pages on a file", 1, 100, {3, 4, 5}, false, true, 100, -EINVAL, 0, nullptr},
		{"version 2", 2, 100, {}, false, false, 100, -EINVAL, 0, "Unable to handle swap header version 2"},
		{"shorter than the header says", 1, 100, {}, false, false, 99, -EINVAL, 0,
		 "Swap area shorter than signature indicates"},
		{"nothing but bad pages", 1, 4, {1, 2, 3}, false, false, 4, -EINVAL, 0, "Empty swap-file"},
		{"only the header page", 1, 1, {}, false, false, 1, -EINVAL, 0, "Empty swap-file"},
		{"no pages", 1, 0, {}, false, false, 0, -EINVAL, 0, nullptr},
		{"bad page past the area", 1, 100, {100}, false, false, 100, -EINVAL, 0, nullptr},
		{"bad page 0", 1, 100, {0}, false, false, 100, -EINVAL, 0, nullptr},
		// A repeated entry is one bad slot: the good count neither drops twice nor wraps.
		{"repeated bad page", 1, 10, {3, 3, 3}, false, false, 10, 0, 8, nullptr},
		{"repeated entries of the only free slot", 1, 2, {1, 1}, false, false, 2, -EINVAL, 0,
		 "Empty swap-file"},
		// The map is clipped to what an entry can name; a bad page beyond it is refused.
		{"bad page beyond the clipped map", 1, 0x8000000, {0x7FFFFFE}, false, false, 0, -EINVAL, 0,
		 nullptr},
		{"too many bad pages", 1, 2000, std::vector<unsigned>(638, 9), false, false, 2000, -EINVAL, 0,
		 nullptr},
	};
	for (const auto &c : cases) {
		host_log_clear();
		header h(c.version, c.last_page, c.bad, c.swapped);
		swap_header_info info = {};
		int r = parse_swap_header(h.page, c.size_pages, c.regular_file, &info, alloc_map, nullptr);
		EXPECT_EQ(r, c.result) << c.what;
		if (!r) {
			EXPECT_EQ(info.good_pages, c.good) << c.what;
			EXPECT_EQ(the_map[0], SWAP_MAP_BAD) << c.what;
			for (unsigned b : c.bad)
				EXPECT_EQ(the_map[b], SWAP_MAP_BAD) << c.what;
		}
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.what << ": " << host_log();
		}
	}
}

TEST(SwapHeader, MissingSignature)
{
	header h(1, 100, {});
	memcpy(h.page + 4086, "SWAP-SPACE", 10);
	swap_header_info info = {};
	EXPECT_EQ(parse_swap_header(h.page, 100, false, &info, alloc_map, nullptr), -EINVAL);
	EXPECT_NE(host_log().find("Unable to find swap-space signature"), std::string::npos);
}

// A file of 1 KiB blocks: each entry the device block of a file block, 0 for a hole.
std::vector<u64> file_blocks;
u64 fake_bmap(void *, u64 block) { return file_blocks[block]; }

struct extent {
	unsigned long slot, n;
	u64 block;
};
std::vector<extent> extents;

int record_extent(void *, unsigned long slot, unsigned long n, u64 block)
{
	if (!extents.empty() && extents.back().slot + extents.back().n == slot &&
	    extents.back().block + extents.back().n == block) {
		extents.back().n += n;
		return 0;
	}
	extents.push_back({slot, n, block});
	return 1;
}

void run_of(u64 first, int blocks)
{
	for (int i = 0; i < blocks; i++)
		file_blocks.push_back(first + i);
}

TEST(SwapFileWalk, ExtentsSkipsAndHoles)
{
	file_blocks.clear();
	extents.clear();
	run_of(400, 8);   // slots 0, 1 at device pages 100, 101
	// Not page aligned, then aligned but not followed by its neighbours: skipped a block at a
	// time until the aligned run at 1000, slots 2 and 3 at pages 250 and 251.
	run_of(801, 4);
	run_of(1000, 8);
	swap_file_blocks fb = {fake_bmap, nullptr, 10, file_blocks.size()};
	unsigned long slots;
	u64 lo, hi;
	int nr;
	ASSERT_EQ(walk_swap_file(&fb, 100, record_extent, nullptr, &slots, &lo, &hi, &nr), 0);
	EXPECT_EQ(slots, 4u);
	ASSERT_EQ(extents.size(), 2u);
	EXPECT_EQ(extents[0].slot, 0u);
	EXPECT_EQ(extents[0].n, 2u);
	EXPECT_EQ(extents[0].block, 100u);
	EXPECT_EQ(extents[1].slot, 2u);
	EXPECT_EQ(extents[1].n, 2u);
	EXPECT_EQ(extents[1].block, 250u);
	EXPECT_EQ(nr, 2);
	// The span counts from slot 1: device pages 101 to 251.
	EXPECT_EQ(lo, 101u);
	EXPECT_EQ(hi, 251u);

	// The walk stops at the map's size.
	extents.clear();
	ASSERT_EQ(walk_swap_file(&fb, 3, record_extent, nullptr, &slots, &lo, &hi, &nr), 0);
	EXPECT_EQ(slots, 3u);
}

TEST(SwapFileWalk, AHoleRefusesTheFile)
{
	file_blocks.clear();
	extents.clear();
	run_of(400, 4);
	file_blocks.push_back(0);
	run_of(405, 3);
	swap_file_blocks fb = {fake_bmap, nullptr, 10, file_blocks.size()};
	unsigned long slots;
	u64 lo, hi;
	int nr;
	EXPECT_EQ(walk_swap_file(&fb, 100, record_extent, nullptr, &slots, &lo, &hi, &nr), -EINVAL);
	EXPECT_NE(host_log().find("swapon: swapfile has holes"), std::string::npos);
}

}  // namespace
