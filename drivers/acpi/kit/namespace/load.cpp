// Start-up of the namespace: the predefined names, loading the DSDT and the SSDTs into it,
// and the objects' initialisation (_REG for regions, _STA and _INI for devices).
#include "../aml_internal.h"

#include <asm/nmi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

// Builds the namespace at start-up and empties it at shutdown. acpi_initialize_subsystem must come
// first, since it makes the root and the predefined names that table code refers to.
// acpi_load_table then executes a table's body in the root scope, and acpi_initialize_objects
// walks the finished tree to run _REG and _INI. acpi_terminate deletes the tree and clears the
// tables' loaded flags.
u8 acpi_gbl_enable_interpreter_slack;

// Takes over the caller's reference to obj: the new node keeps it, or it is released when the node
// cannot be created.
static acpi_status predefine(const char *path, u8 type, aml_object *obj)
{
	acpi_namespace_node *node;
	acpi_status status = acpi_ns_create(acpi_gbl_root_node, path, type, &node);
	if (status != AE_OK) {
		aml_put(obj);
		return status;
	}
	node->object = obj;
	return AE_OK;
}

static acpi_status predefine_names(void)
{
	static const char *const scopes[] = {"_GPE", "_PR_", "_SB_", "_SI_", "_TZ_"};
	acpi_status status = AE_OK;
	for (const char *scope : scopes)
		if (status == AE_OK)
			status = predefine(scope, ACPI_TYPE_DEVICE, nullptr);
	char *os_name = nullptr;
	const char *name = "Microsoft Windows NT";
	// The platform may supply its own _OS_ string; without one the default above stands.
	if (acpi_os_predefined_override("_OS_", &os_name) == AE_OK && os_name)
		name = os_name;
	if (status == AE_OK)
		status = predefine("_OS_", ACPI_TYPE_STRING, aml_string(name, (u32)strlen(name)));
	if (status == AE_OK)
		status = predefine("_REV", ACPI_TYPE_INTEGER, aml_integer(2));
	if (status == AE_OK)
		status = predefine("_GL_", ACPI_TYPE_MUTEX, aml_alloc(ACPI_TYPE_MUTEX));
	// _OSI has no AML body: calls with its single argument go to the native function
	// aml_osi_method.
	if (status == AE_OK && acpi_gbl_create_osi_method) {
		aml_object *osi = aml_alloc(ACPI_TYPE_METHOD);
		if (osi) {
			osi->method.arg_count = 1;
			osi->method.native = aml_osi_method;
		}
		status = predefine("_OSI", ACPI_TYPE_METHOD, osi);
	}
	return status;
}

acpi_status acpi_initialize_subsystem(void)
{
	acpi_status status = acpi_ns_init_root();
	if (status != AE_OK)
		return status;
	// Children under the root mean the predefined names were already made, so a repeated call
	// changes nothing.
	if (acpi_gbl_root_node->child)
		return AE_OK;
	// A fresh namespace: integers are 64 bits until a DSDT says otherwise.
	acpi_gbl_integer_bit_width = 64;
	return predefine_names();
}

acpi_status acpi_load_table(acpi_table_header *table)
{
	// Also keeps the body length computed below from wrapping round.
	if (!table || table->length < sizeof(*table))
		return AE_BAD_PARAMETER;
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	// Set before the body runs, as its integers depend on it. A DSDT of revision 1 gives 32 bits,
	// revision 2 gives 64; other tables leave the width alone.
	if (!memcmp(table->signature, "DSDT", 4))
		acpi_gbl_integer_bit_width = table->revision < 2 ? 32 : 64;
	acpi_ex_enter_interpreter();
	acpi_status status = aml_execute_block(acpi_gbl_root_node, reinterpret_cast<const u8 *>(table + 1),
		table->length - (u32)sizeof(*table));
	acpi_ex_exit_interpreter();
	if (status != AE_OK)
		printk(KERN_ERR "ACPI: Error loading %4.4s: %s\n", table->signature, acpi_format_exception(status));
	return status;
}

// The kit's own spaces; another space's _REG runs when its handler is installed.
static acpi_status run_reg(acpi_handle handle, u32, void *, void **)
{
	acpi_namespace_node *node = static_cast<acpi_namespace_node *>(handle);
	if (node->object && node->object->region.space <= ACPI_ADR_SPACE_PCI_CONFIG)
		aml_region_run_reg(node);
	return AE_OK;
}

// _INI of each present device, parents first; absent devices' children are skipped.
static acpi_status run_ini(acpi_handle handle, u32, void *, void **)
{
	acpi_namespace_node *node = static_cast<acpi_namespace_node *>(handle);
	if (node->type != ACPI_TYPE_DEVICE && node->type != ACPI_TYPE_PROCESSOR)
		return AE_OK;
	acpi_namespace_node *sta = acpi_ns_lookup_child(node, aml_name_seg("_STA"));
	// A device without _STA counts as present, and so does one whose _STA fails to evaluate.
	if (sta) {
		aml_object *value = nullptr;
		u64 v = 0;
		acpi_ex_enter_interpreter();
		acpi_status status = aml_read_node(sta, &value);
		acpi_ex_exit_interpreter();
		if (status == AE_OK)
			aml_to_integer(value, &v, false);
		aml_put(value);
		// Either bit is enough to go on, so a device that is functioning but not present still has
		// its children visited. With both clear, AE_CTRL_DEPTH makes the walk pass over the whole
		// subtree.
		if (status == AE_OK && !(v & (ACPI_STA_DEVICE_PRESENT | ACPI_STA_DEVICE_FUNCTIONING)))
			return AE_CTRL_DEPTH;
	}
	acpi_namespace_node *ini = acpi_ns_lookup_child(node, aml_name_seg("_INI"));
	if (ini && ini->type == ACPI_TYPE_METHOD) {
		aml_object *ret = nullptr;
		acpi_nmi_disable();
		acpi_ex_enter_interpreter();
		acpi_status status = aml_execute_method(ini, nullptr, 0, &ret, 1);
		acpi_ex_exit_interpreter();
		acpi_nmi_enable();
		aml_put(ret);
		// One failing _INI is logged and the walk goes on, so it cannot keep other devices from
		// being initialised.
		if (status != AE_OK) {
			char path[64];
			acpi_ns_build_path(node, path, sizeof(path));
			printk(KERN_ERR "ACPI: %s._INI failed: %s\n", path, acpi_format_exception(status));
		}
	}
	return AE_OK;
}

acpi_status acpi_initialize_objects(u32 flags)
{
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	// Regions come first, so that their _REG methods have run before any _INI may use them.
	if (!(flags & ACPI_NO_ADDRESS_SPACE_INIT))
		acpi_walk_namespace(ACPI_TYPE_REGION, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, run_reg, nullptr, nullptr);
	if (!(flags & ACPI_NO_DEVICE_INIT)) {
		acpi_namespace_node *sb = acpi_ns_lookup_child(acpi_gbl_root_node, aml_name_seg("_SB_"));
		if (sb)
			run_ini(sb, 0, nullptr, nullptr);
		acpi_walk_namespace(ACPI_TYPE_ANY, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, run_ini, nullptr, nullptr);
	}
	return AE_OK;
}

acpi_status acpi_terminate(void)
{
	acpi_ev_forget_space_handlers();
	// This also resets the root pointer, so later calls report AE_NO_NAMESPACE until
	// acpi_initialize_subsystem builds a new tree.
	acpi_ns_delete_all();
	// With the namespace gone no table's names are loaded.
	for (u32 i = 0; i < acpi_get_table_count(); i++)
		acpi_tb_get_table_desc(i)->flags &= (u8)~ACPI_TABLE_IS_LOADED;
	return AE_OK;
}

}  // extern "C"
