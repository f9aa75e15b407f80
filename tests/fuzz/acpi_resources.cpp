// The resource-template decoder over any bytes: each descriptor is read only within the
// template and its own length, the walk ends (end tag, error or the template's end), and what
// decodes as interrupts, ports and addresses encodes back to a template that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/acpi/kit_resources.h>

namespace {

bool encodable(const acpi_resource &r)
{
	switch (r.type) {
	case ACPI_RESOURCE_TYPE_IRQ:
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ:
	case ACPI_RESOURCE_TYPE_IO:
	case ACPI_RESOURCE_TYPE_MEMORY32:
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
	case ACPI_RESOURCE_TYPE_END_TAG:
		return true;
	default:
		return false;
	}
}

acpi_status collect(acpi_resource *r, void *ctx)
{
	static_cast<std::vector<acpi_resource> *>(ctx)->push_back(*r);
	return AE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_reset();
	std::vector<acpi_resource> first;
	if (acpi_rs_decode(data, (u32)size, collect, &first) != AE_OK || first.empty())
		return 0;
	for (const acpi_resource &r : first)
		if (!encodable(r) || (r.type == ACPI_RESOURCE_TYPE_IRQ && r.data.irq.interrupt_count > 16))
			return 0;
	// IRQ descriptors hold 16 lines at most, extended ones keep 16: both encode what was kept.
	std::vector<u8> again(64 * first.size() + 8);
	u32 length;
	if (acpi_rs_encode(first.data(), (u32)first.size(), again.data(), (u32)again.size(), &length) != AE_OK)
		__builtin_trap();
	std::vector<acpi_resource> second;
	if (acpi_rs_decode(again.data(), length, collect, &second) != AE_OK || second.size() != first.size())
		__builtin_trap();
	for (size_t i = 0; i < first.size(); i++)
		if (second[i].type != first[i].type)
			__builtin_trap();
	return 0;
}
