// The iBFT from arbitrary bytes: the table lies in a block of exactly its own length (at least
// a header), so any structure, offset or text the table names past its end is caught; the
// tree it publishes is withdrawn again without leaving anything behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/iscsi_ibft.h>

// Input: a byte of switches (signature, revision and checksum sealed), then the table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 16384)
		return 0;
	host_reset();
	std::vector<uint8_t> t(data + 1, data + size);
	if (t.size() < sizeof(ibft_table_header))
		t.resize(sizeof(ibft_table_header), 0);
	auto *h = (ibft_table_header *)t.data();
	if (h->length >= sizeof(ibft_table_header) && h->length < t.size()) {
		t.resize(h->length);
		h = (ibft_table_header *)t.data();
	} else {
		h->length = (u32)t.size();
	}
	if (data[0] & 1) {
		memcpy(h->signature, "iBFT", 4);
		h->revision = 1;
		h->checksum = 0;
		uint8_t sum = 0;
		for (uint8_t b : t)
			sum = (uint8_t)(sum + b);
		h->checksum = (uint8_t)-sum;
	}
	ibft_addr = h;
	ibft_init();
	ibft_exit();
	ibft_addr = nullptr;
	return 0;
}
