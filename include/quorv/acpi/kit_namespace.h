// The ACPI kit substitute's namespace and interpreter: objects as callers see them, evaluation,
// lookups, walks, attached data and notify handlers.
#pragma once

#include <quorv/acpi/kit_types.h>

// Interpreter faults: the method fails with one of these, the kernel goes on.
#ifndef AE_AML_BAD_OPCODE
#define AE_AML_BAD_OPCODE 0x3001
#define AE_AML_NO_OPERAND 0x3002
#define AE_AML_OPERAND_TYPE 0x3003
#define AE_AML_OPERAND_VALUE 0x3004
#define AE_AML_UNINITIALIZED_LOCAL 0x3005
#define AE_AML_UNINITIALIZED_ARG 0x3006
#define AE_AML_UNINITIALIZED_ELEMENT 0x3007
#define AE_AML_NUMERIC_OVERFLOW 0x3008
#define AE_AML_REGION_LIMIT 0x3009
#define AE_AML_BUFFER_LIMIT 0x300a
#define AE_AML_PACKAGE_LIMIT 0x300b
#define AE_AML_DIVIDE_BY_ZERO 0x300c
#define AE_AML_BAD_NAME 0x300d
#define AE_AML_NAME_NOT_FOUND 0x300e
#define AE_AML_INTERNAL 0x300f
#define AE_AML_INVALID_SPACE_ID 0x3010
#define AE_AML_STRING_LIMIT 0x3011
#define AE_AML_NO_RETURN_VALUE 0x3012
#define AE_AML_METHOD_LIMIT 0x3013
#define AE_AML_NOT_OWNER 0x3014
#define AE_AML_MUTEX_ORDER 0x3015
#define AE_AML_MUTEX_NOT_ACQUIRED 0x3016
#define AE_AML_INVALID_RESOURCE_TYPE 0x3017
#define AE_AML_INVALID_INDEX 0x3018
#define AE_AML_REGISTER_LIMIT 0x3019
#define AE_AML_NO_WHILE 0x301a
#define AE_AML_ALIGNMENT 0x301b
#define AE_AML_NO_RESOURCE_END_TAG 0x301c
#define AE_AML_BAD_RESOURCE_VALUE 0x301d
#define AE_AML_CIRCULAR_REFERENCE 0x301e
#define AE_AML_BAD_RESOURCE_LENGTH 0x301f
#define AE_AML_ILLEGAL_ADDRESS 0x3020
#define AE_AML_INFINITE_LOOP 0x3021
#endif

// Object types (namespace nodes and returned objects).
#define ACPI_TYPE_ANY 0
#define ACPI_TYPE_INTEGER 1
#define ACPI_TYPE_STRING 2
#define ACPI_TYPE_BUFFER 3
#define ACPI_TYPE_PACKAGE 4
#define ACPI_TYPE_FIELD_UNIT 5
#define ACPI_TYPE_DEVICE 6
#define ACPI_TYPE_EVENT 7
#define ACPI_TYPE_METHOD 8
#define ACPI_TYPE_MUTEX 9
#define ACPI_TYPE_REGION 10
#define ACPI_TYPE_POWER 11
#define ACPI_TYPE_PROCESSOR 12
#define ACPI_TYPE_THERMAL 13
#define ACPI_TYPE_BUFFER_FIELD 14
#define ACPI_TYPE_DDB_HANDLE 15
#define ACPI_TYPE_DEBUG_OBJECT 16
#define ACPI_TYPE_LOCAL_REFERENCE 0x14
#define ACPI_TYPE_NOT_FOUND 0xff

#define ACPI_ROOT_OBJECT ((acpi_handle)(~(unsigned long)0))
#define ACPI_UINT32_MAX 0xffffffffu

// acpi_buffer.length asking the kit to allocate the result; free it with kfree.
#define ACPI_ALLOCATE_BUFFER ((acpi_size)-1)
#define ACPI_FULL_PATHNAME 0
#define ACPI_SINGLE_NAME 1

// Notify handler kinds.
#define ACPI_SYSTEM_NOTIFY 0x1
#define ACPI_DEVICE_NOTIFY 0x2
#define ACPI_ALL_NOTIFY (ACPI_SYSTEM_NOTIFY | ACPI_DEVICE_NOTIFY)
#define ACPI_MAX_SYS_NOTIFY 0x7f

// acpi_enable_subsystem / acpi_initialize_objects flags.
#define ACPI_FULL_INITIALIZATION 0x00
#define ACPI_NO_ADDRESS_SPACE_INIT 0x01
#define ACPI_NO_HARDWARE_INIT 0x02
#define ACPI_NO_EVENT_INIT 0x04
#define ACPI_NO_HANDLER_INIT 0x08
#define ACPI_NO_ACPI_ENABLE 0x10
#define ACPI_NO_DEVICE_INIT 0x20
#define ACPI_NO_OBJECT_INIT 0x40

extern "C" {

union acpi_object {
	acpi_object_type type;
	struct {
		acpi_object_type type;
		acpi_integer value;
	} integer;
	struct {
		acpi_object_type type;
		u32 length;  // without the terminator
		char *pointer;
	} string;
	struct {
		acpi_object_type type;
		u32 length;
		u8 *pointer;
	} buffer;
	struct {
		acpi_object_type type;
		u32 count;
		union acpi_object *elements;
	} package;
	struct {
		acpi_object_type type;
		acpi_object_type actual_type;
		acpi_handle handle;
	} reference;
	struct {
		acpi_object_type type;
		u32 proc_id;
		acpi_io_address pblk_address;
		u32 pblk_length;
	} processor;
	struct {
		acpi_object_type type;
		u32 system_level;
		u32 resource_order;
	} power_resource;
};

struct acpi_object_list {
	u32 count;
	union acpi_object *pointer;
};

struct acpi_buffer {
	acpi_size length;  // ACPI_ALLOCATE_BUFFER, or the caller's buffer size
	void *pointer;
};

// One identification string of a device.
struct acpica_device_id {
	u32 length;  // with the terminator
	char *string;
};

struct acpica_device_id_list {
	u32 count;
	acpica_device_id ids[16];
};

// acpi_device_info.valid bits.
#define ACPI_VALID_STA 0x01
#define ACPI_VALID_ADR 0x02
#define ACPI_VALID_HID 0x04
#define ACPI_VALID_UID 0x08
#define ACPI_VALID_CID 0x10

#define ACPI_STA_DEVICE_PRESENT 0x01
#define ACPI_STA_DEVICE_ENABLED 0x02
#define ACPI_STA_DEVICE_UI 0x04
#define ACPI_STA_DEVICE_FUNCTIONING 0x08
#define ACPI_STA_DEFAULT 0x0f

// What acpi_get_object_info reports; one allocation, freed with kfree.
struct acpi_device_info {
	u32 name;
	acpi_object_type type;
	u8 param_count;
	u8 valid;
	u32 current_status;
	acpi_integer address;
	acpica_device_id hardware_id;
	acpica_device_id unique_id;
	acpica_device_id_list compatible_id_list;
	char strings[128];  // the id texts point in here
};

typedef acpi_status (*acpi_walk_callback)(acpi_handle object, u32 nesting_level, void *context,
	void **return_value);
typedef void (*acpi_notify_handler)(acpi_handle device, u32 value, void *context);
typedef void (*acpi_object_handler)(acpi_handle object, void *data);

// Start-up: an empty namespace with the predefined names; the DSDT and SSDTs loaded into it;
// regions' _REG, devices' _STA/_INI.
acpi_status acpi_initialize_subsystem(void);
acpi_status acpi_load_tables(void);
acpi_status acpi_initialize_objects(u32 flags);
acpi_status acpi_terminate(void);
// Loads one definition block (DSDT or SSDT) into the namespace.
acpi_status acpi_load_table(acpi_table_header *table);

acpi_status acpi_get_handle(acpi_handle parent, const char *pathname, acpi_handle *ret_handle);
acpi_status acpi_get_parent(acpi_handle object, acpi_handle *out_handle);
acpi_status acpi_get_type(acpi_handle object, acpi_object_type *out_type);
acpi_status acpi_get_next_object(acpi_object_type type, acpi_handle parent, acpi_handle child,
	acpi_handle *out_handle);
acpi_status acpi_get_name(acpi_handle object, u32 name_type, acpi_buffer *ret_path);
acpi_status acpi_walk_namespace(acpi_object_type type, acpi_handle start_object, u32 max_depth,
	acpi_walk_callback callback, void *context, void **return_value);
acpi_status acpi_get_object_info(acpi_handle object, acpi_device_info **info);

// Runs the method at pathname (relative to object, or absolute) or reads the named object.
acpi_status acpi_evaluate_object(acpi_handle object, const char *pathname, acpi_object_list *params,
	acpi_buffer *return_buffer);

acpi_status acpi_attach_data(acpi_handle object, acpi_object_handler handler, void *data);
acpi_status acpi_detach_data(acpi_handle object, acpi_object_handler handler);
acpi_status acpi_get_data(acpi_handle object, acpi_object_handler handler, void **data);

acpi_status acpi_install_notify_handler(acpi_handle device, u32 handler_type, acpi_notify_handler handler,
	void *context);
acpi_status acpi_remove_notify_handler(acpi_handle device, u32 handler_type, acpi_notify_handler handler);

// The kit's own answers to _OSI, emptied one by one by acpi_osi_invalidate.
#define ACPI_OSI_NAME_COUNT 11
#define ACPI_OSI_NAME_SIZE 40
extern char acpi_gbl_osi_names[ACPI_OSI_NAME_COUNT][ACPI_OSI_NAME_SIZE];
extern u8 acpi_gbl_create_osi_method;
extern u8 acpi_gbl_enable_interpreter_slack;
// 32 or 64: the integer width of the loaded DSDT's revision.
extern u8 acpi_gbl_integer_bit_width;

// Called by the kit; the OS services layer answers.
acpi_status acpi_os_validate_interface(char *interface);
acpi_status acpi_os_validate_address(u8 space_id, acpi_physical_address address, acpi_size length,
	char *name);
acpi_status acpi_os_invalidate_address(u8 space_id, acpi_physical_address address, acpi_size length);
acpi_status acpi_os_predefined_override(const char *init_val, char **new_val);

const char *acpi_format_exception(acpi_status status);

}  // extern "C"

extern "C" {
void acpi_exception(const char *module, u32 line, acpi_status status, const char *text);

}

// OS identity and firmware region checks.
struct resource;
extern "C" {
acpi_status acpi_osi_invalidate(const char *interface);
void acpi_dmi_osi_quorv(int enable, const char *dmi_id);
int acpi_check_resource_conflict(const resource *res);
int acpi_check_region(resource_size_t start, resource_size_t n, const char *name);
int acpi_check_mem_region(resource_size_t start, resource_size_t n, const char *name);
}

// Hardware: ACPI mode, the SCI, general-purpose and fixed events.
#define ACPI_EVENT_PMTIMER 0
#define ACPI_EVENT_GLOBAL 1
#define ACPI_EVENT_POWER_BUTTON 2
#define ACPI_EVENT_SLEEP_BUTTON 3
#define ACPI_EVENT_RTC 4
#define ACPI_NUM_FIXED_EVENTS 5
// Event status bits.
#define ACPI_EVENT_FLAG_ENABLED 0x01
#define ACPI_EVENT_FLAG_WAKE_ENABLED 0x02
#define ACPI_EVENT_FLAG_SET 0x04
#define ACPI_EVENT_FLAG_HANDLE 0x08
typedef u32 acpi_event_status;
typedef u32 (*acpi_event_handler)(void *context);

extern "C" {
acpi_status acpi_enable_subsystem(u32 flags);
extern u32 acpi_current_gpe_count;
acpi_status acpi_get_gpe_status(acpi_handle gpe_device, u32 gpe_number, acpi_event_status *status);
acpi_status acpi_enable_gpe(acpi_handle gpe_device, u32 gpe_number);
acpi_status acpi_disable_gpe(acpi_handle gpe_device, u32 gpe_number);
acpi_status acpi_clear_gpe(acpi_handle gpe_device, u32 gpe_number);
acpi_status acpi_get_event_status(u32 event, acpi_event_status *status);
acpi_status acpi_enable_event(u32 event, u32 flags);
acpi_status acpi_disable_event(u32 event, u32 flags);
acpi_status acpi_clear_event(u32 event);
acpi_status acpi_install_fixed_event_handler(u32 event, acpi_event_handler handler, void *context);
acpi_status acpi_remove_fixed_event_handler(u32 event, acpi_event_handler handler);
// Counters the OS services keep (interrupt statistics).
void acpi_os_gpe_count(u32 gpe_number);
void acpi_os_fixed_event_count(u32 event_number);
}
