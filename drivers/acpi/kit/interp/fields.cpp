// Operation regions and their fields: SystemIO, SystemMemory and PCI configuration space
// reached through the OS services in units of the field's access width, index fields through
// their index and data registers, and buffer fields over a buffer's bits.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

// Moves bits between AML objects and the place a field lives. A read collects the field's bits
// into a zeroed little-endian byte image and turns that into an integer or buffer; a write builds
// the image first and then stores it. For device fields, field_transfer splits the image into
// access units and unit_io sends them to aml_region_io or through an index/data register pair.
// Regions keep state between accesses: whether _REG has run and the resolved PCI address. Buffer
// fields use the same conversions but work bit by bit on memory.
static bool read_integer(acpi_namespace_node *parent, const char *name, u64 *v)
{
	acpi_namespace_node *node = acpi_ns_lookup_child(parent, aml_name_seg(name));
	aml_object *value;
	if (!node || aml_read_node(node, &value) != AE_OK)
		return false;
	bool ok = aml_to_integer(value, v, false) == AE_OK;
	aml_put(value);
	return ok;
}

// A PCI root bridge: it names its bus or segment, or identifies as one (PNP0A03, PNP0A08).
static bool is_pci_root(acpi_namespace_node *n)
{
	// Having either name is enough; neither is evaluated here.
	if (acpi_ns_lookup_child(n, aml_name_seg("_BBN")) || acpi_ns_lookup_child(n, aml_name_seg("_SEG")))
		return true;
	acpi_namespace_node *hid = acpi_ns_lookup_child(n, aml_name_seg("_HID"));
	aml_object *value;
	if (!hid || aml_read_node(hid, &value) != AE_OK)
		return false;
	bool root;
	// An integer _HID holds the compressed EISA form, read little-endian: the bytes 41 D0 0A 03
	// make 0x030AD041, which is PNP0A03.
	if (value->type == ACPI_TYPE_STRING)
		root = !strcmp(value->string.ptr, "PNP0A03") || !strcmp(value->string.ptr, "PNP0A08");
	else
		root = value->type == ACPI_TYPE_INTEGER && (value->integer == 0x030AD041 || value->integer == 0x080AD041);
	aml_put(value);
	return root;
}

// The PCI address of a configuration region: its device's _ADR, the segment (_SEG) and bus
// (_BBN) of the root bridge above it, and the buses of the bridges on the way as the OS
// services derive them.
static void region_pci_id(acpi_namespace_node *region, acpi_pci_id *id)
{
	*id = acpi_pci_id{};
	acpi_namespace_node *dev = region->parent;
	u64 v;
	// _ADR packs the device in the high word and the function in the low word: 0x001F0003 gives
	// device 31, function 3. Without a readable _ADR both stay 0.
	if (read_integer(dev, "_ADR", &v)) {
		id->device = (u16)(v >> 16);
		id->function = (u16)v;
	}
	acpi_namespace_node *root = dev;
	// The search starts at the device itself, so a region directly under a root bridge finds that
	// bridge. With no root above, segment and bus stay 0 and the OS services are not asked.
	while (root && !is_pci_root(root))
		root = root->parent;
	if (!root)
		return;
	if (read_integer(root, "_BBN", &v))
		id->bus = (u16)v;
	if (read_integer(root, "_SEG", &v))
		id->segment = (u16)v;
	// The OS services evaluate the bridges' addresses: the interpreter is theirs meanwhile.
	acpi_ex_exit_interpreter();
	acpi_os_derive_pci_id(root, region, &id);
	acpi_ex_enter_interpreter();
}

// Does one access of bytes at offset within the region. For the spaces up to PCI configuration the
// first access also runs _REG, whose result does not stop the access. On a read *value must
// already be initialised, since it is copied into low before the OS service is called.
acpi_status aml_region_io(aml_object *region, bool write, u32 offset, u32 bytes, u64 *value)
{
	// The sum is made in 64 bits: in 32 bits, offset 0xFFFFFFFF plus 4 would wrap to 3 and pass
	// the limit.
	if ((u64)offset + bytes > region->region.length)
		return AE_AML_REGION_LIMIT;
	// Another space's _REG runs when its handler is installed.
	if (!region->region.reg_run && region->region.space <= ACPI_ADR_SPACE_PCI_CONFIG)
		aml_region_run_reg(region->region.node);
	u64 address = region->region.address + offset;
	u32 bits = bytes * 8;
	acpi_status status;
	u32 low = (u32)*value;
	switch (region->region.space) {
	case ACPI_ADR_SPACE_SYSTEM_IO:
		// The OS services are handed a 32-bit value here, so an 8-byte unit is refused rather than
		// cut in half.
		if (bytes > 4)
			return AE_AML_OPERAND_VALUE;
		status = write ? acpi_os_write_port((acpi_io_address)address, low, bits)
			       : acpi_os_read_port((acpi_io_address)address, &low, bits);
		break;
	case ACPI_ADR_SPACE_SYSTEM_MEMORY:
		if (bytes > 4)
			return AE_AML_OPERAND_VALUE;
		status = write ? acpi_os_write_memory(address, low, bits) : acpi_os_read_memory(address, &low, bits);
		break;
	case ACPI_ADR_SPACE_PCI_CONFIG: {
		if (bytes > 4)
			return AE_AML_OPERAND_VALUE;
		acpi_pci_id id;
		// Finding the address evaluates AML names and leaves the interpreter for a while, so it is
		// done once and kept in the region.
		if (!region->region.pci_id_known) {
			region_pci_id(region->region.node, &id);
			region->region.pci_id[0] = id.segment;
			region->region.pci_id[1] = id.bus;
			region->region.pci_id[2] = id.device;
			region->region.pci_id[3] = id.function;
			region->region.pci_id_known = 1;
		}
		// This fills the struct by position, so the order must stay segment, bus, device,
		// function, as in the cached array.
		id = {region->region.pci_id[0], region->region.pci_id[1], region->region.pci_id[2],
		      region->region.pci_id[3]};
		status = write ? acpi_os_write_pci_configuration(&id, (u32)address, low, bits)
			       : acpi_os_read_pci_configuration(&id, (u32)address, &low, bits);
		break;
	}
	default:
		// Handlers of other spaces get value itself, not the 32-bit copy, so 8-byte units can
		// pass. A space with no handler is reported as an invalid space ID.
		status = acpi_ev_space_io(region, write, address, bits, value);
		return status == AE_NOT_EXIST ? AE_AML_INVALID_SPACE_ID : status;
	}
	if (!write)
		*value = low;
	return status;
}

// A shift by 64 is undefined in C++, hence the separate case, which 8-byte units reach.
// bits_mask(3) is 7.
static u64 bits_mask(u32 n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// One access unit of a field: through the region, or the index/data register pair.
static acpi_status unit_io(aml_object *f, bool write, u32 byte_offset, u64 *value)
{
	// A region node marks a plain field; when it is null, index and data are set instead.
	// parse_field_list fills in one or the other.
	if (f->field.region) {
		aml_object *region = f->field.region->object;
		if (!region)
			return AE_AML_INTERNAL;
		return aml_region_io(region, write, byte_offset, f->field.access_bytes, value);
	}
	// The index register takes the unit's byte offset, not its number: with 2-byte units the
	// second unit is selected by 2. It must be written before the data register is touched, as it
	// chooses what the data register shows.
	aml_object *index = aml_integer(byte_offset);
	if (!index)
		return AE_NO_MEMORY;
	acpi_status status = aml_write_node(f->field.index, index);
	aml_put(index);
	if (status != AE_OK)
		return status;
	if (write) {
		aml_object *data = aml_integer(*value);
		if (!data)
			return AE_NO_MEMORY;
		status = aml_write_node(f->field.data, data);
		aml_put(data);
		return status;
	}
	aml_object *data;
	status = aml_read_node(f->field.data, &data);
	if (status != AE_OK)
		return status;
	status = aml_to_integer(data, value, false);
	aml_put(data);
	return status;
}

// Moves a field's bits between the device and bytes[] (little-endian), unit by unit.
static acpi_status field_transfer(aml_object *f, bool write, u8 *bytes)
{
	u32 unit_bits = f->field.access_bytes * 8;
	u32 first = f->field.bit_offset, last = f->field.bit_offset + f->field.bit_length;
	u32 done = 0;
	// Starts at the unit holding the first bit. With offset 12, length 10 and 1-byte access, the
	// units begin at bits 8 and 16: the first gives bits 4 to 7 (lo 4, n 4), the second bits 0 to
	// 5 (lo 0, n 6), and done ends at 10.
	for (u32 unit = first / unit_bits * unit_bits; unit < last; unit += unit_bits) {
		u32 lo = first > unit ? first - unit : 0;
		u32 hi = last < unit + unit_bits ? last - unit : unit_bits;
		u32 n = hi - lo;
		u64 unit_value = 0, part = 0;
		for (u32 b = 0; b < n; b++)
			if (write && (bytes[(done + b) / 8] >> ((done + b) % 8) & 1))
				part |= 1ull << b;
		acpi_status status;
		if (write) {
			// A unit the field covers only partly needs a value for its other bits: rule 0 reads
			// them from the device, rule 1 sets them to ones, and other values leave them zero. A
			// fully covered unit is written without a prior read.
			if (n < unit_bits) {
				if (f->field.update == 0) {
					status = unit_io(f, false, unit / 8, &unit_value);
					if (status != AE_OK)
						return status;
				} else if (f->field.update == 1) {
					unit_value = ~0ull;
				}
			}
			// Replaces just the field's bits: unit 0xA5 with lo 4, n 4 and part 3 becomes 0x35.
			unit_value = (unit_value & ~(bits_mask(n) << lo)) | (part << lo);
			status = unit_io(f, true, unit / 8, &unit_value);
		} else {
			status = unit_io(f, false, unit / 8, &unit_value);
			part = (unit_value >> lo) & bits_mask(n);
			// Bits are only ever set here, so the caller must pass a zeroed array.
			for (u32 b = 0; b < n; b++)
				if (part >> b & 1)
					bytes[(done + b) / 8] |= (u8)(1u << ((done + b) % 8));
		}
		// Units written before a failure stay written.
		if (status != AE_OK)
			return status;
		done += n;
	}
	return AE_OK;
}

// A field that fits the integer width becomes an integer, a wider one a buffer: at width 64, 64
// bits give an integer and 65 bits a 9-byte buffer.
static acpi_status bits_to_object(const u8 *bytes, u32 bit_length, aml_object **out)
{
	u32 length = (bit_length + 7) / 8;
	if (bit_length <= acpi_gbl_integer_bit_width) {
		u64 v = 0;
		for (u32 i = 0; i < length; i++)
			v |= (u64)bytes[i] << (8 * i);
		*out = aml_integer(v);
	} else {
		*out = aml_buffer(bytes, length);
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

// The value to write as bytes covering bit_length bits, zero-filled.
static acpi_status object_to_bits(aml_object *value, u32 bit_length, u8 **bytes)
{
	// On success the caller owns *bytes and frees it with kfree.
	u32 length = (bit_length + 7) / 8;
	aml_object *buffer;
	acpi_status status = aml_to_buffer(value, &buffer);
	if (status != AE_OK)
		return status;
	*bytes = static_cast<u8 *>(acpi_os_allocate_zeroed(length + 8));
	if (!*bytes) {
		aml_put(buffer);
		return AE_NO_MEMORY;
	}
	// A longer value loses its high bytes; a shorter one leaves zeros above it.
	memcpy(*bytes, buffer->buffer.ptr, buffer->buffer.length < length ? buffer->buffer.length : length);
	aml_put(buffer);
	// Clears the bits past the field in the last byte: for 10 bits, length is 2 and the second
	// byte is masked with 3.
	if (bit_length % 8)
		(*bytes)[length - 1] &= (u8)((1u << (bit_length % 8)) - 1);
	return AE_OK;
}

acpi_status aml_field_read(aml_object *field, aml_object **out)
{
	if (field->field.bit_length > AML_MAX_BUFFER_LENGTH * 8u)
		return AE_AML_BUFFER_LIMIT;
	// Zeroed because field_transfer only sets bits.
	u8 *bytes = static_cast<u8 *>(acpi_os_allocate_zeroed((field->field.bit_length + 7) / 8 + 8));
	if (!bytes)
		return AE_NO_MEMORY;
	acpi_status status = field_transfer(field, false, bytes);
	if (status == AE_OK)
		status = bits_to_object(bytes, field->field.bit_length, out);
	kfree(bytes);
	return status;
}

acpi_status aml_field_write(aml_object *field, aml_object *value)
{
	u8 *bytes;
	// The conversion is finished before any unit is touched, so a value of the wrong type changes
	// nothing on the device.
	acpi_status status = object_to_bits(value, field->field.bit_length, &bytes);
	if (status != AE_OK)
		return status;
	status = field_transfer(field, true, bytes);
	kfree(bytes);
	return status;
}

acpi_status aml_buffer_field_read(aml_object *bf, aml_object **out)
{
	aml_object *buf = bf->buffer_field.buffer;
	u32 off = bf->buffer_field.bit_offset, n = bf->buffer_field.bit_length;
	// exec_create_field checked this range when the field was made; it is checked again at each
	// access against the buffer's present length.
	if ((u64)off + n > (u64)buf->buffer.length * 8)
		return AE_AML_BUFFER_LIMIT;
	u8 *bytes = static_cast<u8 *>(acpi_os_allocate_zeroed((n + 7) / 8 + 8));
	if (!bytes)
		return AE_NO_MEMORY;
	// Bits count from the low bit of byte 0: with off 12, the first bit read is bit 4 of byte 1.
	for (u32 b = 0; b < n; b++)
		if (buf->buffer.ptr[(off + b) / 8] >> ((off + b) % 8) & 1)
			bytes[b / 8] |= (u8)(1u << (b % 8));
	acpi_status status = bits_to_object(bytes, n, out);
	kfree(bytes);
	return status;
}

acpi_status aml_buffer_field_write(aml_object *bf, aml_object *value)
{
	aml_object *buf = bf->buffer_field.buffer;
	u32 off = bf->buffer_field.bit_offset, n = bf->buffer_field.bit_length;
	if ((u64)off + n > (u64)buf->buffer.length * 8)
		return AE_AML_BUFFER_LIMIT;
	u8 *bytes;
	acpi_status status = object_to_bits(value, n, &bytes);
	if (status != AE_OK)
		return status;
	// Changes the shared buffer in place, so its other holders see the new bits; bits outside the
	// field keep their values.
	for (u32 b = 0; b < n; b++) {
		u8 mask = (u8)(1u << ((off + b) % 8));
		if (bytes[b / 8] >> (b % 8) & 1)
			buf->buffer.ptr[(off + b) / 8] |= mask;
		else
			buf->buffer.ptr[(off + b) / 8] &= (u8)~mask;
	}
	kfree(bytes);
	return AE_OK;
}

// Tells the region's device that its handler is there (_REG (space, 1)), once.
acpi_status aml_region_run_reg(acpi_namespace_node *region_node)
{
	// A repeated call is harmless and returns AE_OK.
	aml_object *region = region_node->object;
	if (!region || region->region.reg_run)
		return AE_OK;
	// Set before the method runs: a field access inside _REG comes back through aml_region_io and
	// would otherwise start _REG again. A _REG that fails is therefore not retried.
	region->region.reg_run = 1;
	acpi_namespace_node *reg = acpi_ns_lookup_child(region_node->parent, aml_name_seg("_REG"));
	if (!reg || reg->type != ACPI_TYPE_METHOD)
		return AE_OK;
	// Either allocation may fail; aml_put accepts null, so the release below needs no checks.
	aml_object *args[2] = {aml_integer(region->region.space), aml_integer(1)};
	acpi_status status = AE_NO_MEMORY;
	aml_object *ret = nullptr;
	if (args[0] && args[1])
		status = aml_execute_method(reg, args, 2, &ret, 1);
	aml_put(ret);
	aml_put(args[0]);
	aml_put(args[1]);
	return status;
}

}  // extern "C"
