// Descriptors into a resource template for _SRS: interrupts (both forms), I/O ports, memory
// and address ranges, and the end tag.
#include <quorv/acpi/kit_resources.h>

extern "C" {

static bool put(u8 *aml, u32 size, u32 *pos, u8 byte)
{
	if (*pos >= size)
		return false;
	aml[(*pos)++] = byte;
	return true;
}

static bool put_n(u8 *aml, u32 size, u32 *pos, u64 value, u32 bytes)
{
	for (u32 i = 0; i < bytes; i++)
		if (!put(aml, size, pos, (u8)(value >> (8 * i))))
			return false;
	return true;
}

static acpi_status encode_one(const acpi_resource *r, u8 *aml, u32 size, u32 *pos)
{
	bool ok;
	switch (r->type) {
	case ACPI_RESOURCE_TYPE_IRQ: {
		u16 mask = 0;
		for (u32 i = 0; i < r->data.irq.interrupt_count && i < ACPI_RESOURCE_MAX_INTERRUPTS; i++) {
			if (r->data.irq.interrupts[i] > 15)
				return AE_AML_BAD_RESOURCE_VALUE;
			mask |= (u16)(1u << r->data.irq.interrupts[i]);
		}
		u8 flags = (u8)((r->data.irq.triggering == ACPI_EDGE_SENSITIVE ? 1 : 0) | r->data.irq.polarity << 3 |
				r->data.irq.sharable << 4);
		// Edge, active high, exclusive is what the short form means.
		if (flags == 1)
			ok = put(aml, size, pos, 0x22) && put_n(aml, size, pos, mask, 2);
		else
			ok = put(aml, size, pos, 0x23) && put_n(aml, size, pos, mask, 2) && put(aml, size, pos, flags);
		break;
	}
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ: {
		const acpi_resource_extended_irq &x = r->data.extended_irq;
		u32 count = x.interrupt_count < ACPI_RESOURCE_MAX_INTERRUPTS ? x.interrupt_count : ACPI_RESOURCE_MAX_INTERRUPTS;
		u8 flags = (u8)(x.producer_consumer | (x.triggering == ACPI_EDGE_SENSITIVE ? 2 : 0) | x.polarity << 2 |
				x.sharable << 3);
		ok = put(aml, size, pos, 0x89) && put_n(aml, size, pos, 2 + 4 * count, 2) && put(aml, size, pos, flags) &&
		     put(aml, size, pos, (u8)count);
		for (u32 i = 0; ok && i < count; i++)
			ok = put_n(aml, size, pos, x.interrupts[i], 4);
		break;
	}
	case ACPI_RESOURCE_TYPE_IO:
		ok = put(aml, size, pos, 0x47) && put(aml, size, pos, r->data.io.io_decode) &&
		     put_n(aml, size, pos, r->data.io.minimum, 2) && put_n(aml, size, pos, r->data.io.maximum, 2) &&
		     put(aml, size, pos, r->data.io.alignment) && put(aml, size, pos, r->data.io.address_length);
		break;
	case ACPI_RESOURCE_TYPE_MEMORY32: {
		const acpi_resource_memory32 &m = r->data.memory32;
		ok = put(aml, size, pos, 0x85) && put_n(aml, size, pos, 17, 2) && put(aml, size, pos, m.write_protect) &&
		     put_n(aml, size, pos, m.minimum, 4) && put_n(aml, size, pos, m.maximum, 4) &&
		     put_n(aml, size, pos, m.alignment, 4) && put_n(aml, size, pos, m.address_length, 4);
		break;
	}
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64: {
		const acpi_resource_address64 &a = r->data.address;
		u32 width = r->type == ACPI_RESOURCE_TYPE_ADDRESS16 ? 2 : r->type == ACPI_RESOURCE_TYPE_ADDRESS32 ? 4 : 8;
		u8 kind = width == 2 ? 0x88 : width == 4 ? 0x87 : 0x8a;
		u8 general = (u8)(a.producer_consumer | a.decode << 1 | a.min_address_fixed << 2 | a.max_address_fixed << 3);
		u8 specific = a.resource_type == ACPI_MEMORY_RANGE ? (u8)(a.caching << 1 | (a.write_protect & 1)) : 0;
		ok = put(aml, size, pos, kind) && put_n(aml, size, pos, 3 + 5 * width, 2) &&
		     put(aml, size, pos, a.resource_type) && put(aml, size, pos, general) && put(aml, size, pos, specific);
		const u64 fields[] = {a.granularity, a.minimum, a.maximum, a.translation_offset, a.address_length};
		for (u32 i = 0; ok && i < 5; i++)
			ok = put_n(aml, size, pos, fields[i], width);
		break;
	}
	case ACPI_RESOURCE_TYPE_END_TAG:
		ok = put(aml, size, pos, 0x79) && put(aml, size, pos, 0);
		break;
	default:
		return AE_AML_INVALID_RESOURCE_TYPE;
	}
	return ok ? AE_OK : AE_BUFFER_OVERFLOW;
}

acpi_status acpi_rs_encode(const acpi_resource *list, u32 count, u8 *aml, u32 size, u32 *length)
{
	u32 pos = 0;
	for (u32 i = 0; i < count; i++) {
		acpi_status status = encode_one(&list[i], aml, size, &pos);
		if (status != AE_OK)
			return status;
		if (list[i].type == ACPI_RESOURCE_TYPE_END_TAG) {
			*length = pos;
			return AE_OK;
		}
	}
	return AE_AML_NO_RESOURCE_END_TAG;
}

}  // extern "C"
