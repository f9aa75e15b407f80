// Reading and writing named objects and references: implicit conversion to the type a name
// already holds, fields and buffer fields through their regions and buffers, package and
// buffer elements through Index references.
#include "../aml_internal.h"

#include <quorv/string.h>

extern "C" {

static acpi_status node_reference(acpi_namespace_node *node, aml_object **out)
{
	aml_object *ref = aml_alloc(AML_TYPE_REFERENCE);
	if (!ref)
		return AE_NO_MEMORY;
	ref->ref.kind = AML_REF_NODE;
	ref->ref.node = node;
	*out = ref;
	return AE_OK;
}

acpi_status aml_read_node(acpi_namespace_node *node, aml_object **out)
{
	aml_object *obj = node->object;
	switch (node->type) {
	case ACPI_TYPE_FIELD_UNIT:
		return obj ? aml_field_read(obj, out) : AE_AML_INTERNAL;
	case ACPI_TYPE_BUFFER_FIELD:
		return obj ? aml_buffer_field_read(obj, out) : AE_AML_INTERNAL;
	case ACPI_TYPE_METHOD:
		return aml_execute_method(node, nullptr, 0, out, 1);
	case ACPI_TYPE_INTEGER:
	case ACPI_TYPE_STRING:
	case ACPI_TYPE_BUFFER:
	case ACPI_TYPE_PACKAGE:
		if (!obj)
			return AE_AML_UNINITIALIZED_ELEMENT;
		*out = aml_get(obj);
		return AE_OK;
	case ACPI_TYPE_ANY:
		if (obj) {
			*out = aml_get(obj);
			return AE_OK;
		}
		return node_reference(node, out);
	default:
		// Devices, processors, mutexes...: the operand is the object itself.
		return node_reference(node, out);
	}
}

static acpi_status store_into_buffer(aml_object *target, aml_object *value)
{
	aml_object *bytes;
	acpi_status status = aml_to_buffer(value, &bytes);
	if (status != AE_OK)
		return status;
	// The target keeps its length: shorter sources are zero-extended, longer ones cut.
	u32 n = bytes->buffer.length < target->buffer.length ? bytes->buffer.length : target->buffer.length;
	memmove(target->buffer.ptr, bytes->buffer.ptr, n);
	memset(target->buffer.ptr + n, 0, target->buffer.length - n);
	aml_put(bytes);
	return AE_OK;
}

acpi_status aml_write_node(acpi_namespace_node *node, aml_object *value)
{
	if (value->type == AML_TYPE_REFERENCE && value->ref.kind == AML_REF_INDEX) {
		aml_object *element;
		acpi_status status = aml_deref(value, &element);
		if (status != AE_OK)
			return status;
		status = aml_write_node(node, element);
		aml_put(element);
		return status;
	}
	aml_object *target = node->object;
	aml_object *replacement = nullptr;
	switch (node->type) {
	case ACPI_TYPE_FIELD_UNIT:
		return target ? aml_field_write(target, value) : AE_AML_INTERNAL;
	case ACPI_TYPE_BUFFER_FIELD:
		return target ? aml_buffer_field_write(target, value) : AE_AML_INTERNAL;
	case ACPI_TYPE_INTEGER: {
		u64 v;
		acpi_status status = aml_to_integer(value, &v, false);
		if (status != AE_OK)
			return status;
		replacement = aml_integer(v);
		break;
	}
	case ACPI_TYPE_STRING: {
		acpi_status status = aml_to_hex_string(value, &replacement);
		if (status != AE_OK)
			return status;
		if (replacement == value) {
			aml_put(replacement);
			replacement = aml_copy(value);
		}
		break;
	}
	case ACPI_TYPE_BUFFER:
		if (target)
			return store_into_buffer(target, value);
		replacement = aml_copy(value);
		break;
	case ACPI_TYPE_PACKAGE:
	case ACPI_TYPE_ANY:
		replacement = aml_copy(value);
		break;
	default:
		return AE_AML_OPERAND_TYPE;
	}
	if (!replacement)
		return AE_NO_MEMORY;
	aml_put(node->object);
	node->object = replacement;
	if (node->type == ACPI_TYPE_ANY || node->type == ACPI_TYPE_PACKAGE)
		node->type = replacement->type;
	return AE_OK;
}

acpi_status aml_deref(aml_object *ref, aml_object **out)
{
	if (ref->type != AML_TYPE_REFERENCE)
		return AE_AML_OPERAND_TYPE;
	switch (ref->ref.kind) {
	case AML_REF_NODE:
		return aml_read_node(ref->ref.node, out);
	case AML_REF_UNRESOLVED: {
		acpi_namespace_node *node;
		acpi_status status = acpi_ns_resolve(ref->ref.scope, ref->ref.path, true, &node);
		return status == AE_OK ? aml_read_node(node, out) : status;
	}
	default:
		break;
	}
	return aml_element_value(ref->ref.target, ref->ref.index, out);
}

acpi_status aml_element_value(aml_object *t, u32 i, aml_object **out)
{
	switch (t->type) {
	case ACPI_TYPE_PACKAGE:
		if (i >= t->package.count)
			return AE_AML_PACKAGE_LIMIT;
		if (!t->package.elems[i])
			return AE_AML_UNINITIALIZED_ELEMENT;
		*out = aml_get(t->package.elems[i]);
		return AE_OK;
	case ACPI_TYPE_BUFFER:
		if (i >= t->buffer.length)
			return AE_AML_BUFFER_LIMIT;
		*out = aml_integer(t->buffer.ptr[i]);
		break;
	case ACPI_TYPE_STRING:
		if (i >= t->string.length)
			return AE_AML_STRING_LIMIT;
		*out = aml_integer((u8)t->string.ptr[i]);
		break;
	default:
		return AE_AML_OPERAND_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

static acpi_status store_to_ref(aml_object *ref, aml_object *value, bool dropped)
{
	if (ref->type != AML_TYPE_REFERENCE)
		return AE_AML_OPERAND_TYPE;
	if (ref->ref.kind == AML_REF_NODE)
		return aml_write_node(ref->ref.node, value);
	if (ref->ref.kind != AML_REF_INDEX)
		return AE_AML_OPERAND_TYPE;
	return aml_store_to_element(ref->ref.target, ref->ref.index, value, dropped);
}

acpi_status aml_store_to_element(aml_object *t, u32 i, aml_object *value, bool dropped)
{
	if (t->type == ACPI_TYPE_PACKAGE) {
		if (i >= t->package.count)
			return AE_AML_PACKAGE_LIMIT;
		// An integer element the package alone holds takes another integer in place.
		aml_object *old = t->package.elems[i];
		if (old && old->refs == 1 && old->type == ACPI_TYPE_INTEGER && value->type == ACPI_TYPE_INTEGER) {
			old->integer = value->integer;
			return AE_OK;
		}
		aml_object *copy = dropped && aml_sole_value(value) ? aml_get(value) : aml_copy(value);
		if (!copy)
			return AE_NO_MEMORY;
		// A package may not hold itself.
		if (copy == t) {
			aml_put(copy);
			return AE_AML_CIRCULAR_REFERENCE;
		}
		aml_put(t->package.elems[i]);
		t->package.elems[i] = copy;
		return AE_OK;
	}
	u64 v;
	acpi_status status = aml_to_integer(value, &v, false);
	if (status != AE_OK)
		return status;
	if (t->type == ACPI_TYPE_BUFFER && i < t->buffer.length)
		t->buffer.ptr[i] = (u8)v;
	else if (t->type == ACPI_TYPE_STRING && i < t->string.length)
		t->string.ptr[i] = (char)v;
	else
		return AE_AML_BUFFER_LIMIT;
	return AE_OK;
}

acpi_status aml_store_to_ref(aml_object *ref, aml_object *value)
{
	return store_to_ref(ref, value, false);
}

acpi_status aml_store_to_ref_dropped(aml_object *ref, aml_object *value)
{
	return store_to_ref(ref, value, true);
}

}  // extern "C"
