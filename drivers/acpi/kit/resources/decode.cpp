// Resource templates into descriptors: every small and large item is length-checked against
// the template and its own minimum size before a field is read.
#include <quorv/acpi/kit_resources.h>
#include <quorv/string.h>

extern "C" {

// Turns the byte stream of a resource template into acpi_resource descriptors, handed one at a
// time to a callback. acpi_rs_decode finds each item's header and length, proves that the body
// lies inside the template, and passes it to decode_small or decode_large. Those check the body
// against the fields they read and fill in a descriptor that was zeroed beforehand. Multi-byte
// fields are little-endian and may be unaligned, so they are put together byte by byte.
static u16 rd16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
static u32 rd32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static u64 rd64(const u8 *p) { return rd32(p) | (u64)rd32(p + 4) << 32; }

// The body starts after the tag byte. Counts such as interrupt_count are incremented from the zero
// that acpi_rs_decode's memset leaves, so r must arrive cleared.
static acpi_status decode_small(u8 kind, const u8 *body, u32 len, acpi_resource *r)
{
	switch (kind) {
	case 0x04: {  // IRQ: a mask, then an optional flags byte
		if (len < 2)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_IRQ;
		u16 mask = rd16(body);
		// Without the flags byte the interrupt is edge-triggered, active high and not shared,
		// which is what 0x01 decodes to.
		u8 flags = len >= 3 ? body[2] : 0x01;
		r->data.irq.descriptor_length = (u8)(len + 1);
		r->data.irq.triggering = (flags & 1) ? ACPI_EDGE_SENSITIVE : ACPI_LEVEL_SENSITIVE;
		r->data.irq.polarity = (flags >> 3) & 1;
		r->data.irq.sharable = (flags >> 4) & 1;
		// Each set bit is an interrupt number: a mask of 0x0C00 gives interrupts 10 and 11 and a
		// count of 2.
		for (u32 i = 0; i < 16; i++)
			if (mask & (1u << i))
				r->data.irq.interrupts[r->data.irq.interrupt_count++] = (u8)i;
		return AE_OK;
	}
	case 0x05:
		if (len < 2)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_DMA;
		r->data.dma.type = (body[1] >> 5) & 3;
		r->data.dma.bus_master = (body[1] >> 2) & 1;
		r->data.dma.transfer = body[1] & 3;
		for (u32 i = 0; i < 8; i++)
			if (body[0] & (1u << i))
				r->data.dma.channels[r->data.dma.channel_count++] = (u8)i;
		return AE_OK;
	case 0x06:
		r->type = ACPI_RESOURCE_TYPE_START_DEPENDENT;
		r->data.start_dpf.descriptor_length = (u8)(len + 1);
		if (len >= 1) {
			r->data.start_dpf.compatibility_priority = body[0] & 3;
			r->data.start_dpf.performance_robustness = (body[0] >> 2) & 3;
		}
		return AE_OK;
	case 0x07:
		r->type = ACPI_RESOURCE_TYPE_END_DEPENDENT;
		return AE_OK;
	case 0x08:
		// One byte of flags, two 16-bit addresses, then one byte each for alignment and length
		// make 7.
		if (len < 7)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_IO;
		r->data.io.io_decode = body[0] & 1;
		r->data.io.minimum = rd16(body + 1);
		r->data.io.maximum = rd16(body + 3);
		r->data.io.alignment = body[5];
		r->data.io.address_length = body[6];
		return AE_OK;
	case 0x09:
		if (len < 3)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_FIXED_IO;
		// Fixed ports use 10-bit ISA addressing, so the higher bits are dropped.
		r->data.fixed_io.address = rd16(body) & 0x3ff;
		r->data.fixed_io.address_length = body[2];
		return AE_OK;
	case 0x0e:
		r->type = ACPI_RESOURCE_TYPE_VENDOR;
		return AE_OK;
	case 0x0f:
		r->type = ACPI_RESOURCE_TYPE_END_TAG;
		return AE_OK;
	// An unknown item ends the whole decode with this error; it is not skipped.
	default:
		return AE_AML_INVALID_RESOURCE_TYPE;
	}
}

// The word, dword and qword forms differ only in field width, so all three are widened into one
// 64-bit structure.
static acpi_status decode_address(u8 kind, const u8 *body, u32 len, acpi_resource *r)
{
	u32 width = kind == 0x88 ? 2 : kind == 0x87 ? 4 : 8;
	// Three bytes of type and flags come before five fields, so the minimum is 13, 23 or 43 bytes.
	if (len < 3 + 5 * width)
		return AE_AML_BAD_RESOURCE_LENGTH;
	r->type = kind == 0x88 ? ACPI_RESOURCE_TYPE_ADDRESS16 : kind == 0x87 ? ACPI_RESOURCE_TYPE_ADDRESS32
									   : ACPI_RESOURCE_TYPE_ADDRESS64;
	acpi_resource_address64 &a = r->data.address;
	a.resource_type = body[0];
	a.producer_consumer = body[1] & 1;
	a.decode = (body[1] >> 1) & 1;
	a.min_address_fixed = (body[1] >> 2) & 1;
	a.max_address_fixed = (body[1] >> 3) & 1;
	// The type-specific flags byte is interpreted for memory ranges alone; for other types these
	// members stay zero.
	if (a.resource_type == ACPI_MEMORY_RANGE) {
		a.write_protect = body[2] & 1;
		a.caching = (body[2] >> 1) & 3;
	}
	// The order must match the template's. With a width of 4, index 2 reads offset 11, which is
	// the maximum.
	u64 *fields[] = {&a.granularity, &a.minimum, &a.maximum, &a.translation_offset, &a.address_length};
	for (u32 i = 0; i < 5; i++) {
		const u8 *p = body + 3 + i * width;
		*fields[i] = width == 2 ? rd16(p) : width == 4 ? rd32(p) : rd64(p);
	}
	return AE_OK;
}

static acpi_status decode_large(u8 kind, const u8 *body, u32 len, acpi_resource *r)
{
	switch (kind) {
	case 0x81:
		if (len < 9)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_MEMORY24;
		r->data.memory32.write_protect = body[0] & 1;
		// Addresses and length are stored in units of 256 bytes: 0x0A00 becomes 0xA0000. The
		// alignment is not scaled. The results go into memory32, so a MEMORY24 resource is read
		// through that member in plain bytes.
		r->data.memory32.minimum = (u32)rd16(body + 1) << 8;
		r->data.memory32.maximum = (u32)rd16(body + 3) << 8;
		r->data.memory32.alignment = rd16(body + 5);
		r->data.memory32.address_length = (u32)rd16(body + 7) << 8;
		return AE_OK;
	case 0x85:
		if (len < 17)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_MEMORY32;
		r->data.memory32.write_protect = body[0] & 1;
		r->data.memory32.minimum = rd32(body + 1);
		r->data.memory32.maximum = rd32(body + 5);
		r->data.memory32.alignment = rd32(body + 9);
		r->data.memory32.address_length = rd32(body + 13);
		return AE_OK;
	case 0x86:
		if (len < 9)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_FIXED_MEMORY32;
		r->data.fixed_memory32.write_protect = body[0] & 1;
		r->data.fixed_memory32.address = rd32(body + 1);
		r->data.fixed_memory32.address_length = rd32(body + 5);
		return AE_OK;
	case 0x87: case 0x88: case 0x8a:
		return decode_address(kind, body, len, r);
	case 0x89: {
		if (len < 2)
			return AE_AML_BAD_RESOURCE_LENGTH;
		u32 count = body[1];
		// Each interrupt takes four bytes, so a count of 3 needs a body of at least 14.
		if (len < 2 + 4 * count)
			return AE_AML_BAD_RESOURCE_LENGTH;
		r->type = ACPI_RESOURCE_TYPE_EXTENDED_IRQ;
		acpi_resource_extended_irq &x = r->data.extended_irq;
		x.producer_consumer = body[0] & 1;
		x.triggering = (body[0] >> 1) & 1 ? ACPI_EDGE_SENSITIVE : ACPI_LEVEL_SENSITIVE;
		x.polarity = (body[0] >> 2) & 1;
		x.sharable = (body[0] >> 3) & 1;
		// Interrupts beyond the array's capacity are dropped, and the count is lowered to match
		// what is stored.
		x.interrupt_count = (u8)(count < ACPI_RESOURCE_MAX_INTERRUPTS ? count : ACPI_RESOURCE_MAX_INTERRUPTS);
		for (u32 i = 0; i < x.interrupt_count; i++)
			x.interrupts[i] = rd32(body + 2 + 4 * i);
		return AE_OK;
	}
	case 0x82:
		// Only the type is reported; the body is not read, so its length does not matter here.
		r->type = ACPI_RESOURCE_TYPE_GENERIC_REGISTER;
		return AE_OK;
	case 0x84:
		r->type = ACPI_RESOURCE_TYPE_VENDOR;
		// A subtype byte and a 16-byte UUID come first. A shorter body is still reported as a
		// vendor item, with these members zero.
		if (len >= 17) {
			acpi_resource_vendor_typed &v = r->data.vendor_typed;
			v.uuid_subtype = body[0];
			memcpy(v.uuid, body + 1, 16);
			// Holds the full length from the template, while the copy below stops at
			// ACPI_VENDOR_DATA_MAX, so byte_length can exceed the bytes held in byte_data.
			v.byte_length = (u16)(len - 17);
			memcpy(v.byte_data, body + 17, v.byte_length < ACPI_VENDOR_DATA_MAX ? v.byte_length : ACPI_VENDOR_DATA_MAX);
		}
		return AE_OK;
	case 0x8b:
		r->type = ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64;
		return AE_OK;
	default:
		return AE_AML_INVALID_RESOURCE_TYPE;
	}
}

acpi_status acpi_rs_decode(const u8 *aml, u32 length, acpi_walk_resource_callback callback, void *context)
{
	u32 pos = 0;
	while (pos < length) {
		// A fresh descriptor for every item, valid only during the callback; a callback that needs
		// it later must copy it.
		acpi_resource r;
		memset(&r, 0, sizeof(r));
		r.length = sizeof(r);
		u8 lead = aml[pos];
		u32 head, len;
		acpi_status status;
		if (lead & 0x80) {
			if (length - pos < 3)
				return AE_AML_BAD_RESOURCE_LENGTH;
			head = 3;
			len = rd16(aml + pos + 1);
		} else {
			head = 1;
			// A small item packs everything into its first byte: 0x22 is kind 4 with 2 bytes of
			// body, and 0x79 is the end tag with 1.
			len = lead & 7;
		}
		// At least head bytes are known to remain, so the subtraction cannot wrap, and no sum is
		// formed that could overflow.
		if (length - pos - head < len)
			return AE_AML_BAD_RESOURCE_LENGTH;
		const u8 *body = aml + pos + head;
		status = (lead & 0x80) ? decode_large(lead, body, len, &r) : decode_small((lead >> 3) & 0x0f, body, len, &r);
		if (status != AE_OK)
			return status;
		status = callback(&r, context);
		// Either ends the walk early without an error.
		if (status == AE_CTRL_TERMINATE || status == AE_ALREADY_EXISTS)
			return AE_OK;
		if (status != AE_OK)
			return status;
		// Tested after the callback, so callbacks see the end tag too. Bytes after it are ignored.
		if (r.type == ACPI_RESOURCE_TYPE_END_TAG)
			return AE_OK;
		pos += head + len;
	}
	// Reached when the items run out exactly at the template's end, or when it is empty. The
	// callback has by then seen every item, so the error does not undo its work.
	return AE_AML_NO_RESOURCE_END_TAG;
}

// Works for the three types that decode_address fills. Any other type, extended address items
// included, gives AE_TYPE and leaves *out untouched.
acpi_status acpi_resource_to_address64(const acpi_resource *resource, acpi_resource_address64 *out)
{
	switch (resource->type) {
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
		*out = resource->data.address;
		return AE_OK;
	default:
		return AE_TYPE;
	}
}

}  // extern "C"
