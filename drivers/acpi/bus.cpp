// ACPI start-up after the boot tables (the interpreter with the namespace loaded, then the bus
// and its parts in a fixed order), and the services drivers use on ACPI devices: status,
// power states, wake-up and the dispatch of firmware notifications.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/notifier.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/slab.h>

#include "internal.h"

extern "C" {

kobject *acpi_kobj;
proc_dir_entry *acpi_root_dir;
static BLOCKING_NOTIFIER_HEAD(acpi_bus_notify_list);

static void acpi_data_handler_private(acpi_handle, void *) {}

int acpi_bus_get_device(acpi_handle handle, acpi_device **device)
{
	if (!device)
		return -EINVAL;
	acpi_status status = acpi_get_data(handle, acpi_bus_data_handler, reinterpret_cast<void **>(device));
	if (status != AE_OK || !*device)
		return -ENODEV;
	return 0;
}

int acpi_bus_get_private_data(acpi_handle handle, void **data)
{
	if (!data)
		return -EINVAL;
	if (acpi_get_data(handle, acpi_data_handler_private, data) != AE_OK || !*data)
		return -ENODEV;
	return 0;
}

acpi_status acpi_bus_get_status_handle(acpi_handle handle, unsigned long long *sta)
{
	acpi_status status = acpi_evaluate_integer(handle, "_STA", nullptr, sta);
	if (status == AE_NOT_FOUND) {
		*sta = ACPI_STA_DEFAULT;
		status = AE_OK;
	}
	return status;
}

void acpi_set_device_status(acpi_device *device, unsigned long long sta)
{
	device->status.present = sta & 1;
	device->status.enabled = (sta >> 1) & 1;
	device->status.show_in_ui = (sta >> 2) & 1;
	device->status.functional = (sta >> 3) & 1;
	device->status.battery_present = (sta >> 4) & 1;
}

int acpi_bus_get_status(acpi_device *device)
{
	unsigned long long sta = 0;
	if (acpi_bus_get_status_handle(device->handle, &sta) != AE_OK)
		return -ENODEV;
	acpi_set_device_status(device, sta);
	return 0;
}

int acpi_bus_get_power(acpi_handle handle, int *state)
{
	acpi_device *device;
	int result = acpi_bus_get_device(handle, &device);
	if (result)
		return result;
	*state = ACPI_STATE_UNKNOWN;
	if (!device->flags.power_manageable) {
		*state = device->parent ? device->parent->power.state : ACPI_STATE_D0;
		return 0;
	}
	if (device->power.flags.explicit_get) {
		unsigned long long psc;
		if (acpi_evaluate_integer(device->handle, "_PSC", nullptr, &psc) != AE_OK)
			return -ENODEV;
		device->power.state = (int)psc;
	} else if (device->power.flags.power_resources) {
		result = acpi_power_get_inferred_state(device);
		if (result)
			return result;
	}
	*state = device->power.state;
	return 0;
}

static int run_ps_method(acpi_device *device, int state)
{
	char method[5] = {'_', 'P', 'S', (char)('0' + state), 0};
	if (!device->power.states[state].flags.explicit_set)
		return 0;
	return acpi_evaluate_object(device->handle, method, nullptr, nullptr) == AE_OK ? 0 : -ENODEV;
}

int acpi_bus_set_power(acpi_handle handle, int state)
{
	acpi_device *device;
	int result = acpi_bus_get_device(handle, &device);
	if (result)
		return result;
	if (state < ACPI_STATE_D0 || state > ACPI_STATE_D3)
		return -EINVAL;
	if (!device->flags.power_manageable)
		return -ENODEV;
	if (!acpi_power_nocheck) {
		int now;
		acpi_bus_get_power(device->handle, &now);
	}
	if (state == device->power.state && !device->flags.force_power_state)
		return 0;
	if (!device->power.states[state].flags.valid) {
		printk(KERN_WARNING "ACPI: Device does not support D%d\n", state);
		return -ENODEV;
	}
	if (device->parent && state < device->parent->power.state) {
		printk(KERN_WARNING "ACPI: Cannot set device to a higher-powered state than parent\n");
		return -ENODEV;
	}
	if (state < device->power.state) {
		if (device->power.flags.power_resources)
			result = acpi_power_transition(device, state);
		if (!result)
			result = run_ps_method(device, state);
	} else {
		result = run_ps_method(device, state);
		if (!result && device->power.flags.power_resources)
			result = acpi_power_transition(device, state);
	}
	if (result) {
		printk(KERN_WARNING "ACPI: Device [%s] failed to transition to D%d\n", device->pnp.bus_id, state);
		return result;
	}
	device->power.state = state;
	return 0;
}

bool acpi_bus_can_wakeup(acpi_handle handle)
{
	acpi_device *device;
	return !acpi_bus_get_device(handle, &device) && device->wakeup.flags.valid;
}

bool acpi_bus_power_manageable(acpi_handle handle)
{
	acpi_device *device;
	return !acpi_bus_get_device(handle, &device) && device->flags.power_manageable;
}

int register_acpi_bus_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&acpi_bus_notify_list, nb);
}

void unregister_acpi_bus_notifier(notifier_block *nb)
{
	blocking_notifier_chain_unregister(&acpi_bus_notify_list, nb);
}

// A device whose parent is gone takes the parent's status; others read _STA again.
static void acpi_bus_check_device(acpi_handle handle)
{
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device))
		return;
	if (device->parent && !device->parent->status.present)
		device->status = device->parent->status;
	else
		acpi_bus_get_status(device);
}

void acpi_bus_notify(acpi_handle handle, u32 type, void *data)
{
	blocking_notifier_call_chain(&acpi_bus_notify_list, type, handle);
	if (type == 0 || type == 1)
		acpi_bus_check_device(handle);
	acpi_device *device;
	if (!acpi_bus_get_device(handle, &device)) {
		acpi_driver *driver = device->driver;
		if (driver && driver->ops.notify && (driver->flags & ACPI_DRIVER_ALL_NOTIFY_EVENTS))
			driver->ops.notify(device, type);
	}
}

// Stage 2: the interpreter, the namespace and ACPI mode.
int acpi_early_init(void)
{
	if (acpi_disabled)
		return 0;
	printk(KERN_INFO "ACPI: Core revision %08x\n", ACPI_CA_VERSION);
	if (!acpi_strict)
		acpi_gbl_enable_interpreter_slack = 1;
	acpi_gbl_permanent_mmap = 1;
	acpi_dmi_dsdt_quirks();
	const char *failure = nullptr;
	if (acpi_reallocate_root_table() != AE_OK)
		failure = "ACPI: Unable to reallocate ACPI tables";
	else if (acpi_initialize_subsystem() != AE_OK)
		failure = "ACPI: Unable to initialize the ACPI Interpreter";
	else if (acpi_load_tables() != AE_OK)
		failure = "ACPI: Unable to load the System Description Tables";
	if (!failure) {
		if (acpi_ioapic) {
			acpi_gbl_FADT.sci_interrupt = (u16)acpi_sci_override_gsi;
		} else {
			if (!(acpi_sci_flags & 0x0c))
				acpi_sci_flags |= 0x0c;  // conforming: level
			acpi_pic_sci_set_trigger(acpi_gbl_FADT.sci_interrupt, (u16)((acpi_sci_flags & 0x0c) >> 2));
		}
		if (acpi_enable_subsystem(~(u32)(ACPI_NO_HARDWARE_INIT | ACPI_NO_ACPI_ENABLE)) != AE_OK)
			failure = "ACPI: Unable to enable ACPI";
	}
	if (failure) {
		printk(KERN_ERR "%s\n", failure);
		disable_acpi();
	}
	return 0;
}

// Platform-wide capabilities: the processor aggregator, _PPC/_OST processing, _PR3.
static void acpi_bus_osc_support(void)
{
	acpi_handle handle;
	if (acpi_get_handle(nullptr, "\\_SB", &handle) != AE_OK)
		return;
	u32 capbuf[2] = {OSC_QUERY_ENABLE, 7};
	acpi_osc_context context = {const_cast<char *>("0811B06E-4A27-44F9-8D60-3CBBC22E7B48"), 1,
		{sizeof(capbuf), capbuf}, {0, nullptr}};
	if (acpi_run_osc(handle, &context) == AE_OK)
		kfree(context.ret.pointer);
}

static const char *const irq_models[] = {"PIC", "IOAPIC", "IOSAPIC", "platform specific model"};

static int acpi_bus_init(void)
{
	acpi_os_initialize1();
	if (acpi_enable_subsystem(ACPI_NO_HARDWARE_INIT | ACPI_NO_ACPI_ENABLE) != AE_OK) {
		printk(KERN_ERR "ACPI: Unable to start the ACPI Interpreter\n");
		goto error;
	}
	acpi_ec_ecdt_probe();
	acpi_bus_osc_support();
	if (acpi_initialize_objects(ACPI_FULL_INITIALIZATION) != AE_OK) {
		printk(KERN_ERR "ACPI: Unable to initialize ACPI objects\n");
		goto error;
	}
	acpi_boot_ec_enable();
	printk(KERN_INFO "ACPI: Interpreter enabled\n");
	acpi_sleep_init();
	if (acpi_irq_model < 0 || acpi_irq_model > 3) {
		printk(KERN_WARNING "ACPI: Unknown interrupt routing model\n");
		goto error;
	}
	printk(KERN_INFO "ACPI: Using %s for interrupt routing\n", irq_models[acpi_irq_model]);
	{
		acpi_object arg;
		arg.integer.type = ACPI_TYPE_INTEGER;
		arg.integer.value = (u64)acpi_irq_model;
		acpi_object_list args = {1, &arg};
		acpi_status status = acpi_evaluate_object(nullptr, "\\_PIC", &args, nullptr);
		if (status != AE_OK && status != AE_NOT_FOUND) {
			acpi_exception("bus", __LINE__, status, "Evaluating _PIC");
			goto error;
		}
	}
	if (acpi_install_notify_handler(ACPI_ROOT_OBJECT, ACPI_SYSTEM_NOTIFY, acpi_bus_notify, nullptr) != AE_OK) {
		printk(KERN_ERR "ACPI: Unable to register for device notifications\n");
		goto error;
	}
	acpi_root_dir = proc_mkdir("acpi", nullptr);
	return 0;
error:
	acpi_terminate();
	return -ENODEV;
}

// Stage 3 (initcall level 4): the bus, then its parts in this order.
int acpi_init(void)
{
	if (acpi_disabled) {
		printk(KERN_INFO "ACPI: Interpreter disabled.\n");
		return -ENODEV;
	}
	acpi_kobj = kobject_create_and_add("acpi", firmware_kobj);
	if (!acpi_kobj)
		printk(KERN_WARNING "%s: kset create error\n", "acpi_init");
	init_acpi_device_notify();
	int result = acpi_bus_init();
	if (!result) {
		pci_mmcfg_late_init();
		if (pm_flags & 1) {
			printk(KERN_INFO "ACPI: APM is already active, exiting\n");
			disable_acpi();
			result = -ENODEV;
		} else {
			pm_flags |= 2;
		}
	} else {
		disable_acpi();
	}
	if (acpi_disabled)
		return result;
	acpi_dmi_power_nocheck_quirks();
	acpi_scan_init();
	acpi_ec_init();
	acpi_power_init();
	acpi_system_init();
	acpi_sleep_proc_init();
	acpi_wakeup_device_init();
	return result;
}

subsys_initcall(acpi_init);

}  // extern "C"
