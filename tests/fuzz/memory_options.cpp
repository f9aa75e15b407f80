// Arbitrary command lines through the early options that edit the memory map and the memory
// layout ("mem=", "memmap=", "highmem=", "vmalloc="): a value may be refused, but the map
// stays within its size and the split into low and high memory stays consistent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <asm/bootparam.h>
#include <asm/e820.h>
#include <asm/pgtable.h>
#include <quorv/bootmem.h>
#include <quorv/init.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_reset();
	std::vector<char> line(data, data + (size < COMMAND_LINE_SIZE ? size : COMMAND_LINE_SIZE - 1));
	line.push_back('\0');

	memset(&e820, 0, sizeof(e820));
	e820_add_region(0, 0x9fc00, E820_RAM);
	e820_add_region(0xf0000, 0x10000, E820_RESERVED);
	e820_add_region(0x100000, 0x7fee0000, E820_RAM);
	e820_add_region(0xfffc0000, 0x40000, E820_RESERVED);
	userdef = 0;
	highmem_pages = ~0UL;
	__VMALLOC_RESERVE = 128UL << 20;

	parse_early_options(line.data());
	update_e820();
	if (e820.nr_map > E820_X_MAX)
		__builtin_trap();

	max_pfn = e820_end_of_ram_pfn();
	find_low_pfn_range();
	if (max_low_pfn > max_pfn || max_low_pfn > MAXMEM_PFN)
		__builtin_trap();
	return 0;
}
