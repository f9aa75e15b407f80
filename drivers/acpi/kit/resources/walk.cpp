// A device's resources through its methods: the walk over _CRS or _PRS, _SRS with a list of
// descriptors, and the routing table _PRT gives.
#include <quorv/acpi/kit_resources.h>
#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

acpi_status acpi_walk_resources(acpi_handle device, const char *name, acpi_walk_resource_callback callback,
	void *context)
{
	if (!device || !name || !callback)
		return AE_BAD_PARAMETER;
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(device, name, nullptr, &buffer);
	if (status != AE_OK)
		return status;
	acpi_object *obj = static_cast<acpi_object *>(buffer.pointer);
	if (!obj)
		return AE_NULL_OBJECT;
	if (obj->type != ACPI_TYPE_BUFFER)
		status = AE_TYPE;
	else
		status = acpi_rs_decode(obj->buffer.pointer, obj->buffer.length, callback, context);
	kfree(obj);
	return status;
}

acpi_status acpi_set_current_resources(acpi_handle device, acpi_buffer *in_buffer)
{
	if (!device || !in_buffer || !in_buffer->pointer || !in_buffer->length)
		return AE_BAD_PARAMETER;
	u32 count = in_buffer->length / sizeof(acpi_resource);
	u8 aml[256];
	u32 length;
	acpi_status status = acpi_rs_encode(static_cast<const acpi_resource *>(in_buffer->pointer), count, aml,
		sizeof(aml), &length);
	if (status != AE_OK)
		return status;
	acpi_object arg;
	arg.buffer.type = ACPI_TYPE_BUFFER;
	arg.buffer.length = length;
	arg.buffer.pointer = aml;
	acpi_object_list args = {1, &arg};
	return acpi_evaluate_object(device, "_SRS", &args, nullptr);
}

static u32 align8(u32 n) { return (n + 7) & ~7u; }

// The link named by a _PRT entry: its full path, or empty for a hard-wired entry.
static void entry_source(const acpi_object *src, char *path, u32 size)
{
	path[0] = 0;
	if (src->type == ACPI_TYPE_LOCAL_REFERENCE && src->reference.handle) {
		acpi_buffer buf = {size, path};
		if (acpi_get_name(src->reference.handle, ACPI_FULL_PATHNAME, &buf) != AE_OK)
			path[0] = 0;
	} else if (src->type == ACPI_TYPE_STRING) {
		strlcpy(path, src->string.pointer, size);
	}
}

acpi_status acpi_get_irq_routing_table(acpi_handle device, acpi_buffer *ret_buffer)
{
	if (!device || !ret_buffer || ret_buffer->length != ACPI_ALLOCATE_BUFFER)
		return AE_BAD_PARAMETER;
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(device, "_PRT", nullptr, &buffer);
	if (status != AE_OK)
		return status;
	acpi_object *prt = static_cast<acpi_object *>(buffer.pointer);
	if (!prt) {
		return AE_NULL_OBJECT;
	}
	if (prt->type != ACPI_TYPE_PACKAGE) {
		kfree(prt);
		return AE_AML_OPERAND_TYPE;
	}
	// Every entry is checked before anything is built.
	char path[128];
	u32 total = 8;  // the closing zero-length entry
	for (u32 i = 0; i < prt->package.count; i++) {
		acpi_object *e = &prt->package.elements[i];
		if (e->type != ACPI_TYPE_PACKAGE || e->package.count != 4 ||
		    e->package.elements[0].type != ACPI_TYPE_INTEGER || e->package.elements[1].type != ACPI_TYPE_INTEGER ||
		    e->package.elements[3].type != ACPI_TYPE_INTEGER) {
			kfree(prt);
			return AE_AML_OPERAND_TYPE;
		}
		entry_source(&e->package.elements[2], path, sizeof(path));
		total += align8((u32)__builtin_offsetof(acpi_pci_routing_table, source) + (u32)strlen(path) + 1);
	}
	u8 *out = static_cast<u8 *>(acpi_os_allocate_zeroed(total));
	if (!out) {
		kfree(prt);
		return AE_NO_MEMORY;
	}
	u32 pos = 0;
	for (u32 i = 0; i < prt->package.count; i++) {
		acpi_object *e = prt->package.elements[i].package.elements;
		entry_source(&e[2], path, sizeof(path));
		u32 length = align8((u32)__builtin_offsetof(acpi_pci_routing_table, source) + (u32)strlen(path) + 1);
		acpi_pci_routing_table *t = reinterpret_cast<acpi_pci_routing_table *>(out + pos);
		t->length = length;
		t->address = e[0].integer.value;
		t->pin = (u32)e[1].integer.value;
		t->source_index = (u32)e[3].integer.value;
		strcpy(t->source, path);
		pos += length;
	}
	kfree(prt);
	ret_buffer->pointer = out;
	ret_buffer->length = total;
	return AE_OK;
}

}  // extern "C"
