// Named objects and namespace modifiers: Name, Scope, Method, Device, Processor, PowerResource,
// ThermalZone, Mutex, Event, Alias, OperationRegion, Field, IndexField and the Create*Field
// operators. A method's names are temporary and go when it returns.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

// Runs the operators that define names. aml_is_named_op tells which opcodes belong here and
// aml_exec_named sends each to its handler, which takes its operands from the stream w->s, makes
// the node through create_named and hangs an object on it. Operators with a package length narrow
// w->s.end while they parse and restore it afterwards. Operands are consumed even when the name
// already exists, so the stream stays in step. Outside table loading, new nodes are also recorded
// in the walk's temporaries.
bool aml_is_named_op(u16 op)
{
	switch (op) {
	case 0x06: case 0x08: case 0x10: case 0x14: case 0x15:
	case 0x8a: case 0x8b: case 0x8c: case 0x8d: case 0x8f:
	case 0x5b01: case 0x5b02: case 0x5b13: case 0x5b80: case 0x5b81:
	case 0x5b82: case 0x5b83: case 0x5b84: case 0x5b85: case 0x5b86:
		return true;
	default:
		return false;
	}
}

static acpi_status remember_temporary(aml_walk *w, acpi_namespace_node *node)
{
	// Names made while a table loads are permanent and are not recorded.
	if (w->loading)
		return AE_OK;
	// The array starts at 8 entries and doubles when full. The old array is released after its
	// entries are copied, so a failed allocation leaves the list intact.
	if (w->temporary_count == w->temporary_size) {
		u32 size = w->temporary_size ? w->temporary_size * 2 : 8;
		acpi_namespace_node **grown =
			static_cast<acpi_namespace_node **>(acpi_os_allocate(size * sizeof(acpi_namespace_node *)));
		if (!grown)
			return AE_NO_MEMORY;
		if (w->temporary_count)
			memcpy(grown, w->temporaries, w->temporary_count * sizeof(*grown));
		kfree(w->temporaries);
		w->temporaries = grown;
		w->temporary_size = size;
	}
	node->temporary = 1;
	w->temporaries[w->temporary_count++] = node;
	return AE_OK;
}

// Makes the node for a new name; a name defined twice keeps its first definition, as
// firmware often repeats names in SSDTs.
static acpi_status create_named(aml_walk *w, const char *path, u8 type, acpi_namespace_node **out, bool *existed)
{
	// A name that exists is reported as AE_OK with *existed set, so callers must test existed
	// before they attach an object, or they would replace the first definition. An existing node
	// is not recorded as temporary either, since this walk did not make it.
	acpi_status status = acpi_ns_create(w->scope, path, type, out);
	*existed = status == AE_ALREADY_EXISTS;
	if (*existed)
		return AE_OK;
	if (status != AE_OK)
		return status;
	return remember_temporary(w, *out);
}

// path must have room for 256 bytes.
static acpi_status parse_name(aml_walk *w, char *path)
{
	return aml_parse_name(&w->s, path, 256);
}

static acpi_status exec_name(aml_walk *w)
{
	char path[256];
	acpi_status status = parse_name(w, path);
	if (status != AE_OK)
		return status;
	aml_object *value;
	// The value is evaluated before the node is made, because its type becomes the node's type and
	// a failed evaluation then leaves no name behind.
	status = aml_eval_term_arg(w, &value);
	if (status != AE_OK)
		return status;
	acpi_namespace_node *node;
	bool existed;
	status = create_named(w, path, value->type, &node, &existed);
	// A name that already holds an object keeps it and the new value is dropped; an existing node
	// without an object still receives the value.
	if (status == AE_OK && existed && node->object) {
		aml_put(value);
		return AE_OK;
	}
	if (status == AE_OK) {
		// The node takes over the reference that evaluation returned, so value is not released on
		// this path.
		aml_put(node->object);
		node->object = value;
		// The reference type is internal to the interpreter; the node shows such a value as
		// ACPI_TYPE_ANY.
		node->type = value->type == AML_TYPE_REFERENCE ? ACPI_TYPE_ANY : value->type;
	} else {
		aml_put(value);
	}
	return status;
}

// Scope, Device, Processor, PowerResource and ThermalZone: a body run in the named scope.
static acpi_status exec_scoped(aml_walk *w, u16 op)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	// The stream's end is narrowed to this package so that the name and the body cannot read
	// beyond it.
	const u8 *outer_end = w->s.end;
	w->s.end = end;
	char path[256];
	status = parse_name(w, path);
	acpi_namespace_node *node = nullptr;
	aml_object *obj = nullptr;
	u64 a = 0, b = 0, c = 0;
	// Scope opens a name that must already exist and creates nothing; the other operators create
	// theirs.
	if (status == AE_OK && op == 0x10) {
		status = acpi_ns_resolve(w->scope, path, false, &node);
	} else if (status == AE_OK) {
		u8 type = op == 0x5b82 ? ACPI_TYPE_DEVICE : op == 0x5b83 ? ACPI_TYPE_PROCESSOR
			: op == 0x5b84 ? ACPI_TYPE_POWER : ACPI_TYPE_THERMAL;
		// Bytes between name and body: a processor has its ID, a 4-byte block address and a length
		// (6), a power resource its level and a 2-byte order (3).
		u32 fixed = op == 0x5b83 ? 6 : op == 0x5b84 ? 3 : 0;
		if ((u32)(end - w->s.pc) < fixed)
			status = AE_AML_BAD_OPCODE;
		if (status == AE_OK && op == 0x5b83) {
			a = w->s.pc[0];
			// Assembled byte by byte as little-endian, whatever the alignment: 10 04 00 00 gives
			// 0x410.
			b = (u32)w->s.pc[1] | (u32)w->s.pc[2] << 8 | (u32)w->s.pc[3] << 16 | (u32)w->s.pc[4] << 24;
			c = w->s.pc[5];
		} else if (status == AE_OK && op == 0x5b84) {
			a = w->s.pc[0];
			b = (u32)w->s.pc[1] | (u32)w->s.pc[2] << 8;
		}
		w->s.pc += fixed;
		bool existed = false;
		if (status == AE_OK)
			status = create_named(w, path, type, &node, &existed);
		// Devices and thermal zones need no object, just the node. When the name existed, its
		// object is kept and the body below still runs, adding to the existing scope.
		if (status == AE_OK && !existed && type != ACPI_TYPE_DEVICE && type != ACPI_TYPE_THERMAL) {
			obj = aml_alloc(type);
			if (!obj)
				status = AE_NO_MEMORY;
			else if (type == ACPI_TYPE_PROCESSOR) {
				obj->processor.proc_id = (u32)a;
				obj->processor.pblk_address = (u32)b;
				obj->processor.pblk_length = (u8)c;
			} else {
				obj->power.system_level = (u8)a;
				obj->power.resource_order = (u16)b;
			}
			if (obj)
				node->object = obj;
		}
	}
	// Names in the body are created under the new node because create_named works from w->scope.
	// The outer scope comes back even when the body fails.
	if (status == AE_OK) {
		acpi_namespace_node *outer_scope = w->scope;
		w->scope = node;
		status = aml_exec_term_list(w, end);
		w->scope = outer_scope;
	}
	// The outer end is restored on success and failure alike; the position moves past the package
	// only on success.
	w->s.end = outer_end;
	if (status == AE_OK)
		w->s.pc = end;
	return status;
}

// Records a method without running it. The object points into the AML being parsed and holds no
// copy, so those bytes must stay in memory as long as the method can be called.
static acpi_status exec_method_def(aml_walk *w)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	const u8 *outer_end = w->s.end;
	w->s.end = end;
	char path[256];
	status = parse_name(w, path);
	// The narrowed end was needed just for the name; the rest compares with end directly.
	w->s.end = outer_end;
	if (status != AE_OK)
		return status;
	if (w->s.pc >= end)
		return AE_AML_BAD_OPCODE;
	u8 flags = *w->s.pc++;
	acpi_namespace_node *node;
	bool existed;
	status = create_named(w, path, ACPI_TYPE_METHOD, &node, &existed);
	if (status == AE_OK && !existed) {
		aml_object *m = aml_alloc(ACPI_TYPE_METHOD);
		if (!m)
			return AE_NO_MEMORY;
		m->method.aml = w->s.pc;
		m->method.length = (u32)(end - w->s.pc);
		// The low three bits count the arguments and bit 3 asks for serialization: flags 0x0A mean
		// two arguments, serialized.
		m->method.arg_count = flags & 7;
		m->method.serialized = (flags >> 3) & 1;
		node->object = m;
	}
	// Skips the body, also for a name that already existed, so that parsing goes on after the
	// package.
	w->s.pc = end;
	return status;
}

static acpi_status exec_simple_named(aml_walk *w, u16 op)
{
	char path[256];
	acpi_status status = parse_name(w, path);
	if (status != AE_OK)
		return status;
	u8 type = op == 0x5b01 ? ACPI_TYPE_MUTEX : ACPI_TYPE_EVENT;
	// A mutex has one byte after its name and an event has none; it must be consumed or the next
	// opcode would be read from it.
	if (op == 0x5b01) {
		if (w->s.pc >= w->s.end)
			return AE_AML_BAD_OPCODE;
		w->s.pc++;  // sync level: one interpreter at a time makes it moot
	}
	acpi_namespace_node *node;
	bool existed;
	status = create_named(w, path, type, &node, &existed);
	if (status == AE_OK && !existed) {
		node->object = aml_alloc(type);
		if (!node->object)
			return AE_NO_MEMORY;
	}
	return status;
}

// The existing name comes first in the stream, the new one second. The alias shares the target's
// object through its own reference, not the target's node: an object put into the target node
// later does not appear under the alias.
static acpi_status exec_alias(aml_walk *w)
{
	char source[256], alias[256];
	acpi_status status = parse_name(w, source);
	if (status == AE_OK)
		status = parse_name(w, alias);
	if (status != AE_OK)
		return status;
	acpi_namespace_node *target, *node;
	status = acpi_ns_resolve(w->scope, source, true, &target);
	if (status != AE_OK)
		return status;
	bool existed;
	status = create_named(w, alias, target->type, &node, &existed);
	if (status == AE_OK && !existed)
		node->object = aml_get(target->object);
	return status;
}

// Defines nothing: the name and the two bytes after it, object type and argument count, are read
// past.
static acpi_status exec_external(aml_walk *w)
{
	char path[256];
	acpi_status status = parse_name(w, path);
	if (status == AE_OK) {
		if ((u32)(w->s.end - w->s.pc) < 2)
			return AE_AML_BAD_OPCODE;
		w->s.pc += 2;
	}
	return status;
}

static acpi_status exec_region(aml_walk *w)
{
	char path[256];
	acpi_status status = parse_name(w, path);
	if (status != AE_OK)
		return status;
	if (w->s.pc >= w->s.end)
		return AE_AML_BAD_OPCODE;
	u8 space = *w->s.pc++;
	u64 offset, length;
	// Offset and length are evaluated once, here; later changes to what they were computed from do
	// not move the region.
	status = aml_eval_integer(w, &offset);
	if (status == AE_OK)
		status = aml_eval_integer(w, &length);
	if (status != AE_OK)
		return status;
	acpi_namespace_node *node;
	bool existed;
	status = create_named(w, path, ACPI_TYPE_REGION, &node, &existed);
	// For a repeated name no second object is made and its range is not reported.
	if (status != AE_OK || existed)
		return status;
	aml_object *region = aml_alloc(ACPI_TYPE_REGION);
	if (!region)
		return AE_NO_MEMORY;
	region->region.space = space;
	region->region.address = offset;
	region->region.length = length;
	// The way back to the node lets aml_region_io find the _REG beside the region and the PCI
	// device above it.
	region->region.node = node;
	node->object = region;
	// These two spaces are reported to the OS services, and aml_put withdraws the same range when
	// the object dies; the two conditions must stay alike.
	if (space == ACPI_ADR_SPACE_SYSTEM_MEMORY || space == ACPI_ADR_SPACE_SYSTEM_IO) {
		// The node's name is four characters without a terminator, so a terminated copy is passed.
		char name[5];
		memcpy(name, &node->name, 4);
		name[4] = 0;
		acpi_os_validate_address(space, offset, (acpi_size)length, name);
	}
	return AE_OK;
}

// A field unit's size: a package length that counts bits, not bytes.
static bool field_length(aml_walk *w, const u8 *end, u32 *length)
{
	if (w->s.pc >= end)
		return false;
	// The top two bits of the first byte tell how many bytes follow. With none, the low six bits
	// are the length: 0x10 is 16 bits. Otherwise the low four bits are the lowest part and each
	// following byte adds eight above them: 0x48 0x01 is 8 + (1 << 4) = 24 bits.
	u8 lead = *w->s.pc;
	u32 follow = lead >> 6;
	// Checked before anything is consumed, so a cut-off length leaves the position where it was.
	if ((u32)(end - w->s.pc) < follow + 1)
		return false;
	*length = follow ? (lead & 0x0f) : (lead & 0x3f);
	for (u32 i = 0; i < follow; i++)
		*length |= (u32)w->s.pc[1 + i] << (4 + 8 * i);
	w->s.pc += 1 + follow;
	return true;
}

// The field list of Field and IndexField: named units, reserved gaps and access changes.
static acpi_status parse_field_list(aml_walk *w, const u8 *end, u8 flags, acpi_namespace_node *region,
	acpi_namespace_node *index, acpi_namespace_node *data)
{
	// Access width in bytes, chosen by the low three bits of the flags. Each value has an entry,
	// so the lookup cannot leave the table. Flags 0x21 mean 1-byte access and update rule 1.
	static const u8 access_bytes[] = {1, 1, 2, 4, 8, 1, 1, 1};
	u8 access = access_bytes[flags & 7];
	u8 update = (flags >> 5) & 3;
	// Position of the next unit in bits from the region's start; gaps and named units both advance
	// it.
	u32 bit = 0;
	while (w->s.pc < end) {
		u8 b = *w->s.pc;
		// A leading 0, 1 or 3 cannot begin a name, so the first byte tells the entry kinds apart.
		// This one is a gap: it moves the position and makes no node.
		if (b == 0x00) {
			w->s.pc++;
			u32 length;
			if (!field_length(w, end, &length))
				return AE_AML_BAD_OPCODE;
			bit += length;
		} else if (b == 0x01) {
			if ((u32)(end - w->s.pc) < 3)
				return AE_AML_BAD_OPCODE;
			// The new width applies to the units that follow; those already made keep theirs.
			access = access_bytes[w->s.pc[1] & 7];
			w->s.pc += 3;
		} else if (b == 0x03) {
			if ((u32)(end - w->s.pc) < 4)
				return AE_AML_BAD_OPCODE;
			access = access_bytes[w->s.pc[1] & 7];
			w->s.pc += 4;
		} else {
			// Four name characters and at least one length byte.
			if ((u32)(end - w->s.pc) < 5)
				return AE_AML_BAD_OPCODE;
			char name[5];
			memcpy(name, w->s.pc, 4);
			name[4] = 0;
			w->s.pc += 4;
			u32 length;
			if (!field_length(w, end, &length))
				return AE_AML_BAD_OPCODE;
			acpi_namespace_node *node;
			bool existed;
			acpi_status status = create_named(w, name, ACPI_TYPE_FIELD_UNIT, &node, &existed);
			if (status != AE_OK)
				return status;
			// A repeated name keeps its first unit, but its length still counts below, or the
			// units after it would land on the wrong bits.
			if (!existed) {
				aml_object *f = aml_alloc(ACPI_TYPE_FIELD_UNIT);
				if (!f)
					return AE_NO_MEMORY;
				// Either region is set or index and data are; unit_io decides by region being
				// null. These are plain node pointers and take no reference.
				f->field.region = region;
				f->field.index = index;
				f->field.data = data;
				f->field.bit_offset = bit;
				f->field.bit_length = length;
				f->field.access_bytes = access;
				f->field.update = update;
				node->object = f;
			}
			bit += length;
		}
	}
	return AE_OK;
}

static acpi_status exec_field(aml_walk *w, bool indexed)
{
	const u8 *end;
	acpi_status status = aml_parse_pkg_length(&w->s, &end);
	if (status != AE_OK)
		return status;
	const u8 *outer_end = w->s.end;
	w->s.end = end;
	char first[256], second[256];
	status = parse_name(w, first);
	if (status == AE_OK && indexed)
		status = parse_name(w, second);
	acpi_namespace_node *a = nullptr, *b = nullptr;
	if (status == AE_OK)
		status = acpi_ns_resolve(w->scope, first, true, &a);
	if (status == AE_OK && indexed)
		status = acpi_ns_resolve(w->scope, second, true, &b);
	// b is looked at just for index fields; it is null for a plain field.
	if (status == AE_OK && (indexed ? (a->type != ACPI_TYPE_FIELD_UNIT || b->type != ACPI_TYPE_FIELD_UNIT)
					  : a->type != ACPI_TYPE_REGION))
		status = AE_AML_OPERAND_TYPE;
	if (status == AE_OK && w->s.pc >= end)
		status = AE_AML_BAD_OPCODE;
	if (status == AE_OK) {
		u8 flags = *w->s.pc++;
		// An index field passes no region, which sends its accesses through the register pair.
		status = indexed ? parse_field_list(w, end, flags, nullptr, a, b)
				 : parse_field_list(w, end, flags, a, nullptr, nullptr);
	}
	w->s.end = outer_end;
	if (status == AE_OK)
		w->s.pc = end;
	return status;
}

// Makes a field over the bits of a buffer. The stream holds the source, the index, for 0x5b13 also
// a bit count, and then the new name.
static acpi_status exec_create_field(aml_walk *w, u16 op)
{
	aml_object *source;
	acpi_status status = aml_eval_term_arg(w, &source);
	if (status != AE_OK)
		return status;
	u64 index = 0, bits = 0;
	status = aml_eval_integer(w, &index);
	if (status == AE_OK && op == 0x5b13)
		status = aml_eval_integer(w, &bits);
	char path[256];
	if (status == AE_OK)
		status = parse_name(w, path);
	if (status == AE_OK && source->type != ACPI_TYPE_BUFFER)
		status = AE_AML_OPERAND_TYPE;
	u64 offset = 0, length = 0;
	// 0x8d and 0x5b13 take a bit index, the others a byte index. With 0x8b and index 3 the field
	// starts at bit 24 and is 16 bits long, so the buffer needs at least 5 bytes.
	switch (op) {
	case 0x8d: offset = index; length = 1; break;
	case 0x8c: offset = index * 8; length = 8; break;
	case 0x8b: offset = index * 8; length = 16; break;
	case 0x8a: offset = index * 8; length = 32; break;
	case 0x8f: offset = index * 8; length = 64; break;
	default: offset = index; length = bits; break;
	}
	if (status == AE_OK && (!length || offset + length > (u64)source->buffer.length * 8))
		status = AE_AML_BUFFER_LIMIT;
	acpi_namespace_node *node = nullptr;
	bool existed = false;
	if (status == AE_OK)
		status = create_named(w, path, ACPI_TYPE_BUFFER_FIELD, &node, &existed);
	if (status == AE_OK && !existed) {
		aml_object *bf = aml_alloc(ACPI_TYPE_BUFFER_FIELD);
		if (bf) {
			// The field holds its own reference, so the buffer outlives the release of source
			// below, and writes through the field reach that same buffer.
			bf->buffer_field.buffer = aml_get(source);
			bf->buffer_field.bit_offset = (u32)offset;
			bf->buffer_field.bit_length = (u32)length;
			node->object = bf;
		} else {
			status = AE_NO_MEMORY;
		}
	}
	aml_put(source);
	return status;
}

acpi_status aml_exec_named(aml_walk *w, u16 op)
{
	switch (op) {
	case 0x08:
		return exec_name(w);
	case 0x10: case 0x5b82: case 0x5b83: case 0x5b84: case 0x5b85:
		return exec_scoped(w, op);
	case 0x14:
		return exec_method_def(w);
	case 0x5b01: case 0x5b02:
		return exec_simple_named(w, op);
	case 0x06:
		return exec_alias(w);
	case 0x15:
		return exec_external(w);
	case 0x5b80:
		return exec_region(w);
	case 0x5b81:
		return exec_field(w, false);
	case 0x5b86:
		return exec_field(w, true);
	default:
		// Takes what is left of the opcodes aml_is_named_op accepts, the Create*Field ones; a new
		// opcode added there needs its own case here.
		return exec_create_field(w, op);
	}
}

}  // extern "C"
