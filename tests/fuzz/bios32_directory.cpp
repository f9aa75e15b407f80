// A BIOS32 service directory anywhere in the BIOS area: the search reads nothing past the
// area's end, and a header it takes lies whole inside the area, sums to zero, has revision 0
// and an entry below the first megabyte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/pci_x86.h>

// Input: a dword giving where the rest goes in the area, then the bytes placed there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	host_reset();
	// Sized to the area exactly, so a read past its end leaves the allocation.
	std::vector<uint8_t> window(BIOS32_WINDOW_END - BIOS32_WINDOW_START);
	uint32_t where;
	memcpy(&where, data, 4);
	size_t off = where % window.size();
	size_t n = size - 4 < window.size() - off ? size - 4 : window.size() - off;
	memcpy(&window[off], data + 4, n);
	unsigned long entry = bios32_find_entry_in(window.data());
	if (!entry)
		return 0;
	if (entry >= 0x100000)
		abort();
	// Some header at a 16-byte step must be the one taken.
	for (size_t at = 0; at + sizeof(bios32_header) <= window.size(); at += 16) {
		bios32_header h;
		memcpy(&h, &window[at], sizeof(h));
		if (h.signature != BIOS32_SIGNATURE || h.entry != entry || h.revision || !h.length)
			continue;
		size_t len = h.length * 16u;
		if (len > window.size() - at)
			continue;
		uint8_t sum = 0;
		for (size_t i = 0; i < len; i++)
			sum = (uint8_t)(sum + window[at + i]);
		if (!sum)
			return 0;
	}
	abort();
}
