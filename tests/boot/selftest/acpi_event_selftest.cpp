// An ACPI driver for the power button in the test image ("selftest=acpi_event", late): each
// press reaches its notify, which reports it on the notifier chain (a listener prints
// "acpi_event: chain CLASS BUS_ID TYPE DATA") and to user space over generic netlink as
// type 0x80 (a press) with the number of presses so far. A listener on the bus's notify chain
// prints each firmware notification ("acpi_event: bus notify TYPE on PATH").
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/acpi_event.h>
#include <quorv/acpi/kit_namespace.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

constexpr u32 BUTTON_PRESS = 0x80;
int presses;

int test_button_add(acpi_device *device)
{
	strcpy(acpi_device_class(device), "test/button");
	return 0;
}

void test_button_notify(acpi_device *device, u32)
{
	presses++;
	acpi_notifier_call_chain(device, BUTTON_PRESS, (u32)presses);
	int err = acpi_bus_generate_netlink_event(acpi_device_class(device), acpi_device_bid(device), BUTTON_PRESS,
		presses);
	printk(KERN_INFO "acpi_event: press %d sent (%d)\n", presses, err);
}

int chain_listener(notifier_block *, unsigned long, void *data)
{
	auto *event = static_cast<acpi_bus_event *>(data);
	printk(KERN_INFO "acpi_event: chain %s %s %08x %08x\n", event->device_class, event->bus_id, event->type,
		event->data);
	return NOTIFY_OK;
}

int bus_listener(notifier_block *, unsigned long type, void *data)
{
	acpi_buffer path = {ACPI_ALLOCATE_BUFFER, nullptr};
	bool named = acpi_get_name(static_cast<acpi_handle>(data), ACPI_FULL_PATHNAME, &path) == AE_OK && path.pointer;
	printk(KERN_INFO "acpi_event: bus notify %lu on %s\n", type, named ? static_cast<char *>(path.pointer) : "?");
	kfree(path.pointer);
	return NOTIFY_OK;
}

const acpi_device_id test_button_ids[] = {{"QRVPWRBN", 0}, {"", 0}};
acpi_driver test_button_driver;
notifier_block chain_nb;
notifier_block bus_nb;

void acpi_event_selftest()
{
	strcpy(test_button_driver.name, "test_button");
	strcpy(test_button_driver.class_, "test/button");
	test_button_driver.ids = test_button_ids;
	test_button_driver.ops.add = test_button_add;
	test_button_driver.ops.notify = test_button_notify;
	chain_nb.notifier_call = chain_listener;
	register_acpi_notifier(&chain_nb);
	bus_nb.notifier_call = bus_listener;
	register_acpi_bus_notifier(&bus_nb);
	int err = acpi_bus_register_driver(&test_button_driver);
	printk(KERN_INFO "acpi_event: driver registered (%d)\n", err);
}

}  // namespace

LATE_BOOT_SELFTEST("acpi_event", acpi_event_selftest);
