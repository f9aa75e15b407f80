// Objects crossing the kit's edge: callers' argument objects into AML values, and results
// into one flat allocation (or the caller's buffer) holding the object and all it points to.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

acpi_status aml_from_external(const acpi_object *ext, aml_object **out)
{
	switch (ext->type) {
	case ACPI_TYPE_INTEGER:
		*out = aml_integer(ext->integer.value);
		break;
	case ACPI_TYPE_STRING:
		*out = aml_string(ext->string.pointer, ext->string.length);
		break;
	case ACPI_TYPE_BUFFER:
		*out = aml_buffer(ext->buffer.pointer, ext->buffer.length);
		break;
	case ACPI_TYPE_PACKAGE: {
		*out = aml_package(ext->package.count);
		for (u32 i = 0; *out && i < ext->package.count; i++) {
			acpi_status status = aml_from_external(&ext->package.elements[i], &(*out)->package.elems[i]);
			if (status != AE_OK) {
				aml_put(*out);
				return status;
			}
		}
		break;
	}
	case ACPI_TYPE_LOCAL_REFERENCE:
		*out = aml_alloc(AML_TYPE_REFERENCE);
		if (*out)
			(*out)->ref.node = acpi_ns_validate_handle(ext->reference.handle);
		break;
	default:
		return AE_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

static acpi_namespace_node *ref_node(aml_object *obj)
{
	if (obj->ref.kind == AML_REF_NODE)
		return obj->ref.node;
	acpi_namespace_node *node = nullptr;
	if (obj->ref.kind == AML_REF_UNRESOLVED)
		acpi_ns_resolve(obj->ref.scope, obj->ref.path, true, &node);
	return node;
}

static u32 align8(u32 n) { return (n + 7) & ~7u; }

// Bytes the object needs beyond its own acpi_object slot.
static acpi_status extra_size(aml_object *obj, u32 depth, u32 *size)
{
	if (depth > 16)
		return AE_AML_OPERAND_TYPE;
	switch (obj ? obj->type : ACPI_TYPE_ANY) {
	case ACPI_TYPE_STRING:
		*size += align8(obj->string.length + 1);
		return AE_OK;
	case ACPI_TYPE_BUFFER:
		*size += align8(obj->buffer.length);
		return AE_OK;
	case ACPI_TYPE_PACKAGE:
		*size += align8(obj->package.count * (u32)sizeof(acpi_object));
		for (u32 i = 0; i < obj->package.count; i++) {
			acpi_status status = extra_size(obj->package.elems[i], depth + 1, size);
			if (status != AE_OK)
				return status;
		}
		return AE_OK;
	case AML_TYPE_REFERENCE:
		if (obj->ref.kind == AML_REF_INDEX)
			return AE_TYPE;
		return AE_OK;
	default:
		return AE_OK;
	}
}

static void fill(aml_object *obj, acpi_object *ext, u8 **free_space)
{
	*ext = acpi_object{};
	switch (obj ? obj->type : ACPI_TYPE_ANY) {
	case ACPI_TYPE_INTEGER:
		ext->integer.type = ACPI_TYPE_INTEGER;
		ext->integer.value = obj->integer;
		break;
	case ACPI_TYPE_STRING:
		ext->string.type = ACPI_TYPE_STRING;
		ext->string.length = obj->string.length;
		ext->string.pointer = (char *)*free_space;
		memcpy(*free_space, obj->string.ptr, obj->string.length + 1);
		*free_space += align8(obj->string.length + 1);
		break;
	case ACPI_TYPE_BUFFER:
		ext->buffer.type = ACPI_TYPE_BUFFER;
		ext->buffer.length = obj->buffer.length;
		ext->buffer.pointer = *free_space;
		memcpy(*free_space, obj->buffer.ptr, obj->buffer.length);
		*free_space += align8(obj->buffer.length);
		break;
	case ACPI_TYPE_PACKAGE: {
		ext->package.type = ACPI_TYPE_PACKAGE;
		ext->package.count = obj->package.count;
		ext->package.elements = (acpi_object *)*free_space;
		*free_space += align8(obj->package.count * (u32)sizeof(acpi_object));
		for (u32 i = 0; i < obj->package.count; i++)
			fill(obj->package.elems[i], &ext->package.elements[i], free_space);
		break;
	}
	case AML_TYPE_REFERENCE: {
		acpi_namespace_node *node = ref_node(obj);
		ext->reference.type = ACPI_TYPE_LOCAL_REFERENCE;
		ext->reference.handle = node;
		ext->reference.actual_type = node ? node->type : ACPI_TYPE_ANY;
		break;
	}
	case ACPI_TYPE_PROCESSOR:
		ext->processor.type = ACPI_TYPE_PROCESSOR;
		ext->processor.proc_id = obj->processor.proc_id;
		ext->processor.pblk_address = obj->processor.pblk_address;
		ext->processor.pblk_length = obj->processor.pblk_length;
		break;
	case ACPI_TYPE_POWER:
		ext->power_resource.type = ACPI_TYPE_POWER;
		ext->power_resource.system_level = obj->power.system_level;
		ext->power_resource.resource_order = obj->power.resource_order;
		break;
	default:
		ext->type = ACPI_TYPE_ANY;
		break;
	}
}

acpi_status aml_to_external(aml_object *obj, acpi_buffer *buffer)
{
	u32 size = align8((u32)sizeof(acpi_object));
	acpi_status status = extra_size(obj, 0, &size);
	if (status != AE_OK)
		return status;
	if (buffer->length == ACPI_ALLOCATE_BUFFER) {
		buffer->pointer = acpi_os_allocate_zeroed(size);
		if (!buffer->pointer)
			return AE_NO_MEMORY;
	} else if (buffer->length < size || !buffer->pointer) {
		buffer->length = size;
		return AE_BUFFER_OVERFLOW;
	}
	buffer->length = size;
	u8 *free_space = (u8 *)buffer->pointer + align8((u32)sizeof(acpi_object));
	fill(obj, static_cast<acpi_object *>(buffer->pointer), &free_space);
	return AE_OK;
}

}  // extern "C"
