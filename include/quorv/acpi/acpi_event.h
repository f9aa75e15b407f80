// ACPI events as drivers report them: broadcast to user space on the generic netlink family
// "acpi_event" (group "acpi_mc_group", host only), and to kernel listeners on a notifier chain.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

struct acpi_device;
struct notifier_block;

#define ACPI_GENL_FAMILY_NAME "acpi_event"
#define ACPI_GENL_VERSION 0x01
#define ACPI_GENL_MCAST_GROUP_NAME "acpi_mc_group"
#define ACPI_GENL_CMD_EVENT 1
#define ACPI_GENL_ATTR_EVENT 1

extern "C" {
// The record the netlink message carries, in host byte order.
struct acpi_genl_event {
	char device_class[20];
	char bus_id[15];
	u32 type;
	u32 data;
};
static_assert(sizeof(acpi_genl_event) == 44);

// What the notifier chain's listeners get.
struct acpi_bus_event {
	list_head node;
	char device_class[20];
	char bus_id[15];
	u32 type;
	u32 data;
};

int acpi_bus_generate_netlink_event(const char *device_class, const char *bus_id, u8 type, int data);
int acpi_notifier_call_chain(acpi_device *dev, u32 type, u32 data);
int register_acpi_notifier(notifier_block *nb);
int unregister_acpi_notifier(notifier_block *nb);
}
