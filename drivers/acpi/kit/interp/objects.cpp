// AML values: reference-counted objects, their copies and the implicit and explicit conversions
// between integers, strings and buffers.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {

// Creates, shares, releases and converts the values AML works on. An object starts with one
// reference; aml_get adds one and aml_put drops one, freeing the object and what it owns at zero.
// The makers return null when memory runs out or a size limit is passed, and a successful
// conversion gives the caller a reference to release, sometimes to the source object itself. The
// width set here, 32 or 64, decides how integers are cut, how many bytes they convert to and how
// many hex digits they print.
u8 acpi_gbl_integer_bit_width = 64;

u64 aml_integer_mask(void)
{
	return acpi_gbl_integer_bit_width == 32 ? 0xffffffffull : ~0ull;
}

// The caller owns the first reference. The memory is zeroed, so pointers in a half-built object
// are null and aml_put can release it.
aml_object *aml_alloc(u8 type)
{
	aml_object *obj = static_cast<aml_object *>(acpi_os_allocate_zeroed(sizeof(*obj)));
	if (obj) {
		obj->type = type;
		obj->refs = 1;
	}
	return obj;
}

// Cuts the value to the current width: at 32 bits, 0x100000001 becomes 1.
aml_object *aml_integer(u64 value)
{
	aml_object *obj = aml_alloc(ACPI_TYPE_INTEGER);
	if (obj)
		obj->integer = value & aml_integer_mask();
	return obj;
}

// A null text gives a zeroed string of that length for the caller to fill, as aml_to_hex_string
// does. The extra byte keeps the string terminated and is not counted in length.
aml_object *aml_string(const char *text, u32 length)
{
	if (length > AML_MAX_BUFFER_LENGTH)
		return nullptr;
	aml_object *obj = aml_alloc(ACPI_TYPE_STRING);
	if (!obj)
		return nullptr;
	obj->string.ptr = static_cast<char *>(acpi_os_allocate_zeroed(length + 1));
	if (!obj->string.ptr) {
		kfree(obj);
		return nullptr;
	}
	if (text)
		memcpy(obj->string.ptr, text, length);
	obj->string.length = length;
	return obj;
}

aml_object *aml_buffer(const u8 *bytes, u32 length)
{
	if (length > AML_MAX_BUFFER_LENGTH)
		return nullptr;
	aml_object *obj = aml_alloc(ACPI_TYPE_BUFFER);
	if (!obj)
		return nullptr;
	// An empty buffer still gets one byte, so its pointer is not null.
	obj->buffer.ptr = static_cast<u8 *>(acpi_os_allocate_zeroed(length ? length : 1));
	if (!obj->buffer.ptr) {
		kfree(obj);
		return nullptr;
	}
	if (bytes)
		memcpy(obj->buffer.ptr, bytes, length);
	obj->buffer.length = length;
	return obj;
}

// The elements start as null, and the package owns the reference of each object later put in a
// slot; aml_put releases them.
aml_object *aml_package(u32 count)
{
	if (count > AML_MAX_PACKAGE_ELEMENTS)
		return nullptr;
	aml_object *obj = aml_alloc(ACPI_TYPE_PACKAGE);
	if (!obj)
		return nullptr;
	obj->package.elems =
		static_cast<aml_object **>(acpi_os_allocate_zeroed((count ? count : 1) * sizeof(aml_object *)));
	if (!obj->package.elems) {
		kfree(obj);
		return nullptr;
	}
	obj->package.count = count;
	return obj;
}

// Null gives null, so an absent object can be shared without a check, as exec_alias does.
aml_object *aml_get(aml_object *obj)
{
	if (obj)
		obj->refs++;
	return obj;
}

void aml_put(aml_object *obj)
{
	// Null is accepted, which lets error paths release unconditionally.
	if (!obj || --obj->refs > 0)
		return;
	switch (obj->type) {
	case ACPI_TYPE_STRING:
		kfree(obj->string.ptr);
		break;
	case ACPI_TYPE_BUFFER:
		kfree(obj->buffer.ptr);
		break;
	case ACPI_TYPE_PACKAGE:
		for (u32 i = 0; i < obj->package.count; i++)
			aml_put(obj->package.elems[i]);
		kfree(obj->package.elems);
		break;
	// Drops the reference exec_create_field took, which may free the buffer too.
	case ACPI_TYPE_BUFFER_FIELD:
		aml_put(obj->buffer_field.buffer);
		break;
	case AML_TYPE_REFERENCE:
		aml_put(obj->ref.target);
		kfree(obj->ref.path);
		break;
	case ACPI_TYPE_REGION:
		// Its range was reported when it was made: it no longer belongs to the firmware.
		if (obj->region.space == ACPI_ADR_SPACE_SYSTEM_MEMORY || obj->region.space == ACPI_ADR_SPACE_SYSTEM_IO)
			acpi_os_invalidate_address(obj->region.space, obj->region.address, (acpi_size)obj->region.length);
		break;
	default:
		break;
	}
	kfree(obj);
}

// Data is copied in depth; other types are shared with one more reference, so a change to such an
// object shows in both places.
aml_object *aml_copy(aml_object *obj)
{
	if (!obj)
		return nullptr;
	switch (obj->type) {
	case ACPI_TYPE_INTEGER:
		return aml_integer(obj->integer);
	case ACPI_TYPE_STRING:
		return aml_string(obj->string.ptr, obj->string.length);
	case ACPI_TYPE_BUFFER:
		return aml_buffer(obj->buffer.ptr, obj->buffer.length);
	case ACPI_TYPE_PACKAGE: {
		aml_object *copy = aml_package(obj->package.count);
		if (!copy)
			return nullptr;
		for (u32 i = 0; i < obj->package.count; i++) {
			if (!obj->package.elems[i])
				continue;
			copy->package.elems[i] = aml_copy(obj->package.elems[i]);
			// The slots not yet filled are null, so releasing the partial copy frees just what was
			// copied. Null elements of the source stay null.
			if (!copy->package.elems[i]) {
				aml_put(copy);
				return nullptr;
			}
		}
		return copy;
	}
	default:
		return aml_get(obj);
	}
}

// Tells whether obj and the data nested in it are each held once. obj must not be null, though
// package elements may be.
bool aml_sole_value(aml_object *obj)
{
	if (obj->refs != 1)
		return false;
	if (obj->type != ACPI_TYPE_PACKAGE)
		return true;
	for (u32 i = 0; i < obj->package.count; i++) {
		aml_object *elem = obj->package.elems[i];
		// A copy shares what is not data, so only data elements must be held once.
		bool data = elem && (elem->type == ACPI_TYPE_INTEGER || elem->type == ACPI_TYPE_STRING ||
				     elem->type == ACPI_TYPE_BUFFER || elem->type == ACPI_TYPE_PACKAGE);
		if (data && !aml_sole_value(elem))
			return false;
	}
	return true;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

acpi_status aml_to_integer(aml_object *obj, u64 *out, bool explicit_hex)
{
	if (!obj)
		return AE_AML_NO_OPERAND;
	u64 value = 0;
	switch (obj->type) {
	case ACPI_TYPE_INTEGER:
		value = obj->integer;
		break;
	case ACPI_TYPE_STRING: {
		// Implicit conversion reads hexadecimal; ToInteger also takes "0x" and decimal.
		const char *p = obj->string.ptr;
		while (*p == ' ')
			p++;
		// The text "10" gives 16 in implicit conversion and 10 with explicit_hex set; "0x10" gives
		// 16 in both.
		bool hex = !explicit_hex;
		if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
			hex = true;
			p += 2;
		}
		for (; *p; p++) {
			int d = hex ? hex_digit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
			// The first character that is not a digit ends the number without an error: "12G"
			// reads as 0x12, and a text with no digits as 0.
			if (d < 0)
				break;
			value = value * (hex ? 16 : 10) + (u64)d;
		}
		break;
	}
	case ACPI_TYPE_BUFFER: {
		// Takes at most the integer's width, 8 or 4 bytes, lowest first: the bytes 34 12 give
		// 0x1234. An empty buffer gives 0.
		u32 n = obj->buffer.length < acpi_gbl_integer_bit_width / 8 ? obj->buffer.length
									       : acpi_gbl_integer_bit_width / 8;
		for (u32 i = 0; i < n; i++)
			value |= (u64)obj->buffer.ptr[i] << (8 * i);
		break;
	}
	default:
		return AE_AML_OPERAND_TYPE;
	}
	*out = value & aml_integer_mask();
	return AE_OK;
}

// Integers and strings become new buffers. A buffer is returned itself with one more reference, so
// the caller must treat the result as shared and not write into it. Null is refused like any other
// type.
acpi_status aml_to_buffer(aml_object *obj, aml_object **out)
{
	switch (obj ? obj->type : 0) {
	case ACPI_TYPE_INTEGER: {
		u8 bytes[8];
		for (int i = 0; i < 8; i++)
			bytes[i] = (u8)(obj->integer >> (8 * i));
		*out = aml_buffer(bytes, acpi_gbl_integer_bit_width / 8);
		break;
	}
	case ACPI_TYPE_STRING:
		// The terminator is part of the buffer, unless the string is empty.
		*out = aml_buffer((const u8 *)obj->string.ptr, obj->string.length ? obj->string.length + 1 : 0);
		break;
	case ACPI_TYPE_BUFFER:
		*out = aml_get(obj);
		return AE_OK;
	default:
		return AE_AML_OPERAND_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

acpi_status aml_to_hex_string(aml_object *obj, aml_object **out)
{
	switch (obj ? obj->type : 0) {
	case ACPI_TYPE_INTEGER: {
		char text[20];
		// Integers are padded to the full width, 8 or 16 digits: 255 at width 32 becomes
		// "000000FF".
		snprintf(text, sizeof(text), acpi_gbl_integer_bit_width == 32 ? "%08llX" : "%016llX",
			(unsigned long long)obj->integer);
		*out = aml_string(text, strlen(text));
		break;
	}
	case ACPI_TYPE_BUFFER: {
		// Each byte takes five characters, as in "0x0A,", and the last has no comma: 3 bytes need
		// 14. Each snprintf also writes a terminator, which the next item overwrites; the last one
		// falls on the extra byte aml_string allocates.
		u32 n = obj->buffer.length;
		*out = aml_string(nullptr, n ? n * 5 - 1 : 0);
		if (!*out)
			return AE_NO_MEMORY;
		for (u32 i = 0; i < n; i++)
			snprintf((*out)->string.ptr + i * 5, 6, i + 1 < n ? "0x%02X," : "0x%02X", obj->buffer.ptr[i]);
		return AE_OK;
	}
	case ACPI_TYPE_STRING:
		*out = aml_get(obj);
		return AE_OK;
	default:
		return AE_AML_OPERAND_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

acpi_status aml_to_decimal_string(aml_object *obj, aml_object **out)
{
	switch (obj ? obj->type : 0) {
	case ACPI_TYPE_INTEGER: {
		char text[24];
		snprintf(text, sizeof(text), "%llu", (unsigned long long)obj->integer);
		*out = aml_string(text, strlen(text));
		break;
	}
	case ACPI_TYPE_BUFFER: {
		// Reserves four characters a byte, the most one can take ("255,"), and sets the true
		// length afterwards: the bytes 1 and 255 give "1,255", 5 of the 8 reserved.
		u32 n = obj->buffer.length;
		*out = aml_string(nullptr, n * 4);
		if (!*out)
			return AE_NO_MEMORY;
		u32 pos = 0;
		for (u32 i = 0; i < n; i++)
			pos += snprintf((*out)->string.ptr + pos, 5, i + 1 < n ? "%u," : "%u", obj->buffer.ptr[i]);
		(*out)->string.length = pos;
		return AE_OK;
	}
	case ACPI_TYPE_STRING:
		*out = aml_get(obj);
		return AE_OK;
	default:
		return AE_AML_OPERAND_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

}  // extern "C"
