/*
 * Builds AML tables in memory and loads them, giving tests a device with chosen resource
 * templates. Descriptors are encoded to bytes, wrapped as named buffers, nested in a Device and
 * put behind a table header. Making a device resets the namespace first, so handles from earlier
 * calls go stale; kit_load_body alone adds to what is loaded.
 */
#include "kit_fixture.h"

#include <cstring>
#include <deque>

namespace {

// Tables stay alive while the namespace points into them.
std::deque<std::vector<u8>> tables;

void put_pkg_length(std::vector<u8> &out, u32 body)
{
	// Four-byte form always: simple and valid for any size.
	u32 length = body + 4;
	// The length counts its own four bytes; its low nibble sits in the lead byte, whose top bits
	// announce three more. A body of 0x100 gives 0x104, written c4 10 00 00.
	out.push_back((u8)(0xc0 | (length & 0x0f)));
	out.push_back((u8)(length >> 4));
	out.push_back((u8)(length >> 12));
	out.push_back((u8)(length >> 20));
}

}  // namespace

void kit_reset(void)
{
	acpi_terminate();
	acpi_initialize_subsystem();
}

acpi_status kit_load_body(const std::vector<u8> &body)
{
	std::vector<u8> table(36, 0);
	memcpy(table.data(), "SSDT", 4);
	table[8] = 2;
	table.insert(table.end(), body.begin(), body.end());
	u32 length = (u32)table.size();
	memcpy(table.data() + 4, &length, 4);
	// A deque's push_back leaves existing elements in place, so pointers into earlier tables stay
	// valid.
	tables.push_back(table);
	return acpi_load_table(reinterpret_cast<acpi_table_header *>(tables.back().data()));
}

namespace {

// Name (NAME, Buffer (n) {bytes})
std::vector<u8> named_buffer(const char *name, const std::vector<u8> &bytes)
{
	// The buffer's size comes first, as a little-endian dword constant.
	std::vector<u8> buffer = {0x0c};
	for (int i = 0; i < 4; i++)
		buffer.push_back((u8)(bytes.size() >> (8 * i)));
	buffer.insert(buffer.end(), bytes.begin(), bytes.end());
	std::vector<u8> out = {0x08, (u8)name[0], (u8)name[1], (u8)name[2], (u8)name[3], 0x11};
	put_pkg_length(out, (u32)buffer.size());
	out.insert(out.end(), buffer.begin(), buffer.end());
	return out;
}

}  // namespace

acpi_handle kit_device_with_templates(const std::vector<u8> &crs, const std::vector<u8> &prs)
{
	kit_reset();
	std::vector<u8> names = named_buffer("_CRS", crs);
	if (!prs.empty()) {
		std::vector<u8> more = named_buffer("_PRS", prs);
		names.insert(names.end(), more.begin(), more.end());
	}
	// Device (\_SB.BRG0) { ... }
	std::vector<u8> path = {'\\', 0x2e, '_', 'S', 'B', '_', 'B', 'R', 'G', '0'};
	std::vector<u8> body = {0x5b, 0x82};
	put_pkg_length(body, (u32)(path.size() + names.size()));
	body.insert(body.end(), path.begin(), path.end());
	body.insert(body.end(), names.begin(), names.end());
	if (kit_load_body(body) != AE_OK)
		return nullptr;
	acpi_handle handle;
	if (acpi_get_handle(nullptr, "\\_SB.BRG0", &handle) != AE_OK)
		return nullptr;
	return handle;
}

acpi_handle kit_device_with_crs(const std::vector<acpi_resource> &crs)
{
	std::vector<acpi_resource> list = crs;
	acpi_resource end{};
	end.type = ACPI_RESOURCE_TYPE_END_TAG;
	list.push_back(end);
	std::vector<u8> bytes(64 * list.size() + 16);
	u32 length;
	if (acpi_rs_encode(list.data(), (u32)list.size(), bytes.data(), (u32)bytes.size(), &length) != AE_OK) {
		// Drops any device left by an earlier call, as the reset in kit_device_with_templates is
		// not reached.
		kit_reset();
		return nullptr;
	}
	bytes.resize(length);
	return kit_device_with_templates(bytes, {});
}
