// Evaluation helpers every ACPI driver uses: integers, reference lists, packages unpacked into
// a caller's layout, and the _OSC capability handshake.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname, acpi_object_list *arguments,
	unsigned long long *data)
{
	if (!data)
		return AE_BAD_PARAMETER;
	acpi_object element;
	acpi_buffer buffer = {sizeof(acpi_object), &element};
	acpi_status status = acpi_evaluate_object(handle, pathname, arguments, &buffer);
	if (status == AE_BUFFER_OVERFLOW)
		return AE_BAD_DATA;  // something bigger than an integer
	if (status != AE_OK)
		return status;
	if (!buffer.length || element.type != ACPI_TYPE_INTEGER)
		return AE_BAD_DATA;
	*data = element.integer.value;
	return AE_OK;
}

acpi_status acpi_evaluate_reference(acpi_handle handle, const char *pathname, acpi_object_list *arguments,
	acpi_handle_list *list)
{
	if (!list)
		return AE_BAD_PARAMETER;
	acpi_buffer buffer = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(handle, pathname, arguments, &buffer);
	acpi_object *package = static_cast<acpi_object *>(buffer.pointer);
	if (status != AE_OK)
		goto end;
	if (!package) {
		printk(KERN_ERR "ACPI: No return object (len %X ptr %p)\n", (unsigned)buffer.length, buffer.pointer);
		status = AE_BAD_DATA;
		goto end;
	}
	if (package->type != ACPI_TYPE_PACKAGE) {
		printk(KERN_ERR "ACPI: Expecting a [Package], found type %X\n", package->type);
		status = AE_BAD_DATA;
		goto end;
	}
	if (!package->package.count) {
		printk(KERN_ERR "ACPI: [Package] has zero elements (%p)\n", package);
		status = AE_BAD_DATA;
		goto end;
	}
	if (package->package.count > ACPI_MAX_HANDLES) {
		status = AE_NO_MEMORY;
		goto end;
	}
	list->count = package->package.count;
	for (u32 i = 0; i < list->count; i++) {
		acpi_object *element = &package->package.elements[i];
		if (element->type != ACPI_TYPE_LOCAL_REFERENCE) {
			printk(KERN_ERR "ACPI: Expecting a [Reference] package element, found type %X\n", element->type);
			status = AE_BAD_DATA;
			break;
		}
		if (!element->reference.handle) {
			printk(KERN_WARNING "ACPI: Invalid reference in package %s\n", pathname ? pathname : "");
			status = AE_NULL_ENTRY;
			break;
		}
		list->handles[i] = element->reference.handle;
	}
end:
	if (status != AE_OK)
		list->count = 0;
	kfree(buffer.pointer);
	return status;
}

acpi_status acpi_extract_package(acpi_object *package, acpi_buffer *format, acpi_buffer *buffer)
{
	if (!package || package->type != ACPI_TYPE_PACKAGE || package->package.count < 1) {
		printk(KERN_WARNING "ACPI: Invalid package argument\n");
		return AE_BAD_PARAMETER;
	}
	if (!format || !format->pointer || format->length < 1) {
		printk(KERN_WARNING "ACPI: Invalid format argument\n");
		return AE_BAD_PARAMETER;
	}
	if (!buffer) {
		printk(KERN_WARNING "ACPI: Invalid buffer argument\n");
		return AE_BAD_PARAMETER;
	}
	const char *fmt = static_cast<const char *>(format->pointer);
	u32 format_count = (u32)format->length - 1;
	if (format_count > package->package.count) {
		printk(KERN_WARNING "ACPI: Format specifies more objects [%d] than exist in package [%d].\n",
			format_count, package->package.count);
		return AE_BAD_DATA;
	}
	u32 size_required = 0, tail_offset = 0;
	for (u32 i = 0; i < format_count; i++) {
		acpi_object *e = &package->package.elements[i];
		switch (e->type) {
		case ACPI_TYPE_INTEGER:
			if (fmt[i] == 'N') {
				size_required += sizeof(u64);
				tail_offset += sizeof(u64);
			} else if (fmt[i] == 'S') {
				size_required += sizeof(char *) + sizeof(u64) + 1;
				tail_offset += sizeof(char *);
			} else {
				printk(KERN_WARNING "ACPI: Invalid package element [%d]: got number, expecing [%c]\n", i,
					fmt[i]);
				return AE_BAD_DATA;
			}
			break;
		case ACPI_TYPE_STRING:
		case ACPI_TYPE_BUFFER:
			if (fmt[i] == 'S') {
				size_required += sizeof(char *) + e->string.length + 1;
				tail_offset += sizeof(char *);
			} else if (fmt[i] == 'B') {
				size_required += sizeof(u8 *) + e->buffer.length;
				tail_offset += sizeof(u8 *);
			} else {
				printk(KERN_WARNING "ACPI: Invalid package element [%d] got string/buffer, expecing [%c]\n",
					i, fmt[i]);
				return AE_BAD_DATA;
			}
			break;
		default:
			return AE_SUPPORT;
		}
	}
	if (buffer->length < size_required) {
		buffer->length = size_required;
		return AE_BUFFER_OVERFLOW;
	}
	if (buffer->length != size_required || !buffer->pointer)
		return AE_BAD_PARAMETER;
	u8 *head = static_cast<u8 *>(buffer->pointer);
	u8 *tail = head + tail_offset;
	for (u32 i = 0; i < format_count; i++) {
		acpi_object *e = &package->package.elements[i];
		if (e->type == ACPI_TYPE_INTEGER && fmt[i] == 'N') {
			memcpy(head, &e->integer.value, sizeof(u64));
			head += sizeof(u64);
		} else if (e->type == ACPI_TYPE_INTEGER) {
			memcpy(head, &tail, sizeof(char *));
			memcpy(tail, &e->integer.value, sizeof(u64));
			tail[sizeof(u64)] = 0;
			tail += sizeof(u64) + 1;
			head += sizeof(char *);
		} else if (fmt[i] == 'S') {
			memcpy(head, &tail, sizeof(char *));
			memcpy(tail, e->string.pointer, e->string.length);
			tail[e->string.length] = 0;
			tail += e->string.length + 1;
			head += sizeof(char *);
		} else {
			memcpy(head, &tail, sizeof(u8 *));
			memcpy(tail, e->buffer.pointer, e->buffer.length);
			tail += e->buffer.length;
			head += sizeof(u8 *);
		}
	}
	return AE_OK;
}

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int acpi_str_to_uuid(const char *str, u8 *uuid)
{
	static const u8 positions[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
	if (!str || strlen(str) != 36)
		return -1;
	for (int i = 0; i < 36; i++) {
		bool dash = i == 8 || i == 13 || i == 18 || i == 23;
		if (dash ? str[i] != '-' : hex_value(str[i]) < 0)
			return -1;
	}
	for (int i = 0; i < 16; i++)
		uuid[i] = (u8)(hex_value(str[positions[i]]) << 4 | hex_value(str[positions[i] + 1]));
	return 0;
}

static void osc_error(acpi_handle handle, acpi_osc_context *context, const char *error)
{
	acpi_buffer path = {ACPI_ALLOCATE_BUFFER, nullptr};
	if (acpi_get_name(handle, ACPI_FULL_PATHNAME, &path) == AE_OK)
		printk(KERN_DEBUG "%s:%s\n", static_cast<char *>(path.pointer), error);
	else
		printk(KERN_DEBUG "%s\n", error);
	kfree(path.pointer);
	printk(KERN_DEBUG "_OSC request data:");
	const u32 *words = static_cast<const u32 *>(context->cap.pointer);
	for (u32 i = 0; i < context->cap.length / 4; i++)
		printk(KERN_CONT "%x ", words[i]);
	printk(KERN_CONT "\n");
}

acpi_status acpi_run_osc(acpi_handle handle, acpi_osc_context *context)
{
	if (!context)
		return AE_ERROR;
	u8 uuid[16];
	if (acpi_str_to_uuid(context->uuid_str, uuid))
		return AE_ERROR;
	context->ret.length = 0;
	context->ret.pointer = nullptr;
	acpi_object in[4];
	in[0].buffer.type = ACPI_TYPE_BUFFER;
	in[0].buffer.length = 16;
	in[0].buffer.pointer = uuid;
	in[1].integer.type = ACPI_TYPE_INTEGER;
	in[1].integer.value = (u64)context->rev;
	in[2].integer.type = ACPI_TYPE_INTEGER;
	in[2].integer.value = context->cap.length / 4;
	in[3].buffer.type = ACPI_TYPE_BUFFER;
	in[3].buffer.length = (u32)context->cap.length;
	in[3].buffer.pointer = static_cast<u8 *>(context->cap.pointer);
	acpi_object_list input = {4, in};
	acpi_buffer output = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(handle, "_OSC", &input, &output);
	if (status != AE_OK)
		return status;
	if (!output.length || !output.pointer)
		return AE_NULL_OBJECT;
	acpi_object *out = static_cast<acpi_object *>(output.pointer);
	const u32 *cap = static_cast<const u32 *>(context->cap.pointer);
	if (out->type != ACPI_TYPE_BUFFER || out->buffer.length != context->cap.length) {
		osc_error(handle, context, "_OSC evaluation returned wrong type");
		status = AE_TYPE;
		goto out_kfree;
	}
	{
		u32 errors;
		memcpy(&errors, out->buffer.pointer, 4);
		errors &= ~(u32)OSC_QUERY_ENABLE;
		if (errors) {
			if (errors & OSC_REQUEST_ERROR)
				osc_error(handle, context, "_OSC request failed");
			if (errors & OSC_INVALID_UUID_ERROR)
				osc_error(handle, context, "_OSC invalid UUID");
			if (errors & OSC_INVALID_REVISION_ERROR)
				osc_error(handle, context, "_OSC invalid revision");
			if (!(errors & OSC_CAPABILITIES_MASK_ERROR)) {
				status = AE_ERROR;
				goto out_kfree;
			}
			if (!(cap[OSC_QUERY_TYPE] & OSC_QUERY_ENABLE)) {
				status = AE_SUPPORT;
				goto out_kfree;
			}
		}
		context->ret.pointer = kmalloc(out->buffer.length, GFP_KERNEL);
		if (!context->ret.pointer) {
			status = AE_NO_MEMORY;
			goto out_kfree;
		}
		memcpy(context->ret.pointer, out->buffer.pointer, out->buffer.length);
		context->ret.length = out->buffer.length;
	}
out_kfree:
	kfree(output.pointer);
	if (status != AE_OK)
		context->ret.pointer = nullptr;
	return status;
}

}  // extern "C"
