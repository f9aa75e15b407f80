// Arbitrary firmware memory maps, zero-page maps and extended setup_data maps: the repair may
// refuse a map, but its result is sorted, disjoint and within the map's size, nothing is
// written past the map, and the questions asked of the result end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/e820.h>
#include <asm/setup.h>

namespace {

void check_repaired(const e820entry *map, u32 n, u32 max)
{
	if (n > max)
		__builtin_trap();
	for (u32 i = 0; i < n; i++) {
		if (!map[i].size || map[i].addr + map[i].size < map[i].addr)
			__builtin_trap();
		if (i && map[i].addr < map[i - 1].addr + map[i - 1].size)
			__builtin_trap();
	}
}

// Node memory: the node at the start of 65 pages, so any read an early mapping allows
// (64 pages) stays inside.
alignas(4096) unsigned char node_pages[65 * 4096];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	host_reset();
	u32 max = 1 + data[0] % E820_X_MAX;
	data++;
	size--;

	// The repair on its own, with a guard behind the map it is given.
	struct {
		e820entry map[E820_X_MAX];
		unsigned char guard[64];
	} area;
	memset(&area, 0xa5, sizeof(area));
	u32 n = (u32)(size / sizeof(e820entry));
	if (n > max)
		n = max;
	memcpy(area.map, data, n * sizeof(e820entry));
	u32 nr = n;
	if (sanitize_e820_map(area.map, (int)max, &nr) == 0)
		check_repaired(area.map, nr, max);
	for (unsigned char g : area.guard)
		if (g != 0xa5)
			__builtin_trap();

	// The same bytes as the zero page's map, then as an extended map node.
	memset(&boot_params, 0, sizeof(boot_params));
	memset(&e820, 0, sizeof(e820));
	memcpy(boot_params.e820_map, data, size < sizeof(boot_params.e820_map) ? size : sizeof(boot_params.e820_map));
	boot_params.e820_entries = (u8)(size / sizeof(e820entry));
	boot_params.alt_mem_k = data[0] * 1024u;
	default_machine_specific_memory_setup();
	if (e820.nr_map > E820_X_MAX || boot_params.e820_entries > E820MAX)
		__builtin_trap();

	memset(node_pages, 0, sizeof(node_pages));
	memcpy(node_pages, data, size < sizeof(node_pages) ? size : sizeof(node_pages));
	host_early_ioremap().refuse_above = 64 * 4096;
	parse_e820_ext((setup_data *)node_pages, (unsigned long)host_phys_of(node_pages));
	if (e820.nr_map > E820_X_MAX)
		__builtin_trap();

	// Questions on whatever map resulted.
	memset(early_res, 0, sizeof(early_res));
	reserve_early(0, 0x1000, "BIOS data page");
	reserve_early(0x1000000, 0x1400000, "TEXT DATA BSS");
	e820_end_of_ram_pfn();
	e820_end_of_low_ram_pfn();
	unsigned long gapstart = 0x10000000, gapsize = 0x400000;
	e820_search_gap(&gapstart, &gapsize, 0, 1ULL << 32);
	u64 got = find_e820_area(0, ~0ULL, 0x10000, 0x1000);
	if (got != ~0ULL && (got & 0xfff))
		__builtin_trap();
	u64 sz = 0;
	find_e820_area_size(0, &sz, 0x1000);
	e820_hole_size(0, 1ULL << 32);
	e820_any_mapped(0, 1ULL << 32, E820_RAM);
	e820_all_mapped(0x100000, 0x200000, E820_RAM);
	return 0;
}
