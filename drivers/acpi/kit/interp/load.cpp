// Tables that AML loads while it runs: Load takes a definition block from a buffer or a memory
// region, LoadTable one the firmware listed but nobody loaded yet. The table joins the table
// list, its names the namespace, and the table handler hears of it.
#include "../aml_internal.h"

#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

static bool loadable_signature(const char *signature)
{
	return !memcmp(signature, "SSDT", 4) || !memcmp(signature, "PSDT", 4) || !memcmp(signature, "OEM", 3);
}

// The same bytes loaded twice would define every name twice.
static bool already_loaded(const acpi_table_header *table)
{
	for (u32 i = 0; i < acpi_get_table_count(); i++) {
		acpi_table_desc *d = acpi_tb_get_table_desc(i);
		if (!(d->flags & ACPI_TABLE_IS_LOADED) || d->length != table->length)
			continue;
		acpi_table_header *loaded;
		if (acpi_get_table_by_index(i, &loaded) == AE_OK && !memcmp(loaded, table, table->length))
			return true;
	}
	return false;
}

// Runs the table's body in scope and marks it loaded; a table new to the list is reported to the
// handler (one listed at start-up already has its file). A fault in the body leaves what came
// before it, as at start-up.
static acpi_status load_into_namespace(u32 index, acpi_namespace_node *scope, bool new_table)
{
	acpi_table_header *table;
	acpi_status status = acpi_get_table_by_index(index, &table);
	if (status != AE_OK)
		return status;
	status = aml_execute_block(scope, reinterpret_cast<const u8 *>(table + 1), table->length - (u32)sizeof(*table));
	if (status == AE_NO_MEMORY)
		return status;
	if (status != AE_OK)
		printk(KERN_ERR "ACPI: Error loading %4.4s: %s\n", table->signature, acpi_format_exception(status));
	acpi_tb_get_table_desc(index)->flags |= ACPI_TABLE_IS_LOADED;
	if (new_table)
		acpi_tb_notify_table_event(ACPI_TABLE_EVENT_LOAD, table);
	return AE_OK;
}

static aml_object *ddb_handle(u32 index)
{
	aml_object *handle = aml_alloc(ACPI_TYPE_DDB_HANDLE);
	if (handle)
		handle->integer = index;
	return handle;
}

// The bytes Load names: a buffer (or what a field reads as one), or a memory region.
static acpi_status source_bytes(acpi_namespace_node *node, aml_object **buffer, const u8 **bytes, u32 *length)
{
	*buffer = nullptr;
	aml_object *obj = node->object;
	if (node->type == ACPI_TYPE_REGION && obj) {
		if (obj->region.space != ACPI_ADR_SPACE_SYSTEM_MEMORY || obj->region.length > AML_MAX_BUFFER_LENGTH)
			return AE_AML_OPERAND_TYPE;
		*length = (u32)obj->region.length;
		*bytes = static_cast<const u8 *>(acpi_os_map_memory(obj->region.address, *length));
		return *bytes ? AE_OK : AE_NO_MEMORY;
	}
	acpi_status status = aml_read_node(node, buffer);
	if (status != AE_OK)
		return status;
	if ((*buffer)->type != ACPI_TYPE_BUFFER) {
		aml_put(*buffer);
		*buffer = nullptr;
		return AE_AML_OPERAND_TYPE;
	}
	*bytes = (*buffer)->buffer.ptr;
	*length = (*buffer)->buffer.length;
	return AE_OK;
}

// A checked copy of the definition block at bytes, owned by the caller.
static acpi_status copy_table(const u8 *bytes, u32 available, acpi_table_header **out)
{
	acpi_table_header header;
	if (available < sizeof(header))
		return AE_INVALID_TABLE_LENGTH;
	memcpy(&header, bytes, sizeof(header));
	if (header.length < sizeof(header) || header.length > available)
		return AE_INVALID_TABLE_LENGTH;
	if (!loadable_signature(header.signature))
		return AE_BAD_SIGNATURE;
	if (acpi_tb_checksum(bytes, header.length))
		printk(KERN_WARNING "ACPI Warning: Incorrect checksum in table [%4.4s] - %02X\n", header.signature,
		       header.checksum);
	*out = static_cast<acpi_table_header *>(acpi_os_allocate(header.length));
	if (!*out)
		return AE_NO_MEMORY;
	memcpy(*out, bytes, header.length);
	return AE_OK;
}

static acpi_status load_from_node(acpi_namespace_node *node, u32 *index)
{
	aml_object *buffer;
	const u8 *bytes;
	u32 length;
	acpi_status status = source_bytes(node, &buffer, &bytes, &length);
	if (status != AE_OK)
		return status;
	acpi_table_header *table = nullptr;
	status = copy_table(bytes, length, &table);
	if (buffer)
		aml_put(buffer);
	else
		acpi_os_unmap_memory((void *)bytes, length);
	if (status == AE_OK && already_loaded(table))
		status = AE_ALREADY_EXISTS;
	if (status == AE_OK)
		status = acpi_tb_add_allocated_table(table, index);
	if (status != AE_OK) {
		kfree(table);
		return status;
	}
	return load_into_namespace(*index, acpi_gbl_root_node, true);
}

// Load (Object, DDBHandle)
static acpi_status load_op(aml_walk *w, aml_object **out)
{
	char path[256];
	acpi_status status = aml_parse_name(&w->s, path, sizeof(path));
	acpi_namespace_node *node = nullptr;
	if (status == AE_OK)
		status = acpi_ns_resolve(w->scope, path, true, &node);
	u32 index;
	if (status == AE_OK)
		status = load_from_node(node, &index);
	if (status != AE_OK)
		return status;
	aml_object *handle = ddb_handle(index);
	if (!handle)
		return AE_NO_MEMORY;
	aml_target t;
	status = aml_parse_target(w, &t);
	if (status == AE_OK)
		status = aml_store(w, handle, &t);
	aml_target_release(&t);
	if (status != AE_OK) {
		aml_put(handle);
		return status;
	}
	*out = handle;
	return AE_OK;
}

// LoadTable's string operands; a missing one is an empty text.
static acpi_status string_operand(aml_walk *w, char *text, u32 size)
{
	aml_object *value;
	acpi_status status = aml_eval_term_arg(w, &value);
	if (status != AE_OK)
		return status;
	if (value->type != ACPI_TYPE_STRING || value->string.length >= size) {
		aml_put(value);
		return AE_AML_OPERAND_TYPE;
	}
	memcpy(text, value->string.ptr, value->string.length + 1);
	aml_put(value);
	return AE_OK;
}

// Stores the parameter into its name once the table's names exist.
static acpi_status store_parameter(acpi_namespace_node *root, const char *path, aml_object *data)
{
	if (!path[0])
		return AE_OK;
	acpi_namespace_node *node;
	acpi_status status = acpi_ns_resolve(root, path, false, &node);
	if (status != AE_OK)
		return status;
	return aml_write_node(node, data);
}

// LoadTable (Signature, OEMID, OEMTableID, RootPath, ParameterPath, ParameterData): the table's
// handle, or 0 when no listed table matches.
static acpi_status load_table_op(aml_walk *w, aml_object **out)
{
	char signature[ACPI_NAME_SIZE + 1], oem_id[ACPI_OEM_ID_SIZE + 1], oem_table_id[ACPI_OEM_TABLE_ID_SIZE + 1];
	char root_path[256], parameter_path[256];
	acpi_status status = string_operand(w, signature, sizeof(signature));
	if (status == AE_OK)
		status = string_operand(w, oem_id, sizeof(oem_id));
	if (status == AE_OK)
		status = string_operand(w, oem_table_id, sizeof(oem_table_id));
	if (status == AE_OK)
		status = string_operand(w, root_path, sizeof(root_path));
	if (status == AE_OK)
		status = string_operand(w, parameter_path, sizeof(parameter_path));
	aml_object *data = nullptr;
	if (status == AE_OK)
		status = aml_eval_term_arg(w, &data);
	if (status != AE_OK)
		return status;
	u32 index;
	status = acpi_tb_find_table(signature, oem_id, oem_table_id, &index);
	if (status == AE_NOT_FOUND) {
		aml_put(data);
		*out = aml_integer(0);
		return AE_OK;
	}
	acpi_namespace_node *root = acpi_gbl_root_node;
	if (status == AE_OK && !loadable_signature(signature))
		status = AE_BAD_SIGNATURE;
	if (status == AE_OK && (acpi_tb_get_table_desc(index)->flags & ACPI_TABLE_IS_LOADED))
		status = AE_ALREADY_EXISTS;
	if (status == AE_OK && root_path[0])
		status = acpi_ns_resolve(w->scope, root_path, false, &root);
	if (status == AE_OK)
		status = load_into_namespace(index, root, false);
	if (status == AE_OK)
		status = store_parameter(root, parameter_path, data);
	aml_put(data);
	if (status != AE_OK)
		return status;
	*out = ddb_handle(index);
	return AE_OK;
}

acpi_status aml_load_op(aml_walk *w, u16 op, aml_object **out)
{
	return op == 0x5b20 ? load_op(w, out) : load_table_op(w, out);
}

}  // extern "C"
