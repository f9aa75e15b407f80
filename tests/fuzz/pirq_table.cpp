// A $PIR table anywhere in the BIOS segment, or named by "pirqaddr=" inside or outside it: the
// search reads nothing past the segment's end, and a table it takes lies whole inside the
// segment and sums to zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/pci_x86.h>

// Input: a dword giving where the rest goes in the segment (and, with its top bit, the
// "pirqaddr=" value, any address), then the bytes placed there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	host_reset();
	// Sized to the segment exactly, so a read past its end leaves the allocation.
	std::vector<uint8_t> window(PIRQ_WINDOW_END - PIRQ_WINDOW_START);
	uint32_t where;
	memcpy(&where, data, 4);
	size_t off = where % window.size();
	size_t n = size - 4 < window.size() - off ? size - 4 : window.size() - off;
	memcpy(&window[off], data + 4, n);
	unsigned long addr = (where & 0x80000000u) ? (where & 0x1fffffu) : 0;
	const irq_routing_table *rt = pirq_find_table_in(window.data(), addr);
	if (!rt)
		return 0;
	const uint8_t *p = reinterpret_cast<const uint8_t *>(rt);
	if (p < window.data() || p + rt->size > window.data() + window.size() || rt->size < 32 || rt->size % 16)
		abort();
	uint8_t sum = 0;
	for (unsigned int i = 0; i < rt->size; i++)
		sum = (uint8_t)(sum + p[i]);
	if (sum)
		abort();
	return 0;
}
