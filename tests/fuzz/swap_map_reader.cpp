// An image's map-page chain read from a swap area whose blocks hold the input: whatever the
// map pages list and link, the reader ends with the pages read or a clear error, leaves no
// request in flight and gives its map page back. The first byte names the first map page's
// block, the next two the number of pages to read; the rest fills blocks 1 to 31 in turn.
#include <cstddef>
#include <cstdint>
#include <cstring>

// Standard headers before the kernel's, whose macros they must not see.
#include "swap_blocks_host.h"

#include "fake_machine.h"
#include "host_kernel.h"
#include "swap_image.h"

#include <quorv/errno.h>
#include <quorv/mm.h>

namespace {
constexpr uint64_t BLOCKS = 32;
unsigned char page_buf[PAGE_SIZE];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	static bool ready;
	if (!ready) {
		host_reset();
		fake_machine::build({.dma = 256, .normal = 512, .high = 0});
		ready = true;
	}
	unsigned long before = fake_machine::pages_in_use();
	host_swap_area(BLOCKS);
	u64 start = data[0] % (BLOCKS + 8);
	unsigned int n = (data[1] | (unsigned int)data[2] << 8) % 2048;
	data += 3;
	size -= 3;
	for (uint64_t b = 1; b < BLOCKS && size; b++) {
		size_t len = size < PAGE_SIZE ? size : PAGE_SIZE;
		memcpy(host_swap_block(b), data, len);
		data += len;
		size -= len;
	}
	swap_map_handle h{};
	int error = get_swap_reader(&h, start);
	bio *chain = nullptr;
	for (unsigned int i = 0; !error && i < n; i++)
		error = swap_read_page(&h, page_buf, (i & 1) ? &chain : nullptr);
	int waited = swap_wait_chain(&chain);
	error = error ? error : waited;
	release_swap_map(&h);
	if (error > 0 || host_swap_in_flight() || h.cur || fake_machine::pages_in_use() != before)
		__builtin_trap();
	return 0;
}
