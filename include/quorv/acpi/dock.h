// Docking stations and ejectable bays: the records of drivers/acpi/dock.cpp and the calls the
// drivers of docked devices use.
#pragma once

#include <quorv/acpi/kit_types.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>

struct notifier_block;
struct platform_device;

// Firmware notifications a station acts on.
#define ACPI_NOTIFY_BUS_CHECK 0x00
#define ACPI_NOTIFY_DEVICE_CHECK 0x01
#define ACPI_NOTIFY_EJECT_REQUEST 0x03

// dock_station flags.
#define DOCK_DOCKING 0x01
#define DOCK_UNDOCKING 0x02
#define DOCK_IS_DOCK 0x10
#define DOCK_IS_ATA 0x20
#define DOCK_IS_BAT 0x40

// dock_event kinds.
#define UNDOCK_EVENT 2
#define DOCK_EVENT 3

extern "C" {

struct acpi_dock_ops {
	void (*handler)(acpi_handle handle, u32 event, void *context);
	void (*uevent)(acpi_handle handle, u32 event, void *context);
};

struct dock_dependent_device {
	list_head list;
	list_head hotplug_list;
	acpi_handle handle;
	const acpi_dock_ops *ops;
	void *context;
};

struct dock_station {
	acpi_handle handle;
	unsigned long last_dock_time;
	u32 flags;
	spinlock_t dd_lock;
	mutex hp_lock;
	list_head dependent_devices;  // the station itself last
	list_head hotplug_devices;
	list_head sibling;
	platform_device *dock_device;
};

extern bool immediate_undock;
extern list_head dock_stations;
extern int dock_station_count;

int dock_init(void);
void dock_exit(void);
int dock_add(acpi_handle handle);
// The deferred handling of one notification on a station.
void dock_notify(dock_station *ds, u32 event);

int is_dock_device(acpi_handle handle);
int register_hotplug_dock_device(acpi_handle handle, const acpi_dock_ops *ops, void *context);
void unregister_hotplug_dock_device(acpi_handle handle);
int register_dock_notifier(notifier_block *nb);
void unregister_dock_notifier(notifier_block *nb);
}
