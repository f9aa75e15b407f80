// A swap area's first page and a swap file's block map from outside (whatever a disk holds):
// the header check must stay inside the page and the map it was given, its good count must
// never exceed the map, and the block walk must stay inside the file and the map.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../../mm/swap_header.h"

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static unsigned short *map;
static unsigned long map_len;

static unsigned short *alloc_map(unsigned long maxpages, void *)
{
	// Larger maps cost memory, not coverage.
	if (maxpages > 1 << 16)
		return nullptr;
	map = (unsigned short *)calloc(maxpages, sizeof(unsigned short));
	map_len = maxpages;
	return map;
}

static const uint8_t *blocks_data;
static size_t blocks_len;

static u64 input_bmap(void *, u64 block)
{
	check(block < blocks_len);
	return blocks_data[block] ? block + blocks_data[block] : 0;
}

static unsigned long slots_added;
static unsigned long walk_max;

static int count_extent(void *, unsigned long slot, unsigned long n, u64)
{
	check(slot == slots_added && slot + n <= walk_max);
	slots_added += n;
	return slot % 3 == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	// The header page: the input's bytes, the signature always in place so the rest is reached.
	unsigned char *page = (unsigned char *)malloc(4096);
	memset(page, 0, 4096);
	size_t head = size - 2 < 4086 ? size - 2 : 4086;
	memcpy(page, data + 2, head);
	memcpy(page + 4086, "SWAPSPACE2", 10);
	unsigned long size_pages = data[0] * 256UL;
	bool regular = data[1] & 1;
	swap_header_info info = {};
	map = nullptr;
	int r = parse_swap_header(page, size_pages, regular, &info, alloc_map, nullptr);
	if (r == 0) {
		check(info.maxpages == map_len && info.good_pages < info.maxpages);
		unsigned long bad = 0;
		for (unsigned long i = 0; i < map_len; i++)
			bad += map[i] != 0;
		check(bad + info.good_pages == info.maxpages);
	}
	free(map);
	free(page);

	// The block map: the rest of the input, one byte per file block.
	blocks_data = data + 2;
	blocks_len = size - 2;
	swap_file_blocks fb = {input_bmap, nullptr, (unsigned)(data[1] >> 1) % 14, blocks_len};
	walk_max = data[0] + 1;
	slots_added = 0;
	unsigned long slots;
	u64 lo, hi;
	int nr;
	if (walk_swap_file(&fb, walk_max, count_extent, nullptr, &slots, &lo, &hi, &nr) == 0)
		check(slots == slots_added && slots <= walk_max);
	return 0;
}
