// The DMA remapping table from arbitrary bytes, in a block of exactly the table's length:
// every structure and device scope is read only when whole. Hardware units are turned into
// affinity structures of the same length, so that no register window is mapped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/acpi/tables.h>
#include <quorv/dmar.h>
#include <quorv/slab.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 48 || size > 8192)
		return 0;
	host_reset();
	std::vector<uint8_t> t(data, data + size);
	u32 len = (u32)t.size();
	memcpy(&t[4], &len, 4);
	for (size_t off = 48; off + 4 <= t.size();) {
		u16 type, slen;
		memcpy(&type, &t[off], 2);
		memcpy(&slen, &t[off + 2], 2);
		if (type == ACPI_DMAR_TYPE_HARDWARE_UNIT) {
			type = ACPI_DMAR_HARDWARE_AFFINITY;
			memcpy(&t[off], &type, 2);
		}
		if (!slen)
			break;
		off += slen;
	}
	t.shrink_to_fit();
	parse_dmar_table(reinterpret_cast<acpi_table_header *>(t.data()));
	// Each reserved region's scopes, as the remapping set-up resolves them.
	dmar_rmrr_unit *r;
	list_for_each_entry(r, &dmar_rmrr_units, list) {
		u8 *start = reinterpret_cast<u8 *>(r->hdr) + sizeof(acpi_dmar_reserved_memory);
		u8 *end = reinterpret_cast<u8 *>(r->hdr) + r->hdr->length;
		dmar_parse_dev_scope(start, end, &r->devices_cnt, &r->devices, 0);
	}
	dmar_free_units();
	return 0;
}
