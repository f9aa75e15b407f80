// ACPI devices: the objects the namespace scan makes for Devices, Processors, Thermal Zones,
// Power Resources and the fixed buttons, their drivers, and the services every ACPI driver
// uses on them (status, power, notifications, evaluation helpers, _OSC).
#pragma once

#include <quorv/acpi/kit_namespace.h>
#include <quorv/device.h>
#include <quorv/list.h>

#define ACPI_MAX_HANDLES 10
#define ACPI_STATE_D0 0
#define ACPI_STATE_D1 1
#define ACPI_STATE_D2 2
#define ACPI_STATE_D3 3
#define ACPI_STATE_UNKNOWN 0xff

#define ACPI_BUS_TYPE_DEVICE 0
#define ACPI_BUS_TYPE_POWER 1
#define ACPI_BUS_TYPE_PROCESSOR 2
#define ACPI_BUS_TYPE_THERMAL 3
#define ACPI_BUS_TYPE_POWER_BUTTON 4
#define ACPI_BUS_TYPE_SLEEP_BUTTON 5

#define ACPI_BUS_REMOVAL_NORMAL 0
#define ACPI_BUS_REMOVAL_EJECT 1
#define ACPI_BUS_REMOVAL_SUPRISE 2

// acpi_driver.flags: the driver's notify sees every system notification too.
#define ACPI_DRIVER_ALL_NOTIFY_EVENTS 0x1

#define ACPI_FIXED_HARDWARE_EVENT 0x100

struct notifier_block;

extern "C" {

struct acpi_handle_list {
	u32 count;
	acpi_handle handles[ACPI_MAX_HANDLES];
};

struct acpi_device;

struct acpi_device_ops {
	int (*add)(acpi_device *device);
	int (*remove)(acpi_device *device, int type);
	int (*start)(acpi_device *device);
	int (*suspend)(acpi_device *device, pm_message_t state);
	int (*resume)(acpi_device *device);
	int (*bind)(acpi_device *device);
	int (*unbind)(acpi_device *device);
	void (*notify)(acpi_device *device, u32 event);
};

struct acpi_device_id {
	char id[16];
	unsigned long driver_data;
};

struct acpi_driver {
	char name[80];
	char class_[80];
	const acpi_device_id *ids;
	unsigned int flags;
	acpi_device_ops ops;
	device_driver drv;
	module *owner;
};

struct acpi_device_status {
	u32 present : 1;
	u32 enabled : 1;
	u32 show_in_ui : 1;
	u32 functional : 1;
	u32 battery_present : 1;
	u32 reserved : 27;
};

struct acpi_device_flags {
	u32 dynamic_status : 1;
	u32 bus_address : 1;
	u32 removable : 1;
	u32 ejectable : 1;
	u32 lockable : 1;
	u32 suprise_removal_ok : 1;
	u32 power_manageable : 1;
	u32 performance_manageable : 1;
	u32 wake_capable : 1;
	u32 force_power_state : 1;
	u32 reserved : 22;
};

struct acpi_hardware_id {
	list_head list;
	char *id;
};

struct acpi_device_pnp {
	char bus_id[5];
	unsigned long bus_address;
	char *unique_id;
	list_head ids;
	char device_name[40];
	char device_class[20];
};

struct acpi_device_power_state {
	struct {
		u8 valid : 1;
		u8 explicit_set : 1;
		u8 reserved : 6;
	} flags;
	int power;
	int latency;
	acpi_handle_list resources;
};

struct acpi_device_power {
	int state;
	struct {
		u8 explicit_get : 1;
		u8 power_resources : 1;
		u8 inrush_current : 1;
		u8 power_removed : 1;
		u8 reserved : 4;
	} flags;
	acpi_device_power_state states[4];
};

struct acpi_device_wakeup {
	acpi_handle gpe_device;
	u64 gpe_number;
	u64 sleep_state;
	acpi_handle_list resources;
	struct {
		u8 enabled : 1;
	} state;
	struct {
		u8 valid : 1;
		u8 run_wake : 1;
	} flags;
	int prepare_count;
};

struct acpi_device_perf {
	int state;
	u8 flags;
	int state_count;
	void *states;
};

struct acpi_device_dir {
	void *entry;
};

struct acpi_device {
	int device_type;
	acpi_handle handle;
	acpi_device *parent;
	list_head children;
	list_head node;
	list_head wakeup_list;
	acpi_device_status status;
	acpi_device_flags flags;
	acpi_device_pnp pnp;
	acpi_device_power power;
	acpi_device_wakeup wakeup;
	acpi_device_perf performance;
	acpi_device_dir dir;
	acpi_device_ops ops;
	acpi_driver *driver;
	void *driver_data;
	device dev;
	struct {
		u32 acpi_op_add : 1;
		u32 acpi_op_start : 1;
	} bus_ops;
	int removal_type;
};

#define to_acpi_device(d) container_of(d, acpi_device, dev)
#define to_acpi_driver(d) container_of(d, acpi_driver, drv)
#define acpi_device_bid(d) ((d)->pnp.bus_id)
#define acpi_device_name(d) ((d)->pnp.device_name)
#define acpi_device_class(d) ((d)->pnp.device_class)

extern acpi_device *acpi_root;
extern bus_type acpi_bus_type;
extern list_head acpi_wakeup_device_list;

// Scan and drivers.
int acpi_bus_register_driver(acpi_driver *driver);
void acpi_bus_unregister_driver(acpi_driver *driver);
int acpi_bus_add(acpi_device **child, acpi_device *parent, acpi_handle handle, int type);
int acpi_bus_start(acpi_device *device);
int acpi_bus_trim(acpi_device *start, int rmdevice);
acpi_status acpi_bus_get_ejd(acpi_handle handle, acpi_handle *ejd);
int acpi_match_device_ids(acpi_device *device, const acpi_device_id *ids);
const char *acpi_device_hid(acpi_device *device);
int acpi_scan_init(void);
// The counter files under /sys/firmware/acpi/interrupts, once the SCI handler is there.
void acpi_irq_stats_init(void);

// Status, power, notifications, evaluation helpers.
int acpi_bus_get_device(acpi_handle handle, acpi_device **device);
int acpi_bus_get_private_data(acpi_handle handle, void **data);
acpi_status acpi_bus_get_status_handle(acpi_handle handle, unsigned long long *sta);
int acpi_bus_get_status(acpi_device *device);
int acpi_bus_get_power(acpi_handle handle, int *state);
int acpi_bus_set_power(acpi_handle handle, int state);
bool acpi_bus_can_wakeup(acpi_handle handle);
bool acpi_bus_power_manageable(acpi_handle handle);
int register_acpi_bus_notifier(notifier_block *nb);
void unregister_acpi_bus_notifier(notifier_block *nb);
void acpi_bus_notify(acpi_handle handle, u32 type, void *data);
acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname, acpi_object_list *arguments,
	unsigned long long *data);
acpi_status acpi_evaluate_reference(acpi_handle handle, const char *pathname, acpi_object_list *arguments,
	acpi_handle_list *list);
acpi_status acpi_extract_package(acpi_object *package, acpi_buffer *format, acpi_buffer *buffer);

struct acpi_osc_context {
	char *uuid_str;
	int rev;
	acpi_buffer cap;
	acpi_buffer ret;
};
#define OSC_QUERY_TYPE 0
#define OSC_SUPPORT_TYPE 1
#define OSC_CONTROL_TYPE 2
#define OSC_QUERY_ENABLE 1
#define OSC_REQUEST_ERROR 2
#define OSC_INVALID_UUID_ERROR 4
#define OSC_INVALID_REVISION_ERROR 8
#define OSC_CAPABILITIES_MASK_ERROR 16
acpi_status acpi_run_osc(acpi_handle handle, acpi_osc_context *context);
// The 16 bytes of a UUID text in the firmware's byte order; -1 for a malformed text.
int acpi_str_to_uuid(const char *str, u8 *uuid);

// Glue between other buses' devices and their namespace objects.
struct acpi_bus_type {
	list_head list;
	bus_type *bus;
	int (*find_device)(device *dev, acpi_handle *handle);
	int (*find_bridge)(device *dev, acpi_handle *handle);
};
int register_acpi_bus_type(struct acpi_bus_type *type);
int unregister_acpi_bus_type(struct acpi_bus_type *type);
device *acpi_get_physical_device(acpi_handle handle);
acpi_handle acpi_get_child(acpi_handle parent, u64 address);
int init_acpi_device_notify(void);

}  // extern "C"
